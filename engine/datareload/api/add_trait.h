#pragma once

// Marks a component tunable: every reflected member of a component carrying the tag
// kemlin::tune::Tunable is offered as a tunable.
//   kemlin::datareload::AddTrait<kemlin::tune::Tunable>(world.entity(world.id<Settings>()));

#include "engine/tune/api/tunable.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::datareload {

template <typename Trait>
kecs::entity AddTrait(kecs::entity component);

// Registers the tag in the component's world when it is not yet known there.
template <>
kecs::entity AddTrait<tune::Tunable>(kecs::entity component);

}  // namespace kemlin::datareload
