#include "engine/weather/internal/data.h"

#include <cmath>
#include <algorithm>
#include <cstring>

#include "engine/datareload/api/data_binding.h"
#include "engine/datareload/api/data_file.h"
#include "engine/weather/internal/weather_look_embedded.h"

namespace kemlin::weather {
namespace {

datareload::DataBinding<config::WeatherLook>& LookBinding() {
  static datareload::DataBinding<config::WeatherLook> binding(weather_look_default(), false);
  return binding;
}

std::string ApplyLook(datareload::World&, std::span<const std::byte> bytes) { return ApplyWeatherLook(bytes); }

[[maybe_unused]] const bool kLookRegistered = [] {
  datareload::RegisterDataFile({"engine/weather/internal/weather_look.json", "engine/weather/internal/weather_look.fbs",
                                &ApplyLook, weather_look_default().data(), weather_look_default().size(),
                                weather_look_schema().data(), weather_look_schema().size()});
  return true;
}();

}  // namespace

const config::WeatherLook* WeatherLookData() { return LookBinding().Current(); }

std::string CheckDynamics(const config::Dynamics* d) {
  if (d == nullptr) return "not a valid buffer of the schema";
  struct Field {
    const char* name;
    double value;
    bool divisor;
  };
  const Field fields[] = {
      {"seasonal_peak_day", d->seasonal_peak_day(), false},
      {"seasonal_full_latitude_deg", d->seasonal_full_latitude_deg(), true},
      {"diurnal_peak_hour", d->diurnal_peak_hour(), false},
      {"cloud_damping", d->cloud_damping(), false},
      {"precipitation_min", d->precipitation_min(), false},
      {"sleet_below_c", d->sleet_below_c(), false},
      {"wind_veer_deg", d->wind_veer_deg(), false},
      {"wind_veer_hours", d->wind_veer_hours(), true},
      {"wind_breath", d->wind_breath(), false},
      {"wind_breath_minutes", d->wind_breath_minutes(), true},
      {"wet_minutes", d->wet_minutes(), true},
      {"dry_hours", d->dry_hours(), true},
      {"dry_per_c", d->dry_per_c(), false},
      {"dry_per_mps", d->dry_per_mps(), false},
      {"dry_cloud", d->dry_cloud(), false},
      {"dry_fog", d->dry_fog(), false},
      {"dry_fog_max", d->dry_fog_max(), false},
      {"snow_cover_hours", d->snow_cover_hours(), true},
      {"melt_degree_hours", d->melt_degree_hours(), true},
      {"rain_melt_hours", d->rain_melt_hours(), true},
      {"melt_wet_minutes", d->melt_wet_minutes(), true},
  };
  for (const Field& f : fields) {
    // A NaN or an infinity here would end up in the saved weather.
    if (!std::isfinite(f.value)) return std::string("dynamics.") + f.name + " is not a finite number";
    if (f.divisor && f.value == 0.0) return std::string("dynamics.") + f.name + " must not be 0";
  }
  return {};
}

std::string ApplyWeatherLook(std::span<const std::byte> bytes) {
  if (!bytes.empty()) {
    ::flatbuffers::Verifier verifier(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (bytes.size() >= 12 && verifier.VerifyBuffer<config::WeatherLook>(nullptr)) {
      const auto* root = ::flatbuffers::GetRoot<config::WeatherLook>(bytes.data());
      std::string reason = CheckDynamics(root->dynamics());
      if (!reason.empty()) return reason;
    }
  }
  return LookBinding().Apply(bytes);
}

Climate CompileClimate(const config::Climate* root) {
  Climate c;
  if (root == nullptr) return c;
  c.mean_temperature_c = root->mean_temperature_c();
  c.seasonal_amplitude_c = root->seasonal_amplitude_c();
  c.diurnal_amplitude_c = root->diurnal_amplitude_c();
  c.epoch_min_hours = root->epoch_min_hours();
  c.epoch_max_hours = root->epoch_max_hours();
  c.blend_hours = root->blend_hours();
  c.prevailing_wind_deg = root->prevailing_wind_deg();
  c.wind_scale = root->wind_scale();
  const auto* regimes = root->regimes();
  const std::uint32_t n = regimes == nullptr ? 0 : std::min<std::uint32_t>(regimes->size(), kMaxRegimes);
  c.regime_count = static_cast<std::uint8_t>(n);
  const auto same = [](const ::flatbuffers::String* a, const ::flatbuffers::String* b) {
    return a != nullptr && b != nullptr && a->size() == b->size() && std::memcmp(a->data(), b->data(), a->size()) == 0;
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    const config::Regime* r = regimes->Get(i);
    c.coverage[i] = r->coverage();
    c.cloud_type[i] = static_cast<std::uint8_t>(r->cloud_type());
    c.precipitation_rate[i] = r->precipitation_rate();
    c.gustiness[i] = r->gustiness();
    c.haze[i] = r->haze();
    c.fog_density[i] = r->fog_density();
    c.fog_height_falloff[i] = r->fog_height_falloff();
    c.storm[i] = r->storm();
    c.wind_mps[i] = r->wind_mps();
    c.temperature_offset_c[i] = r->temperature_offset_c();
    const auto* next = r->next();
    if (next == nullptr) continue;
    for (const config::Odds* odds : *next) {
      for (std::uint32_t j = 0; j < n; ++j) {
        if (same(regimes->Get(j)->name(), odds->to())) {
          c.transitions[i * kMaxRegimes + j] = odds->odds();
          break;
        }
      }
    }
  }
  for (std::uint32_t j = 0; j < n; ++j) {
    if (same(regimes->Get(j)->name(), root->first())) {
      c.first_regime = static_cast<std::uint8_t>(j);
      break;
    }
  }
  return c;
}

detail::Dynamics CompileDynamics(const config::WeatherLook* root) {
  detail::Dynamics out;
  const config::Dynamics* d = root == nullptr ? nullptr : root->dynamics();
  if (d == nullptr) return out;
  out.seasonal_peak_day = d->seasonal_peak_day();
  out.seasonal_full_latitude_deg = d->seasonal_full_latitude_deg();
  out.diurnal_peak_hour = d->diurnal_peak_hour();
  out.cloud_damping = d->cloud_damping();
  out.precipitation_min = d->precipitation_min();
  out.sleet_below_c = d->sleet_below_c();
  out.wind_veer_deg = d->wind_veer_deg();
  out.wind_veer_hours = d->wind_veer_hours();
  out.wind_breath = d->wind_breath();
  out.wind_breath_minutes = d->wind_breath_minutes();
  out.wet_minutes = d->wet_minutes();
  out.dry_hours = d->dry_hours();
  out.dry_per_c = d->dry_per_c();
  out.dry_per_mps = d->dry_per_mps();
  out.dry_cloud = d->dry_cloud();
  out.dry_fog = d->dry_fog();
  out.dry_fog_max = d->dry_fog_max();
  out.snow_cover_hours = d->snow_cover_hours();
  out.melt_degree_hours = d->melt_degree_hours();
  out.rain_melt_hours = d->rain_melt_hours();
  out.melt_wet_minutes = d->melt_wet_minutes();
  return out;
}

FieldLook ReadLookScalars(const ::flatbuffers::Table* table) {
  float v[12] = {};
  if (table != nullptr) {
    for (int i = 0; i < 12; ++i) {
      v[i] = table->GetField<float>(static_cast<::flatbuffers::voffset_t>(4 + 2 * i), 0.0f);
    }
  }
  return FieldLook{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]};
}

detail::FlowLook CompileFieldLook(const config::WeatherLook* root) {
  detail::FlowLook out;
  if (root == nullptr) return out;
  if (const config::Flow* flow = root->flow()) {
    out.wind_cycle_s = flow->wind_cycle_s();
    out.cloud_cycle_s = flow->cloud_cycle_s();
    out.cloud_wind_scale = flow->cloud_wind_scale();
  }
  out.look = ReadLookScalars(reinterpret_cast<const ::flatbuffers::Table*>(root));
  return out;
}

WeatherSettings WeatherSettingsForTier(std::uint8_t tier) {
  WeatherSettings s;
  const auto* row = datareload::FindTierRow<config::TierSettings>(QualityData(), tier);
  if (row == nullptr) return s;
  s.wind_resolution = row->wind_resolution();
  s.wind_extent_m = row->wind_extent_m();
  s.weather_map_resolution = row->weather_map_resolution();
  s.weather_map_extent_m = row->weather_map_extent_m();
  return s;
}

}  // namespace kemlin::weather
