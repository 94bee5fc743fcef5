#pragma once

// The rule shared by tunable members and launch settings for keeping a rounded integer
// inside a range. Number texts are read by text::ReadFiniteDouble.

namespace kemlin::tune {

// `rounded` (a whole number) moved to the nearest whole number inside [min, max] when
// min < max. Rounding a clamped number can step past a fractional bound (10.5 rounds to
// 11); a range that holds no whole number leaves `rounded` as it is.
double IntegerInRange(double rounded, double min, double max);

}  // namespace kemlin::tune
