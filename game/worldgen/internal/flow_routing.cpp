#include "game/worldgen/api/flow_routing.h"

#include <algorithm>

namespace kemlin::worldgen {
namespace {

constexpr double kFloodRise = 0.00001;  // m per step of flood distance inside a depression

bool Before(const FloodEntry& a, const FloodEntry& b) {
  return a.level < b.level || (a.level == b.level && a.cell < b.cell);
}

// A 4-ary min-heap: shallower than a binary heap, so fewer cache misses per pop.
void HeapPush(std::vector<FloodEntry>& heap, FloodEntry entry) {
  std::size_t at = heap.size();
  heap.push_back(entry);
  while (at > 0) {
    const std::size_t parent = (at - 1) / 4;
    if (!Before(entry, heap[parent])) break;
    heap[at] = heap[parent];
    at = parent;
  }
  heap[at] = entry;
}

FloodEntry HeapPop(std::vector<FloodEntry>& heap) {
  const FloodEntry top = heap.front();
  const FloodEntry last = heap.back();
  heap.pop_back();
  const std::size_t count = heap.size();
  if (count == 0) return top;
  std::size_t at = 0;
  for (;;) {
    const std::size_t first = 4 * at + 1;
    if (first >= count) break;
    std::size_t best = first;
    const std::size_t end = std::min(first + 4, count);
    for (std::size_t child = first + 1; child < end; ++child) {
      if (Before(heap[child], heap[best])) best = child;
    }
    if (!Before(heap[best], last)) break;
    heap[at] = heap[best];
    at = best;
  }
  heap[at] = last;
  return top;
}

}  // namespace

void FloodVisit(FlowRouting& routing, std::span<const double> heights, std::int32_t cell, double level) {
  if (routing.visited[static_cast<std::size_t>(cell)]) return;
  routing.visited[static_cast<std::size_t>(cell)] = 1;
  const double filled = std::max(level + kFloodRise, heights[static_cast<std::size_t>(cell)]);
  routing.filled[static_cast<std::size_t>(cell)] = filled;
  HeapPush(routing.queue, {filled, cell});
}

void RouteFlow(std::span<const double> heights, double sea_level, FlowRouting& routing, ErosionGrid grid) {
  const std::int32_t size = grid.size;
  const auto cells = static_cast<std::size_t>(grid.cells());
  routing.filled.assign(cells, 0.0);
  routing.flood_order.clear();
  routing.flood_order.reserve(cells);
  routing.visited.assign(cells, 0);
  routing.seeds.clear();
  routing.queue.clear();

  for (std::size_t c = 0; c < cells; ++c) {
    if (grid.OnBorder(static_cast<std::int32_t>(c)) || sea_level >= heights[c]) {
      routing.filled[c] = heights[c];
      routing.visited[c] = 1;
    }
  }
  for (std::int32_t c = 0; c < grid.cells(); ++c) {
    if (!routing.visited[static_cast<std::size_t>(c)]) continue;
    for (int d = 0; d < 8; ++d) {
      const std::int32_t n = grid.Neighbour(c, d);
      if (n >= 0 && !routing.visited[static_cast<std::size_t>(n)]) {
        routing.seeds.push_back({heights[static_cast<std::size_t>(c)], c});
        break;
      }
    }
  }
  std::sort(routing.seeds.begin(), routing.seeds.end(), Before);

  // Merge the sorted seeds with the queue: the same order as one queue holding them all.
  std::size_t next_seed = 0;
  while (next_seed < routing.seeds.size() || !routing.queue.empty()) {
    FloodEntry taken;
    if (routing.queue.empty() ||
        (next_seed < routing.seeds.size() && Before(routing.seeds[next_seed], routing.queue.front()))) {
      taken = routing.seeds[next_seed++];
    } else {
      taken = HeapPop(routing.queue);
    }
    routing.flood_order.push_back(static_cast<std::uint32_t>(taken.cell));
    const std::int32_t row = taken.cell / size;
    const std::int32_t column = taken.cell % size;
    if (row > 0 && row < size - 1 && column > 0 && column < size - 1) {
      for (int d = 0; d < 8; ++d) FloodVisit(routing, heights, taken.cell + grid.Step(d), taken.level);
    } else {
      for (int d = 0; d < 8; ++d) {
        const std::int32_t n = grid.Neighbour(taken.cell, d);
        if (n >= 0) FloodVisit(routing, heights, n, taken.level);
      }
    }
  }

  routing.receiver.resize(cells);
  routing.direction.assign(cells, -1);
  for (std::size_t c = 0; c < cells; ++c) routing.receiver[c] = static_cast<std::int32_t>(c);
  for (std::int32_t row = 1; row < size - 1; ++row) {
    for (std::int32_t column = 1; column < size - 1; ++column) {
      const std::int32_t c = row * size + column;
      if (!(heights[static_cast<std::size_t>(c)] > sea_level)) continue;
      const double here = routing.filled[static_cast<std::size_t>(c)];
      double best = 0.0;
      for (int d = 0; d < 8; ++d) {
        const std::int32_t n = c + grid.Step(d);
        const double drop = here - routing.filled[static_cast<std::size_t>(n)];
        const double slope = d < 4 ? drop * kInverseAxisLength : drop / kDiagonalLength;
        if (slope > best) {
          best = slope;
          routing.receiver[static_cast<std::size_t>(c)] = n;
          routing.direction[static_cast<std::size_t>(c)] = d;
        }
      }
    }
  }

  routing.area.assign(cells, 256.0);
  for (std::size_t k = routing.flood_order.size(); k-- > 0;) {
    const std::uint32_t c = routing.flood_order[k];
    const std::int32_t r = routing.receiver[c];
    if (r != static_cast<std::int32_t>(c)) routing.area[static_cast<std::size_t>(r)] += routing.area[c];
  }
}

}  // namespace kemlin::worldgen
