#include "engine/math/api/maths.h"

#include <bit>
#include <cmath>
#include <cstdint>

// Every expression below is written in the exact order of operations the results depend
// on. The build forbids contraction into fused multiply-add and fast-math, so the
// compiler may not regroup them; do not "simplify" a parenthesis away.

namespace kemlin::math {
namespace {

constexpr double Bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

constexpr double kQuietNan = Bits(0x7FF8000000000000);
constexpr double kHalfPi = Bits(0x3FF921FB54442D18);
// Adding and subtracting 1.5 * 2^52 rounds a double below 2^51 to the nearest integer.
constexpr double kRoundShift = 6755399441055744.0;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kTwoToMinus27 = Bits(0x3E40000000000000);
constexpr double kTwoToMinus28 = Bits(0x3E30000000000000);
constexpr double kTwoTo53 = Bits(0x4340000000000000);

// Cody-Waite reduction by pi/2 split into parts whose products with a small n are exact.
constexpr double kInvPio2 = Bits(0x3FE45F306DC9C883);
constexpr double kPio2_1 = Bits(0x3FF921FB54400000);
constexpr double kPio2_2 = Bits(0x3DD0B4611A600000);
constexpr double kPio2_3 = Bits(0x3BA3198A2E000000);
constexpr double kPio2_3t = Bits(0x397B839A252049C1);

// Sine and cosine kernels on [-pi/4, pi/4].
constexpr double kS1 = Bits(0xBFC5555555555549);
constexpr double kS2 = Bits(0x3F8111111110F8A6);
constexpr double kS3 = Bits(0xBF2A01A019C161D5);
constexpr double kS4 = Bits(0x3EC71DE357B1FE7D);
constexpr double kS5 = Bits(0xBE5AE5E68A2B9CEB);
constexpr double kS6 = Bits(0x3DE5D93A5ACFD57C);
constexpr double kC1 = Bits(0x3FA555555555554C);
constexpr double kC2 = Bits(0xBF56C16C16C15177);
constexpr double kC3 = Bits(0x3EFA01A019CB1590);
constexpr double kC4 = Bits(0xBE927E4F809C52AD);
constexpr double kC5 = Bits(0x3E21EE9EBDB4B1C4);
constexpr double kC6 = Bits(0xBDA8FAE9BE8838D4);

// Arctangent: reference points atan(0.5), atan(1), atan(1.5), pi/2 as high and low parts.
constexpr double kAtanHi[4] = {Bits(0x3FDDAC670561BB4F), Bits(0x3FE921FB54442D18),
                               Bits(0x3FEF730BD281F69B), Bits(0x3FF921FB54442D18)};
constexpr double kAtanLo[4] = {Bits(0x3C7A2B7F222F65E2), Bits(0x3C81A62633145C07),
                               Bits(0x3C7007887AF0CBBD), Bits(0x3C91A62633145C07)};
constexpr double kAT[11] = {
    Bits(0x3FD555555555550D), Bits(0xBFC999999998EBC4), Bits(0x3FC24924920083FF),
    Bits(0xBFBC71C6FE231671), Bits(0x3FB745CDC54C206E), Bits(0xBFB3B0F2AF749A6D),
    Bits(0x3FB10D66A0D03D51), Bits(0xBFADDE2D52DEFD9A), Bits(0x3FA97B4B24760DEB),
    Bits(0xBFA2B4442C6A6C2F), Bits(0x3F90AD3AE322DA11)};

// Logarithm and exponential.
constexpr double kLn2Hi = Bits(0x3FE62E42FEE00000);
constexpr double kLn2Lo = Bits(0x3DEA39EF35793C76);
constexpr double kInvLn2 = Bits(0x3FF71547652B82FE);
constexpr double kLg1 = Bits(0x3FE5555555555593);
constexpr double kLg2 = Bits(0x3FD999999997FA04);
constexpr double kLg3 = Bits(0x3FD2492494229359);
constexpr double kLg4 = Bits(0x3FCC71C51D8E78AF);
constexpr double kLg5 = Bits(0x3FC7466496CB03DE);
constexpr double kLg6 = Bits(0x3FC39A09D078C69F);
constexpr double kLg7 = Bits(0x3FC2F112DF3E5244);
constexpr double kP1 = Bits(0x3FC555555555553E);
constexpr double kP2 = Bits(0xBF66C16C16BEBD93);
constexpr double kP3 = Bits(0x3F11566AAF25DE2C);
constexpr double kP4 = Bits(0xBEBBBD41C5D26BF1);
constexpr double kP5 = Bits(0x3E66376972BEA4D0);
constexpr double kSqrtHalf = Bits(0x3FE6A09E667F3BCD);
constexpr double kExpOverflow = 709.782712893384;
constexpr double kExpUnderflow = -745.1332191019411;

bool IsNan(double x) { return x != x; }
bool IsInf(double x) { return x - x != 0.0 && !IsNan(x); }
bool IsNanOrInf(double x) { return x - x != 0.0; }
double Abs(double x) { return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) & ~(1ULL << 63)); }
bool SignBit(double x) { return (std::bit_cast<std::uint64_t>(x) >> 63) != 0; }
double CopySign(double magnitude, double sign) {
  return SignBit(sign) ? -Abs(magnitude) : Abs(magnitude);
}

struct Reduced {
  double y0;
  double y1;
  int quadrant;
};

Reduced ReduceHalfPi(double x) {
  if (Abs(x) > 1e15) x = std::fmod(x, kTwoPi);
  const double n = (x * kInvPio2 + kRoundShift) - kRoundShift;
  const double t = (x - n * kPio2_1) - n * kPio2_2;
  const double r = t - n * kPio2_3;
  const double w = n * kPio2_3t - ((t - r) - n * kPio2_3);
  const double y0 = r - w;
  const double y1 = (r - y0) - w;
  return {y0, y1, static_cast<int>(static_cast<std::int64_t>(n) & 3)};
}

// Sine of x + y with |y| below half an ulp of x.
double KernelSin(double x, double y) {
  const double z = x * x;
  const double w = z * z;
  const double r = kS2 + z * (kS3 + z * kS4) + z * w * (kS5 + z * kS6);
  const double v = z * x;
  return x - ((z * (0.5 * y - v * r) - y) - v * kS1);
}

double KernelCos(double x, double y) {
  const double z = x * x;
  double w = z * z;
  const double r = z * (kC1 + z * (kC2 + z * kC3)) + w * w * (kC4 + z * (kC5 + z * kC6));
  const double hz = 0.5 * z;
  w = 1.0 - hz;
  return w + (((1.0 - w) - hz) + (z * r - x * y));
}

// Natural logarithm of a positive finite x.
double Log(double x) {
  int e = 0;
  double m = std::frexp(x, &e);
  if (m < kSqrtHalf) {
    m = m * 2.0;
    e = e - 1;
  }
  const double f = m - 1.0;
  const double s = f / (2.0 + f);
  const double z = s * s;
  const double w = z * z;
  const double t1 = w * (kLg2 + w * (kLg4 + w * kLg6));
  const double t2 = z * (kLg1 + w * (kLg3 + w * (kLg5 + w * kLg7)));
  const double r = t2 + t1;
  const double hfsq = 0.5 * f * f;
  const double de = static_cast<double>(e);
  return de * kLn2Hi - ((hfsq - (s * (hfsq + r) + de * kLn2Lo)) - f);
}

// e ** z for a z that is not a NaN.
double ExpOf(double z) {
  if (z > kExpOverflow) return Bits(0x7FF0000000000000);
  if (z < kExpUnderflow) return 0.0;
  if (Abs(z) < kTwoToMinus28) return 1.0 + z;
  const double k = (z * kInvLn2 + kRoundShift) - kRoundShift;
  const double hi = z - k * kLn2Hi;
  const double lo = k * kLn2Lo;
  const double r = hi - lo;
  const double t = r * r;
  const double c = r - t * (kP1 + t * (kP2 + t * (kP3 + t * (kP4 + t * kP5))));
  return std::ldexp(1.0 + (hi + (r * c / (2.0 - c) - lo)), static_cast<int>(k));
}

// x ** y for x > 0 (x may be +inf) through exp(y * log(x)) in plain double arithmetic.
double PowGeneral(double x, double y) {
  const double l = IsInf(x) ? x : Log(x);
  const double z = y * l;
  if (IsNan(z)) return z + z;
  return ExpOf(z);
}

}  // namespace

double Sin(double x) {
  if (IsNanOrInf(x)) return kQuietNan;
  if (Abs(x) < kTwoToMinus27) return x;
  const Reduced r = ReduceHalfPi(x);
  switch (r.quadrant) {
    case 0: return KernelSin(r.y0, r.y1);
    case 1: return KernelCos(r.y0, r.y1);
    case 2: return -KernelSin(r.y0, r.y1);
    default: return -KernelCos(r.y0, r.y1);
  }
}

double Cos(double x) {
  if (IsNanOrInf(x)) return kQuietNan;
  const Reduced r = ReduceHalfPi(x);
  switch (r.quadrant) {
    case 0: return KernelCos(r.y0, r.y1);
    case 1: return -KernelSin(r.y0, r.y1);
    case 2: return -KernelCos(r.y0, r.y1);
    default: return KernelSin(r.y0, r.y1);
  }
}

double Tan(double x) {
  if (IsNanOrInf(x)) return kQuietNan;
  if (Abs(x) < kTwoToMinus27) return x;
  const Reduced r = ReduceHalfPi(x);
  const double s = KernelSin(r.y0, r.y1);
  const double c = KernelCos(r.y0, r.y1);
  return (r.quadrant & 1) != 0 ? -c / s : s / c;
}

double Atan(double x) {
  if (IsNan(x)) return x + x;
  const double ax = Abs(x);
  if (ax >= Bits(0x4410000000000000)) {  // 2^66: atan is pi/2 to double precision
    return SignBit(x) ? -kAtanHi[3] - kAtanLo[3] : kAtanHi[3] + kAtanLo[3];
  }
  int id = -1;
  double t = x;
  if (ax < 0.4375) {
    if (ax < kTwoToMinus27) return x;
  } else if (ax < 1.1875) {
    if (ax < 0.6875) {
      id = 0;
      t = (2.0 * ax - 1.0) / (2.0 + ax);
    } else {
      id = 1;
      t = (ax - 1.0) / (ax + 1.0);
    }
  } else if (ax < 2.4375) {
    id = 2;
    t = (ax - 1.5) / (1.0 + 1.5 * ax);
  } else {
    id = 3;
    t = -1.0 / ax;
  }
  const double z = t * t;
  const double w = z * z;
  // The odd polynomial split into its even- and odd-indexed halves.
  const double s1 = z * (kAT[0] + w * (kAT[2] + w * (kAT[4] + w * (kAT[6] + w * (kAT[8] + w * kAT[10])))));
  const double s2 = w * (kAT[1] + w * (kAT[3] + w * (kAT[5] + w * (kAT[7] + w * kAT[9]))));
  if (id < 0) return t - t * (s1 + s2);
  const double result = kAtanHi[id] - ((t * (s1 + s2) - kAtanLo[id]) - t);
  return SignBit(x) ? -result : result;
}

double Asin(double x) {
  if (IsNan(x) || Abs(x) > 1.0) return kQuietNan;
  const double s = std::sqrt((x + 1.0) * (1.0 - x));
  if (x == 0.0) return x;
  if (s == 0.0) return CopySign(kHalfPi, x);
  return CopySign(Atan(Abs(x) / s), x);
}

double Exp(double x) {
  if (IsNan(x)) return x + x;
  return ExpOf(x);
}

double Pow(double x, double y) {
  if (x == 1.0 || y == 0.0) return 1.0;
  if (IsNan(x) || IsNan(y)) return x + y;
  if (y == 1.0) return x;
  if (y == 2.0) return x * x;
  if (y == 0.5 && (x == 0.0 || (x > 0.0 && !IsInf(x)))) return std::sqrt(x);
  if (IsInf(y)) {
    if (x == 0.0) return y > 0.0 ? 0.0 : Bits(0x7FF0000000000000);
    if (x < 0.0) return kQuietNan;
    return PowGeneral(x, y);
  }

  const bool integral = y == std::trunc(y);
  const bool odd = integral && Abs(y) < kTwoTo53 && std::fmod(y, 2.0) != 0.0;
  if (x == 0.0) {
    if (y > 0.0) return odd ? x : 0.0;
    return odd ? CopySign(Bits(0x7FF0000000000000), x) : Bits(0x7FF0000000000000);
  }
  if (integral && Abs(y) <= 64.0) {
    // Repeated multiplication keeps exact results exact: 3^10 is 59049, not 59048.99...
    auto bits = static_cast<std::uint32_t>(Abs(y));
    double power = Abs(x);
    double result = 1.0;
    while (bits != 0) {
      if ((bits & 1U) != 0) result = result * power;
      power = power * power;
      bits >>= 1;
    }
    if (y < 0.0) result = 1.0 / result;
    if (x < 0.0 && odd) result = -result;
    return result;
  }
  if (x < 0.0) {
    if (!integral) return kQuietNan;
    const double magnitude = PowGeneral(-x, y);
    return odd ? -magnitude : magnitude;
  }
  return PowGeneral(x, y);
}

}  // namespace kemlin::math
