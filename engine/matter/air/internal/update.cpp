// One air step over the cells: grow, cool and condense, plan the moves, move with floored
// 16.16 shares into second buffers, settle, report and prune.

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/matter/air/api/air_store.h"
#include "engine/matter/air/internal/grid.h"

namespace kemlin::matter::air {
namespace {

struct Face {
  std::uint16_t cell;
  std::uint8_t other;  // 1: the cell lies in the neighbour brick across this face
};

// +x, -x, +y, -y, +z, -z.
constexpr int kOffsets[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

struct FaceTable {
  Face faces[kCellsPerBrick][6];
  FaceTable() {
    for (int c = 0; c < kCellsPerBrick; ++c) {
      const int local[3] = {c & 7, (c >> 3) & 7, c >> 6};
      for (int f = 0; f < 6; ++f) {
        int n[3];
        bool other = false;
        for (int a = 0; a < 3; ++a) {
          n[a] = local[a] + kOffsets[f][a];
          if (n[a] < 0 || n[a] > 7) {
            n[a] &= 7;
            other = true;
          }
        }
        faces[c][f] = Face{static_cast<std::uint16_t>(n[0] + 8 * n[1] + 64 * n[2]), static_cast<std::uint8_t>(other)};
      }
    }
  }
};

const FaceTable& Faces() {
  static const FaceTable table;
  return table;
}

BrickKey Neighbour(const BrickKey& key, int face) {
  return BrickKey{key.x + kOffsets[face][0], key.y + kOffsets[face][1], key.z + kOffsets[face][2]};
}

bool KeyInRange(const BrickKey& key) { return InKeyRange(key.x) && InKeyRange(key.y) && InKeyRange(key.z); }

struct Listed {
  BrickKey key;
  Brick* brick;
  Brick* neighbours[6];
};

struct SlotConstants {
  bool live = false;
  double h_lb = 0, h_gb = 0, latent = 1, c_g = 1, boil = 0, rho_g = 1, h_amb = 0;
};

struct Account {
  std::int64_t mass = 0;
  std::int64_t heat = 0;
};

struct Condensed {
  std::int64_t mass = 0;
  std::int64_t heat = 0;
  __int128 sum[3] = {0, 0, 0};  // position x mass: 64-bit sums overflow far from the origin
};

// Walks the set bits of a mask, lowest first.
template <class F>
void ForEachBit(const CellMask& mask, F&& f) {
  for (int w = 0; w < 8; ++w) {
    for (std::uint64_t bits = mask[w]; bits != 0; bits &= bits - 1) f(w * 64 + std::countr_zero(bits));
  }
}

std::int64_t ShareOf(std::int64_t amount, std::uint32_t q) {
  // q is at most 65536: below 2^47 the 64-bit product cannot overflow.
  constexpr std::int64_t kSmall = std::int64_t{1} << 47;
  if (amount < kSmall && amount > -kSmall) return (amount * static_cast<std::int64_t>(q)) >> 16;
  return static_cast<std::int64_t>((static_cast<__int128>(amount) * q) >> 16);
}

}  // namespace

double HeatContent(const MatterRecord& m, double t) {
  const double melt = m.melt_c;
  const double boil = m.boil_c;
  const double c_s = m.solid.heat_capacity;
  const double c_l = m.liquid.heat_capacity;
  const double c_g = m.gas.heat_capacity;
  if (melt >= kNever || t <= melt) return (t + 273.15) * c_s;
  const double base = static_cast<double>(m.latent_melt) + (melt + 273.15) * c_s;
  if (boil >= kNever || t <= boil) return base + (t - melt) * c_l;
  return base + (boil - melt) * c_l + static_cast<double>(m.latent_boil) + (t - boil) * c_g;
}

void UpdateCells(AirStore& store, const MatterTable& table, const Source* source, const AirStepParams& p,
                 std::vector<GasTransfer>& outbox) {
  if (store.bricks.empty()) return;
  const FaceTable& faces = Faces();
  const std::size_t slots = store.gases.size();
  const double dt = p.step_s;

  // Constants.
  SlotConstants slot_k[kMaxGases];
  for (std::size_t i = 0; i < slots && i < kMaxGases; ++i) {
    const std::uint16_t index = store.gases[i];
    if (index >= table.matters.size()) continue;  // its matter left the table: skipped
    const MatterRecord& m = table.matters[index];
    SlotConstants& k = slot_k[i];
    k.live = true;
    k.h_lb = HeatContent(m, std::max(static_cast<double>(m.boil_c), -273.15));
    k.h_gb = k.h_lb + static_cast<double>(m.latent_boil);
    k.latent = std::max(static_cast<double>(m.latent_boil), 1.0);
    k.c_g = std::max(static_cast<double>(m.gas.heat_capacity), 1.0);
    k.boil = m.boil_c;
    k.rho_g = std::max(static_cast<double>(m.gas.density), 0.000001);
    k.h_amb = HeatContent(m, std::max(p.open_air_c, -273.15));
  }
  const double rho_ref = (p.ambient >= 0 && static_cast<std::size_t>(p.ambient) < table.matters.size())
                             ? static_cast<double>(table.matters[static_cast<std::size_t>(p.ambient)].gas.density)
                             : 1.204;
  const double rho_open = rho_ref * (p.gas_density_ref_c + 273.15) / (p.open_air_c + 273.15);
  const double m_open = 8 * rho_open;
  const double decay = std::exp(-p.cool_per_s * dt);
  const double keep = 1 - decay;
  const double k_mix = p.diffusion_m2_s * dt * 0.25;
  const double cx_pos = std::max(p.wind_x_m_s * dt * 0.5, 0.0);
  const double cx_neg = std::max(-p.wind_x_m_s * dt * 0.5, 0.0);
  const double cz_pos = std::max(p.wind_z_m_s * dt * 0.5, 0.0);
  const double cz_neg = std::max(-p.wind_z_m_s * dt * 0.5, 0.0);

  // Grow: every brick with gas gets its six neighbours, below the ceiling and inside the
  // range the saved key can hold.
  std::vector<BrickKey> grow;
  for (const auto& [key, brick] : store.bricks) {
    if (brick.has_gas == 0) continue;
    for (int f = 0; f < 6; ++f) {
      const BrickKey n = Neighbour(key, f);
      if (static_cast<std::int64_t>(n.y) * kBrickMm < p.ceiling_mm && KeyInRange(n) && !store.bricks.contains(n)) {
        grow.push_back(n);
      }
    }
  }
  std::sort(grow.begin(), grow.end(), BrickKeyLess{});
  grow.erase(std::unique(grow.begin(), grow.end()), grow.end());
  for (const BrickKey& key : grow) {
    auto [at, inserted] = store.bricks.try_emplace(key);
    if (inserted || at->second.initialised == 0) SetUpBrick(at->second, key, table, source, p.open_air_c);
  }

  // Brick list and budget.
  std::vector<Listed> list;
  list.reserve(store.bricks.size());
  std::int64_t held = 0;
  for (auto& [key, brick] : store.bricks) {
    if (brick.initialised == 0) SetUpBrick(brick, key, table, source, p.open_air_c);
    brick.movers.clear();
    brick.shares.clear();
    for (const std::uint64_t word : brick.gas) held += std::popcount(word);
    brick.claimed.fill(0);
    Listed entry{key, &brick, {}};
    for (int f = 0; f < 6; ++f) {
      const BrickKey n = Neighbour(key, f);
      auto found = KeyInRange(n) ? store.bricks.find(n) : store.bricks.end();
      entry.neighbours[f] = found != store.bricks.end() ? &found->second : nullptr;
    }
    list.push_back(entry);
  }
  std::int64_t budget = std::max<std::int64_t>(0, p.max_cells - held);
  std::vector<Account> open_air(list.size() * slots);

  std::vector<GasTransfer> records;
  const auto record = [&](std::uint16_t to, std::size_t slot, std::int64_t mass, std::int64_t heat, std::int64_t x,
                          std::int64_t y, std::int64_t z) {
    records.push_back(GasTransfer{p.stores.cells, to, store.gases[slot], mass, heat, x, y, z, p.tick});
  };

  // Cool, condense and plan the moves.
  for (std::size_t b = 0; b < list.size(); ++b) {
    Brick& brick = *list[b].brick;
    if (brick.has_gas == 0) continue;
    SizeBrick(store, brick);
    Condensed condensed[kMaxGases];
    Account* open = open_air.data() + b * slots;
    const BrickKey key = list[b].key;
    ForEachBit(brick.gas, [&](int c) {
      double lift = 0;
      double volume = 0;
      bool moves = false;
      for (std::size_t i = 0; i < slots; ++i) {
        const SlotConstants& k = slot_k[i];
        if (!k.live) continue;
        std::int64_t& mass = brick.mass[i * kCellsPerBrick + static_cast<std::size_t>(c)];
        std::int64_t& heat = brick.heat[i * kCellsPerBrick + static_cast<std::size_t>(c)];
        if (mass < 1) continue;
        const std::int64_t d = Nearest((static_cast<double>(mass) * k.h_amb / 1000 - static_cast<double>(heat)) * keep);
        heat = WrapAdd(heat, d);
        open[i].heat = WrapSub(open[i].heat, d);
        double e = static_cast<double>(heat) * (1000.0 / static_cast<double>(mass));
        if (e < k.h_gb) {
          const double n = e <= k.h_lb ? static_cast<double>(mass) : (k.h_gb - e) / k.latent * static_cast<double>(mass);
          const std::int64_t taken = std::min(mass, Nearest(n));
          if (taken >= 1) {
            const std::int64_t taken_heat =
                taken == mass ? heat
                              : std::max<std::int64_t>(0, std::min(heat, Nearest(k.h_lb * static_cast<double>(taken) / 1000)));
            mass -= taken;
            heat = WrapSub(heat, taken_heat);
            Condensed& acc = condensed[i];
            acc.mass = WrapAdd(acc.mass, taken);
            acc.heat = WrapAdd(acc.heat, taken_heat);
            acc.sum[0] += static_cast<__int128>(taken) * CellCentre(key.x, c & 7);
            acc.sum[1] += static_cast<__int128>(taken) * CellCentre(key.y, (c >> 3) & 7);
            acc.sum[2] += static_cast<__int128>(taken) * CellCentre(key.z, c >> 6);
          }
          if (mass < 1) continue;
          e = (static_cast<double>(heat) * 1000) / static_cast<double>(mass);
        }
        const double t = k.boil + std::max(e - k.h_gb, 0.0) / k.c_g;
        const double kg = static_cast<double>(mass) * 0.000001;
        const double v = (t + 273.15) * kg / (k.rho_g * (p.gas_density_ref_c + 273.15));
        lift += rho_open * v - kg;
        volume += v;
        moves = true;
      }
      if (!moves) return;
      const double over = volume * 0.125 - 1;
      const double w = std::clamp(lift / m_open * p.rise_gain_m_s, -p.rise_max_m_s, p.rise_max_m_s);
      const double cv = w * dt * 0.5;
      const double mix = (std::max(over, 0.0) * p.push_gain + 1) * k_mix;
      double rates[6] = {mix + cx_pos, mix + cx_neg, mix + std::max(cv, 0.0),
                         mix + std::max(-cv, 0.0), mix + cz_pos, mix + cz_neg};
      for (int f = 0; f < 6; ++f) {
        const Face face = faces.faces[c][f];
        Brick* target = face.other != 0 ? list[b].neighbours[f] : &brick;
        if (target == nullptr || !(rates[f] > 0)) continue;
        if (!TestBit(target->open, face.cell)) {
          rates[f] = 0;
        } else if (TestBit(target->gas, face.cell) || TestBit(target->claimed, face.cell)) {
        } else if (budget > 0) {
          --budget;
          SetBit(target->claimed, face.cell);
        } else {
          rates[f] = 0;
        }
      }
      double total = 0;
      for (const double r : rates) total += r;
      const double s = total > p.max_out ? p.max_out / total : 1;
      brick.movers.push_back(static_cast<std::uint16_t>(c));
      for (const double r : rates) {
        const double share = std::min(1.0, r * s);
        // Not above 0 covers NaN from a broken tuning: such a face moves nothing.
        brick.shares.push_back(share > 0 ? static_cast<std::uint32_t>(share * 65536) : 0u);  // truncation floors
      }
    });
    for (std::size_t i = 0; i < slots; ++i) {
      const Condensed& acc = condensed[i];
      if (acc.mass == 0) continue;
      record(p.stores.condensed, i, acc.mass, acc.heat, static_cast<std::int64_t>(acc.sum[0] / acc.mass),
             static_cast<std::int64_t>(acc.sum[1] / acc.mass), static_cast<std::int64_t>(acc.sum[2] / acc.mass));
    }
  }

  // Double buffer.
  for (Listed& entry : list) {
    Brick& brick = *entry.brick;
    if (brick.mass.empty()) continue;
    brick.next_mass = brick.mass;
    brick.next_heat = brick.heat;
  }

  // Move. Per mover, the live slots' amounts are read once; what leaves the mover is summed
  // and written once.
  for (std::size_t b = 0; b < list.size(); ++b) {
    Brick& brick = *list[b].brick;
    Account* open = open_air.data() + b * slots;
    const std::int64_t* mass = brick.mass.data();
    const std::int64_t* heat = brick.heat.data();
    for (std::size_t m = 0; m < brick.movers.size(); ++m) {
      const int c = brick.movers[m];
      SetBit(brick.claimed, c);
      std::size_t active[kMaxGases];
      std::int64_t amount[kMaxGases];
      std::int64_t warmth[kMaxGases];
      std::int64_t left_mass[kMaxGases] = {};
      std::int64_t left_heat[kMaxGases] = {};
      std::size_t count = 0;
      for (std::size_t i = 0; i < slots; ++i) {
        const std::size_t from = i * kCellsPerBrick + static_cast<std::size_t>(c);
        if (!slot_k[i].live || mass[from] < 1) continue;
        active[count] = i;
        amount[count] = mass[from];
        warmth[count] = heat[from];
        ++count;
      }
      const std::uint32_t* shares = brick.shares.data() + m * 6;
      for (int f = 0; f < 6; ++f) {
        const std::uint32_t q = shares[f];
        if (q == 0) continue;
        const Face face = faces.faces[c][f];
        Brick* target = face.other != 0 ? list[b].neighbours[f] : &brick;
        if (target != nullptr && target->mass.size() < brick.mass.size()) {
          if (target->mass.empty()) {
            target->next_mass.clear();
            target->next_heat.clear();
          }
          const std::size_t n = slots * kCellsPerBrick;
          target->mass.resize(n, 0);
          target->heat.resize(n, 0);
          target->next_mass.resize(n, 0);
          target->next_heat.resize(n, 0);
        }
        if (target != nullptr) SetBit(target->claimed, face.cell);
        std::int64_t* target_mass = target != nullptr ? target->next_mass.data() : nullptr;
        std::int64_t* target_heat = target != nullptr ? target->next_heat.data() : nullptr;
        for (std::size_t k = 0; k < count; ++k) {
          const std::int64_t moved = ShareOf(amount[k], q);
          const std::int64_t moved_heat = ShareOf(warmth[k], q);
          left_mass[k] = WrapAdd(left_mass[k], moved);
          left_heat[k] = WrapAdd(left_heat[k], moved_heat);
          if (target_mass != nullptr) {
            const std::size_t to = active[k] * kCellsPerBrick + face.cell;
            target_mass[to] = WrapAdd(target_mass[to], moved);
            target_heat[to] = WrapAdd(target_heat[to], moved_heat);
          } else {
            open[active[k]].mass = WrapAdd(open[active[k]].mass, moved);
            open[active[k]].heat = WrapAdd(open[active[k]].heat, moved_heat);
          }
        }
      }
      std::int64_t* next_mass = brick.next_mass.data();
      std::int64_t* next_heat = brick.next_heat.data();
      for (std::size_t k = 0; k < count; ++k) {
        const std::size_t from = active[k] * kCellsPerBrick + static_cast<std::size_t>(c);
        next_mass[from] = WrapSub(next_mass[from], left_mass[k]);
        next_heat[from] = WrapSub(next_heat[from], left_heat[k]);
      }
    }
  }

  // Settle.
  for (std::size_t b = 0; b < list.size(); ++b) {
    Brick& brick = *list[b].brick;
    brick.gas.fill(0);
    brick.has_gas = 0;
    if (brick.mass.empty()) continue;
    brick.mass.swap(brick.next_mass);
    brick.heat.swap(brick.next_heat);
    Account* open = open_air.data() + b * slots;
    ForEachBit(brick.claimed, [&](int c) {
      std::int64_t total = 0;
      for (std::size_t i = 0; i < slots; ++i) {
        if (slot_k[i].live) total = WrapAdd(total, brick.mass[i * kCellsPerBrick + static_cast<std::size_t>(c)]);
      }
      for (std::size_t i = 0; i < slots; ++i) {
        if (!slot_k[i].live) continue;
        std::int64_t& mass = brick.mass[i * kCellsPerBrick + static_cast<std::size_t>(c)];
        std::int64_t& heat = brick.heat[i * kCellsPerBrick + static_cast<std::size_t>(c)];
        if (mass != 0 && total >= p.trace_mg) continue;
        if (mass == 0 && heat == 0) continue;
        open[i].mass = WrapAdd(open[i].mass, mass);
        open[i].heat = WrapAdd(open[i].heat, heat);
        mass = 0;
        heat = 0;
      }
      if (total >= p.trace_mg) {
        SetBit(brick.gas, c);
        brick.has_gas = 1;
      }
    });
    // Gas of a slot whose matter left the table stays where it is, and keeps its cells.
    for (std::size_t i = 0; i < slots; ++i) {
      if (slot_k[i].live) continue;
      for (int c = 0; c < kCellsPerBrick; ++c) {
        const std::size_t at = i * kCellsPerBrick + static_cast<std::size_t>(c);
        if (brick.mass[at] != 0 || brick.heat[at] != 0) {
          SetBit(brick.gas, c);
          brick.has_gas = 1;
        }
      }
    }
  }

  // Report.
  for (std::size_t b = 0; b < list.size(); ++b) {
    const BrickKey key = list[b].key;
    for (std::size_t i = 0; i < slots; ++i) {
      const Account& acc = open_air[b * slots + i];
      if (acc.mass == 0 && acc.heat == 0) continue;
      record(p.stores.open_air, i, acc.mass, acc.heat, key.x * kBrickMm + 9000, key.y * kBrickMm + 9000,
             key.z * kBrickMm + 9000);
    }
  }
  std::sort(records.begin(), records.end(), GasTransferLess);
  outbox.insert(outbox.end(), records.begin(), records.end());

  // Prune: decide for every brick first, then erase.
  std::vector<BrickKey> gone;
  for (Listed& entry : list) {
    Brick& brick = *entry.brick;
    if (brick.has_gas != 0) continue;
    bool touches = false;
    for (const Brick* n : entry.neighbours) touches = touches || (n != nullptr && n->has_gas != 0);
    if (!touches) {
      gone.push_back(entry.key);
    } else {
      brick.mass.clear();
      brick.heat.clear();
      brick.next_mass.clear();
      brick.next_heat.clear();
    }
  }
  for (const BrickKey& key : gone) store.bricks.erase(key);
}

}  // namespace kemlin::matter::air
