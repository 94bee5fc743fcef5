#pragma once

// What the shader tests read back from a SPIR-V blob: its version, its stage (execution
// model), its group size and the mesh stage's output limits. Header-only, for tests.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <vector>

namespace kemlin::render::shader_testing {

struct SpirvFacts {
  std::uint32_t version = 0;
  std::uint32_t model = 0xFFFFFFFFu;         // OpEntryPoint's execution model
  std::vector<std::uint32_t> local_size;     // empty for stages without groups
  std::uint32_t max_vertices = 0;            // OutputVertices
  std::uint32_t max_primitives = 0;          // OutputPrimitivesEXT
  bool triangles = false;                    // OutputTrianglesEXT
};

// Execution models.
inline constexpr std::uint32_t kSpirvVertex = 0;
inline constexpr std::uint32_t kSpirvFragment = 4;
inline constexpr std::uint32_t kSpirvCompute = 5;
inline constexpr std::uint32_t kSpirvTask = 5364;
inline constexpr std::uint32_t kSpirvMesh = 5365;

inline SpirvFacts ReadSpirvFacts(std::span<const std::byte> blob) {
  SpirvFacts facts;
  std::vector<std::uint32_t> words(blob.size() / 4);
  std::memcpy(words.data(), blob.data(), words.size() * 4);
  if (words.size() < 5 || words[0] != 0x07230203u) return facts;
  facts.version = words[1];
  std::map<std::uint32_t, std::uint32_t> constants;
  std::vector<std::uint32_t> size_ids;
  for (std::size_t at = 5; at < words.size();) {
    const std::uint32_t count = words[at] >> 16;
    const std::uint32_t op = words[at] & 0xFFFFu;
    if (count == 0 || at + count > words.size()) break;
    if (op == 15 && count >= 2) facts.model = words[at + 1];                 // OpEntryPoint
    if (op == 43 && count == 4) constants[words[at + 2]] = words[at + 3];     // OpConstant
    if (op == 16 && count >= 3) {                                             // OpExecutionMode
      const std::uint32_t mode = words[at + 2];
      if (mode == 17 && count >= 6) facts.local_size.assign(words.begin() + at + 3, words.begin() + at + 6);
      if (mode == 26 && count >= 4) facts.max_vertices = words[at + 3];
      if (mode == 5270 && count >= 4) facts.max_primitives = words[at + 3];
      if (mode == 5298) facts.triangles = true;
    }
    // OpExecutionModeId LocalSizeId: three constant ids, what glslc writes for Vulkan 1.3.
    if (op == 331 && count >= 6 && words[at + 2] == 38) size_ids.assign(words.begin() + at + 3, words.begin() + at + 6);
    at += count;
  }
  for (const std::uint32_t id : size_ids) facts.local_size.push_back(constants.count(id) ? constants[id] : 0);
  return facts;
}

}  // namespace kemlin::render::shader_testing
