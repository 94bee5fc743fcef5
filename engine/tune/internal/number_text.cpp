#include "engine/tune/internal/number_text.h"

#include <algorithm>
#include <cmath>

namespace kemlin::tune {

double IntegerInRange(double rounded, double min, double max) {
  if (!(min < max)) return rounded;
  const double low = std::ceil(min);
  const double high = std::floor(max);
  return low <= high ? std::clamp(rounded, low, high) : rounded;
}

}  // namespace kemlin::tune
