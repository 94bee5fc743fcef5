#include "game/geology/internal/compile.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>
#include <utility>

namespace kemlin::geology {
namespace {

std::string_view View(const ::flatbuffers::String* text) {
  return text != nullptr ? std::string_view(text->c_str(), text->size()) : std::string_view();
}

// Drainage on a log scale of the grain: 0.001 mm or less drains 0, 10 mm or more 1. A grain
// that has no logarithm (zero, negative, NaN) drains 0.
float Drainage(float grain_mm) {
  const double d = (std::log10(static_cast<double>(grain_mm)) + 3.0) / 4.0;
  return d > 0.0 ? static_cast<float>(std::min(d, 1.0)) : 0.0f;
}

// Name lookups among the rows; after the first failure every lookup answers none and the
// first failure's message stands.
class RowLookup {
 public:
  explicit RowLookup(const std::vector<std::string>& names) : names_(names) {}

  std::uint16_t Find(std::string_view name, std::string_view label) {
    if (!fault_.empty()) return kNoRow;
    if (name.empty()) {
      fault_ = std::string(label) + " names no matter";
      return kNoRow;
    }
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return static_cast<std::uint16_t>(i);
    }
    fault_ = std::string(label) + " names '" + std::string(name) + "', which rows[] does not describe";
    return kNoRow;
  }
  const std::string& fault() const { return fault_; }

 private:
  const std::vector<std::string>& names_;
  std::string fault_;
};

std::string CompileRows(const config::Geology& root, GeologyTable& out) {
  if (root.rows() == nullptr) return {};
  std::set<std::string_view> taken;
  for (const config::Row* row : *root.rows()) {
    const std::string_view name = View(row->name());
    if (name.empty()) return "a row has no name";
    if (!taken.insert(name).second) return "row '" + std::string(name) + "' is listed twice";
    if (out.rows.size() == kMaxRows) return "more than " + std::to_string(kMaxRows) + " rows";
    out.row_names.emplace_back(name);
    out.rows.push_back(GeoRow{row->ph(), row->nutrients(), row->salt(), Drainage(row->grain_mm()), row->metal()});
  }
  return {};
}

std::string CompileStrata(const config::Geology& root, RowLookup& lookup, GeologyTable& out,
                          std::vector<std::string_view>& names) {
  if (root.strata() == nullptr || root.strata()->size() == 0) return "strata[] is empty";
  if (root.strata()->size() > kMaxStrata) return "more than " + std::to_string(kMaxStrata) + " strata";
  for (const config::Stratum* stratum : *root.strata()) {
    const std::string_view name = View(stratum->name());
    const std::string label = "stratum '" + std::string(name) + "'";
    if (std::find(names.begin(), names.end(), name) != names.end()) return label + " is listed twice";
    names.push_back(name);
    StratumRecord record;
    record.rock_row = lookup.Find(View(stratum->matter()), label);
    record.weathered_row = lookup.Find(View(stratum->weathers_to()), label);
    record.thickness_m = stratum->thickness_m();
    record.thickness_var = stratum->thickness_var();
    record.porosity = stratum->porosity();
    out.strata.push_back(record);
  }
  return {};
}

std::string CompileVeins(const config::Geology& root, RowLookup& lookup, const std::vector<std::string_view>& strata,
                         GeologyTable& out, std::uint32_t& halos) {
  if (root.veins() == nullptr) return {};
  if (root.veins()->size() > kMaxVeins) return "more than " + std::to_string(kMaxVeins) + " veins";
  for (const config::Vein* vein : *root.veins()) {
    const std::string label = "vein '" + std::string(View(vein->name())) + "'";
    VeinRecord record;
    record.ore_row = lookup.Find(View(vein->matter()), label);
    if (vein->hosts() != nullptr && vein->hosts()->size() != 0) {
      record.host_mask = 0;
      for (const ::flatbuffers::String* host : *vein->hosts()) {
        const auto at = std::find(strata.begin(), strata.end(), View(host));
        if (at == strata.end()) {
          return label + " names host '" + std::string(View(host)) + "', which is not a stratum";
        }
        record.host_mask |= 1u << static_cast<unsigned>(at - strata.begin());
      }
    }
    if (vein->band_lo() >= vein->band_hi()) return label + ": band_lo must be below band_hi";
    if (vein->depth_min_m() > vein->depth_max_m()) return label + ": depth_min_m is deeper than depth_max_m";
    record.inv_scale = 1.0f / vein->scale_m();
    record.band_lo = vein->band_lo();
    record.band_hi = vein->band_hi();
    record.depth_min_m = vein->depth_min_m();
    record.depth_max_m = vein->depth_max_m();
    record.grade = vein->grade();
    if (vein->halo_reach_m() > 0.0f && vein->halo_reach_m() >= vein->depth_min_m()) {
      record.halo_widen = vein->halo_widen();
      record.halo_share = vein->halo_share();
      ++halos;
    }
    out.veins.push_back(record);
  }
  return {};
}

}  // namespace

std::string CompileGeology(const config::Geology* root, GeologyTable& target) {
  GeologyTable out;
  std::string fault = CompileRows(*root, out);
  if (!fault.empty()) return fault;
  RowLookup lookup(out.row_names);
  std::vector<std::string_view> strata;
  fault = CompileStrata(*root, lookup, out, strata);
  if (!fault.empty()) return fault;
  std::uint32_t halos = 0;
  fault = CompileVeins(*root, lookup, strata, out, halos);
  if (!fault.empty()) return fault;

  const config::Structure* structure = root->structure();
  if (structure == nullptr) return "structure is missing";
  out.datum_m = structure->datum_m();
  out.dip_x = structure->dip_x();
  out.dip_z = structure->dip_z();
  out.fold_scale_m = structure->fold_scale_m();
  out.fold_amp_m = structure->fold_amp_m();
  out.lens_scale_m = structure->lens_scale_m();

  const config::Water* water = root->water();
  if (water == nullptr) return "water is missing";
  out.table_depth_m = water->table_depth_m();
  out.table_depth_per_m = water->table_depth_per_m();
  out.pore_wet_row = lookup.Find(View(water->pore_wet()), "water.pore_wet");
  out.pore_dry_row = lookup.Find(View(water->pore_dry()), "water.pore_dry");

  const config::Soil* soil = root->soil();
  if (soil == nullptr) return "soil is missing";
  out.soil_depth_m = soil->depth_m();
  out.soil_slope_loss = soil->slope_loss();
  out.humus_row = lookup.Find(View(soil->humus()), "soil.humus");
  out.humus_top = soil->humus_top();

  if (!lookup.fault().empty()) return lookup.fault();

  // A point's stratum costs three fold octaves and one lens per bed boundary; a rock point
  // adds one sample per vein, a soil point a stratum search and a sample per halo vein.
  const auto s = static_cast<std::uint32_t>(out.strata.size() - 1);
  const auto v = static_cast<std::uint32_t>(out.veins.size());
  out.noise_per_point = std::max(s + 3 + v, s + 3 + halos * (s + 4));
  if (root->max_noise_per_point() < out.noise_per_point) {
    return "costs " + std::to_string(out.noise_per_point) + " noise samples per point, over max_noise_per_point " +
           std::to_string(root->max_noise_per_point()) + " (fewer strata, veins or halos)";
  }

  out.generation = target.generation;
  out.last_error = std::move(target.last_error);
  out.compiled_root = target.compiled_root;
  target = std::move(out);
  return {};
}

}  // namespace kemlin::geology
