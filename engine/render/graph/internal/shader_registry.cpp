#include "engine/render/graph/api/shader_registry.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/text/api/fnv1a.h"

namespace kemlin::render {
namespace {

struct ShaderEntry {
  std::span<const std::byte> code;
  std::string_view name;
};

struct ShaderRegistry {
  std::mutex mutex;
  std::vector<ShaderEntry> pending;
  // Every registration in order, for look-ups by name.
  std::vector<ShaderEntry> all;
  // Entries under one hash keep registration order, so the first name wins.
  std::unordered_map<std::uint64_t, std::vector<ShaderEntry>> index;
};

ShaderRegistry& Registry() {
  static ShaderRegistry registry;
  return registry;
}

std::uint64_t CodeHash(std::span<const std::byte> code) {
  return text::Fnv1a64(std::string_view(reinterpret_cast<const char*>(code.data()), code.size()));
}

}  // namespace

bool RegisterShader(std::span<const std::byte> code, std::string_view name) {
  ShaderRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  registry.pending.push_back({code, name});
  registry.all.push_back({code, name});
  return true;
}

std::string_view FindShaderName(std::span<const std::byte> code) {
  ShaderRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  for (const ShaderEntry& entry : registry.pending)
    registry.index[CodeHash(entry.code)].push_back(entry);
  registry.pending.clear();
  auto found = registry.index.find(CodeHash(code));
  if (found == registry.index.end()) return {};
  for (const ShaderEntry& entry : found->second) {
    if (entry.code.size() == code.size() &&
        (code.empty() || std::memcmp(entry.code.data(), code.data(), code.size()) == 0)) {
      return entry.name;
    }
  }
  return {};
}

ShaderBlobs FindShader(std::string_view name) {
  ShaderRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  for (const ShaderEntry& entry : registry.all) {
    if (entry.name == name) return {entry.code, {}};
  }
  return {};
}

std::string ShaderModuleName(std::span<const std::byte> code) {
  const std::span<const std::byte> words = code.first(code.size() / 4 * 4);
  const std::string_view registered = FindShaderName(words);
  if (!registered.empty()) return std::string(registered);
  char name[32];
  std::snprintf(name, sizeof name, "spirv:%016llx",
                static_cast<unsigned long long>(CodeHash(words)));
  return name;
}

}  // namespace kemlin::render
