#pragma once

// The erosion grid: size × size cells at 16 m, row i and column j at world
// x = −4096 + 16 j, z = −4096 + 16 i, index size·i + j. The world's grid is 513 × 513;
// the analyses also take smaller square grids, which tests use.

#include <array>
#include <cstdint>

namespace kemlin::worldgen {

inline constexpr std::int32_t kErosionGridSize = 513;
inline constexpr std::int32_t kErosionCells = kErosionGridSize * kErosionGridSize;  // 263,169

// Directions 0 … 7: column and row steps.
inline constexpr std::array<std::int32_t, 8> kDirectionDx = {1, -1, 0, 0, 1, -1, 1, -1};
inline constexpr std::array<std::int32_t, 8> kDirectionDz = {0, 0, 1, -1, 1, 1, -1, -1};

inline constexpr double kDiagonalLength = 22.627416997969522;  // 16·√2 m
inline constexpr double kInverseDiagonalLength = 0.044194173824159216;
inline constexpr double kInverseAxisLength = 0.0625;

struct ErosionGrid {
  std::int32_t size = kErosionGridSize;

  constexpr std::int32_t cells() const { return size * size; }
  constexpr std::int32_t Step(int direction) const { return kDirectionDx[direction] + size * kDirectionDz[direction]; }
  constexpr bool OnBorder(std::int32_t cell) const {
    const std::int32_t row = cell / size;
    const std::int32_t column = cell % size;
    return row == 0 || row == size - 1 || column == 0 || column == size - 1;
  }
  // The neighbour of `cell` in `direction`, or −1 outside the grid.
  constexpr std::int32_t Neighbour(std::int32_t cell, int direction) const {
    const std::int32_t column = cell % size + kDirectionDx[direction];
    const std::int32_t row = cell / size + kDirectionDz[direction];
    if (column < 0 || column >= size || row < 0 || row >= size) return -1;
    return row * size + column;
  }
};

}  // namespace kemlin::worldgen
