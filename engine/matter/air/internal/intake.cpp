#include <algorithm>
#include <tuple>

#include "engine/matter/air/api/air_store.h"
#include "engine/matter/air/internal/grid.h"

namespace kemlin::matter::air {

bool GasTransferLess(const GasTransfer& a, const GasTransfer& b) {
  return std::tie(a.tick, a.x_mm, a.y_mm, a.z_mm, a.matter, a.from, a.to, a.mass_mg, a.heat_mj) <
         std::tie(b.tick, b.x_mm, b.y_mm, b.z_mm, b.matter, b.from, b.to, b.mass_mg, b.heat_mj);
}

void FollowTable(AirStore& store, const MatterTable& table) {
  if (store.table_generation == table.generation) return;
  store.table_generation = table.generation;
  for (std::size_t slot = 0; slot < store.gases.size(); ++slot) {
    store.gases[slot] = kNoIndex;
    for (std::size_t m = 0; m < table.matters.size(); ++m) {
      if (table.matters[m].name_hash == store.keys[slot]) {
        store.gases[slot] = static_cast<std::uint16_t>(m);
        break;
      }
    }
  }
}

void SetUpBrick(Brick& brick, const BrickKey& key, const MatterTable& table, const Source* source,
                double open_air_c) {
  brick.open.fill(~std::uint64_t{0});
  brick.initialised = 1;
  if (source == nullptr) return;
  for (int z = 0; z < 8; ++z) {
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const MatterMix mix = source->Sample(CellCentre(key.x, x), CellCentre(key.y, y), CellCentre(key.z, z));
        bool open = true;
        for (int i = 0; i < mix.count && i < 4; ++i) {
          const std::uint16_t m = mix.entries[i].matter;
          if (m >= table.matters.size()) {
            open = false;
            break;
          }
          const double boil = table.matters[m].boil_c;
          if (!(boil < kNever) || !(boil < open_air_c)) {
            open = false;
            break;
          }
        }
        if (!open) ClearBit(brick.open, x + 8 * y + 64 * z);
      }
    }
  }
}

void SizeBrick(const AirStore& store, Brick& brick) {
  const std::size_t n = store.gases.size() * kCellsPerBrick;
  if (brick.mass.size() < n) {
    brick.mass.resize(n, 0);
    brick.heat.resize(n, 0);
  }
}

void Intake(AirStore& store, std::vector<GasTransfer> records, const MatterTable& table, const Source* source,
            double open_air_c, std::vector<GasTransfer>& outbox) {
  std::sort(records.begin(), records.end(), GasTransferLess);
  const auto refuse = [&outbox](GasTransfer record) {
    std::swap(record.from, record.to);
    outbox.push_back(record);
  };
  for (const GasTransfer& record : records) {
    if (record.matter >= table.matters.size() || !(table.matters[record.matter].boil_c < kNever) ||
        record.mass_mg <= 0 || record.heat_mj < 0) {
      refuse(record);
      continue;
    }
    const std::int64_t cx = FloorDiv(record.x_mm, kCellMm);
    const std::int64_t cy = FloorDiv(record.y_mm, kCellMm);
    const std::int64_t cz = FloorDiv(record.z_mm, kCellMm);
    const std::int64_t bx = FloorDiv(cx, 8);
    const std::int64_t by = FloorDiv(cy, 8);
    const std::int64_t bz = FloorDiv(cz, 8);
    // A brick the saved key cannot hold would alias another on restore.
    if (!InKeyRange(bx) || !InKeyRange(by) || !InKeyRange(bz)) {
      refuse(record);
      continue;
    }
    auto found = std::find(store.gases.begin(), store.gases.end(), record.matter);
    if (found == store.gases.end()) {
      if (store.gases.size() >= kMaxGases) {
        refuse(record);
        continue;
      }
      store.gases.push_back(record.matter);
      store.keys.push_back(table.matters[record.matter].name_hash);
      store.table_generation = table.generation;
      found = store.gases.end() - 1;
    }
    const std::size_t slot = static_cast<std::size_t>(found - store.gases.begin());
    const BrickKey key{static_cast<std::int32_t>(bx), static_cast<std::int32_t>(by), static_cast<std::int32_t>(bz)};
    auto [at, inserted] = store.bricks.try_emplace(key);
    Brick& brick = at->second;
    if (inserted || brick.initialised == 0) SetUpBrick(brick, key, table, source, open_air_c);
    SizeBrick(store, brick);
    const int cell = static_cast<int>((cx - 8 * bx) + 8 * (cy - 8 * by) + 64 * (cz - 8 * bz));
    const std::size_t index = slot * kCellsPerBrick + static_cast<std::size_t>(cell);
    brick.mass[index] = WrapAdd(brick.mass[index], record.mass_mg);
    brick.heat[index] = WrapAdd(brick.heat[index], record.heat_mj);
    SetBit(brick.gas, cell);
    brick.has_gas = 1;
  }
}

}  // namespace kemlin::matter::air
