#pragma once

// Number texts shared by tunable members and launch settings: one parse, one rule for
// keeping a rounded integer inside a range.

#include <optional>
#include <string_view>

namespace kemlin::tune {

// The whole text as a finite double in general decimal form: no blanks, no "+", no
// hexadecimal, no inf or nan, nothing beyond the range of a double.
std::optional<double> ParseFiniteNumber(std::string_view text);

// `rounded` (a whole number) moved to the nearest whole number inside [min, max] when
// min < max. Rounding a clamped number can step past a fractional bound (10.5 rounds to
// 11); a range that holds no whole number leaves `rounded` as it is.
double IntegerInRange(double rounded, double min, double max);

}  // namespace kemlin::tune
