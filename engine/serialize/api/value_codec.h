#pragma once

// The value codec: turns one component value (the bytes of a reflected struct) into bits
// and back. A codec is compiled once per component from a description of its reflected
// members and their value traits, then encodes and decodes any number of values.
//
// The bit layout is part of the network protocol, the delta stream and the snapshot
// file: a reader decodes only with a codec compiled from the same reflection, traits and
// mode. The codec itself never leaves the process.

#include "engine/serialize/api/bit_stream.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kemlin::serialize {

enum class CodecKind : std::uint8_t {
  Raw = 0,          // copy `size` bytes
  Quant32 = 1,      // float quantised over [min, max]
  Quant64 = 2,      // double quantised over [min, max]
  Angle32 = 3,      // float angle over one full turn
  Angle64 = 4,      // double angle over one full turn
  UnitVector = 5,   // three consecutive floats as two octahedral codes
};

struct CodecStep {
  std::uint8_t kind = 0;     // a CodecKind; steps of any other kind are skipped
  std::uint32_t offset = 0;  // byte offset in the value
  std::uint32_t size = 0;    // run length (raw), 4 or 8 (quant, angle), 12 (unit vector)
  std::uint8_t bits = 0;     // bits per code
  double min = 0;            // range of the quantised kinds, zero otherwise
  double max = 0;

  friend bool operator==(const CodecStep&, const CodecStep&) = default;
};

struct ValueCodec {
  std::vector<CodecStep> steps;  // empty for a struct without members
};

// What the reflection says of one type, as the codec needs it. The ECS binding builds
// this from the world's member reflection; tests build it by hand.
enum class CodecTypeKind : std::uint8_t {
  Struct,       // has struct reflection (possibly without members)
  Float32,
  Float64,
  Primitive,    // any other primitive: integers, booleans, characters, entity ids, text
  Unsupported,  // enumerations, bit masks, vectors, opaque types
  Unreflected,  // a type that was never reflected
};

struct QuantTrait {
  double min = 0;
  double max = 0;
  std::uint8_t bits = 0;
};
struct AngleTrait {
  std::uint8_t bits = 0;
};
struct UnitVectorTrait {
  std::uint8_t bits = 0;
};

struct CodecType;

struct CodecMember {
  std::string name;
  const CodecType* type = nullptr;  // never null in a valid description
  std::uint32_t offset = 0;
  std::uint32_t count = 0;  // element count; 0 and 1 both mean a single element
  std::optional<QuantTrait> quant;
  std::optional<AngleTrait> angle;
  std::optional<UnitVectorTrait> unit_vector;
};

struct CodecType {
  std::string path;  // "::"-separated with a leading "::", for messages
  CodecTypeKind kind = CodecTypeKind::Unreflected;
  std::uint32_t size = 0;  // 0 when the type has no component record
  std::vector<CodecMember> members;
};

// The messages a failed compilation gives, with the path of the type they concern.
inline constexpr const char* kNoReflection = "no reflection (register it with ecs::Register)";
inline constexpr const char* kUnsupportedMember = "unsupported member type";
inline constexpr const char* kUnitVectorShape = "UnitVector needs three floats";
inline constexpr const char* kBadQuantRange = "Quant needs a finite range with min <= max";
inline constexpr const char* kTooManyBits = "value trait needs fewer than 64 bits";

struct CodecCompileResult {
  ValueCodec codec;
  std::string error;       // empty on success
  std::string error_path;  // the type the error names

  bool ok() const { return error.empty(); }
};

// Exact mode ignores the value traits, so every member is copied raw.
CodecCompileResult CompileValueCodec(const CodecType& type, bool exact);

// For codecs compiled from built-in reflection, where a failure is a broken build: writes
// "serialize: <path>: <message>" to standard error and aborts.
ValueCodec CompileValueCodecOrDie(const CodecType& type, bool exact);

// Appends the value's encoding at the writer's position, which need not be byte-aligned.
void EncodeValue(const ValueCodec& codec, const void* value, BitWriter& writer);
// Writes only the bytes the steps cover. Running out of data clears `reader.ok` and
// yields zeros; decoding always completes and callers test `ok`.
void DecodeValue(const ValueCodec& codec, BitReader& reader, void* value);

// Number of bits one value takes on the wire.
std::uint64_t EncodedBits(const ValueCodec& codec);

// A codec of whole-byte copies only (every exact codec is one) encodes a value as the
// bytes its steps cover, back to back: callers that handle many values (snapshots) copy
// them straight instead of going through a bit writer. The number of bytes such a codec
// writes, or nullopt when a step quantises.
std::optional<std::size_t> ByteCopySize(const ValueCodec& codec);
// For a byte-copy codec only: the bytes EncodeValue would append at a byte boundary, into
// `out` (ByteCopySize bytes).
void CopyOutValue(const ValueCodec& codec, const void* value, std::uint8_t* out);
// For a byte-copy codec only: what DecodeValue reads from `in` (ByteCopySize bytes).
void CopyInValue(const ValueCodec& codec, const std::uint8_t* in, void* value);
// For a byte-copy codec only: whether the value encodes to exactly these bytes.
bool SameCopyEncoding(const ValueCodec& codec, const void* value, const std::uint8_t* bytes,
                      std::size_t size);

}  // namespace kemlin::serialize
