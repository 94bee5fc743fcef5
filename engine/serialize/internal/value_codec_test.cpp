#include "engine/serialize/api/value_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace kemlin::serialize {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr auto kRaw = static_cast<std::uint8_t>(CodecKind::Raw);

const CodecType kFloat{"::f32", CodecTypeKind::Float32, 4, {}};
const CodecType kDouble{"::f64", CodecTypeKind::Float64, 8, {}};
const CodecType kU8{"::u8", CodecTypeKind::Primitive, 1, {}};
const CodecType kI32{"::i32", CodecTypeKind::Primitive, 4, {}};
const CodecType kEnum{"::game::Colour", CodecTypeKind::Unsupported, 4, {}};

CodecMember Member(const char* name, const CodecType& type, std::uint32_t offset,
                   std::uint32_t count = 0) {
  return CodecMember{name, &type, offset, count, {}, {}, {}};
}

CodecType Struct(const char* path, std::uint32_t size, std::vector<CodecMember> members) {
  return CodecType{path, CodecTypeKind::Struct, size, std::move(members)};
}

ValueCodec Compile(const CodecType& type, bool exact = false) {
  CodecCompileResult result = CompileValueCodec(type, exact);
  EXPECT_TRUE(result.ok()) << result.error << " at " << result.error_path;
  return result.codec;
}

// One float member carrying the given trait, encoded and decoded on its own.
struct SingleFloat {
  ValueCodec codec;

  std::uint64_t Encode(float value, std::uint64_t* bits_out = nullptr) const {
    BitWriter writer;
    EncodeValue(codec, &value, writer);
    if (bits_out) *bits_out = writer.bits;
    std::uint64_t code = 0;
    std::memcpy(&code, writer.bytes.data(), writer.bytes.size());
    return code;
  }
  float Decode(std::uint64_t code) const {
    std::uint8_t bytes[8];
    std::memcpy(bytes, &code, sizeof bytes);
    BitReader reader(bytes);
    float value = 12345;
    DecodeValue(codec, reader, &value);
    EXPECT_TRUE(reader.ok);
    return value;
  }
};

SingleFloat QuantFloat(double min, double max, std::uint8_t bits) {
  CodecMember member = Member("v", kFloat, 0);
  member.quant = QuantTrait{min, max, bits};
  return {Compile(Struct("::Q", 4, {member}))};
}

SingleFloat AngleFloat(std::uint8_t bits) {
  CodecMember member = Member("v", kFloat, 0);
  member.angle = AngleTrait{bits};
  return {Compile(Struct("::A", 4, {member}))};
}

TEST(ValueCodecTest, QuantisedFloats) {
  const SingleFloat unit = QuantFloat(0, 1, 8);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float value;
    std::uint64_t code;
    float decoded;
  };
  const Case cases[] = {
      {0.5f, 128, static_cast<float>(128.0 / 255.0)},  // 127.5 goes to the even neighbour
      {0.0f, 0, 0.0f},
      {1.0f, 255, 1.0f},
      {2.0f, 255, 1.0f},
      {-1.0f, 0, 0.0f},
      {nan, 0, 0.0f},
  };
  for (const Case& c : cases) {
    std::uint64_t bits = 0;
    EXPECT_EQ(unit.Encode(c.value, &bits), c.code) << c.value;
    EXPECT_EQ(bits, 8u);
    EXPECT_EQ(unit.Decode(c.code), c.decoded) << c.code;
  }

  const SingleFloat point = QuantFloat(3, 3, 8);
  for (float value : {-10.0f, 3.0f, 7.0f}) {
    EXPECT_EQ(point.Encode(value), 0u) << value;
  }
  EXPECT_EQ(point.Decode(0), 3.0f);
}

TEST(ValueCodecTest, Angles) {
  const SingleFloat angle = AngleFloat(8);
  const auto pi = static_cast<float>(kPi);
  struct Case {
    float value;
    std::uint64_t code;
  };
  const Case cases[] = {
      {0.0f, 128},
      {1.0f, 169},
      {-pi, 0},
      {pi, 0},
      {3 * pi, 0},
      {std::nextafter(pi, 0.0f), 0},  // rounds to 256, which wraps
      {std::numeric_limits<float>::infinity(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(angle.Encode(c.value), c.code) << c.value;

  EXPECT_EQ(angle.Decode(128), 0.0f);
  EXPECT_NEAR(angle.Decode(169), 1.0063, 1e-4);
  EXPECT_EQ(angle.Decode(0), -pi);
}

TEST(ValueCodecTest, UnitVectors) {
  const CodecType vec3 =
      Struct("::Vec3", 12, {Member("x", kFloat, 0), Member("y", kFloat, 4), Member("z", kFloat, 8)});
  CodecMember direction = Member("direction", vec3, 0);
  direction.unit_vector = UnitVectorTrait{8};
  const ValueCodec codec = Compile(Struct("::Facing", 12, {direction}));
  ASSERT_EQ(codec.steps.size(), 1u);
  EXPECT_EQ(codec.steps[0], (CodecStep{5, 0, 12, 8, 0, 0}));

  struct Case {
    float in[3];
    std::uint8_t codes[2];
    float out[3];
    double tolerance;
  };
  const Case cases[] = {
      {{0, 0, 1}, {128, 128}, {0.00395f, 0.00395f, 0.99998f}, 1e-5},
      {{0, 0, -1}, {255, 255}, {0, 0, -1}, 0},
      {{0, 0, 0}, {128, 128}, {0.00395f, 0.00395f, 0.99998f}, 1e-5},
      {{1, 0, 0}, {255, 128}, {0.99998f, 0, -0.00394f}, 1e-4},  // b's code lands just past the fold
  };
  for (const Case& c : cases) {
    BitWriter writer;
    EncodeValue(codec, c.in, writer);
    ASSERT_EQ(writer.bits, 16u);
    EXPECT_EQ(writer.bytes[0], c.codes[0]) << c.in[0] << " " << c.in[1] << " " << c.in[2];
    EXPECT_EQ(writer.bytes[1], c.codes[1]);
    BitReader reader(writer.bytes);
    float out[3] = {9, 9, 9};
    DecodeValue(codec, reader, out);
    EXPECT_TRUE(reader.ok);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], c.out[i], c.tolerance) << i;
  }
}

TEST(ValueCodecTest, CompiledSteps) {
  // {u8 tag; float f;}: exact mode drops the three alignment bytes.
  const CodecType tagged = Struct("::Tagged", 8, {Member("tag", kU8, 0), Member("f", kFloat, 4)});
  // {i32 a; i32 b; u8 c; double d[2];}: a, b, c run together; d follows a gap.
  const CodecType runs = Struct(
      "::Runs", 32, {Member("a", kI32, 0), Member("b", kI32, 4), Member("c", kU8, 8),
                     Member("d", kDouble, 16, 2)});
  CodecMember quant_int = Member("count", kI32, 0);
  quant_int.quant = QuantTrait{0, 1, 8};
  const CodecType quant_on_int = Struct("::Count", 4, {quant_int});

  // A range on a struct of floats reaches every float in it unless one has its own trait.
  CodecMember inner_angle = Member("heading", kFloat, 8);
  inner_angle.angle = AngleTrait{16};
  const CodecType pose = Struct(
      "::Pose", 12, {Member("x", kFloat, 0), Member("y", kFloat, 4), inner_angle});
  CodecMember ranged = Member("pose", pose, 4);
  ranged.quant = QuantTrait{-10, 10, 12};
  const CodecType holder = Struct("::Holder", 16, {Member("id", kI32, 0), ranged});
  const CodecType empty = Struct("::Empty", 0, {});

  struct Case {
    const char* name;
    const CodecType* type;
    bool exact;
    std::vector<CodecStep> steps;
  };
  const Case cases[] = {
      {"byte then float", &tagged, true, {{kRaw, 0, 1, 0, 0, 0}, {kRaw, 4, 4, 0, 0, 0}}},
      {"merged runs", &runs, false, {{kRaw, 0, 9, 0, 0, 0}, {kRaw, 16, 16, 0, 0, 0}}},
      {"quant on an integer", &quant_on_int, false, {{kRaw, 0, 4, 0, 0, 0}}},
      {"inherited range",
       &holder,
       false,
       {{kRaw, 0, 4, 0, 0, 0},
        {1, 4, 4, 12, -10, 10},
        {1, 8, 4, 12, -10, 10},
        {3, 12, 4, 16, 0, 0}}},
      {"exact ignores traits", &holder, true, {{kRaw, 0, 16, 0, 0, 0}}},
      {"no members", &empty, false, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Compile(*c.type, c.exact).steps, c.steps) << c.name;
  }

  const std::uint8_t value[8] = {0x7A, 0xEE, 0xEE, 0xEE, 0x00, 0x00, 0x80, 0x3F};
  BitWriter writer;
  EncodeValue(Compile(tagged, true), value, writer);
  EXPECT_EQ(writer.bytes, (std::vector<std::uint8_t>{0x7A, 0x00, 0x00, 0x80, 0x3F}));
}

TEST(ValueCodecTest, RefusedDescriptions) {
  CodecMember colour = Member("colour", kEnum, 0);
  CodecMember two_floats = Member("dir", kFloat, 0, 2);
  two_floats.unit_vector = UnitVectorTrait{8};
  CodecMember reversed = Member("v", kFloat, 0);
  reversed.quant = QuantTrait{1, 0, 8};
  CodecMember infinite = Member("v", kFloat, 0);
  infinite.quant = QuantTrait{0, std::numeric_limits<double>::infinity(), 8};
  CodecMember wide_quant = Member("v", kFloat, 0);
  wide_quant.quant = QuantTrait{0, 1, 64};
  CodecMember wide_angle = Member("v", kDouble, 0);
  wide_angle.angle = AngleTrait{200};
  const CodecType unreflected{"::game::Opaque", CodecTypeKind::Unreflected, 8, {}};
  const CodecType nested = Struct("::Outer", 8, {Member("inner", unreflected, 0)});

  struct Case {
    CodecType type;
    const char* error;
    const char* path;
  };
  const Case cases[] = {
      {unreflected, kNoReflection, "::game::Opaque"},
      {nested, kUnsupportedMember, "::game::Opaque"},
      {Struct("::Paint", 4, {colour}), kUnsupportedMember, "::game::Colour"},
      {Struct("::Aim", 8, {two_floats}), kUnitVectorShape, "::Aim"},
      {Struct("::Q", 4, {reversed}), kBadQuantRange, "::Q"},
      {Struct("::Q", 4, {infinite}), kBadQuantRange, "::Q"},
      {Struct("::Q", 4, {wide_quant}), kTooManyBits, "::Q"},
      {Struct("::A", 8, {wide_angle}), kTooManyBits, "::A"},
  };
  for (const Case& c : cases) {
    const CodecCompileResult result = CompileValueCodec(c.type, false);
    EXPECT_EQ(result.error, c.error) << c.type.path;
    EXPECT_EQ(result.error_path, c.path);
    EXPECT_TRUE(result.codec.steps.empty());
  }
  // Exact mode never looks at traits, so a broken range there is harmless.
  EXPECT_TRUE(CompileValueCodec(Struct("::Q", 4, {reversed}), true).ok());
}

TEST(ValueCodecTest, ShortRawStepZeroFillsAndLaterStepsReadOn) {
  // {i32 a; <gap>; u8 b at 8} gives two raw steps of 4 and 1 bytes.
  const ValueCodec codec =
      Compile(Struct("::Gap", 12, {Member("a", kI32, 0), Member("b", kU8, 8)}));
  ASSERT_EQ(codec.steps.size(), 2u);
  const std::uint8_t data[3] = {0x11, 0x22, 0x33};
  BitReader reader(data);
  std::uint8_t value[12];
  std::memset(value, 0xAB, sizeof value);
  DecodeValue(codec, reader, value);
  EXPECT_FALSE(reader.ok);
  const std::uint8_t expected[12] = {0, 0, 0, 0, 0xAB, 0xAB, 0xAB, 0xAB, 0x11, 0xAB, 0xAB, 0xAB};
  EXPECT_EQ(std::memcmp(value, expected, sizeof value), 0) << "gaps keep what they held";
  EXPECT_EQ(reader.pos, 8u);
}

TEST(ValueCodecTest, ValuesRoundTripThroughUnalignedStreams) {
  struct Body {
    std::int32_t id;
    float heat;
    double mass;
    float yaw;
  };
  CodecMember heat = Member("heat", kFloat, offsetof(Body, heat));
  heat.quant = QuantTrait{0, 100, 10};
  CodecMember yaw = Member("yaw", kFloat, offsetof(Body, yaw));
  yaw.angle = AngleTrait{16};
  const CodecType body = Struct("::Body", sizeof(Body),
                                {Member("id", kI32, offsetof(Body, id)), heat,
                                 Member("mass", kDouble, offsetof(Body, mass)), yaw});
  const ValueCodec normal = Compile(body);
  const ValueCodec exact = Compile(body, true);
  EXPECT_EQ(EncodedBits(normal), 32u + 10 + 64 + 16);
  EXPECT_EQ(EncodedBits(exact), 8u * (4 + 4 + 8 + 4));

  const Body values[] = {{7, 42.5f, 80.25, 1.5f}, {-1, 100.0f, -3.0, -3.0f}, {0, 0.0f, 0.0, 0.0f}};
  for (const ValueCodec* codec : {&normal, &exact}) {
    BitWriter writer;
    WriteBits(writer, 0b101, 3);
    for (const Body& v : values) EncodeValue(*codec, &v, writer);
    EXPECT_EQ(writer.bits, 3 + 3 * EncodedBits(*codec));
    BitReader reader(writer.bytes);
    ReadBits(reader, 3);
    for (const Body& v : values) {
      Body back{};
      DecodeValue(*codec, reader, &back);
      EXPECT_EQ(back.id, v.id);
      EXPECT_EQ(back.mass, v.mass);
      if (codec == &exact) {
        EXPECT_EQ(back.heat, v.heat);
        EXPECT_EQ(back.yaw, v.yaw);
      } else {
        EXPECT_NEAR(back.heat, v.heat, 100.0 / 1023 / 2 + 1e-4);
        EXPECT_NEAR(std::remainder(back.yaw - v.yaw, 2 * kPi), 0.0, kPi / 65536 + 1e-6);
      }
    }
    EXPECT_TRUE(reader.ok);
  }
}

}  // namespace
}  // namespace kemlin::serialize

namespace kemlin::serialize {
namespace {

TEST(ValueCodecDeathTest, BrokenBuiltInReflectionAborts) {
  const CodecType colour{"::game::Colour", CodecTypeKind::Unsupported, 4, {}};
  const CodecType paint{"::game::Paint", CodecTypeKind::Struct, 4, {{"colour", &colour, 0, 0, {}, {}, {}}}};
  EXPECT_DEATH(CompileValueCodecOrDie(paint, false),
               "serialize: ::game::Colour: unsupported member type");
}

}  // namespace
}  // namespace kemlin::serialize
