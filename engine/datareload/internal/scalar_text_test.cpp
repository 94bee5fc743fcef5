#include "engine/datareload/internal/scalar_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <optional>

namespace kemlin::datareload {
namespace {

using flatbuffers::BaseType;

// The bytes ParseScalarText writes, as text of hex digits, or "refused".
std::string Parsed(BaseType type, std::string_view text) {
  std::uint8_t bytes[8];
  std::memset(bytes, 0xAB, sizeof(bytes));
  if (!ParseScalarText(type, text, bytes)) {
    for (std::uint8_t b : bytes) EXPECT_EQ(b, 0xAB) << "a refused text wrote bytes: " << text;
    return "refused";
  }
  return FormatScalarText(type, bytes);
}

TEST(ParseScalarText, AcceptsValuesOfTheTypeOnly) {
  struct Case {
    BaseType type;
    std::string text;
    std::string result;  // the value formatted back, or "refused"
  };
  const Case cases[] = {
      {flatbuffers::BASE_TYPE_BOOL, "true", "true"},
      {flatbuffers::BASE_TYPE_BOOL, "1", "true"},
      {flatbuffers::BASE_TYPE_BOOL, "0", "false"},
      {flatbuffers::BASE_TYPE_BOOL, "True", "refused"},
      {flatbuffers::BASE_TYPE_BOOL, "yes", "refused"},
      {flatbuffers::BASE_TYPE_BOOL, "2", "refused"},
      {flatbuffers::BASE_TYPE_CHAR, "-128", "-128"},
      {flatbuffers::BASE_TYPE_CHAR, "127", "127"},
      {flatbuffers::BASE_TYPE_CHAR, "-129", "refused"},
      {flatbuffers::BASE_TYPE_CHAR, "128", "refused"},
      {flatbuffers::BASE_TYPE_CHAR, "1e2", "100"},
      {flatbuffers::BASE_TYPE_CHAR, "100.5", "refused"},
      {flatbuffers::BASE_TYPE_UCHAR, "255", "255"},
      {flatbuffers::BASE_TYPE_UCHAR, "256", "refused"},
      {flatbuffers::BASE_TYPE_UCHAR, "+1", "refused"},
      {flatbuffers::BASE_TYPE_UCHAR, "007", "7"},
      {flatbuffers::BASE_TYPE_UCHAR, "-0", "0"},
      {flatbuffers::BASE_TYPE_SHORT, "2.0", "2"},
      {flatbuffers::BASE_TYPE_USHORT, "65536", "refused"},
      {flatbuffers::BASE_TYPE_INT, "0x10", "refused"},
      {flatbuffers::BASE_TYPE_INT, "1e3", "1000"},
      {flatbuffers::BASE_TYPE_UINT, "-1", "refused"},
      {flatbuffers::BASE_TYPE_UINT, "4294967295", "4294967295"},
      {flatbuffers::BASE_TYPE_LONG, "9223372036854775807", "9223372036854775807"},
      {flatbuffers::BASE_TYPE_LONG, "-9223372036854775808", "-9223372036854775808"},
      {flatbuffers::BASE_TYPE_LONG, "9223372036854775808", "refused"},
      {flatbuffers::BASE_TYPE_LONG, "9.3e18", "refused"},
      {flatbuffers::BASE_TYPE_ULONG, "18446744073709551615", "18446744073709551615"},
      {flatbuffers::BASE_TYPE_ULONG, "18446744073709551616", "refused"},
      {flatbuffers::BASE_TYPE_ULONG, "1e19", "10000000000000000000"},
      {flatbuffers::BASE_TYPE_FLOAT, "3.4e38", "3.4e+38"},
      {flatbuffers::BASE_TYPE_FLOAT, "1e39", "refused"},
      {flatbuffers::BASE_TYPE_FLOAT, "inf", "refused"},
      {flatbuffers::BASE_TYPE_FLOAT, "nan", "refused"},
      {flatbuffers::BASE_TYPE_FLOAT, "0.1", "0.1"},
      {flatbuffers::BASE_TYPE_FLOAT, "100000", "1e+05"},
      {flatbuffers::BASE_TYPE_DOUBLE, "", "refused"},
      {flatbuffers::BASE_TYPE_DOUBLE, "-", "refused"},
      {flatbuffers::BASE_TYPE_DOUBLE, "1 ", "refused"},
      {flatbuffers::BASE_TYPE_DOUBLE, " 1", "refused"},
      {flatbuffers::BASE_TYPE_DOUBLE, "0.5", "0.5"},
      {flatbuffers::BASE_TYPE_DOUBLE, "2.50", "2.5"},
      {flatbuffers::BASE_TYPE_DOUBLE, "-1e308", "-1e+308"},
      {flatbuffers::BASE_TYPE_STRING, "1", "refused"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parsed(c.type, c.text), c.result) << ScalarTypeName(c.type) << " " << c.text;
}

TEST(FormatScalarText, NamesNonFiniteValuesAndNonScalars) {
  const float neg_inf = -std::numeric_limits<float>::infinity();
  EXPECT_EQ(FormatScalarText(flatbuffers::BASE_TYPE_FLOAT, &neg_inf), "-inf");
  const auto quiet_negative = std::bit_cast<double>(0xFFF8000000000000ull);
  EXPECT_EQ(FormatScalarText(flatbuffers::BASE_TYPE_DOUBLE, &quiet_negative), "-nan(ind)");
  const auto quiet_positive = std::bit_cast<double>(0x7FF8000000000000ull);
  EXPECT_EQ(FormatScalarText(flatbuffers::BASE_TYPE_DOUBLE, &quiet_positive), "nan");
  const auto signalling = std::bit_cast<float>(0x7F800001u);
  EXPECT_EQ(FormatScalarText(flatbuffers::BASE_TYPE_FLOAT, &signalling), "nan(snan)");
  const int value = -42;
  EXPECT_EQ(FormatScalarText(flatbuffers::BASE_TYPE_INT, &value), "-42");
  EXPECT_EQ(FormatScalarText(flatbuffers::BASE_TYPE_STRING, &value), "");
  EXPECT_EQ(ScalarTypeName(flatbuffers::BASE_TYPE_VECTOR), "");
  EXPECT_EQ(ScalarTypeName(flatbuffers::BASE_TYPE_CHAR), "byte");
}

TEST(ScalarToDouble, WidensThroughTheShortestText) {
  const float tenth = 0.1f;
  EXPECT_EQ(ScalarToDouble(flatbuffers::BASE_TYPE_FLOAT, &tenth), 0.1);
  const std::uint64_t big = (1ull << 53) + 1;
  EXPECT_EQ(ScalarToDouble(flatbuffers::BASE_TYPE_ULONG, &big), 9007199254740992.0);
  const std::uint8_t flag = 1;
  EXPECT_FALSE(ScalarToDouble(flatbuffers::BASE_TYPE_BOOL, &flag));
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(ScalarToDouble(flatbuffers::BASE_TYPE_FLOAT, &inf));
}

// Every finite value's text reads back to the same bytes.
TEST(FormatScalarText, RoundTripsThroughParse) {
  const BaseType types[] = {flatbuffers::BASE_TYPE_CHAR,   flatbuffers::BASE_TYPE_UCHAR,
                            flatbuffers::BASE_TYPE_SHORT,  flatbuffers::BASE_TYPE_USHORT,
                            flatbuffers::BASE_TYPE_INT,    flatbuffers::BASE_TYPE_UINT,
                            flatbuffers::BASE_TYPE_LONG,   flatbuffers::BASE_TYPE_ULONG,
                            flatbuffers::BASE_TYPE_FLOAT,  flatbuffers::BASE_TYPE_DOUBLE};
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 20000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const BaseType type = types[i % std::size(types)];
    std::uint8_t value[8];
    std::memcpy(value, &state, 8);
    const std::string text = FormatScalarText(type, value);
    std::uint8_t back[8] = {};
    if (text.find("inf") != std::string::npos || text.find("nan") != std::string::npos) continue;
    ASSERT_TRUE(ParseScalarText(type, text, back)) << text;
    EXPECT_EQ(std::memcmp(back, value, ScalarSize(type)), 0) << ScalarTypeName(type) << " " << text;
  }
}

}  // namespace
}  // namespace kemlin::datareload
