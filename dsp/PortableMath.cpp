#include "PortableMath.h"

#include <cstdint>
#include <cstring>
#include <limits>

// The classic argument reductions and minimax polynomials of Sun's freely
// distributable fdlibm (exp, log, sin and cos kernels), with the logarithm also
// returned as an unevaluated sum hi + lo (about 70 bits) and the exponential
// taking such a sum, so that log10, exp10 and pow round only once more than
// the functions they are built from. Every expression is written in the order
// it must be evaluated; nothing here may be reassociated or contracted.

namespace
{
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

uint64_t bitsOf (double x) noexcept
{
    uint64_t u;
    std::memcpy (&u, &x, sizeof u);
    return u;
}

double fromBits (uint64_t u) noexcept
{
    double x;
    std::memcpy (&x, &u, sizeof x);
    return x;
}

int32_t highWord (double x) noexcept
{
    return (int32_t) (uint32_t) (bitsOf (x) >> 32);
}

double withHighWord (double x, uint32_t high) noexcept
{
    return fromBits ((uint64_t (high) << 32) | (bitsOf (x) & 0xffffffffu));
}

// 2^k for the exponents of normal numbers, -1022 ≤ k ≤ 1023.
double powerOfTwo (int k) noexcept
{
    return fromBits (uint64_t (1023 + k) << 52);
}

// hi + lo with |lo| ≤ ulp(hi)/2: a value carried with about twice the precision.
struct Extended
{
    double hi, lo;
};

Extended twoSum (double a, double b) noexcept
{
    const double s = a + b;
    const double bb = s - a;
    return { s, (a - (s - bb)) + (b - bb) };
}

Extended fastTwoSum (double a, double b) noexcept // |a| ≥ |b|
{
    const double s = a + b;
    return { s, b - (s - a) };
}

// Veltkamp's split into two halves of 26 bits: their products are exact.
Extended split (double a) noexcept
{
    const double c = 134217729.0 * a; // 2^27 + 1
    const double hi = c - (c - a);
    return { hi, a - hi };
}

// Dekker's exact product a·b = hi + lo, without a fused multiply-add.
Extended twoProduct (double a, double b) noexcept
{
    const double p = a * b;
    const Extended x = split (a);
    const Extended y = split (b);
    const double e = ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo;
    return { p, e };
}

// (x.hi + x.lo)·(hi + lo), to about 100 bits before the last rounding.
Extended multiply (Extended x, double hi, double lo) noexcept
{
    const Extended p = twoProduct (x.hi, hi);
    return fastTwoSum (p.hi, p.lo + (x.hi * lo + x.lo * hi));
}

constexpr double kLn2Hi = 6.93147180369123816490e-01; // 33 bits: k·kLn2Hi is exact for |k| < 2^20
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kInverseLn2 = 1.44269504088896338700e+00;
constexpr double kLn10Hi = 2.302585092994046;
constexpr double kLn10Lo = -2.1707562233822494e-16;
constexpr double kInverseLn10Hi = 0.4342944819032518;
constexpr double kInverseLn10Lo = 1.098319650216765e-17;

constexpr double kExpOverflow = 7.09782712893383973096e+02;
constexpr double kExpUnderflow = -7.45133219101941108420e+02;

// e^(hi + lo), |lo| small against hi.
double expExtended (double hi, double lo) noexcept
{
    if (hi != hi)
        return hi + hi;
    if (hi > kExpOverflow)
        return kInfinity;
    if (hi < kExpUnderflow)
        return 0.0;

    // x = k·ln 2 + r, |r| ≤ ln 2 / 2, with r carried as reducedHi − reducedLo.
    const int k = (int) (kInverseLn2 * hi + (hi < 0.0 ? -0.5 : 0.5));
    const double t = k;
    const double reducedHi = hi - t * kLn2Hi;
    const double reducedLo = t * kLn2Lo - lo;
    const double r = reducedHi - reducedLo;

    // e^r = 1 + 2r / (R(r²) − r), R a minimax fit of r·(e^r + 1)/(e^r − 1).
    constexpr double p1 = 1.66666666666666019037e-01;
    constexpr double p2 = -2.77777777770155933842e-03;
    constexpr double p3 = 6.61375632143793436117e-05;
    constexpr double p4 = -1.65339022054652515390e-06;
    constexpr double p5 = 4.13813679705723846039e-08;
    const double rr = r * r;
    const double c = r - rr * (p1 + rr * (p2 + rr * (p3 + rr * (p4 + rr * p5))));
    const double y = 1.0 - ((reducedLo - (r * c) / (2.0 - c)) - reducedHi);

    if (k > 1023)
        return y * 2.0 * powerOfTwo (1023);
    if (k >= -1021)
        return y * powerOfTwo (k);
    return y * powerOfTwo (k + 1000) * powerOfTwo (-1000); // subnormal result
}

// ln x = hi + lo for finite x > 0.
Extended logExtended (double x) noexcept
{
    int k = 0;
    int32_t hx = highWord (x);
    if (hx < 0x00100000) // subnormal: scale into the normal range
    {
        k -= 54;
        x *= 18014398509481984.0; // 2^54
        hx = highWord (x);
    }

    // x = 2^k·(1 + f), 1 + f within [√2/2, √2).
    k += (hx >> 20) - 1023;
    hx &= 0x000fffff;
    const int32_t i = (hx + 0x95f64) & 0x100000;
    x = withHighWord (x, (uint32_t) (hx | (i ^ 0x3ff00000)));
    k += i >> 20;
    const double f = x - 1.0;

    // ln(1 + f) = 2s + s·R(s²), s = f / (2 + f), R a minimax polynomial.
    constexpr double lg1 = 6.666666666666735130e-01;
    constexpr double lg2 = 3.999999999940941908e-01;
    constexpr double lg3 = 2.857142874366239149e-01;
    constexpr double lg4 = 2.222219843214978396e-01;
    constexpr double lg5 = 1.818357216161805012e-01;
    constexpr double lg6 = 1.531383769920937332e-01;
    constexpr double lg7 = 1.479819860511658591e-01;
    const double s = f / (2.0 + f);
    const double z = s * s;
    const double w = z * z;
    const double t1 = w * (lg2 + w * (lg4 + w * lg6));
    const double t2 = z * (lg1 + w * (lg3 + w * (lg5 + w * lg7)));
    const double r = t2 + t1;

    // ln(1 + f) − f, in the form with less rounding for the f at hand.
    double tail;
    if (((hx - 0x6147a) | (0x6b851 - hx)) > 0)
    {
        const double halfSquare = 0.5 * f * f;
        tail = s * (halfSquare + r) - halfSquare;
    }
    else
    {
        tail = -(s * (f - r));
    }

    const double dk = k;
    const Extended head = twoSum (dk * kLn2Hi, f);
    return fastTwoSum (head.hi, head.lo + (dk * kLn2Lo + tail));
}

// For the arguments that need no logarithm: NaN, zero, negatives, infinity.
bool logSpecialCase (double x, double& result) noexcept
{
    if (x != x || x == kInfinity)
        result = x + x;
    else if (x == 0.0)
        result = -kInfinity;
    else if (x < 0.0)
        result = kNaN;
    else
        return false;
    return true;
}

// x = n·π/2 + (y0 + y1), |y0 + y1| ≤ π/4, for |x| < 2^20·π/2: π/2 in three
// parts of 33 bits, each product with n exact.
int reduceByHalfPi (double x, double& y0, double& y1) noexcept
{
    constexpr double inversePio2 = 6.36619772367581382433e-01;
    constexpr double pio2_1 = 1.57079632673412561417e+00;
    constexpr double pio2_1t = 6.07710050650619224932e-11;
    constexpr double pio2_2 = 6.07710050630396597660e-11;
    constexpr double pio2_2t = 2.02226624879595063154e-21;
    constexpr double pio2_3 = 2.02226624871116645580e-21;
    constexpr double pio2_3t = 8.47842766036889956997e-32;
    constexpr double roundingShift = 6755399441055744.0; // 1.5·2^52: adding it rounds to an integer

    const double fn = (x * inversePio2 + roundingShift) - roundingShift;
    const int n = (int) fn;
    double r = x - fn * pio2_1;
    double w = fn * pio2_1t;
    const int exponentOfX = (highWord (x) >> 20) & 0x7ff;
    auto lostBits = [exponentOfX] (double y) { return exponentOfX - ((highWord (y) >> 20) & 0x7ff); };

    y0 = r - w;
    if (lostBits (y0) > 16) // cancellation: take the next 33 bits of π/2
    {
        double t = r;
        w = fn * pio2_2;
        r = t - w;
        w = fn * pio2_2t - ((t - r) - w);
        y0 = r - w;
        if (lostBits (y0) > 49)
        {
            t = r;
            w = fn * pio2_3;
            r = t - w;
            w = fn * pio2_3t - ((t - r) - w);
            y0 = r - w;
        }
    }
    y1 = (r - y0) - w;
    return n;
}

// sin(x + y) for |x + y| ≤ π/4, y a small tail of x.
double sinKernel (double x, double y) noexcept
{
    constexpr double s1 = -1.66666666666666324348e-01;
    constexpr double s2 = 8.33333333332248946124e-03;
    constexpr double s3 = -1.98412698298579493134e-04;
    constexpr double s4 = 2.75573137070700676789e-06;
    constexpr double s5 = -2.50507602534068634195e-08;
    constexpr double s6 = 1.58969099521155010221e-10;
    const double z = x * x;
    const double v = z * x;
    const double r = s2 + z * (s3 + z * (s4 + z * (s5 + z * s6)));
    return x - ((z * (0.5 * y - v * r) - y) - v * s1);
}

// cos(x + y) for |x + y| ≤ π/4.
double cosKernel (double x, double y) noexcept
{
    constexpr double c1 = 4.16666666666666019037e-02;
    constexpr double c2 = -1.38888888888741095749e-03;
    constexpr double c3 = 2.48015872894767294178e-05;
    constexpr double c4 = -2.75573143513906633035e-07;
    constexpr double c5 = 2.08757232129817482790e-09;
    constexpr double c6 = -1.13596475577881948265e-11;
    const double z = x * x;
    const double zz = z * z;
    const double r = z * (c1 + z * (c2 + z * c3)) + zz * zz * (c4 + z * (c5 + z * c6));
    const double halfZ = 0.5 * z;
    const double w = 1.0 - halfZ;
    return w + (((1.0 - w) - halfZ) + (z * r - x * y));
}

constexpr int32_t kQuarterPiHighWord = 0x3fe921fb;
constexpr int32_t kInfinityHighWord = 0x7ff00000;
} // namespace

namespace portable
{
double exp (double x) noexcept
{
    return expExtended (x, 0.0);
}

double log (double x) noexcept
{
    double special;
    if (logSpecialCase (x, special))
        return special;
    const Extended l = logExtended (x);
    return l.hi + l.lo;
}

double log10 (double x) noexcept
{
    double special;
    if (logSpecialCase (x, special))
        return special;
    const Extended l = multiply (logExtended (x), kInverseLn10Hi, kInverseLn10Lo);
    return l.hi + l.lo;
}

double exp10 (double x) noexcept
{
    // Beyond these, 10^x is out of range whatever the rounding (and x·ln 10
    // is kept clear of the split's overflow).
    if (x != x)
        return x + x;
    if (x > 400.0)
        return kInfinity;
    if (x < -400.0)
        return 0.0;
    const Extended e = multiply ({ x, 0.0 }, kLn10Hi, kLn10Lo);
    return expExtended (e.hi, e.lo);
}

double pow (double x, double y) noexcept
{
    if (x != x || y != y)
        return x + y;
    if (y == 0.0 || x == 1.0)
        return 1.0;
    if (x < 0.0)
        return kNaN;
    if (x == 0.0)
        return y > 0.0 ? 0.0 : kInfinity;
    if (x == kInfinity)
        return y > 0.0 ? kInfinity : 0.0;

    const Extended l = logExtended (x);
    const double estimate = y * l.hi;
    if (estimate != estimate || estimate > 2.0 * kExpOverflow)
        return estimate != estimate ? kNaN : kInfinity;
    if (estimate < 2.0 * kExpUnderflow)
        return 0.0;
    const Extended e = multiply (l, y, 0.0);
    return expExtended (e.hi, e.lo);
}

double sin (double x) noexcept
{
    const int32_t magnitude = highWord (x) & 0x7fffffff;
    if (magnitude >= kInfinityHighWord)
        return x - x; // NaN for ±∞ and NaN
    if (magnitude <= kQuarterPiHighWord)
        return sinKernel (x, 0.0);

    double y0, y1;
    switch (reduceByHalfPi (x, y0, y1) & 3)
    {
        case 0: return sinKernel (y0, y1);
        case 1: return cosKernel (y0, y1);
        case 2: return -sinKernel (y0, y1);
        default: return -cosKernel (y0, y1);
    }
}

double cos (double x) noexcept
{
    const int32_t magnitude = highWord (x) & 0x7fffffff;
    if (magnitude >= kInfinityHighWord)
        return x - x;
    if (magnitude <= kQuarterPiHighWord)
        return cosKernel (x, 0.0);

    double y0, y1;
    switch (reduceByHalfPi (x, y0, y1) & 3)
    {
        case 0: return cosKernel (y0, y1);
        case 1: return -sinKernel (y0, y1);
        case 2: return -cosKernel (y0, y1);
        default: return sinKernel (y0, y1);
    }
}
} // namespace portable
