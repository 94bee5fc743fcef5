#include <algorithm>
#include <cmath>

#include "engine/matter/vessel/internal/vessel_data_file.h"
#include "engine/matter/vessel/internal/vessel_world.h"

namespace kemlin::matter::vessel {
namespace {

const Vessel* FindVessel(const std::vector<Vessel>& vessels, const ecs::StableId& id) {
  auto at = std::lower_bound(vessels.begin(), vessels.end(), id,
                             [](const Vessel& v, const ecs::StableId& key) { return IdLess(v.id, key); });
  return at != vessels.end() && at->id == id ? &*at : nullptr;
}

Vessel* FindVessel(std::vector<Vessel>& vessels, const ecs::StableId& id) {
  return const_cast<Vessel*>(FindVessel(static_cast<const std::vector<Vessel>&>(vessels), id));
}

void PoolMass(SpillPool& pool, std::uint16_t matter, std::int64_t mass) {
  if (pool.mass_mg.size() <= matter) pool.mass_mg.resize(static_cast<std::size_t>(matter) + 1, 0);
  pool.mass_mg[matter] += mass;
}

void PoolAt(SpillPool& pool, const std::array<std::int64_t, 3>& mm) {
  pool.x_mm = mm[0];
  pool.y_mm = mm[1];
  pool.z_mm = mm[2];
}

void TakeDeliveries(VesselWorld& w, const MatterTable& table, const ExchangeLedger& ledger) {
  for (const Exchange& entry : ledger.sealed) {
    if (entry.to != w.vessel_party) continue;
    const Piece piece{entry.matter, entry.amount_mg, entry.heat_mj};
    Vessel* target = entry.recipient.IsNone() ? nullptr : FindVessel(w.vessels, entry.recipient);
    if (target == nullptr && entry.from == w.flow_party) {
      for (const PendingFill& fill : w.pending_fills) {
        if (fill.x_mm == entry.position_mm[0] && fill.y_mm == entry.position_mm[1] &&
            fill.z_mm == entry.position_mm[2]) {
          target = FindVessel(w.vessels, fill.id);
          if (target != nullptr) break;
        }
      }
    }
    if (target != nullptr) {
      if (piece.mass_mg <= 0 && piece.heat_mj == 0) continue;
      const Piece left = target->contents.Add(table, target->capacity_ml, piece);
      if (left.mass_mg > 0 || left.heat_mj != 0) {
        if (left.mass_mg > 0) PoolMass(w.spill, left.matter, left.mass_mg);
        w.spill.heat_mj += left.heat_mj;
        PoolAt(w.spill, ToMillimetres(target->rim));
      }
      continue;
    }
    if (piece.mass_mg > 0 && piece.matter != kNoIndex) PoolMass(w.spill, piece.matter, piece.mass_mg);
    if (piece.mass_mg > 0 || piece.heat_mj != 0) {
      w.spill.heat_mj += piece.heat_mj;
      PoolAt(w.spill, entry.position_mm);
    }
  }
  w.pending_fills.clear();
}

void Flush(VesselWorld& w, const VesselTuning& tuning, ExchangeLedger& ledger) {
  const std::int64_t unit = tuning.spill_unit_mg < 2 ? 1 : tuning.spill_unit_mg;
  bool first = true;
  for (std::size_t i = 0; i < w.spill.mass_mg.size(); ++i) {
    const std::int64_t m = w.spill.mass_mg[i];
    const std::int64_t whole = m - m % unit;
    if (whole <= 0) continue;
    Exchange entry;
    entry.from = w.vessel_party;
    entry.to = w.flow_party;
    entry.matter = static_cast<std::uint16_t>(i);
    entry.amount_mg = whole;
    entry.heat_mj = first ? w.spill.heat_mj : 0;
    entry.position_mm = {w.spill.x_mm, w.spill.y_mm, w.spill.z_mm};
    if (!ledger.Post(entry)) continue;
    w.spill.mass_mg[i] -= whole;
    if (first) w.spill.heat_mj = 0;
    first = false;
  }
}

}  // namespace

VesselTuning CurrentVesselTuning() {
  const config::Vessel& data = *VesselData();
  VesselTuning t;
  t.fill_radius_mm = data.fill_radius_mm();
  t.fill_per_tick_mg = data.fill_per_tick_mg();
  t.spill_unit_mg = data.spill_unit_mg();
  t.rim_height_m = data.rim_height_m();
  t.mouth_radius_m = data.mouth_radius_m();
  t.held_rim_height_m = data.held_rim_height_m();
  return t;
}

void StepVessels(VesselWorld& w, std::span<const FoundItem> found_items, const items::ItemKindTable& kinds,
                 const MatterTable& table, const VesselTuning& tuning, VesselCommands& commands,
                 ExchangeLedger& ledger, VesselView& view) {
  // Find the vessels.
  static const std::uint64_t kRimHeight = NameHash("rim_height_m");
  static const std::uint64_t kMouthRadius = NameHash("mouth_radius_m");
  w.found.clear();
  for (const FoundItem& item : found_items) {
    const items::ItemKind* kind = items::FindKind(kinds, item.kind);
    if (kind == nullptr || kind->liquid_capacity_ml == 0) continue;
    double rim = tuning.rim_height_m;
    if (item.held) {
      rim = tuning.held_rim_height_m;
    } else if (const auto height = items::FindProperty(kinds, *kind, kRimHeight)) {
      rim = static_cast<double>(*height);
    }
    const auto mouth = items::FindProperty(kinds, *kind, kMouthRadius);
    Vessel vessel;
    vessel.id = item.id;
    vessel.capacity_ml = kind->liquid_capacity_ml;
    vessel.rim = {item.position[0], item.position[1] + rim, item.position[2]};
    vessel.mouth_radius_m = mouth ? static_cast<double>(*mouth) : tuning.mouth_radius_m;
    w.found.push_back(vessel);
  }

  if (w.found.empty() && w.vessels.empty() && commands.commands.empty() && w.pending_fills.empty()) {
    TakeDeliveries(w, table, ledger);
    Flush(w, tuning, ledger);
    view.party = w.vessel_party;
    return;
  }

  // Merge. Items sharing an identity make one vessel, the first after a stable sort, so
  // contents never move between them.
  std::stable_sort(w.found.begin(), w.found.end(), [](const Vessel& a, const Vessel& b) { return IdLess(a.id, b.id); });
  w.found.erase(std::unique(w.found.begin(), w.found.end(), [](const Vessel& a, const Vessel& b) { return a.id == b.id; }),
                w.found.end());
  std::size_t old = 0;
  for (Vessel& vessel : w.found) {
    while (old < w.vessels.size() && IdLess(w.vessels[old].id, vessel.id)) {
      SpillContents(w.spill, w.vessels[old].contents, w.vessels[old].rim, w.pieces);
      ++old;
    }
    if (old < w.vessels.size() && w.vessels[old].id == vessel.id) {
      vessel.contents = w.vessels[old].contents;
      ++old;
    }
  }
  for (; old < w.vessels.size(); ++old) SpillContents(w.spill, w.vessels[old].contents, w.vessels[old].rim, w.pieces);
  w.vessels.swap(w.found);
  w.found.clear();

  TakeDeliveries(w, table, ledger);

  // Answer requests.
  if (!w.vessels.empty()) {
    for (const DrawRequest& request : ledger.sealed_requests) {
      if (request.to != w.vessel_party) continue;
      if (request.from >= ledger.accounts.size() || request.from == w.vessel_party) continue;
      Vessel* best = nullptr;
      __int128 best_d = 0;
      const __int128 limit = static_cast<__int128>(request.radius_mm) * request.radius_mm;
      for (Vessel& vessel : w.vessels) {
        if (vessel.contents.count == 0) continue;
        const std::array<std::int64_t, 3> rim = ToMillimetres(vessel.rim);
        __int128 d = 0;
        for (std::size_t a = 0; a < 3; ++a) {
          const __int128 delta = static_cast<__int128>(rim[a]) - request.position_mm[a];
          d += delta * delta;
        }
        if (d > limit) continue;
        if (best == nullptr || d < best_d) {
          best = &vessel;
          best_d = d;
        }
      }
      if (best == nullptr) continue;
      w.pieces.clear();
      best->contents.Take(request.amount_mg, request.matter, w.pieces);
      for (const Piece& piece : w.pieces) {
        Exchange entry;
        entry.from = w.vessel_party;
        entry.to = request.from;
        entry.matter = piece.matter;
        entry.amount_mg = piece.mass_mg;
        entry.heat_mj = piece.heat_mj;
        entry.position_mm = request.position_mm;
        entry.sender = best->id;
        ledger.Post(entry);
      }
    }
  }

  // Fill commands.
  for (const VesselCommand& command : commands.commands) {
    const Vessel* vessel = FindVessel(w.vessels, command.vessel_id);
    if (vessel == nullptr || command.action != kFillFromRiver) continue;
    const double room = std::floor(std::max(0.0, vessel->capacity_ml - vessel->contents.VolumeMl(table)));
    const double asked_mg = std::min(room * 1000, static_cast<double>(tuning.fill_per_tick_mg));
    if (!(asked_mg >= 1)) continue;
    DrawRequest request;
    request.from = w.vessel_party;
    request.to = w.flow_party;
    request.matter = kNoIndex;
    request.amount_mg = static_cast<std::int64_t>(asked_mg);
    request.position_mm = ToMillimetres(vessel->rim);
    request.radius_mm = tuning.fill_radius_mm;
    request.asker = vessel->id;
    if (tuning.fill_radius_mm <= 0 || !ledger.PostRequest(request)) continue;
    w.pending_fills.push_back(
        PendingFill{vessel->id, request.position_mm[0], request.position_mm[1], request.position_mm[2]});
  }
  commands.commands.clear();

  Flush(w, tuning, ledger);
  for (Vessel& vessel : w.vessels) vessel.volume_ml = vessel.contents.VolumeMl(table);
  view.vessels = &w.vessels;
  view.party = w.vessel_party;
}

}  // namespace kemlin::matter::vessel
