#include "libs/knoise/api/knoise.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace kemlin::knoise {
namespace {

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Index(char c) {
  const std::size_t at = kBase64Alphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

struct Failure {
  std::size_t offset;
  std::string what;
};

// "@X" stands for a run of (index of X) + 3 letters 'A'; then plain base 64 with padding.
std::optional<std::vector<std::uint8_t>> DecodeText(std::string_view text, Failure& failure) {
  std::string expanded;
  std::vector<std::size_t> source_offset;  // text offset of every expanded character
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '@') {
      expanded.push_back(text[i]);
      source_offset.push_back(i);
      continue;
    }
    const int count = i + 1 < text.size() ? Base64Index(text[i + 1]) : -1;
    if (count < 0) {
      failure = {i, "'@' is not followed by a base-64 letter"};
      return std::nullopt;
    }
    expanded.append(static_cast<std::size_t>(count) + 3, 'A');
    source_offset.insert(source_offset.end(), static_cast<std::size_t>(count) + 3, i);
    ++i;
  }
  if (expanded.empty() || expanded.size() % 4 != 0) {
    failure = {text.size(), "base-64 text whose length is not a positive multiple of 4"};
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(expanded.size() / 4 * 3);
  for (std::size_t group = 0; group < expanded.size(); group += 4) {
    const bool last = group + 4 == expanded.size();
    std::uint32_t value = 0;
    int padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = expanded[group + k];
      if (c == '=' && last && k >= 2) {
        ++padding;
        value <<= 6;
        continue;
      }
      const int index = Base64Index(c);
      if (index < 0 || padding > 0) {
        failure = {source_offset[group + k], "not a base-64 letter"};
        return std::nullopt;
      }
      value = (value << 6) | static_cast<std::uint32_t>(index);
    }
    bytes.push_back(static_cast<std::uint8_t>(value >> 16));
    if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(value));
    // Bits under the padding must be zero, so every byte string has one spelling.
    if ((padding == 1 && (value & 0xFF) != 0) || (padding == 2 && (value & 0xFFFF) != 0)) {
      failure = {source_offset[group], "base-64 padding over bits that are not zero"};
      return std::nullopt;
    }
  }
  return bytes;
}

enum MemberKind : std::uint8_t { kValue = 0, kLink = 1, kHybrid = 3, kEnd = 4 };

// Members each node accepts: value indices, hybrid indices (as plain values) and the one
// link (index 1) to its single source.
struct NodeMembers {
  float values[4];
  std::int32_t ints[4];
  bool value_is_int[4];
  int value_count;
  float hybrids[2];
  int hybrid_count;
  NodeId source;  // meaningless for the simplex leaf
  bool has_source;
};

NodeMembers DefaultsOf(NodeId id) {
  switch (id) {
    case NodeId::kDomainWarpFractalIndependent:
      // octaves, lacunarity | gain, weighted strength
      return {{0, 2.0f, 0, 0}, {3, 0, 0, 0}, {true, false, false, false}, 2, {0.5f, 0.0f}, 2,
              NodeId::kDomainWarpSimplex, true};
    case NodeId::kDomainWarpSimplex:
      // feature scale, seed offset | warp amplitude
      return {{100.0f, 0, 0, 0}, {0, 0, 0, 0}, {false, true, false, false}, 2, {1.0f, 0}, 1, NodeId::kFractalFBm,
              true};
    case NodeId::kFractalFBm:
      return {{0, 2.0f, 0, 0}, {3, 0, 0, 0}, {true, false, false, false}, 2, {0.5f, 0.0f}, 2, NodeId::kSimplex,
              true};
    case NodeId::kSimplex:
      // feature scale, seed offset, output minimum, output maximum
      return {{100.0f, 0, -1.0f, 1.0f}, {0, 0, 0, 0}, {false, true, false, false}, 4, {0, 0}, 0, NodeId::kSimplex,
              false};
  }
  return {};
}

struct DecodedNode {
  float values[4];
  std::int32_t ints[4];
  float hybrids[2];
};

class TreeReader {
 public:
  explicit TreeReader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

  // Reads node `expected` and its members; returns how many enclosing nodes the last end
  // marker closes beyond this one.
  std::optional<int> ReadNode(NodeId expected, Failure& failure) {
    if (at_ >= bytes_.size()) return Fail(failure, "tree ends where a node is expected");
    if (bytes_[at_] != static_cast<std::uint8_t>(expected)) return Fail(failure, "unexpected node id");
    ++at_;
    const NodeMembers defaults = DefaultsOf(expected);
    DecodedNode& node = nodes_[Slot(expected)];
    std::memcpy(node.values, defaults.values, sizeof node.values);
    std::memcpy(node.ints, defaults.ints, sizeof node.ints);
    std::memcpy(node.hybrids, defaults.hybrids, sizeof node.hybrids);
    bool seen_value[4] = {};
    bool seen_hybrid[2] = {};
    bool seen_source = false;
    for (;;) {
      if (at_ >= bytes_.size()) return Fail(failure, "tree ends inside a node");
      const std::size_t member_at = at_;
      const std::uint8_t member = bytes_[at_++];
      const int kind = member & 7;
      const int index = member >> 3;
      switch (kind) {
        case kEnd:
          if (!defaults.has_source || seen_source) return index;
          at_ = member_at;
          return Fail(failure, "node ends without its source");
        case kLink: {
          if (!defaults.has_source || index != 1 || seen_source) {
            at_ = member_at;
            return Fail(failure, "unexpected node link");
          }
          seen_source = true;
          const std::optional<int> closes = ReadNode(defaults.source, failure);
          if (!closes) return std::nullopt;
          if (*closes > 0) return *closes - 1;
          break;
        }
        case kValue:
        case kHybrid: {
          const bool hybrid = kind == kHybrid;
          const int count = hybrid ? defaults.hybrid_count : defaults.value_count;
          bool* seen = hybrid ? seen_hybrid : seen_value;
          if (index >= count || seen[index]) {
            at_ = member_at;
            return Fail(failure, hybrid ? "unexpected hybrid member" : "unexpected value member");
          }
          seen[index] = true;
          if (bytes_.size() - at_ < 4) return Fail(failure, "member value cut short");
          std::uint32_t raw = 0;
          for (int b = 3; b >= 0; --b) raw = (raw << 8) | bytes_[at_ + static_cast<std::size_t>(b)];
          if (!hybrid && defaults.value_is_int[index]) {
            node.ints[index] = static_cast<std::int32_t>(raw);
          } else {
            float value = 0;
            std::memcpy(&value, &raw, sizeof value);
            if (!std::isfinite(value)) return Fail(failure, "member value is not finite");
            (hybrid ? node.hybrids : node.values)[index] = value;
          }
          at_ += 4;
          break;
        }
        default:
          at_ = member_at;
          return Fail(failure, "unknown member kind");
      }
    }
  }

  std::size_t offset() const { return at_; }
  const DecodedNode& node(NodeId id) const { return nodes_[Slot(id)]; }

 private:
  static int Slot(NodeId id) {
    switch (id) {
      case NodeId::kDomainWarpFractalIndependent: return 0;
      case NodeId::kDomainWarpSimplex: return 1;
      case NodeId::kFractalFBm: return 2;
      case NodeId::kSimplex: return 3;
    }
    return 0;
  }

  std::nullopt_t Fail(Failure& failure, const char* what) const {
    failure = {at_, what};
    return std::nullopt;
  }

  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
  DecodedNode nodes_[4] = {};
};

// Octave counts outside this range are refused: each octave is a full noise evaluation per
// sample, and an encoded count in the millions would stall every caller.
constexpr int kMaxOctaves = 16;

bool OctavesValid(std::int32_t octaves) { return octaves >= 1 && octaves <= kMaxOctaves; }

}  // namespace

void Node::GenUniformGrid2D(float* out, float x0, float z0, int x_count, int z_count, float step_x, float step_z,
                            int seed) const {
  for (int j = 0; j < z_count; ++j) {
    const float z = z0 + static_cast<float>(j) * step_z;
    float* row = out + static_cast<std::size_t>(j) * static_cast<std::size_t>(x_count);
    for (int i = 0; i < x_count; ++i) {
      row[i] = shader::ReliefNoise(params_, seed, x0 + static_cast<float>(i) * step_x, z);
    }
  }
}

SmartNode NewFromEncodedNodeTree(std::string_view encoded, std::uint32_t /*simd_cap*/, std::string* error) {
  Failure failure{0, ""};
  auto report = [&](const char* part) -> SmartNode {
    if (error) *error = std::string(part) + " offset " + std::to_string(failure.offset) + ": " + failure.what;
    return nullptr;
  };
  const std::optional<std::vector<std::uint8_t>> bytes = DecodeText(encoded, failure);
  if (!bytes) return report("text");
  TreeReader reader(*bytes);
  const std::optional<int> closes = reader.ReadNode(NodeId::kDomainWarpFractalIndependent, failure);
  if (!closes) return report("tree byte");
  if (*closes != 0) {
    failure = {reader.offset() - 1, "end marker closes more nodes than are open"};
    return report("tree byte");
  }
  if (reader.offset() != bytes->size()) {
    failure = {reader.offset(), "bytes left over after the tree"};
    return report("tree byte");
  }

  const DecodedNode& warp_fractal = reader.node(NodeId::kDomainWarpFractalIndependent);
  const DecodedNode& warp = reader.node(NodeId::kDomainWarpSimplex);
  const DecodedNode& fbm = reader.node(NodeId::kFractalFBm);
  const DecodedNode& simplex = reader.node(NodeId::kSimplex);
  if (!OctavesValid(warp_fractal.ints[0]) || !OctavesValid(fbm.ints[0])) {
    failure = {0, "octave count outside 1 to " + std::to_string(kMaxOctaves)};
    return report("tree");
  }
  // The frequency is the inverse of the feature scale and must be a finite positive float.
  if (!(warp.values[0] > 0.0f) || !(simplex.values[0] > 0.0f) || !std::isfinite(1.0f / warp.values[0]) ||
      !std::isfinite(1.0f / simplex.values[0])) {
    failure = {0, "feature scale not a positive float with a finite inverse"};
    return report("tree");
  }

  shader::ReliefParams params{};
  params.warp_octaves = warp_fractal.ints[0];
  params.warp_lacunarity = warp_fractal.values[1];
  params.warp_gain = warp_fractal.hybrids[0];
  params.warp_weighted_strength = warp_fractal.hybrids[1];
  params.warp_frequency = 1.0f / warp.values[0];
  params.warp_seed_offset = warp.ints[1];
  params.warp_amplitude = warp.hybrids[0];
  params.warp_x_scale = 1.0f;
  params.warp_z_scale = 1.0f;
  params.fbm_octaves = fbm.ints[0];
  params.fbm_lacunarity = fbm.values[1];
  params.fbm_gain = fbm.hybrids[0];
  params.fbm_weighted_strength = fbm.hybrids[1];
  params.simplex.frequency = 1.0f / simplex.values[0];
  params.simplex.seed_offset = simplex.ints[1];
  params.simplex.output_min = simplex.values[2];
  params.simplex.output_range = simplex.values[3] - simplex.values[2];
  return std::make_shared<const Node>(params);
}

}  // namespace kemlin::knoise
