// Fuzzes the bit reader and the value codec with any bytes: the input is read as a
// sequence of operations (bits, varints, bytes, whole values through a codec with every
// step kind, traits on and off). Exact values must encode back to the bits they came from.

#include "engine/serialize/api/bit_stream.h"
#include "engine/serialize/api/value_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

using namespace kemlin::serialize;

struct Value {
  float quant;
  double fine;
  float angle;
  double wide_angle;
  float direction[3];
  std::int32_t count;
  std::uint8_t flag;
};

const CodecType kFloat{"::f32", CodecTypeKind::Float32, 4, {}};
const CodecType kDouble{"::f64", CodecTypeKind::Float64, 8, {}};
const CodecType kI32{"::i32", CodecTypeKind::Primitive, 4, {}};
const CodecType kU8{"::u8", CodecTypeKind::Primitive, 1, {}};

CodecType ValueType() {
  auto member = [](const char* name, const CodecType& type, std::uint32_t offset, std::uint32_t count) {
    return CodecMember{name, &type, offset, count, {}, {}, {}};
  };
  CodecMember quant = member("quant", kFloat, offsetof(Value, quant), 0);
  quant.quant = QuantTrait{-100, 100, 12};
  CodecMember fine = member("fine", kDouble, offsetof(Value, fine), 0);
  fine.quant = QuantTrait{0, 1e6, 40};
  CodecMember angle = member("angle", kFloat, offsetof(Value, angle), 0);
  angle.angle = AngleTrait{10};
  CodecMember wide_angle = member("wide_angle", kDouble, offsetof(Value, wide_angle), 0);
  wide_angle.angle = AngleTrait{30};
  CodecMember direction = member("direction", kFloat, offsetof(Value, direction), 3);
  direction.unit_vector = UnitVectorTrait{11};
  return CodecType{"::fuzz::Value", CodecTypeKind::Struct, sizeof(Value),
                   {quant, fine, angle, wide_angle, direction, member("count", kI32, offsetof(Value, count), 0),
                    member("flag", kU8, offsetof(Value, flag), 0)}};
}

const CodecType kValueType = ValueType();
const ValueCodec kTraits = CompileValueCodecOrDie(kValueType, false);
const ValueCodec kExact = CompileValueCodecOrDie(kValueType, true);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BitReader reader(std::span<const std::uint8_t>(data, size));
  std::uint8_t scratch[16];
  for (int step = 0; step < 64 && reader.ok; ++step) {
    switch (ReadBits(reader, 3)) {
      case 0:
        ReadBits(reader, static_cast<unsigned>(ReadBits(reader, 7) % 65));
        break;
      case 1:
        ReadVarint(reader);
        break;
      case 2:
        ReadBytes(reader, scratch, ReadBits(reader, 4));
        break;
      case 3: {
        Value value{};
        DecodeValue(kTraits, reader, &value);
        BitWriter writer;
        EncodeValue(kTraits, &value, writer);
        if (writer.bits != EncodedBits(kTraits)) std::abort();
        break;
      }
      default: {
        const std::uint64_t start = reader.pos;
        Value value{};
        DecodeValue(kExact, reader, &value);
        if (!reader.ok) break;
        // Exact mode copies bits: what was read is what is written.
        BitWriter writer;
        EncodeValue(kExact, &value, writer);
        BitReader original(std::span<const std::uint8_t>(data, size));
        original.pos = start;
        BitReader again(writer.bytes);
        for (std::uint64_t left = writer.bits; left != 0;) {
          const unsigned n = left < 64 ? static_cast<unsigned>(left) : 64;
          if (ReadBits(original, n) != ReadBits(again, n)) std::abort();
          left -= n;
        }
        break;
      }
    }
  }
  return 0;
}
