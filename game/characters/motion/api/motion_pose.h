#pragma once

// The pose motion matching keeps for every character it animates.

namespace kemlin::motion {

// Component (Derived) that motion matching gives each character it poses. Its fields come
// with motion matching; until then its presence alone says that a character is posed.
struct MotionPose {};

}  // namespace kemlin::motion
