#pragma once

// How a module offers one member of its tunable component with a range and a line of
// description:
//   kemlin::tune::DescribeTunable(component, "scale", {0.1, 10, 0.1}, "mouse turn speed");

#include <string>

#include "engine/tune/api/tunable.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::tune {

// On a member entity: its one-line description, shown in listings and the tune panel.
struct Brief {
  std::string text;
};

// Sets the member's Range when max > min (otherwise it keeps none) and its Brief when a
// description is given. A member the component does not have is a programming error of
// the calling module: the process stops naming the member.
kecs::entity DescribeTunable(kecs::entity component, const char* member, Range range,
                             const char* description = nullptr);

}  // namespace kemlin::tune
