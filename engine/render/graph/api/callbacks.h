#pragma once
// The graph's callables behind slot handles: the pass callback the executor runs for each
// pass, and the precompile callable it gives the device before recording.

#include <functional>

#include "engine/render/graph/api/slot_map.h"

namespace krhi {
class IDevice;
}

namespace kemlin::render::graph {

struct PassContext;

using PassCallback = std::function<void(const PassContext&)>;
using PrecompileCallback = std::function<void(krhi::IDevice*)>;

SlotMap<PassCallback>& PassCallbacks();
SlotMap<PrecompileCallback>& PrecompileCallbacks();

// Leaves `callback` empty. An empty function added still gets a live handle; callers test
// the function too.
SlotHandle AddPassCallback(PassCallback&& callback);
const PassCallback* GetPassCallback(SlotHandle handle);
// Leaves `callback` empty, as AddPassCallback does.
SlotHandle AddPrecompileCallback(PrecompileCallback&& callback);
const PrecompileCallback* GetPrecompileCallback(SlotHandle handle);

}  // namespace kemlin::render::graph
