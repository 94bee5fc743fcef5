#include "engine/render/pass/api/pass_state.h"

#include <string>

#include "engine/render/api/renderer.h"
#include "libs/krhi/api/krhi.h"

namespace kemlin::render::pass {
namespace {

std::uint64_t Fnv1a(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

std::uint64_t SeenResourcesKey(std::string_view pass, std::string_view resource) {
  const std::uint64_t h = Fnv1a(pass);
  const std::uint64_t k = Fnv1a(resource);
  return h ^ (h * 64 + h / 4 + k + 0x9e3779b97f4a7c15ull);
}

std::uint32_t ConstantPool::State::Acquire(GpuDevice& device) {
  const std::lock_guard lock(mutex);
  if (used == buffers.size()) {
    const std::string name = "pass constants " + std::to_string(buffers.size());
    BufferDesc desc;
    desc.byte_size = 256;
    desc.name = name;
    buffers.push_back(device.CreateBuffer(desc));
  }
  return buffers[used++];
}

bool SeenResources::State::Note(std::string_view pass, std::string_view resource,
                                const krhi::IResource* object) {
  const std::uint64_t key = SeenResourcesKey(pass, resource);
  const std::uint64_t id = object != nullptr ? object->Id() : 0;
  const std::lock_guard lock(mutex);
  const auto [it, inserted] = resources.try_emplace(key);
  Seen& seen = it->second;
  const bool changed = seen.resource != object || seen.resourceId != id;
  if (changed) {
    seen.resource = object;
    seen.resourceId = id;
  }
  seen.lastSeen = frame;
  return inserted || changed;
}

void ResetPassState(ConstantPool::State& constants, SeenResources::State& seen) {
  {
    const std::lock_guard lock(constants.mutex);
    constants.used = 0;
  }
  const std::lock_guard lock(seen.mutex);
  ++seen.frame;
  const auto stale = [&](const auto& entry) { return seen.frame - entry.second.lastSeen >= 9; };
  std::erase_if(seen.resources, stale);
  std::erase_if(seen.bufferReadbacks, stale);
  std::erase_if(seen.textureReadbacks, stale);
}

}  // namespace kemlin::render::pass
