#include "engine/render/graph/api/callbacks.h"

namespace kemlin::render::graph {

// Never destroyed: handles in components may be looked up during static destruction.
SlotMap<PassCallback>& PassCallbacks() {
  static auto* const map = new SlotMap<PassCallback>();
  return *map;
}

SlotMap<PrecompileCallback>& PrecompileCallbacks() {
  static auto* const map = new SlotMap<PrecompileCallback>();
  return *map;
}

SlotHandle AddPassCallback(PassCallback&& callback) {
  PassCallback taken = std::move(callback);
  callback = nullptr;
  return PassCallbacks().Add(std::move(taken));
}

const PassCallback* GetPassCallback(SlotHandle handle) {
  return PassCallbacks().Get(handle);
}

SlotHandle AddPrecompileCallback(PrecompileCallback&& callback) {
  PrecompileCallback taken = std::move(callback);
  callback = nullptr;
  return PrecompileCallbacks().Add(std::move(taken));
}

const PrecompileCallback* GetPrecompileCallback(SlotHandle handle) {
  return PrecompileCallbacks().Get(handle);
}

}  // namespace kemlin::render::graph
