#include "engine/text/api/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace kemlin::text {
namespace {

TEST(ReadWholeNumber, ReadsOnlyPlainDigitsWithinTheType) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> as_i64;
    std::optional<std::uint64_t> as_u64;
    std::optional<std::int8_t> as_i8;
  };
  const Case cases[] = {
      {"0", 0, 0u, 0},
      {"007", 7, 7u, 7},
      {"-5", -5, std::nullopt, -5},
      {"127", 127, 127u, 127},
      {"128", 128, 128u, std::nullopt},
      {"-128", -128, std::nullopt, -128},
      {"-129", -129, std::nullopt, std::nullopt},
      {"9223372036854775807", INT64_MAX, 9223372036854775807u, std::nullopt},
      {"-9223372036854775808", INT64_MIN, std::nullopt, std::nullopt},
      {"9223372036854775808", std::nullopt, 9223372036854775808u, std::nullopt},
      {"18446744073709551615", std::nullopt, UINT64_MAX, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt, std::nullopt},
      {"+1", std::nullopt, std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt, std::nullopt},
      {"1a", std::nullopt, std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt, std::nullopt},
      {"--1", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadWholeNumber<std::int64_t>(c.text), c.as_i64) << c.text;
    EXPECT_EQ(ReadWholeNumber<std::uint64_t>(c.text), c.as_u64) << c.text;
    EXPECT_EQ(ReadWholeNumber<std::int8_t>(c.text), c.as_i8) << c.text;
  }
}

TEST(ReadFiniteDouble, ReadsOnlyAWholeFiniteDecimalText) {
  struct Case {
    std::string text;
    std::optional<double> number;
  };
  const Case cases[] = {
      {"2.5", 2.5},      {"-1e3", -1000.0}, {"007", 7.0},        {"1e308", 1e308},
      {"", std::nullopt}, {"+1", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
      {"0x10", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt}, {"1e309", std::nullopt},
      {"1,5", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadFiniteDouble(c.text), c.number) << c.text;
}

TEST(ReadFiniteFloat, RefusesWhatAFloatCannotHold) {
  EXPECT_EQ(ReadFiniteFloat("0.5"), 0.5f);
  EXPECT_EQ(ReadFiniteFloat("1e39"), std::nullopt);
  EXPECT_EQ(ReadFiniteFloat("-inf"), std::nullopt);
  EXPECT_EQ(ReadFiniteFloat("+0.5"), std::nullopt);
}

TEST(FormatScalar, WritesEachKindAndNonFiniteValuesAsToChars) {
  struct Case {
    ScalarKind kind;
    std::uint64_t bits;  // the value's bytes, little end first
    std::string text;
  };
  const Case cases[] = {
      {ScalarKind::Bool, 2, "true"},
      {ScalarKind::Bool, 0x100, "false"},
      {ScalarKind::I8, 0xFF, "-1"},
      {ScalarKind::U8, 0xFF, "255"},
      {ScalarKind::I16, 0x8000, "-32768"},
      {ScalarKind::U32, 0xFFFFFFFF, "4294967295"},
      {ScalarKind::I64, 0x8000000000000000ull, "-9223372036854775808"},
      {ScalarKind::U64, 0xFFFFFFFFFFFFFFFFull, "18446744073709551615"},
      {ScalarKind::F32, std::bit_cast<std::uint32_t>(0.1f), "0.1"},
      {ScalarKind::F32, std::bit_cast<std::uint32_t>(1e5f), "1e+05"},
      {ScalarKind::F64, std::bit_cast<std::uint64_t>(2.5), "2.5"},
      {ScalarKind::F64, 0xFFF8000000000000ull, "-nan"},
      {ScalarKind::F32, 0xFF800000u, "-inf"},
  };
  for (const Case& c : cases) {
    std::uint8_t bytes[9];
    std::memcpy(bytes + 1, &c.bits, sizeof(c.bits));  // unaligned on purpose
    EXPECT_EQ(FormatScalar(c.kind, bytes + 1), c.text) << c.text;
  }
}

}  // namespace
}  // namespace kemlin::text
