#pragma once

// Tag (Local) that a module adds to a system that lands physics bodies; tree placement runs
// after every system carrying it, so trees see the bodies landed in the same tick.

namespace kemlin::foliage {

struct LandsBodiesBeforeTrees {};

}  // namespace kemlin::foliage
