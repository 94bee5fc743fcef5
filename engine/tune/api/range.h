#pragma once

namespace kemlin::tune {

// The range and step offered for a tunable value (a member or a launch setting); step 0
// means none, and a range whose max is not above its min leaves values unclamped.
struct Range {
  double min = 0;
  double max = 0;
  double step = 0;
};

}  // namespace kemlin::tune
