#include "engine/tune/internal/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace kemlin::tune {

std::optional<double> ParseFiniteNumber(std::string_view text) {
  double number = 0;
  const char* end = text.data() + text.size();
  const std::from_chars_result r = std::from_chars(text.data(), end, number, std::chars_format::general);
  if (text.empty() || r.ec != std::errc() || r.ptr != end || !std::isfinite(number)) return std::nullopt;
  return number;
}

double IntegerInRange(double rounded, double min, double max) {
  if (!(min < max)) return rounded;
  const double low = std::ceil(min);
  const double high = std::floor(max);
  return low <= high ? std::clamp(rounded, low, high) : rounded;
}

}  // namespace kemlin::tune
