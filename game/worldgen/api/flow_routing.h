#pragma once

// Priority-flood routing of a height grid in metres: filled levels with a tiny rise inside
// depressions, the flood order, steepest-descent receivers and drainage areas.

#include <cstdint>
#include <span>
#include <vector>

#include "game/worldgen/api/erosion_grid.h"

namespace kemlin::worldgen {

struct FloodEntry {
  double level;
  std::int32_t cell;
};
static_assert(sizeof(FloodEntry) == 16);

// Owned by the caller and reused from one call to the next; each call rebuilds it.
struct FlowRouting {
  std::vector<double> filled;             // m
  std::vector<std::uint32_t> flood_order; // cells in the order the flood took them
  std::vector<std::int32_t> receiver;     // the cell itself when it has none
  std::vector<std::int32_t> direction;    // 0 … 7, −1 without a receiver
  std::vector<double> area;               // m², the cell's own 256 included
  std::vector<std::uint8_t> visited;
  std::vector<FloodEntry> seeds;  // seeds that border unvisited cells, sorted
  std::vector<FloodEntry> queue;  // 4-ary min-heap by (level, cell)
};

// Outlets are the border and every cell at or below `sea_level`. `heights` holds
// grid.cells() values.
void RouteFlow(std::span<const double> heights, double sea_level, FlowRouting& routing,
               ErosionGrid grid = ErosionGrid{});

// The flood step for neighbour `cell` of a cell taken at `level`.
void FloodVisit(FlowRouting& routing, std::span<const double> heights, std::int32_t cell, double level);

}  // namespace kemlin::worldgen
