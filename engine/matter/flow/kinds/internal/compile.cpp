#include "engine/matter/flow/kinds/internal/compile.h"

#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "engine/matter/api/matter_table.h"
#include "engine/text/api/fnv1a.h"

namespace kemlin::matter::flow {
namespace {

using Parts = ::flatbuffers::Vector<::flatbuffers::Offset<config::Part>>;
constexpr std::size_t kMaxRows = 65535;

std::string_view Text(const ::flatbuffers::String* text) {
  return text != nullptr ? std::string_view(text->c_str(), text->size()) : std::string_view();
}

std::uint64_t GroupHash(const ::flatbuffers::String* text) {
  return Text(text).empty() ? 0 : NameHash(Text(text));
}

std::string RowError(std::string_view kind, std::string_view name, std::string_view message) {
  std::string out(kind);
  out.append(" '").append(name).append("': ").append(message);
  return out;
}

struct Resolved {
  LiquidKindTable::Share shares[4];
  std::uint8_t count = 0;
};

std::string ResolveParts(const Parts* parts, const std::vector<std::string>& names,
                         const std::vector<LiquidKindTable::Ingredient>& ingredients, bool required, Resolved& out) {
  out = Resolved{};
  if (parts == nullptr || parts->size() == 0) return required ? "has no parts" : "";
  if (parts->size() > 4) return "has more than 4 parts";
  std::uint32_t sum = 0;
  for (const config::Part* part : *parts) {
    const std::string_view name = Text(part->ingredient());
    const std::uint16_t index = NameIndex(names, name);
    if (index == kNoIndex) return "names unknown ingredient '" + std::string(name) + "'";
    for (std::uint8_t i = 0; i < out.count; ++i) {
      if (out.shares[i].ingredient == index) return "names '" + std::string(name) + "' twice";
    }
    if (part->permille() == 0) return "has a part of 0";
    const std::uint64_t group = out.count == 0 ? ingredients[index].mixes_hash
                                               : ingredients[out.shares[0].ingredient].mixes_hash;
    if (ingredients[index].mixes_hash != group) return "mixes groups that do not mix ('" + std::string(name) + "')";
    out.shares[out.count++] = {index, part->permille()};
    sum += part->permille();
  }
  if (required && sum != 1000) return "parts sum to " + std::to_string(sum) + ", not 1000";
  return {};
}

LiquidKindTable::Liquid Mix(const Resolved& parts, const std::vector<LiquidKindTable::Ingredient>& ingredients) {
  LiquidKindTable::Liquid liquid;
  double total = 0;
  double density = 0, yield = 0, freeze = 0, boil = 0, r = 0, g = 0, b = 0, log_viscosity = 0;
  double heat = 0, mass = 0;
  float flash = 10000.0f;
  for (std::uint8_t i = 0; i < parts.count; ++i) {
    const LiquidKindTable::Ingredient& in = ingredients[parts.shares[i].ingredient];
    const double p = parts.shares[i].permille;
    total += p;
    density += p * in.density;
    yield += p * in.yield_pa;
    freeze += p * in.freeze_c;
    boil += p * in.boil_c;
    r += p * in.colour_r;
    g += p * in.colour_g;
    b += p * in.colour_b;
    log_viscosity += p * in.log_viscosity;
    heat += p * in.density * in.heat_capacity;
    mass += p * in.density;
    if (parts.shares[i].permille >= 200 && in.flash_c < flash) flash = in.flash_c;
  }
  liquid.density = static_cast<float>(density / total);
  liquid.yield_pa = static_cast<float>(yield / total);
  liquid.freeze_c = static_cast<float>(freeze / total);
  liquid.boil_c = static_cast<float>(boil / total);
  liquid.colour_r = static_cast<float>(r / total);
  liquid.colour_g = static_cast<float>(g / total);
  liquid.colour_b = static_cast<float>(b / total);
  liquid.viscosity_mpa_s = static_cast<float>(std::exp(log_viscosity / total));
  liquid.heat_capacity = mass > 0 ? static_cast<float>(heat / mass) : 0.0f;
  liquid.flash_c = flash;
  liquid.mixes_hash = ingredients[parts.shares[0].ingredient].mixes_hash;
  for (std::uint8_t i = 0; i < parts.count; ++i) liquid.parts[i] = parts.shares[i];
  liquid.part_count = parts.count;
  return liquid;
}

template <class T>
void Feed(std::uint64_t& hash, const T& value) {
  text::Fnv1a64Feed(hash, value);
}

void FeedShares(std::uint64_t& hash, const LiquidKindTable::Share* shares, std::uint8_t count) {
  for (std::uint8_t i = 0; i < count; ++i) {
    Feed(hash, shares[i].ingredient);
    Feed(hash, shares[i].permille);
  }
}

std::uint64_t ContentHash(const LiquidKindTable& t) {
  std::uint64_t hash = text::kFnv1aBasis;
  for (const auto& i : t.ingredients) {
    Feed(hash, i.name_hash);
    for (const float v : {i.density, i.viscosity_mpa_s, i.yield_pa, i.freeze_c, i.boil_c, i.heat_capacity, i.flash_c}) {
      Feed(hash, v);
    }
    Feed(hash, i.mixes_hash);
    for (const float v : {i.colour_r, i.colour_g, i.colour_b}) Feed(hash, v);
  }
  for (const auto& l : t.liquids) {
    Feed(hash, l.name_hash);
    FeedShares(hash, l.parts, l.part_count);
  }
  for (const auto& r : t.reactions) {
    Feed(hash, r.name_hash);
    Feed(hash, r.a);
    Feed(hash, r.b);
    Feed(hash, r.min_c);
    Feed(hash, r.max_c);
    Feed(hash, r.b_permille);
    Feed(hash, r.deposit_permille);
    Feed(hash, r.gas_permille);
    Feed(hash, r.deposit_hash);
    FeedShares(hash, r.products, r.product_count);
  }
  return hash;
}

}  // namespace

std::string CompileLiquids(const config::LiquidTable* root, LiquidKindTable& table) {
  LiquidKindTable fresh;
  if (root->ingredients() != nullptr) {
    for (const config::Ingredient* row : *root->ingredients()) {
      const std::string_view name = Text(row->name());
      if (name.empty()) return "an ingredient has no name";
      if (NameIndex(fresh.ingredient_names, name) != kNoIndex) return RowError("ingredient", name, "is listed twice");
      if (fresh.ingredients.size() >= kMaxRows) return "more than 65534 ingredients";
      if (!(row->density() > 0 && row->viscosity_mpa_s() > 0)) {
        return RowError("ingredient", name, "needs a density and a viscosity above 0");
      }
      LiquidKindTable::Ingredient in;
      in.name_hash = NameHash(name);
      in.density = row->density();
      in.viscosity_mpa_s = row->viscosity_mpa_s();
      in.yield_pa = row->yield_pa();
      in.freeze_c = row->freeze_c();
      in.boil_c = row->boil_c();
      in.heat_capacity = row->heat_capacity();
      in.flash_c = row->flash_c();
      in.mixes_hash = GroupHash(row->mixes());
      in.colour_r = row->colour_r();
      in.colour_g = row->colour_g();
      in.colour_b = row->colour_b();
      in.log_viscosity = std::log(static_cast<double>(in.viscosity_mpa_s));
      fresh.ingredients.push_back(in);
      fresh.ingredient_names.emplace_back(name);
    }
  }
  if (root->liquids() != nullptr) {
    for (const config::Liquid* row : *root->liquids()) {
      const std::string_view name = Text(row->name());
      if (name.empty()) return "a liquid has no name";
      if (NameIndex(fresh.liquid_names, name) != kNoIndex) return RowError("liquid", name, "is listed twice");
      if (fresh.liquids.size() >= kMaxRows) return "more than 65534 liquids";
      Resolved parts;
      if (std::string fault = ResolveParts(row->parts(), fresh.ingredient_names, fresh.ingredients, true, parts);
          !fault.empty()) {
        return RowError("liquid", name, fault);
      }
      LiquidKindTable::Liquid liquid = Mix(parts, fresh.ingredients);
      liquid.name_hash = NameHash(name);
      fresh.liquids.push_back(liquid);
      fresh.liquid_names.emplace_back(name);
    }
  }
  if (root->reactions() != nullptr) {
    for (const config::Reaction* row : *root->reactions()) {
      const std::string_view name = Text(row->name());
      LiquidKindTable::Reaction reaction;
      reaction.name_hash = NameHash(name);
      reaction.a = NameIndex(fresh.ingredient_names, Text(row->a()));
      reaction.b = NameIndex(fresh.ingredient_names, Text(row->b()));
      if (reaction.a == kNoIndex || reaction.b == kNoIndex || Text(row->a()).empty() || Text(row->b()).empty()) {
        return RowError("reaction", name, "names an unknown ingredient");
      }
      reaction.min_c = row->min_c();
      reaction.max_c = row->max_c();
      if (reaction.min_c > reaction.max_c) return RowError("reaction", name, "has min_c above max_c");
      reaction.b_permille = row->b_permille();
      reaction.deposit_permille = row->deposit_permille();
      reaction.gas_permille = row->gas_permille();
      reaction.deposit_hash = GroupHash(row->deposit());
      if (reaction.deposit_permille > 0 && reaction.deposit_hash == 0) {
        return RowError("reaction", name, "deposits ground but names no deposit");
      }
      Resolved products;
      if (std::string fault = ResolveParts(row->products(), fresh.ingredient_names, fresh.ingredients, false, products);
          !fault.empty()) {
        return RowError("reaction", name, fault);
      }
      for (std::uint8_t i = 0; i < products.count; ++i) reaction.products[i] = products.shares[i];
      reaction.product_count = products.count;
      fresh.reactions.push_back(reaction);
    }
  }
  table.ingredients = std::move(fresh.ingredients);
  table.ingredient_names = std::move(fresh.ingredient_names);
  table.liquids = std::move(fresh.liquids);
  table.liquid_names = std::move(fresh.liquid_names);
  table.reactions = std::move(fresh.reactions);
  table.content_hash = ContentHash(table);
  return {};
}

}  // namespace kemlin::matter::flow
