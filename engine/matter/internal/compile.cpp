#include "engine/matter/internal/compile.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "engine/text/api/fnv1a.h"

namespace kemlin::matter {
namespace {

constexpr std::size_t kMaxEntries = 65534;

std::string_view Text(const ::flatbuffers::String* text) {
  return text != nullptr ? std::string_view(text->c_str(), text->size()) : std::string_view();
}

std::string Fixed(double value) {
  char buffer[512];
  std::snprintf(buffer, sizeof(buffer), "%f", value);
  return buffer;
}

PhaseRecord ReadPhase(const config::PhaseProps* phase) {
  // An absent phase takes every schema default.
  if (phase == nullptr) {
    static const PhaseRecord defaults = [] {
      PhaseRecord d;
      d.density = 1000.0f;
      d.heat_capacity = 1000.0f;
      d.conductivity = 1.0f;
      d.viscosity_mpa_s = 1.0f;
      d.albedo_r = d.albedo_g = d.albedo_b = 0.5f;
      d.roughness = 0.5f;
      d.n_r = d.n_g = d.n_b = 1.5f;
      return d;
    }();
    return defaults;
  }
  PhaseRecord r;
  r.density = phase->density();
  r.heat_capacity = phase->heat_capacity();
  r.conductivity = phase->conductivity();
  r.viscosity_mpa_s = phase->viscosity_mpa_s();
  r.yield_pa = phase->yield_pa();
  r.strength_mpa = phase->strength_mpa();
  r.hardness_mohs = phase->hardness_mohs();
  r.albedo_r = phase->albedo_r();
  r.albedo_g = phase->albedo_g();
  r.albedo_b = phase->albedo_b();
  r.roughness = phase->roughness();
  r.n_r = phase->n_r();
  r.n_g = phase->n_g();
  r.n_b = phase->n_b();
  r.k_r = phase->k_r();
  r.k_g = phase->k_g();
  r.k_b = phase->k_b();
  return r;
}

// A NaN is refused too: it would pass into every simulation that divides by these.
bool HasMassAndHeat(const PhaseRecord& phase) { return phase.density > 0 && phase.heat_capacity > 0; }

std::string ElementsSection(const config::Matters* root, MatterTable& out) {
  if (root->elements() == nullptr) return {};
  for (const config::Element* element : *root->elements()) {
    const std::string_view symbol = Text(element->symbol());
    if (symbol.empty()) return "an element has no symbol";
    if (NameIndex(out.element_symbols, symbol) != kNoIndex) {
      return "element '" + std::string(symbol) + "' is listed twice";
    }
    out.elements.push_back({NameHash(symbol), element->molar_mass()});
    out.element_symbols.emplace_back(symbol);
  }
  if (out.elements.size() > kMaxEntries) return "too many elements";
  return {};
}

std::string PropertiesSection(const config::Matters* root, MatterTable& out) {
  if (root->properties() == nullptr) return {};
  if (root->properties()->size() > kMaxEntries) return "too many properties";
  for (const config::Property* property : *root->properties()) {
    const std::string_view name = Text(property->name());
    if (name.empty()) return "a property has no name";
    const std::string quoted = "property '" + std::string(name) + "' ";
    if (NameIndex(out.property_names, name) != kNoIndex) return quoted + "is listed twice";
    const std::string_view unit = Text(property->unit());
    if (unit.empty()) return quoted + "has no unit (\"1\" for none)";
    const float value = property->default_value();
    if (!(value >= property->min_value() && value <= property->max_value())) {
      return quoted + "has its default outside min_value .. max_value";
    }
    const auto mix = static_cast<std::uint8_t>(property->mix());
    if (mix > 4) return quoted + "has an unknown mix rule";
    const std::string_view drives = Text(property->drives());
    std::uint8_t op = kNoOperator;
    if (!drives.empty()) {
      static constexpr std::string_view kOperators[] = {"force", "emit", "bond", "release", "threshold"};
      for (std::uint8_t k = 0; k < 5; ++k) {
        if (drives == kOperators[k]) op = k;
      }
      if (op == kNoOperator) return quoted + "drives unknown operator '" + std::string(drives) + "'";
    }
    out.properties.push_back({NameHash(name), value, property->min_value(), property->max_value(), mix, op});
    out.property_names.emplace_back(name);
    out.property_units.emplace_back(unit);
  }
  return {};
}

std::string OneMatter(const config::MatterDef* def, std::string_view name, MatterTable& out) {
  const auto index = static_cast<std::uint16_t>(out.matters.size());
  MatterRecord record;
  record.soil_ph = 0;
  record.name_hash = NameHash(name);
  record.solid = ReadPhase(def->solid());
  record.liquid = ReadPhase(def->liquid());
  record.gas = ReadPhase(def->gas());
  record.melt_c = def->melt_c();
  record.boil_c = def->boil_c();
  if (record.melt_c > record.boil_c) return MatterMessage(name, "melts above its boiling point");
  record.latent_melt = def->latent_melt_kj_kg() * 1000.0f;
  record.latent_boil = def->latent_boil_kj_kg() * 1000.0f;
  record.grain_mm = def->grain_mm();
  record.soil_ph = def->soil_ph();
  record.soil_nutrients = def->soil_nutrients();
  record.soil_salt = def->soil_salt();

  const auto* shares = def->elements();
  if (shares == nullptr || shares->size() == 0) return MatterMessage(name, "has no elements");
  if (shares->size() > 8) return MatterMessage(name, "has more than 8 elements");
  std::uint32_t sum = 0;
  for (const config::ElementShare* share : *shares) {
    const std::string_view symbol = Text(share->element());
    const std::uint16_t e = NameIndex(out.element_symbols, symbol);
    if (e == kNoIndex) return MatterMessage(name, "names unknown element '" + std::string(symbol) + "'");
    for (std::uint8_t slot = 0; slot < record.share_count; ++slot) {
      if (record.shares[slot].element == e) {
        return MatterMessage(name, "names element '" + std::string(symbol) + "' twice");
      }
    }
    if (share->permille() == 0) return MatterMessage(name, "has an element share of 0");
    record.shares[record.share_count++] = {e, share->permille()};
    sum += share->permille();
  }
  if (sum != 1000) return MatterMessage(name, "elements sum to " + std::to_string(sum) + " permille, not 1000");
  if (!HasMassAndHeat(record.solid) || !HasMassAndHeat(record.liquid) || !HasMassAndHeat(record.gas)) {
    return MatterMessage(name, "has a phase with no density or heat capacity");
  }

  // This matter's overrides are the tail of the list, kept sorted by property.
  const std::size_t first = out.overrides.size();
  if (def->properties() != nullptr) {
    for (const config::PropertyValue* set : *def->properties()) {
      const std::string_view property = Text(set->property());
      const std::uint16_t p = NameIndex(out.property_names, property);
      if (p == kNoIndex) return MatterMessage(name, "sets unknown property '" + std::string(property) + "'");
      const PropertyRecord& rule = out.properties[p];
      const float value = set->value();
      if (!(value >= rule.min && value <= rule.max)) {
        return MatterMessage(name, "sets '" + std::string(property) + "' to " + Fixed(value) + ", outside " +
                                       Fixed(rule.min) + " .. " + Fixed(rule.max));
      }
      std::size_t at = out.overrides.size();
      for (std::size_t i = first; i < out.overrides.size(); ++i) {
        if (out.overrides[i].property == p) return MatterMessage(name, "sets '" + std::string(property) + "' twice");
      }
      while (at > first && out.overrides[at - 1].property > p) --at;
      out.overrides.insert(out.overrides.begin() + static_cast<std::ptrdiff_t>(at), {index, p, value});
      const bool differs = !(value == rule.default_value);
      if (differs && rule.op != kNoOperator) record.operator_mask |= 1u << rule.op;
    }
  }
  out.matters.push_back(record);
  out.matter_names.emplace_back(name);
  return {};
}

std::string MattersSection(const config::Matters* root, MatterTable& out) {
  const auto* matters = root->matters();
  if (matters == nullptr || matters->size() == 0) return "no matters";
  if (matters->size() > kMaxEntries) return "too many matters";
  for (const config::MatterDef* def : *matters) {
    const std::string_view name = Text(def->name());
    if (name.empty()) return "a matter has no name";
    if (NameIndex(out.matter_names, name) != kNoIndex) return MatterMessage(name, "is listed twice");
    if (std::string fault = OneMatter(def, name, out); !fault.empty()) return fault;
  }
  return {};
}

std::string OneReaction(const config::Reaction* reaction, MatterTable& out) {
  const std::string_view name = Text(reaction->name());
  const auto fault = [&](const std::string& text) { return "reaction '" + std::string(name) + "': " + text; };
  if (name.empty()) return fault("has no name");
  if (NameIndex(out.reaction_names, name) != kNoIndex) return fault("is listed twice");
  ReactionRecord record;
  record.name_hash = NameHash(name);
  std::uint64_t in_grams = 0;
  std::uint64_t out_grams = 0;
  if (std::string text = CompileReactionSide(reaction->inputs(), out.matter_names, record.inputs,
                                             record.input_count, in_grams);
      !text.empty()) {
    return fault(text);
  }
  if (std::string text = CompileReactionSide(reaction->outputs(), out.matter_names, record.outputs,
                                             record.output_count, out_grams);
      !text.empty()) {
    return fault(text);
  }
  if (in_grams != out_grams) {
    return fault("inputs weigh " + std::to_string(in_grams) + " g but outputs " + std::to_string(out_grams) + " g");
  }
  // At most 4 parts of at most 2^32 - 1 g each.
  record.batch_grams = static_cast<std::uint32_t>(in_grams);
  if (!out.elements.empty()) {
    const std::vector<std::uint64_t> before =
        ElementMasses(record.inputs, record.input_count, out.matters, out.elements.size());
    const std::vector<std::uint64_t> after =
        ElementMasses(record.outputs, record.output_count, out.matters, out.elements.size());
    for (std::size_t e = 0; e < before.size(); ++e) {
      const std::uint64_t d = before[e] > after[e] ? before[e] - after[e] : after[e] - before[e];
      if (d > 2 * in_grams) {
        return fault((after[e] > before[e] ? "makes " : "loses ") + Fixed(static_cast<double>(d) / 1000.0) +
                     " g of " + out.element_symbols[e] + " per " + std::to_string(in_grams) + " g");
      }
    }
  }
  record.min_c = reaction->min_c();
  record.max_c = reaction->max_c();
  if (record.min_c > record.max_c) return fault("has min_c above max_c");
  record.heat = reaction->heat_kj_kg() * 1000.0f;
  out.reactions.push_back(record);
  out.reaction_names.emplace_back(name);
  return {};
}

template <class T>
void Feed(std::uint64_t& hash, const T& value) {
  text::Fnv1a64Feed(hash, value);
}

}  // namespace

std::string CompileReactionSide(const ::flatbuffers::Vector<::flatbuffers::Offset<config::MassPart>>* parts,
                                const std::vector<std::string>& matter_names, MassPartRecord (&side)[4],
                                std::uint8_t& count, std::uint64_t& grams) {
  count = 0;
  grams = 0;
  if (parts == nullptr || parts->size() == 0) return "has no inputs or no outputs";
  if (parts->size() > 4) return "has more than 4 inputs or outputs";
  for (const config::MassPart* part : *parts) {
    const std::string_view matter = Text(part->matter());
    const std::uint16_t m = NameIndex(matter_names, matter);
    if (m == kNoIndex) return "names unknown matter '" + std::string(matter) + "'";
    for (std::uint8_t slot = 0; slot < count; ++slot) {
      if (side[slot].matter == m) return "names '" + std::string(matter) + "' twice on one side";
    }
    if (part->grams() == 0) return "has a part of 0 g";
    side[count++] = {m, part->grams()};
    grams += part->grams();
  }
  return {};
}

std::vector<std::uint64_t> ElementMasses(const MassPartRecord (&side)[4], std::uint8_t count,
                                         const std::vector<MatterRecord>& matters, std::size_t element_count) {
  std::vector<std::uint64_t> masses(element_count, 0);
  for (std::uint8_t i = 0; i < count; ++i) {
    const MatterRecord& matter = matters[side[i].matter];
    for (std::uint8_t s = 0; s < matter.share_count; ++s) {
      masses[matter.shares[s].element] += std::uint64_t{side[i].grams} * matter.shares[s].permille;
    }
  }
  return masses;
}

std::uint64_t ContentHash(const MatterTable& table) {
  std::uint64_t hash = text::kFnv1aBasis;
  for (const ElementRecord& e : table.elements) {
    Feed(hash, e.name_hash);
    Feed(hash, e.molar_mass);
  }
  for (const MatterRecord& m : table.matters) {
    Feed(hash, m.name_hash);
    for (const PhaseRecord* phase : {&m.solid, &m.liquid, &m.gas}) {
      float values[kPhaseValues];
      std::memcpy(values, phase, sizeof(values));
      for (const float v : values) Feed(hash, v);
    }
    Feed(hash, m.melt_c);
    Feed(hash, m.boil_c);
    Feed(hash, m.latent_melt);
    Feed(hash, m.latent_boil);
    for (std::uint8_t s = 0; s < m.share_count; ++s) {
      Feed(hash, m.shares[s].element);
      Feed(hash, m.shares[s].permille);
    }
    Feed(hash, m.grain_mm);
    Feed(hash, m.soil_ph);
    Feed(hash, m.soil_nutrients);
    Feed(hash, m.soil_salt);
    Feed(hash, m.operator_mask);
  }
  for (const PropertyRecord& p : table.properties) {
    Feed(hash, p.name_hash);
    Feed(hash, p.default_value);
    Feed(hash, p.min);
    Feed(hash, p.max);
    Feed(hash, p.mix);
    Feed(hash, p.op);
  }
  for (const OverrideRecord& o : table.overrides) {
    Feed(hash, o.matter);
    Feed(hash, o.property);
    Feed(hash, o.value);
  }
  for (const ReactionRecord& r : table.reactions) {
    Feed(hash, r.name_hash);
    for (std::uint8_t i = 0; i < r.input_count; ++i) {
      Feed(hash, r.inputs[i].matter);
      Feed(hash, r.inputs[i].grams);
    }
    for (std::uint8_t i = 0; i < r.output_count; ++i) {
      Feed(hash, r.outputs[i].matter);
      Feed(hash, r.outputs[i].grams);
    }
    Feed(hash, r.min_c);
    Feed(hash, r.max_c);
    Feed(hash, r.heat);
  }
  return hash;
}

std::string CompileMatters(const config::Matters* root, MatterTable& table) {
  MatterTable fresh;
  if (std::string fault = ElementsSection(root, fresh); !fault.empty()) return fault;
  if (std::string fault = PropertiesSection(root, fresh); !fault.empty()) return fault;
  if (std::string fault = MattersSection(root, fresh); !fault.empty()) return fault;
  if (root->reactions() != nullptr) {
    for (const config::Reaction* reaction : *root->reactions()) {
      if (std::string fault = OneReaction(reaction, fresh); !fault.empty()) return fault;
    }
  }
  table.elements = std::move(fresh.elements);
  table.element_symbols = std::move(fresh.element_symbols);
  table.matters = std::move(fresh.matters);
  table.matter_names = std::move(fresh.matter_names);
  table.reactions = std::move(fresh.reactions);
  table.reaction_names = std::move(fresh.reaction_names);
  table.properties = std::move(fresh.properties);
  table.property_names = std::move(fresh.property_names);
  table.property_units = std::move(fresh.property_units);
  table.overrides = std::move(fresh.overrides);
  table.content_hash = ContentHash(table);
  return {};
}

}  // namespace kemlin::matter
