#!/usr/bin/env python3
"""Writes maths_table.inc, the expected results of the maths routines.

Run by hand (python3 maths_table.py > maths_table.inc); needs mpmath. Python floats are
IEEE binary64 with round-to-nearest and no fused multiply-add, and math.fmod, frexp,
ldexp and sqrt are exact or correctly rounded, so a second transcription of the
routines' steps here gives the bits every machine must reproduce. Each row also carries
the correctly rounded value from 200-bit mpmath and the error allowed against it, so a
wrong constant or a misplaced operation shows up as an accuracy fault, not only as a
mismatch between two transcriptions.
"""

import math
import random
import struct

import mpmath

mpmath.mp.prec = 200


def d(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


QNAN = d(0x7FF8000000000000)
INF = math.inf
SHIFT = 6755399441055744.0
INVPIO2 = d(0x3FE45F306DC9C883)
PIO2 = [d(0x3FF921FB54400000), d(0x3DD0B4611A600000), d(0x3BA3198A2E000000),
        d(0x397B839A252049C1)]
S = [d(0xBFC5555555555549), d(0x3F8111111110F8A6), d(0xBF2A01A019C161D5),
     d(0x3EC71DE357B1FE7D), d(0xBE5AE5E68A2B9CEB), d(0x3DE5D93A5ACFD57C)]
C = [d(0x3FA555555555554C), d(0xBF56C16C16C15177), d(0x3EFA01A019CB1590),
     d(0xBE927E4F809C52AD), d(0x3E21EE9EBDB4B1C4), d(0xBDA8FAE9BE8838D4)]
ATANHI = [d(0x3FDDAC670561BB4F), d(0x3FE921FB54442D18), d(0x3FEF730BD281F69B),
          d(0x3FF921FB54442D18)]
ATANLO = [d(0x3C7A2B7F222F65E2), d(0x3C81A62633145C07), d(0x3C7007887AF0CBBD),
          d(0x3C91A62633145C07)]
AT = [d(b) for b in (0x3FD555555555550D, 0xBFC999999998EBC4, 0x3FC24924920083FF,
                     0xBFBC71C6FE231671, 0x3FB745CDC54C206E, 0xBFB3B0F2AF749A6D,
                     0x3FB10D66A0D03D51, 0xBFADDE2D52DEFD9A, 0x3FA97B4B24760DEB,
                     0xBFA2B4442C6A6C2F, 0x3F90AD3AE322DA11)]
LN2HI, LN2LO, INVLN2 = d(0x3FE62E42FEE00000), d(0x3DEA39EF35793C76), d(0x3FF71547652B82FE)
LG = [d(b) for b in (0x3FE5555555555593, 0x3FD999999997FA04, 0x3FD2492494229359,
                     0x3FCC71C51D8E78AF, 0x3FC7466496CB03DE, 0x3FC39A09D078C69F,
                     0x3FC2F112DF3E5244)]
P = [d(b) for b in (0x3FC555555555553E, 0xBF66C16C16BEBD93, 0x3F11566AAF25DE2C,
                    0xBEBBBD41C5D26BF1, 0x3E66376972BEA4D0)]


def reduce(x):
    if abs(x) > 1e15:
        x = math.fmod(x, 6.283185307179586)
    n = (x * INVPIO2 + SHIFT) - SHIFT
    t = (x - n * PIO2[0]) - n * PIO2[1]
    r = t - n * PIO2[2]
    w = n * PIO2[3] - ((t - r) - n * PIO2[2])
    y0 = r - w
    y1 = (r - y0) - w
    return y0, y1, int(n) & 3


def ksin(x, y):
    z = x * x
    w = z * z
    r = S[1] + z * (S[2] + z * S[3]) + z * w * (S[4] + z * S[5])
    v = z * x
    return x - ((z * (0.5 * y - v * r) - y) - v * S[0])


def kcos(x, y):
    z = x * x
    w = z * z
    r = z * (C[0] + z * (C[1] + z * C[2])) + w * w * (C[3] + z * (C[4] + z * C[5]))
    hz = 0.5 * z
    w = 1.0 - hz
    return w + (((1.0 - w) - hz) + (z * r - x * y))


def sin(x):
    if math.isnan(x) or math.isinf(x):
        return QNAN
    if abs(x) < 2.0 ** -27:
        return x
    y0, y1, q = reduce(x)
    return [ksin(y0, y1), kcos(y0, y1), -ksin(y0, y1), -kcos(y0, y1)][q]


def cos(x):
    if math.isnan(x) or math.isinf(x):
        return QNAN
    y0, y1, q = reduce(x)
    return [kcos(y0, y1), -ksin(y0, y1), -kcos(y0, y1), ksin(y0, y1)][q]


def tan(x):
    if math.isnan(x) or math.isinf(x):
        return QNAN
    if abs(x) < 2.0 ** -27:
        return x
    y0, y1, q = reduce(x)
    s, c = ksin(y0, y1), kcos(y0, y1)
    return -c / s if q & 1 else s / c


def atan(x):
    if math.isnan(x):
        return x + x
    ax = abs(x)
    if ax >= 2.0 ** 66:
        return -ATANHI[3] - ATANLO[3] if x < 0 else ATANHI[3] + ATANLO[3]
    if ax < 0.4375:
        if ax < 2.0 ** -27:
            return x
        i, t = -1, x
    elif ax < 0.6875:
        i, t = 0, (2.0 * ax - 1.0) / (2.0 + ax)
    elif ax < 1.1875:
        i, t = 1, (ax - 1.0) / (ax + 1.0)
    elif ax < 2.4375:
        i, t = 2, (ax - 1.5) / (1.0 + 1.5 * ax)
    else:
        i, t = 3, -1.0 / ax
    z = t * t
    w = z * z
    s1 = z * (AT[0] + w * (AT[2] + w * (AT[4] + w * (AT[6] + w * (AT[8] + w * AT[10])))))
    s2 = w * (AT[1] + w * (AT[3] + w * (AT[5] + w * (AT[7] + w * AT[9]))))
    if i < 0:
        return t - t * (s1 + s2)
    r = ATANHI[i] - ((t * (s1 + s2) - ATANLO[i]) - t)
    return -r if x < 0 else r


def asin(x):
    if math.isnan(x) or abs(x) > 1.0:
        return QNAN
    s = math.sqrt((x + 1.0) * (1.0 - x))
    if x == 0.0:
        return x
    if s == 0.0:
        return math.copysign(d(0x3FF921FB54442D18), x)
    return math.copysign(atan(abs(x) / s), x)


def log(x):
    m, e = math.frexp(x)
    if m < d(0x3FE6A09E667F3BCD):
        m, e = m * 2.0, e - 1
    f = m - 1.0
    s = f / (2.0 + f)
    z = s * s
    w = z * z
    t1 = w * (LG[1] + w * (LG[3] + w * LG[5]))
    t2 = z * (LG[0] + w * (LG[2] + w * (LG[4] + w * LG[6])))
    r = t2 + t1
    hfsq = 0.5 * f * f
    de = float(e)
    return de * LN2HI - ((hfsq - (s * (hfsq + r) + de * LN2LO)) - f)


def pow_general(x, y):
    l = x if math.isinf(x) else log(x)
    z = y * l
    if math.isnan(z):
        return z + z
    if z > 709.782712893384:
        return INF
    if z < -745.1332191019411:
        return 0.0
    if abs(z) < 2.0 ** -28:
        return 1.0 + z
    k = (z * INVLN2 + SHIFT) - SHIFT
    hi = z - k * LN2HI
    lo = k * LN2LO
    r = hi - lo
    t = r * r
    c = r - t * (P[0] + t * (P[1] + t * (P[2] + t * (P[3] + t * P[4]))))
    return math.ldexp(1.0 + (hi + (r * c / (2.0 - c) - lo)), int(k))


def pow_(x, y):
    if x == 1.0 or y == 0.0:
        return 1.0
    if math.isnan(x) or math.isnan(y):
        return x + y
    if y == 1.0:
        return x
    if y == 2.0:
        return x * x
    if y == 0.5 and (x == 0.0 or (x > 0.0 and not math.isinf(x))):
        return math.sqrt(x)
    if math.isinf(y):
        if x == 0.0:
            return 0.0 if y > 0 else INF
        if x < 0.0:
            return QNAN
        return pow_general(x, y)
    integral = y == math.trunc(y)
    odd = integral and abs(y) < 2.0 ** 53 and math.fmod(y, 2.0) != 0.0
    if x == 0.0:
        if y > 0:
            return x if odd else 0.0
        return math.copysign(INF, x) if odd else INF
    if integral and abs(y) <= 64:
        n, p, result = int(abs(y)), abs(x), 1.0
        while n:
            if n & 1:
                result = result * p
            p = p * p
            n >>= 1
        if y < 0:
            result = 1.0 / result
        if x < 0 and odd:
            result = -result
        return result
    if x < 0.0:
        if not integral:
            return QNAN
        m = pow_general(-x, y)
        return -m if odd else m
    return pow_general(x, y)


def ordered(x):
    b = bits(x)
    return -(b & ~(1 << 63)) if b >> 63 else b


def ulps(a, b):
    return abs(ordered(a) - ordered(b))


def reference(name, x, y):
    """Correctly rounded value and the error allowed, or None where no bound applies."""
    if math.isnan(x) or math.isinf(x) or math.isnan(y) or math.isinf(y):
        return None
    X = mpmath.mpf(x)
    if name in ("Sin", "Cos", "Tan"):
        if abs(x) < 2.0 ** -27 or abs(x) > 1e5:
            return None  # the shortcut and the two-part reduction have no ulp bound there
        f = {"Sin": mpmath.sin, "Cos": mpmath.cos, "Tan": mpmath.tan}[name]
        return float(f(X)), 2 if name == "Tan" else 1
    if name == "Atan":
        return float(mpmath.atan(X)), 1
    if name == "Asin":
        if abs(x) > 1.0:
            return None
        return float(mpmath.asin(X)), 1
    if x <= 0.0 or y == 0.0:
        return None
    z = abs(y * math.log(x))
    if z > 709.0:
        return None
    # log and exp in plain double arithmetic: the error grows with |y log x|.
    return float(mpmath.power(X, mpmath.mpf(y))), 2 + int(z * 2.0)


ROUTINES = {"Sin": sin, "Cos": cos, "Tan": tan, "Atan": atan, "Asin": asin}


def cases():
    rng = random.Random(20261217)
    ulp = lambda x, k: d(bits(x) + k)
    rows = []
    trig = [0.0, -0.0, 1e-9, -1e-9, 2.0 ** -27, ulp(2.0 ** -27, -1), 1e-5, 0.5, 1.0, -1.0,
            math.pi / 4, math.pi / 2, 1.5707963267948966, -1.5707963267948966, math.pi,
            3 * math.pi / 2, 2 * math.pi, 10.0, -10.0, 100.0, 355.0, 1e4, 12345.678, 1e5,
            1e15, -1e15, ulp(1e15, 1), 1e16, -1e16, 1e22, 1e300, 1.7976931348623157e308,
            INF, -INF, QNAN]
    trig += [rng.uniform(-6.3, 6.3) for _ in range(24)]
    trig += [rng.uniform(-1e4, 1e4) for _ in range(8)]
    for name in ("Sin", "Cos", "Tan"):
        rows += [(name, x, 0.0) for x in trig]
    atans = [0.0, -0.0, 1e-300, 2.0 ** -27, ulp(2.0 ** -27, -1), 0.1, ulp(0.4375, -1), 0.4375,
             0.5, ulp(0.6875, -1), 0.6875, 1.0, -1.0, ulp(1.1875, -1), 1.1875, 1.5,
             ulp(2.4375, -1), 2.4375, -2.4375, 10.0, 1e10, ulp(2.0 ** 66, -1), 2.0 ** 66,
             -2.0 ** 66, 1e300, INF, -INF, QNAN]
    atans += [rng.uniform(-5.0, 5.0) for _ in range(16)]
    rows += [("Atan", x, 0.0) for x in atans]
    asins = [0.0, -0.0, 1e-300, 1e-9, 0.5, -0.5, 0.7071067811865476, 0.99, ulp(1.0, -1), 1.0,
             -1.0, ulp(1.0, 1), -ulp(1.0, 1), 2.0, INF, QNAN]
    asins += [rng.uniform(-1.0, 1.0) for _ in range(12)]
    rows += [("Asin", x, 0.0) for x in asins]
    pows = [(1.0, QNAN), (QNAN, 0.0), (QNAN, -0.0), (QNAN, 1.0), (2.0, QNAN), (5.0, 1.0),
            (-3.0, 2.0), (2.0, 0.5), (0.0, 0.5), (-0.0, 0.5), (-4.0, 0.5), (INF, 0.5),
            (0.0, INF), (-0.0, -INF), (-0.5, INF), (-1.0, -INF), (0.5, INF), (2.0, INF),
            (2.0, -INF), (INF, INF), (INF, -3.5), (-0.0, 3.0), (-0.0, 4.0), (-0.0, -3.0),
            (0.0, -3.0), (-0.0, -4.0), (-0.0, 2.5), (3.0, 10.0), (-2.0, 3.0), (-2.0, -3.0),
            (1.5, 64.0), (1.5, -64.0), (-1.5, 63.0), (-INF, 3.0), (-INF, -3.0), (-8.0, 1.0 / 3),
            (-2.0, 65.0), (-2.0, 66.0), (-2.0, 2.0 ** 53), (-INF, 65.0), (-INF, 2.5), (2.0, 1024.0),
            (2.0, 1025.0), (2.0, -1074.0), (2.0, -1075.0), (10.0, 0.3), (0.1, 1.7),
            (1.0000001, 1e-30), (1e-300, 0.001), (7.5, -2.25), (123456.0, 3.5), (0.5, 1000.5)]
    pows += [(rng.uniform(0.01, 100.0), rng.uniform(-20.0, 20.0)) for _ in range(16)]
    rows += [("Pow", x, y) for x, y in pows]
    return rows


def literal(x):
    return "0x%016XULL" % bits(x)


def main():
    print("// Written by maths_table.py: {routine, x, y, expected, reference, allowed ulps}.")
    print("// allowed 0: no accuracy bound applies; only the expected bits are checked.")
    worst = {}
    for name, x, y in cases():
        got = pow_(x, y) if name == "Pow" else ROUTINES[name](x)
        ref = reference(name, x, y)
        if ref is None:
            ref_value, allowed = got, 0
        else:
            ref_value, allowed = ref
            err = ulps(got, ref_value)
            if err > allowed:
                raise SystemExit("%s(%r, %r) = %r is %d ulps from %r" % (name, x, y, got, err, ref_value))
            worst[name] = max(worst.get(name, 0), err)
        print("{\"%s\", %s, %s, %s, %s, %d}," % (name, literal(x), literal(y), literal(got),
                                                 literal(ref_value), allowed))
    print("// worst errors: " + ", ".join("%s %d" % kv for kv in sorted(worst.items())))


if __name__ == "__main__":
    main()
