#pragma once

// Decoding and evaluation of encoded noise node trees: a domain-warp fractal over a simplex
// domain warp over an fBm of simplex noise, evaluated with the arithmetic of
// relief_noise.h so that every caller gets the same bits.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "libs/knoise/api/relief_noise.h"

namespace kemlin::knoise {

// Node ids of the encoded tree.
enum class NodeId : std::uint8_t {
  kSimplex = 0x06,
  kFractalFBm = 0x0d,
  kDomainWarpSimplex = 0x10,
  kDomainWarpFractalIndependent = 0x14,
};

// An immutable decoded tree; evaluation is const and may run on any thread.
class Node {
 public:
  explicit Node(const shader::ReliefParams& params) : params_(params) {}

  float GenSingle2D(float x, float z, int seed) const { return shader::ReliefNoise(params_, seed, x, z); }

  // Sample (i, j) lies at (x0 + i * step_x, z0 + j * step_z) and goes to out[j * x_count + i].
  void GenUniformGrid2D(float* out, float x0, float z0, int x_count, int z_count, float step_x, float step_z,
                        int seed) const;

  const shader::ReliefParams& Params() const { return params_; }

 private:
  shader::ReliefParams params_;
};

using SmartNode = std::shared_ptr<const Node>;

// Every instruction-set cap gives the same values: there is one scalar path.
inline constexpr std::uint32_t kAllSimdLevels = 0xFFFFFFFFu;

// Decodes an encoded node tree. Returns null when the text is not one; `error`, when
// given, then names the offset (into the text for the outer encoding, into the decoded
// bytes for the tree) and what is wrong there.
SmartNode NewFromEncodedNodeTree(std::string_view encoded, std::uint32_t simd_cap = kAllSimdLevels,
                                 std::string* error = nullptr);

}  // namespace kemlin::knoise
