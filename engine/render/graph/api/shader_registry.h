#pragma once

// The process-wide shader registry. Every module's generated shader list registers its
// SPIR-V blobs by name before main runs; the Vulkan backend asks which named shader a
// block of code is when it labels shader modules. Registration only appends; hashing waits
// for the first look-up after it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kemlin::render {

// A shader's two halves; the DXIL half is empty in this build.
struct ShaderBlobs {
  std::span<const std::byte> spirv;
  std::span<const std::byte> dxil;
};

// Appends {code, name} for later look-ups; both must be static data. Always true, so a
// list chains its calls with &&.
bool RegisterShader(std::span<const std::byte> code, std::string_view name);

// The name registered first for code of the same size and bytes; empty when none.
std::string_view FindShaderName(std::span<const std::byte> code);

// The blobs first registered under `name` (the SPIR-V half; DXIL is empty in this build);
// both empty when nothing is registered under it. Callers that build pipelines from shaders
// another list may not have registered ask by name and skip what is missing.
ShaderBlobs FindShader(std::string_view name);

// A shader module's name: the registered name of its code (cut to whole 4-byte words),
// otherwise "spirv:" and the code's 64-bit FNV-1a in 16 hexadecimal digits.
std::string ShaderModuleName(std::span<const std::byte> code);

}  // namespace kemlin::render
