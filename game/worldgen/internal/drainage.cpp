#include "game/worldgen/api/drainage.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <queue>
#include <utility>

namespace kemlin::worldgen {

namespace {

template <typename T>
void MoveOut(std::vector<T>& to, std::vector<T>& from) {
  to = std::move(from);
  from.clear();
}

// Weighted drops compare an axis step (16 m) with a diagonal one (16√2 m) in integers.
std::int64_t WeightedDrop(std::int32_t from, std::int32_t to, int direction) {
  return (static_cast<std::int64_t>(from) - to) * (direction < 4 ? 1414 : 1000);
}

std::uint64_t FloodKey(std::int32_t height, std::int32_t cell) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(height) ^ 0x80000000u) << 32) |
         static_cast<std::uint32_t>(cell);
}

constexpr std::int32_t kSeaLabel = -2;
constexpr std::int64_t kCellMillilitresPerCm = 2'560'000;  // 1 cm over 16 m × 16 m

struct BasinNode {
  std::int32_t parent = -1;
  std::int32_t first_child = -1;
  std::int32_t second_child = -1;
  std::int32_t label_across = -1;
  std::int32_t downstream = -1;
  std::int32_t floor = 0;
  std::int32_t spill = 0;
  std::int32_t outlet_cell = 0;
  std::int64_t area = 0;
  bool sea_bound = false;
  bool live = true;
  std::int32_t absorbed_into = -1;
  std::vector<std::int32_t> members;
  std::vector<std::int32_t> frozen_members;
};

struct BasinOutlet {
  std::int32_t level;
  std::int32_t label_a;
  std::int32_t label_b;
  std::int32_t cell_a;
  std::int32_t cell_b;
};

class Hierarchy {
 public:
  Hierarchy(DrainageTables& tables, const std::vector<std::uint8_t>& outlet, const BasinAnalysisParams& params,
            ErosionGrid grid)
      : tables_(tables), outlet_(outlet), params_(params), grid_(grid) {}

  void Build() {
    Label();
    MakeNodes();
    Link(CandidateOutlets());
    Emit();
  }

 private:
  const std::vector<std::int32_t>& ground() const { return tables_.ground_cm; }

  void Label() {
    const std::int32_t cells = grid_.cells();
    label_.assign(static_cast<std::size_t>(cells), kSeaLabel);
    std::vector<std::int32_t> order;
    for (std::int32_t c = 0; c < cells; ++c) {
      if (!outlet_[static_cast<std::size_t>(c)]) order.push_back(c);
    }
    std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
      return std::pair(ground()[static_cast<std::size_t>(a)], a) < std::pair(ground()[static_cast<std::size_t>(b)], b);
    });
    for (const std::int32_t c : order) {
      const std::int32_t here = ground()[static_cast<std::size_t>(c)];
      std::int32_t steepest = -1;
      std::int64_t best = 0;
      for (int d = 0; d < 8; ++d) {
        const std::int32_t n = grid_.Neighbour(c, d);
        if (n < 0 || ground()[static_cast<std::size_t>(n)] >= here) continue;
        const std::int64_t drop = WeightedDrop(here, ground()[static_cast<std::size_t>(n)], d);
        if (steepest < 0 || drop > best) {
          steepest = n;
          best = drop;
        }
      }
      std::int32_t label = kSeaLabel;
      bool found = steepest >= 0;
      if (found) {
        label = label_[static_cast<std::size_t>(steepest)];
      } else {
        // An equal neighbour of smaller index may itself carry the sea label.
        for (int d = 0; d < 8 && !found; ++d) {
          const std::int32_t n = grid_.Neighbour(c, d);
          if (n >= 0 && n < c && !outlet_[static_cast<std::size_t>(n)] && ground()[static_cast<std::size_t>(n)] == here) {
            label = label_[static_cast<std::size_t>(n)];
            found = true;
          }
        }
        if (!found) {
          label = static_cast<std::int32_t>(label_cells_.size());
          label_cells_.emplace_back();
        }
      }
      label_[static_cast<std::size_t>(c)] = label;
      // Cells arrive in (ground, index) order, so every label's list is sorted.
      if (label >= 0) label_cells_[static_cast<std::size_t>(label)].push_back(c);
    }
  }

  void MakeNodes() {
    label_count_ = static_cast<std::int32_t>(label_cells_.size());
    nodes_.resize(static_cast<std::size_t>(label_count_) + 1);
    fill_.assign(static_cast<std::size_t>(label_count_), std::numeric_limits<std::int32_t>::min());
    for (std::int32_t l = 0; l < label_count_; ++l) {
      BasinNode& node = nodes_[static_cast<std::size_t>(l)];
      node.members.push_back(l);
      node.floor = ground()[static_cast<std::size_t>(label_cells_[static_cast<std::size_t>(l)].front())];
    }
    nodes_[static_cast<std::size_t>(label_count_)].sea_bound = true;
    union_parent_.resize(nodes_.size());
    for (std::size_t i = 0; i < union_parent_.size(); ++i) union_parent_[i] = static_cast<std::int32_t>(i);
  }

  std::vector<BasinOutlet> CandidateOutlets() const {
    std::vector<BasinOutlet> outlets;
    for (std::int32_t c = 0; c < grid_.cells(); ++c) {
      for (int d = 0; d < 8; ++d) {
        const std::int32_t m = grid_.Neighbour(c, d);
        if (m <= c) continue;
        const std::int32_t lc = label_[static_cast<std::size_t>(c)];
        const std::int32_t lm = label_[static_cast<std::size_t>(m)];
        if (lc == lm) continue;
        const std::int32_t level = std::max(ground()[static_cast<std::size_t>(c)], ground()[static_cast<std::size_t>(m)]);
        if (lc < lm) {
          outlets.push_back({level, lc, lm, c, m});
        } else {
          outlets.push_back({level, lm, lc, m, c});
        }
      }
    }
    std::sort(outlets.begin(), outlets.end(), [](const BasinOutlet& x, const BasinOutlet& y) {
      return std::tie(x.label_a, x.label_b, x.level, x.cell_a, x.cell_b) <
             std::tie(y.label_a, y.label_b, y.level, y.cell_a, y.cell_b);
    });
    std::vector<BasinOutlet> lowest;
    for (const BasinOutlet& o : outlets) {
      if (lowest.empty() || lowest.back().label_a != o.label_a || lowest.back().label_b != o.label_b) {
        lowest.push_back(o);
      }
    }
    std::sort(lowest.begin(), lowest.end(), [](const BasinOutlet& x, const BasinOutlet& y) {
      return std::tie(x.level, x.label_a, x.label_b) < std::tie(y.level, y.label_a, y.label_b);
    });
    return lowest;
  }

  std::int32_t Find(std::int32_t x) {
    while (union_parent_[static_cast<std::size_t>(x)] != x) {
      auto& p = union_parent_[static_cast<std::size_t>(x)];
      p = union_parent_[static_cast<std::size_t>(p)];
      x = p;
    }
    return x;
  }

  std::int32_t NodeOfLabel(std::int32_t label) const { return label == kSeaLabel ? label_count_ : label; }

  bool HoldsVolume(const BasinNode& x, std::int32_t level) const {
    std::int64_t sum = 0;
    for (const std::int32_t label : x.members) {
      const std::int32_t fill = fill_[static_cast<std::size_t>(label)];
      for (const std::int32_t cell : label_cells_[static_cast<std::size_t>(label)]) {
        const std::int32_t e = std::max(fill, ground()[static_cast<std::size_t>(cell)]);
        if (e >= level) break;
        sum += (static_cast<std::int64_t>(level) - e) * kCellMillilitresPerCm;
        if (sum >= params_.least_volume_ml) return true;
      }
    }
    return sum >= params_.least_volume_ml;
  }

  bool IsBig(std::int32_t x, std::int32_t level) const {
    const BasinNode& node = nodes_[static_cast<std::size_t>(x)];
    return static_cast<std::int64_t>(level) - node.floor >= params_.least_depth_cm && HoldsVolume(node, level);
  }

  void RetireBasinTree(std::int32_t x) {
    std::vector<std::int32_t> pending{x};
    while (!pending.empty()) {
      std::int32_t node = pending.back();
      pending.pop_back();
      while (node >= 0) {
        BasinNode& n = nodes_[static_cast<std::size_t>(node)];
        n.live = false;
        if (n.first_child >= 0) pending.push_back(n.first_child);
        node = n.second_child;
      }
    }
  }

  void AbsorbBasin(std::int32_t x, std::int32_t y, std::int32_t level) {
    RetireBasinTree(x);
    BasinNode& from = nodes_[static_cast<std::size_t>(x)];
    BasinNode& into = nodes_[static_cast<std::size_t>(y)];
    from.absorbed_into = y;
    const bool into_sea = y == label_count_;
    for (const std::int32_t label : from.members) {
      std::int32_t& fill = fill_[static_cast<std::size_t>(label)];
      fill = std::max(fill, level);
      if (!into_sea) into.area += 256 * static_cast<std::int64_t>(label_cells_[static_cast<std::size_t>(label)].size());
    }
    if (!into_sea) into.members.insert(into.members.end(), from.members.begin(), from.members.end());
    from.members.clear();
    union_parent_[static_cast<std::size_t>(x)] = y;
  }

  void Link(const std::vector<BasinOutlet>& outlets) {
    for (const BasinOutlet& o : outlets) {
      const std::int32_t a = Find(NodeOfLabel(o.label_a));
      const std::int32_t b = Find(NodeOfLabel(o.label_b));
      if (a == b) continue;
      const bool a_sea = nodes_[static_cast<std::size_t>(a)].sea_bound;
      const bool b_sea = nodes_[static_cast<std::size_t>(b)].sea_bound;
      if (a_sea && b_sea) continue;
      if (a_sea != b_sea) {
        const std::int32_t sea = a_sea ? a : b;
        const std::int32_t x = a_sea ? b : a;
        if (IsBig(x, o.level)) {
          BasinNode& node = nodes_[static_cast<std::size_t>(x)];
          node.spill = o.level;
          node.outlet_cell = x == a ? o.cell_a : o.cell_b;
          node.frozen_members = node.members;
          node.sea_bound = true;
          if (sea != label_count_) node.downstream = sea;
        } else {
          AbsorbBasin(x, sea, o.level);
        }
        continue;
      }
      if (!IsBig(a, o.level)) {
        AbsorbBasin(a, b, o.level);
      } else if (!IsBig(b, o.level)) {
        AbsorbBasin(b, a, o.level);
      } else {
        const auto merged = static_cast<std::int32_t>(nodes_.size());
        nodes_.emplace_back();
        union_parent_.push_back(merged);
        nodes_.back().floor = o.level;
        nodes_.back().first_child = a;
        nodes_.back().second_child = b;
        Merge(a, merged, o.level, o.cell_a, o.label_b);
        Merge(b, merged, o.level, o.cell_b, o.label_a);
      }
    }
  }

  void Merge(std::int32_t child, std::int32_t merged, std::int32_t level, std::int32_t cell, std::int32_t across) {
    BasinNode& node = nodes_[static_cast<std::size_t>(child)];
    node.spill = level;
    node.outlet_cell = cell;
    node.frozen_members = node.members;
    node.parent = merged;
    node.label_across = across;
    union_parent_[static_cast<std::size_t>(child)] = merged;
    BasinNode& parent = nodes_[static_cast<std::size_t>(merged)];
    parent.members.insert(parent.members.end(), node.members.begin(), node.members.end());
    node.members.clear();
  }

  void Emit() {
    std::vector<std::int32_t> index_of(nodes_.size(), -1);
    std::int32_t count = 0;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      if (nodes_[i].live && static_cast<std::int32_t>(i) != label_count_) index_of[i] = count++;
    }
    auto basin_of = [&](std::int32_t node) { return node < 0 ? -1 : index_of[static_cast<std::size_t>(node)]; };

    tables_.cell_basin.assign(static_cast<std::size_t>(grid_.cells()), -1);
    for (std::size_t c = 0; c < tables_.cell_basin.size(); ++c) {
      std::int32_t node = label_[c];
      if (node < 0) continue;
      for (;;) {
        if (node == label_count_) break;
        const BasinNode& n = nodes_[static_cast<std::size_t>(node)];
        if (n.live) {
          tables_.cell_basin[c] = index_of[static_cast<std::size_t>(node)];
          break;
        }
        node = n.absorbed_into >= 0 ? n.absorbed_into : n.parent;
        if (node < 0) break;
      }
    }

    std::vector<std::int32_t> levels;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      if (index_of[i] < 0) continue;
      const BasinNode& x = nodes_[i];
      Basin basin;
      basin.parent = basin_of(x.parent);
      if (x.parent >= 0) {
        const BasinNode& p = nodes_[static_cast<std::size_t>(x.parent)];
        const std::int32_t across = x.label_across;
        if (across >= 0 && nodes_[static_cast<std::size_t>(across)].live) {
          basin.overflow = basin_of(across);
        } else {
          basin.overflow = basin_of(p.first_child == static_cast<std::int32_t>(i) ? p.second_child : p.first_child);
        }
      }
      basin.downstream = basin_of(x.downstream);
      basin.spill_cm = x.spill;
      basin.floor_cm = x.floor;
      basin.outlet_cell = x.outlet_cell;
      basin.area_m2 = x.area;
      if (static_cast<std::int32_t>(i) < label_count_) {
        basin.area_m2 += 256 * static_cast<std::int64_t>(label_cells_[i].size());
      }

      levels.clear();
      for (const std::int32_t label : x.frozen_members) {
        const std::int32_t fill = fill_[static_cast<std::size_t>(label)];
        for (const std::int32_t cell : label_cells_[static_cast<std::size_t>(label)]) {
          const std::int32_t e = std::max(fill, ground()[static_cast<std::size_t>(cell)]);
          if (e < x.spill) levels.push_back(e);
        }
      }
      std::sort(levels.begin(), levels.end());
      basin.first_stage = static_cast<std::int32_t>(tables_.stages.size());
      std::size_t below = 0;  // retained levels below the stage level
      std::int64_t below_sum = 0;
      auto emit = [&](std::int32_t h) {
        while (below < levels.size() && levels[below] < h) below_sum += levels[below++];
        const auto i64 = static_cast<std::int64_t>(below);
        tables_.stages.push_back({h, (static_cast<std::int64_t>(h) * i64 - below_sum) * kCellMillilitresPerCm, i64 * 256});
      };
      emit(x.floor);
      for (const std::int32_t v : levels) {
        if (v < x.spill && v > tables_.stages.back().level_cm) emit(v);
      }
      if (x.spill > tables_.stages.back().level_cm) emit(x.spill);
      basin.stage_count = static_cast<std::int32_t>(tables_.stages.size()) - basin.first_stage;
      basin.capacity_ml = tables_.stages.back().volume_ml;
      tables_.basins.push_back(basin);
    }
  }

  DrainageTables& tables_;
  const std::vector<std::uint8_t>& outlet_;
  const BasinAnalysisParams& params_;
  ErosionGrid grid_;
  std::vector<std::int32_t> label_;
  std::vector<std::vector<std::int32_t>> label_cells_;
  std::int32_t label_count_ = 0;
  std::vector<std::int32_t> fill_;
  std::vector<BasinNode> nodes_;
  std::vector<std::int32_t> union_parent_;
};

}  // namespace

DrainageTables& DrainageTables::operator=(DrainageTables&& other) noexcept {
  MoveOut(ground_cm, other.ground_cm);
  MoveOut(filled_cm, other.filled_cm);
  MoveOut(receiver, other.receiver);
  MoveOut(flood_order, other.flood_order);
  MoveOut(catchment_m2, other.catchment_m2);
  MoveOut(cell_basin, other.cell_basin);
  MoveOut(basins, other.basins);
  MoveOut(stages, other.stages);
  return *this;
}

void AnalyseBasins(DrainageTables& tables, std::span<const std::int32_t> heights, const BasinAnalysisParams& params,
                   ErosionGrid grid) {
  tables = DrainageTables{};
  const auto cells = static_cast<std::size_t>(grid.cells());
  tables.ground_cm.assign(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(cells));

  std::vector<std::uint8_t> outlet(cells, 0);
  for (std::size_t c = 0; c < cells; ++c) {
    outlet[c] = grid.OnBorder(static_cast<std::int32_t>(c)) || params.sea_level_cm >= tables.ground_cm[c];
  }
  tables.filled_cm = tables.ground_cm;
  tables.receiver.resize(cells);
  std::vector<std::int32_t> flood_parent(cells);
  for (std::size_t c = 0; c < cells; ++c) {
    tables.receiver[c] = static_cast<std::int32_t>(c);
    flood_parent[c] = static_cast<std::int32_t>(c);
  }
  std::vector<std::uint8_t> visited(cells, 0);
  std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> queue;
  for (std::size_t c = 0; c < cells; ++c) {
    if (!outlet[c]) continue;
    visited[c] = 1;
    queue.push(FloodKey(tables.ground_cm[c], static_cast<std::int32_t>(c)));
  }
  while (!queue.empty()) {
    const auto c = static_cast<std::int32_t>(static_cast<std::uint32_t>(queue.top()));
    queue.pop();
    if (!outlet[static_cast<std::size_t>(c)]) tables.flood_order.push_back(c);
    for (int d = 0; d < 8; ++d) {
      const std::int32_t n = grid.Neighbour(c, d);
      if (n < 0 || visited[static_cast<std::size_t>(n)]) continue;
      visited[static_cast<std::size_t>(n)] = 1;
      flood_parent[static_cast<std::size_t>(n)] = c;
      const std::int32_t filled = std::max(tables.filled_cm[static_cast<std::size_t>(c)], tables.ground_cm[static_cast<std::size_t>(n)]);
      tables.filled_cm[static_cast<std::size_t>(n)] = filled;
      queue.push(FloodKey(filled, n));
    }
  }

  for (const std::int32_t c : tables.flood_order) {
    std::int32_t candidate = flood_parent[static_cast<std::size_t>(c)];
    std::int64_t weight = 0;
    for (int d = 0; d < 8; ++d) {
      const std::int32_t n = grid.Neighbour(c, d);
      if (n < 0) continue;
      const std::int64_t drop =
          WeightedDrop(tables.filled_cm[static_cast<std::size_t>(c)], tables.filled_cm[static_cast<std::size_t>(n)], d);
      if (drop > weight) {
        weight = drop;
        candidate = n;
      }
    }
    tables.receiver[static_cast<std::size_t>(c)] = candidate;
  }

  tables.catchment_m2.assign(cells, 256);
  for (std::size_t k = tables.flood_order.size(); k-- > 0;) {
    const std::int32_t c = tables.flood_order[k];
    const std::int32_t r = tables.receiver[static_cast<std::size_t>(c)];
    if (r != c) tables.catchment_m2[static_cast<std::size_t>(r)] += tables.catchment_m2[static_cast<std::size_t>(c)];
  }

  BasinAnalysisParams checked = params;
  checked.least_depth_cm = std::max(params.least_depth_cm, 1);
  Hierarchy(tables, outlet, checked, grid).Build();
}

}  // namespace kemlin::worldgen
