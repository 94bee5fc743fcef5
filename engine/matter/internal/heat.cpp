#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/matter/api/heat.h"

namespace kemlin::matter {

HeatState StateFromHeat(const MatterRecord& matter, double heat) {
  constexpr double kZero = 273.15;
  const double cs = matter.solid.heat_capacity;
  const double cl = matter.liquid.heat_capacity;
  const double cg = matter.gas.heat_capacity;
  const double melt = matter.melt_c;
  const double boil = matter.boil_c;
  const double x = std::max(0.0, heat);
  HeatState state;
  if (!(melt < kNever)) {
    state.temperature_c = x / cs - kZero;
    return state;
  }
  const double em = (kZero + melt) * cs;
  if (x <= em) {
    state.temperature_c = x / cs - kZero;
    return state;
  }
  const double em2 = em + matter.latent_melt;
  if (x < em2) {
    state.temperature_c = melt;
    state.share = (x - em) / matter.latent_melt;
    return state;
  }
  state.phase = 1;
  if (!(boil < kNever)) {
    state.temperature_c = (x - em2) / cl + melt;
    return state;
  }
  const double eb = (boil - melt) * cl + em2;
  if (x <= eb) {
    state.temperature_c = (x - em2) / cl + melt;
    return state;
  }
  const double eb2 = eb + matter.latent_boil;
  if (x < eb2) {
    state.temperature_c = boil;
    state.share = (x - eb) / matter.latent_boil;
    return state;
  }
  state.phase = 2;
  state.temperature_c = (x - eb2) / cg + boil;
  return state;
}

float MatterTable::PropertyOf(const MatterMix& mix, std::uint16_t property, std::uint8_t phase) const {
  if (property >= properties.size()) return 0.0f;
  const PropertyRecord& rule = properties[property];
  if (mix.count == 0) return rule.default_value;
  double s = 0;
  double t = 0;
  double best = 0;
  bool any_zero = false;
  const std::uint8_t count = std::min<std::uint8_t>(mix.count, 4);
  for (std::uint8_t i = 0; i < count; ++i) {
    const MatterMix::Entry& entry = mix.entries[i];
    const OverrideRecord key{entry.matter, property, 0};
    const auto found = std::lower_bound(overrides.begin(), overrides.end(), key, [](const auto& a, const auto& b) {
      return a.matter != b.matter ? a.matter < b.matter : a.property < b.property;
    });
    const double x = found != overrides.end() && found->matter == entry.matter && found->property == property
                         ? found->value
                         : rule.default_value;
    const double v = entry.share / 32768.0;
    switch (static_cast<MixRule>(rule.mix)) {
      case MixRule::MassMean: {
        const double rho = matters[entry.matter].Phase(phase).density;
        s += v * rho * x;
        t += v * rho;
        break;
      }
      case MixRule::VolumeMean:
        s += v * x;
        break;
      case MixRule::Harmonic:
        if (x == 0) any_zero = true;
        else s += v / x;
        break;
      case MixRule::Max:
        best = i == 0 ? x : std::max(best, x);
        break;
      case MixRule::Min:
        best = i == 0 ? x : std::min(best, x);
        break;
    }
  }
  switch (static_cast<MixRule>(rule.mix)) {
    case MixRule::MassMean:
      return t > 0 ? static_cast<float>(s / t) : rule.default_value;
    case MixRule::VolumeMean:
      return static_cast<float>(s);
    case MixRule::Harmonic:
      if (any_zero) return 0.0f;
      return s > 0 ? static_cast<float>(1.0 / s) : rule.default_value;
    case MixRule::Max:
    case MixRule::Min:
      return static_cast<float>(best);
  }
  return rule.default_value;
}

namespace {

// Adds one term, formed in double and rounded to float, to a float field.
void AddTerm(float& field, double term) { field += static_cast<float>(term); }

}  // namespace

MatterRecord BlendMatters(const std::vector<MatterRecord>& matters, const MatterMix& mix) {
  MatterRecord out;
  out.soil_ph = 7.0f;
  const std::uint8_t count = std::min<std::uint8_t>(mix.count, 4);
  if (count == 0) return out;
  out.soil_ph = 0.0f;
  out.solid = out.liquid = out.gas = PhaseRecord{};

  double v[4] = {};
  double w[4] = {};
  double q = 0;
  for (std::uint8_t i = 0; i < count; ++i) {
    v[i] = mix.entries[i].share / 32768.0;
    w[i] = v[i] * matters[mix.entries[i].matter].solid.density;
    q += w[i];
  }
  for (std::uint8_t i = 0; i < count; ++i) w[i] = q > 0 ? w[i] / q : v[i];

  PhaseRecord MatterRecord::*const phases[] = {&MatterRecord::solid, &MatterRecord::liquid, &MatterRecord::gas};
  for (PhaseRecord MatterRecord::*phase : phases) {
    PhaseRecord& blend = out.*phase;
    double log_viscosity = 0;
    for (std::uint8_t i = 0; i < count; ++i) {
      const PhaseRecord& p = matters[mix.entries[i].matter].*phase;
      for (float PhaseRecord::*field :
           {&PhaseRecord::density, &PhaseRecord::conductivity, &PhaseRecord::yield_pa, &PhaseRecord::strength_mpa,
            &PhaseRecord::hardness_mohs, &PhaseRecord::albedo_r, &PhaseRecord::albedo_g, &PhaseRecord::albedo_b,
            &PhaseRecord::roughness, &PhaseRecord::n_r, &PhaseRecord::n_g, &PhaseRecord::n_b, &PhaseRecord::k_r,
            &PhaseRecord::k_g, &PhaseRecord::k_b}) {
        AddTerm(blend.*field, v[i] * (p.*field));
      }
      AddTerm(blend.heat_capacity, w[i] * p.heat_capacity);
      log_viscosity += v[i] * std::log(static_cast<double>(p.viscosity_mpa_s));
    }
    blend.viscosity_mpa_s = static_cast<float>(std::exp(log_viscosity));
  }

  bool never_melts = false;
  bool never_boils = false;
  double melt = 0;
  double boil = 0;
  for (std::uint8_t i = 0; i < count; ++i) {
    const MatterRecord& m = matters[mix.entries[i].matter];
    AddTerm(out.latent_melt, w[i] * m.latent_melt);
    AddTerm(out.latent_boil, w[i] * m.latent_boil);
    AddTerm(out.grain_mm, v[i] * m.grain_mm);
    AddTerm(out.soil_ph, v[i] * m.soil_ph);
    AddTerm(out.soil_nutrients, v[i] * m.soil_nutrients);
    AddTerm(out.soil_salt, v[i] * m.soil_salt);
    out.operator_mask |= m.operator_mask;
    never_melts = never_melts || !(m.melt_c < kNever);
    never_boils = never_boils || !(m.boil_c < kNever);
    melt += v[i] * m.melt_c;
    boil += v[i] * m.boil_c;
  }
  out.melt_c = never_melts ? kNever : static_cast<float>(melt);
  out.boil_c = never_boils ? kNever : static_cast<float>(boil);

  // Element totals in order of first appearance; at most 4 matters of 8 shares each.
  struct Total {
    std::uint16_t element;
    double total;
  };
  Total totals[32];
  int k = 0;
  for (std::uint8_t i = 0; i < count; ++i) {
    const MatterRecord& m = matters[mix.entries[i].matter];
    for (std::uint8_t s = 0; s < m.share_count && s < 8; ++s) {
      int at = 0;
      while (at < k && totals[at].element != m.shares[s].element) ++at;
      if (at == k) totals[k++] = {m.shares[s].element, 0.0};
      totals[at].total += m.shares[s].permille * w[i];
    }
  }
  std::stable_sort(totals, totals + k, [](const Total& a, const Total& b) {
    return a.total != b.total ? a.total > b.total : a.element < b.element;
  });
  const int kept = std::min(k, 8);
  double u = 0;
  for (int i = 0; i < kept; ++i) u += totals[i].total;
  if (!(u > 0)) return out;  // no share has any weight
  int given = 0;
  for (int i = 0; i < kept; ++i) {
    const int permille = i + 1 < kept ? static_cast<int>(std::floor(totals[i].total * 1000.0 / u)) : 1000 - given;
    given += permille;
    if (permille <= 0) continue;
    out.shares[out.share_count++] = {totals[i].element, static_cast<std::uint16_t>(permille)};
  }
  return out;
}

}  // namespace kemlin::matter
