#include "engine/math/api/maths.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

namespace kemlin::math {
namespace {

struct Row {
  std::string_view routine;
  std::uint64_t x;
  std::uint64_t y;
  std::uint64_t expected;
  std::uint64_t reference;  // correctly rounded true value
  int allowed_ulps;         // 0: no accuracy bound applies to this input
};

constexpr Row kTable[] = {
#include "engine/math/internal/maths_table.inc"
};

double Evaluate(std::string_view routine, double x, double y) {
  if (routine == "Sin") return Sin(x);
  if (routine == "Cos") return Cos(x);
  if (routine == "Tan") return Tan(x);
  if (routine == "Atan") return Atan(x);
  if (routine == "Asin") return Asin(x);
  if (routine == "Pow") return Pow(x, y);
  ADD_FAILURE() << "unknown routine " << routine;
  return 0.0;
}

std::int64_t Ordered(std::uint64_t bits) {
  const auto magnitude = static_cast<std::int64_t>(bits & ~(1ULL << 63));
  return (bits >> 63) != 0 ? -magnitude : magnitude;
}

TEST(Maths, MatchesIndependentTableBitForBit) {
  for (const Row& row : kTable) {
    const double x = std::bit_cast<double>(row.x);
    const double y = std::bit_cast<double>(row.y);
    const std::uint64_t got = std::bit_cast<std::uint64_t>(Evaluate(row.routine, x, y));
    SCOPED_TRACE(::testing::Message() << row.routine << "(" << x << ", " << y << ")");
    EXPECT_EQ(got, row.expected) << std::hexfloat << std::bit_cast<double>(got) << " vs "
                                 << std::bit_cast<double>(row.expected);
    if (row.allowed_ulps > 0) {
      EXPECT_LE(std::abs(Ordered(got) - Ordered(row.reference)), row.allowed_ulps);
    }
  }
}

// The cases whose exact results callers rely on, written out by value.
TEST(Maths, EdgeCasesHaveTheirExactResults) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double half_pi = std::bit_cast<double>(0x3FF921FB54442D18ULL);
  struct Exact {
    const char* what;
    double got;
    double expected;
  };
  const Exact cases[] = {
      {"Sin(1e-9)", Sin(1e-9), 1e-9},
      {"Cos(1e-9)", Cos(1e-9), 1.0},
      {"Sin(1e16) reduces by fmod", Sin(1e16), Sin(std::fmod(1e16, 6.283185307179586))},
      {"Asin(1)", Asin(1.0), half_pi},
      {"Asin(-1)", Asin(-1.0), -half_pi},
      {"Asin(-0)", Asin(-0.0), -0.0},
      {"Pow(1, NaN)", Pow(1.0, nan), 1.0},
      {"Pow(NaN, 0)", Pow(nan, 0.0), 1.0},
      {"Pow(3, 10)", Pow(3.0, 10.0), 59049.0},
      {"Pow(-2, 3)", Pow(-2.0, 3.0), -8.0},
      {"Pow(-0, -3)", Pow(-0.0, -3.0), -inf},
      {"Pow(-0, 0.5)", Pow(-0.0, 0.5), -0.0},
      {"Pow(2, 1025)", Pow(2.0, 1025.0), inf},
      {"Pow(2, -1075)", Pow(2.0, -1075.0), 0.0},
  };
  for (const Exact& c : cases) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(c.got), std::bit_cast<std::uint64_t>(c.expected))
        << c.what << " = " << c.got;
  }

  const std::uint64_t quiet_nan = 0x7FF8000000000000ULL;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(Sin(inf)), quiet_nan);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(Sin(-inf)), quiet_nan);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(Cos(-nan)), quiet_nan);
  for (const double nan_result : {Asin(1.0000000000000002), Pow(-8.0, 1.0 / 3.0), Pow(-0.5, inf),
                                  Pow(-1.0, -inf)}) {
    EXPECT_TRUE(std::isnan(nan_result));
  }

  EXPECT_NEAR(Tan(1.5707963267948966), 1.633123935319537e16, 1e2);
  EXPECT_NEAR(Pow(-2.0, 65.0), -3.689348814741912e19, 1e5);
  EXPECT_NE(Pow(-2.0, 65.0), -std::ldexp(1.0, 65));
  EXPECT_TRUE(std::isfinite(Pow(2.0, 1024.0)));
  EXPECT_GT(Pow(2.0, 1024.0), 1.7976e308);
}

// The weather's decay factors go through Exp: within one ulp of the C library, exact
// at the ends.
TEST(Maths, ExpIsCloseToTheLibraryAndExactAtTheEnds) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Exp(0.0), 1.0);
  EXPECT_EQ(Exp(-0.0), 1.0);
  EXPECT_EQ(Exp(inf), inf);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(Exp(-inf)), 0ULL);
  EXPECT_EQ(Exp(710.0), inf);
  EXPECT_EQ(Exp(-746.0), 0.0);
  EXPECT_TRUE(std::isnan(Exp(std::numeric_limits<double>::quiet_NaN())));
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double x = (static_cast<double>(state >> 11) * 0x1.0p-53 - 0.5) * 1400.0;
    const double got = Exp(x);
    const double want = std::exp(x);
    if (want == 0.0 || want < 1e-300) continue;
    EXPECT_LE(std::abs(Ordered(std::bit_cast<std::uint64_t>(got)) - Ordered(std::bit_cast<std::uint64_t>(want))), 1)
        << std::hexfloat << x;
  }
}

}  // namespace
}  // namespace kemlin::math
