#pragma once

// Cell and brick arithmetic shared by the intake, the update and the saved form.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/matter/air/api/air_store.h"

namespace kemlin::matter::air {

inline std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

inline bool InKeyRange(std::int64_t brick) { return brick >= kMinBrick && brick <= kMaxBrick; }

inline std::int64_t CellCentre(std::int64_t brick, int local) { return brick * kBrickMm + local * kCellMm + 1000; }

inline bool TestBit(const CellMask& mask, int cell) { return (mask[cell >> 6] >> (cell & 63)) & 1u; }
inline void SetBit(CellMask& mask, int cell) { mask[cell >> 6] |= std::uint64_t{1} << (cell & 63); }
inline void ClearBit(CellMask& mask, int cell) { mask[cell >> 6] &= ~(std::uint64_t{1} << (cell & 63)); }

// Sums that may not overflow into undefined behaviour: released amounts are outside input.
inline std::int64_t WrapAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

inline std::int64_t WrapSub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// The integer nearest to x, halves away from zero; NaN gives 0 and values past the 64-bit
// range saturate.
inline std::int64_t Nearest(double x) {
  if (!(x == x)) return 0;
  if (x >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  // Truncate, then step away from zero on a half or more: the remainder is exact below 2^53
  // and 0 above (such doubles are whole). No libm call on the hot path.
  std::int64_t t = static_cast<std::int64_t>(x);
  const double rest = x - static_cast<double>(t);
  if (rest >= 0.5) {
    ++t;
  } else if (rest <= -0.5) {
    --t;
  }
  return t;
}

}  // namespace kemlin::matter::air
