#include "engine/serialize/api/value_codec.h"

#include "engine/serialize/api/entry_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace kemlin::serialize {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kTwoTo64 = 18446744073709551616.0;

enum class TraitKind { None, Quant, Angle };

struct TraitInForce {
  TraitKind kind = TraitKind::None;
  std::uint8_t bits = 0;
  double min = 0;
  double max = 0;
};

class Compiler {
 public:
  explicit Compiler(bool exact) : exact_(exact) {}

  bool Struct(const CodecType& type, std::uint64_t base, TraitInForce inherited) {
    if (type.kind != CodecTypeKind::Struct) return Fail(kNoReflection, type);
    for (const CodecMember& member : type.members) {
      if (member.type == nullptr) return Fail(kUnsupportedMember, type);
      const CodecType& element = *member.type;
      const std::uint64_t count = member.count >= 2 ? member.count : 1;
      TraitInForce trait = inherited;
      if (!exact_) {
        if (member.quant) {
          const QuantTrait& q = *member.quant;
          if (!std::isfinite(q.min) || !std::isfinite(q.max) || q.min > q.max) {
            return Fail(kBadQuantRange, type);
          }
          if (q.bits >= 64) return Fail(kTooManyBits, type);
          trait = {TraitKind::Quant, q.bits, q.min, q.max};
        } else if (member.angle) {
          if (member.angle->bits >= 64) return Fail(kTooManyBits, type);
          trait = {TraitKind::Angle, member.angle->bits, 0, 0};
        } else if (member.unit_vector) {
          if (!UnitVector(type, member, base, count)) return false;
          continue;
        }
      }
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t offset = base + member.offset + i * element.size;
        switch (element.kind) {
          case CodecTypeKind::Struct:
            if (!Struct(element, offset, trait)) return false;
            break;
          case CodecTypeKind::Float32:
          case CodecTypeKind::Float64: {
            const bool wide = element.kind == CodecTypeKind::Float64;
            if (trait.kind == TraitKind::Quant) {
              Append({static_cast<std::uint8_t>(wide ? CodecKind::Quant64 : CodecKind::Quant32),
                      Narrow(offset), element.size, trait.bits, trait.min, trait.max});
            } else if (trait.kind == TraitKind::Angle) {
              Append({static_cast<std::uint8_t>(wide ? CodecKind::Angle64 : CodecKind::Angle32),
                      Narrow(offset), element.size, trait.bits, 0, 0});
            } else {
              AppendRaw(offset, element.size);
            }
            break;
          }
          case CodecTypeKind::Primitive:
            AppendRaw(offset, element.size);
            break;
          case CodecTypeKind::Unsupported:
          case CodecTypeKind::Unreflected:
            return Fail(kUnsupportedMember, element);
        }
      }
    }
    return true;
  }

  CodecCompileResult Take() { return std::move(result_); }

 private:
  bool UnitVector(const CodecType& holder, const CodecMember& member, std::uint64_t base,
                  std::uint64_t count) {
    const CodecType& element = *member.type;
    const std::uint8_t bits = member.unit_vector->bits;
    if (bits >= 64) return Fail(kTooManyBits, holder);
    const std::uint64_t offset = base + member.offset;
    if (element.kind == CodecTypeKind::Float32 && member.count == 3) {
      Append({static_cast<std::uint8_t>(CodecKind::UnitVector), Narrow(offset), 12, bits, 0, 0});
      return true;
    }
    if (!IsThreeFloats(element)) return Fail(kUnitVectorShape, holder);
    for (std::uint64_t i = 0; i < count; ++i) {
      Append({static_cast<std::uint8_t>(CodecKind::UnitVector), Narrow(offset + 12 * i), 12, bits,
              0, 0});
    }
    return true;
  }

  static bool IsThreeFloats(const CodecType& type) {
    if (type.kind != CodecTypeKind::Struct || type.members.size() != 3) return false;
    for (std::size_t i = 0; i < 3; ++i) {
      const CodecMember& member = type.members[i];
      if (member.type == nullptr || member.type->kind != CodecTypeKind::Float32 ||
          member.count > 1 || member.offset != 4 * i) {
        return false;
      }
    }
    return true;
  }

  void AppendRaw(std::uint64_t offset, std::uint32_t size) {
    auto& steps = result_.codec.steps;
    if (!steps.empty()) {
      CodecStep& last = steps.back();
      if (last.kind == static_cast<std::uint8_t>(CodecKind::Raw) &&
          std::uint64_t{last.offset} + last.size == offset) {
        last.size += size;
        return;
      }
    }
    Append({static_cast<std::uint8_t>(CodecKind::Raw), Narrow(offset), size, 0, 0, 0});
  }

  void Append(const CodecStep& step) { result_.codec.steps.push_back(step); }

  static std::uint32_t Narrow(std::uint64_t offset) { return static_cast<std::uint32_t>(offset); }

  bool Fail(const char* message, const CodecType& type) {
    result_.codec.steps.clear();
    result_.error = message;
    result_.error_path = type.path;
    return false;
  }

  bool exact_;
  CodecCompileResult result_;
};

double LoadFloat(const std::uint8_t* at, bool wide) {
  if (wide) {
    double value;
    std::memcpy(&value, at, sizeof value);
    return value;
  }
  float value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void StoreFloat(std::uint8_t* at, bool wide, double value) {
  if (wide) {
    std::memcpy(at, &value, sizeof value);
  } else {
    const float narrow = static_cast<float>(value);
    std::memcpy(at, &narrow, sizeof narrow);
  }
}

// Converts an already rounded, non-negative code; values past the 64-bit range wrap to 0
// (only an angle of a full turn at 64 bits gets there), and a NaN gives 0 rather than the
// undefined result of a plain conversion.
std::uint64_t ToCode(double rounded, unsigned bits) {
  if (!(rounded >= 0) || rounded >= kTwoTo64) return 0;
  const auto code = static_cast<std::uint64_t>(rounded);
  return bits >= 64 ? code : code & ((std::uint64_t{1} << bits) - 1);
}

double MaskOf(unsigned bits) {
  return bits >= 64 ? kTwoTo64 : static_cast<double>((std::uint64_t{1} << bits) - 1);
}

double SignOf(double w) { return std::signbit(w) ? -1.0 : 1.0; }

void EncodeQuant(const CodecStep& step, double v, BitWriter& writer) {
  if (step.bits == 0) return;
  double c = (v < step.min || std::isnan(v)) ? step.min : v;
  if (c > step.max) c = step.max;
  const double span = step.max - step.min;
  const double code = span == 0 ? 0 : std::nearbyint((c - step.min) / span * MaskOf(step.bits));
  WriteBits(writer, ToCode(code, step.bits), step.bits);
}

void EncodeAngle(const CodecStep& step, double v, BitWriter& writer) {
  if (step.bits == 0) return;
  double r = std::fmod(v + kPi, kTwoPi);
  if (r < 0) r += kTwoPi;
  const double t = std::isfinite(r) ? r / kTwoPi : 0;
  WriteBits(writer, ToCode(std::nearbyint(t * std::ldexp(1.0, step.bits)), step.bits), step.bits);
}

void EncodeUnitVector(const CodecStep& step, const std::uint8_t* at, BitWriter& writer) {
  if (step.bits == 0) return;
  float xyz[3];
  std::memcpy(xyz, at, sizeof xyz);
  const float s = std::fabs(xyz[2]) + (std::fabs(xyz[1]) + std::fabs(xyz[0]));
  double a = 0;
  double b = 0;
  if (s > 0) {
    a = static_cast<double>(xyz[0]) / s;
    b = static_cast<double>(xyz[1]) / s;
    if (xyz[2] < 0) {
      const double folded_a = (1 - std::fabs(b)) * SignOf(a);
      const double folded_b = (1 - std::fabs(a)) * SignOf(b);
      a = folded_a;
      b = folded_b;
    }
  }
  const double mask = MaskOf(step.bits);
  for (double w : {a, b}) {
    w = std::isnan(w) ? -1.0 : std::clamp(w, -1.0, 1.0);
    WriteBits(writer, ToCode(std::nearbyint((w + 1) * 0.5 * mask), step.bits), step.bits);
  }
}

void DecodeUnitVector(const CodecStep& step, BitReader& reader, std::uint8_t* at) {
  const double mask = MaskOf(step.bits);
  double ab[2];
  for (double& w : ab) {
    const auto code = static_cast<double>(ReadBits(reader, step.bits));
    // With no bits there is no code; decode the pole rather than 0 / 0.
    w = step.bits == 0 ? 0.0 : 2 * code / mask - 1;
  }
  const double a = ab[0];
  const double b = ab[1];
  double x = a;
  double y = b;
  const double z = 1 - std::fabs(a) - std::fabs(b);
  if (z < 0) {
    x = (1 - std::fabs(b)) * SignOf(a);
    y = (1 - std::fabs(a)) * SignOf(b);
  }
  const double length = std::sqrt(x * x + y * y + z * z);
  const float xyz[3] = {static_cast<float>(x / length), static_cast<float>(y / length),
                        static_cast<float>(z / length)};
  std::memcpy(at, xyz, sizeof xyz);
}

}  // namespace

CodecCompileResult CompileValueCodec(const CodecType& type, bool exact) {
  Compiler compiler(exact);
  compiler.Struct(type, 0, TraitInForce{});
  return compiler.Take();
}

ValueCodec CompileValueCodecOrDie(const CodecType& type, bool exact) {
  CodecCompileResult result = CompileValueCodec(type, exact);
  if (!result.ok()) {
    std::fprintf(stderr, "serialize: %s: %s\n", result.error_path.c_str(), result.error.c_str());
    std::abort();
  }
  return std::move(result.codec);
}

void EncodeValue(const ValueCodec& codec, const void* value, BitWriter& writer) {
  const auto* base = static_cast<const std::uint8_t*>(value);
  for (const CodecStep& step : codec.steps) {
    const std::uint8_t* at = base + step.offset;
    switch (static_cast<CodecKind>(step.kind)) {
      case CodecKind::Raw:
        WriteBytes(writer, at, step.size);
        break;
      case CodecKind::Quant32:
      case CodecKind::Quant64:
        if (step.bits > 64) break;
        EncodeQuant(step, LoadFloat(at, step.kind == 2), writer);
        break;
      case CodecKind::Angle32:
      case CodecKind::Angle64:
        if (step.bits > 64) break;
        EncodeAngle(step, LoadFloat(at, step.kind == 4), writer);
        break;
      case CodecKind::UnitVector:
        if (step.bits > 64) break;
        EncodeUnitVector(step, at, writer);
        break;
    }
  }
}

void DecodeValue(const ValueCodec& codec, BitReader& reader, void* value) {
  auto* base = static_cast<std::uint8_t*>(value);
  for (const CodecStep& step : codec.steps) {
    std::uint8_t* at = base + step.offset;
    switch (static_cast<CodecKind>(step.kind)) {
      case CodecKind::Raw:
        ReadBytes(reader, at, step.size);
        break;
      case CodecKind::Quant32:
      case CodecKind::Quant64: {
        if (step.bits > 64) break;
        const auto code = static_cast<double>(ReadBits(reader, step.bits));
        // With no bits there is no code; decode the bottom of the range rather than 0 / 0.
        const double decoded =
            step.bits == 0 ? step.min : (step.max - step.min) * code / MaskOf(step.bits) + step.min;
        StoreFloat(at, step.kind == 2, decoded);
        break;
      }
      case CodecKind::Angle32:
      case CodecKind::Angle64: {
        if (step.bits > 64) break;
        const auto code = static_cast<double>(ReadBits(reader, step.bits));
        StoreFloat(at, step.kind == 4, code * kTwoPi / std::ldexp(1.0, step.bits) - kPi);
        break;
      }
      case CodecKind::UnitVector:
        if (step.bits > 64) break;
        DecodeUnitVector(step, reader, at);
        break;
    }
  }
}

std::uint64_t EncodedBits(const ValueCodec& codec) {
  std::uint64_t bits = 0;
  for (const CodecStep& step : codec.steps) {
    switch (static_cast<CodecKind>(step.kind)) {
      case CodecKind::Raw:
        bits += std::uint64_t{8} * step.size;
        break;
      case CodecKind::Quant32:
      case CodecKind::Quant64:
      case CodecKind::Angle32:
      case CodecKind::Angle64:
        if (step.bits <= 64) bits += step.bits;
        break;
      case CodecKind::UnitVector:
        if (step.bits <= 64) bits += 2u * step.bits;
        break;
    }
  }
  return bits;
}

std::optional<std::size_t> ByteCopySize(const ValueCodec& codec) {
  std::size_t size = 0;
  for (const CodecStep& step : codec.steps) {
    if (static_cast<CodecKind>(step.kind) != CodecKind::Raw) return std::nullopt;
    size += step.size;
  }
  return size;
}

void CopyOutValue(const ValueCodec& codec, const void* value, std::uint8_t* out) {
  const auto* base = static_cast<const std::uint8_t*>(value);
  for (const CodecStep& step : codec.steps) {
    std::memcpy(out, base + step.offset, step.size);
    out += step.size;
  }
}

void CopyInValue(const ValueCodec& codec, const std::uint8_t* in, void* value) {
  auto* base = static_cast<std::uint8_t*>(value);
  for (const CodecStep& step : codec.steps) {
    std::memcpy(base + step.offset, in, step.size);
    in += step.size;
  }
}

bool SameCopyEncoding(const ValueCodec& codec, const void* value, const std::uint8_t* bytes,
                      std::size_t size) {
  const auto* base = static_cast<const std::uint8_t*>(value);
  // One run of bytes (the usual exact codec): one comparison, no step walk.
  if (codec.steps.size() == 1) {
    const CodecStep& step = codec.steps[0];
    return size == step.size && SameFewBytes(base + step.offset, bytes, size);
  }
  std::size_t at = 0;
  for (const CodecStep& step : codec.steps) {
    if (size - at < step.size || std::memcmp(base + step.offset, bytes + at, step.size) != 0) return false;
    at += step.size;
  }
  return at == size;
}

}  // namespace kemlin::serialize
