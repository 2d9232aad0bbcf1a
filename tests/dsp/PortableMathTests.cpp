#include "PortableMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

// Our functions against long double references (64 or 113 bits of mantissa, so
// their own error is far below a double's ulp), over wide ranges and over the
// ranges the designs use. Each case prints its largest error in ulps beside the
// system library's, for the record.
namespace
{
using Function = std::function<double (double)>;
using Reference = std::function<long double (long double)>;

// Error of `value` in units of the last place of the correctly rounded result.
double ulpError (double value, long double exact)
{
    const double rounded = (double) exact;
    if (std::isnan (value) || std::isnan (rounded))
        return std::isnan (value) == std::isnan (rounded) ? 0.0 : std::numeric_limits<double>::infinity();
    if (std::isinf (rounded) || std::isinf (value))
        return value == rounded ? 0.0 : std::numeric_limits<double>::infinity();
    const double magnitude = std::fabs (rounded);
    const double ulp = magnitude < std::numeric_limits<double>::min()
                           ? std::numeric_limits<double>::denorm_min()
                           : std::nextafter (magnitude, std::numeric_limits<double>::infinity()) - magnitude;
    return (double) (std::fabs ((long double) value - exact) / (long double) ulp);
}

// A fixed 64-bit generator: the same arguments on every machine.
struct Arguments
{
    uint64_t state = 0x9e3779b97f4a7c15u;

    double unit()
    {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return double (state >> 11) * 0x1.0p-53;
    }
};

enum class Spread
{
    Linear,      // uniform in [from, to]
    Logarithmic, // uniform in log |x| over [from, to], both positive; both signs when `signed`
};

struct Range
{
    double from, to;
    Spread spread;
    bool bothSigns;
};

struct Case
{
    const char* name;
    Function ours;
    Reference exact;
    Function system;
    Range range;
    double allowedUlps;
};

// Where long double is IEEE quadruple precision (AArch64), it is computed in
// software: fewer arguments keep the run short, under emulation too.
constexpr int kSamples = std::numeric_limits<long double>::digits > 64 ? 20000 : 400000;

void checkAccuracy (const Case& c)
{
    Arguments arguments;
    double worst = 0.0, worstArgument = 0.0, worstSystem = 0.0;
    int differentFromSystem = 0;

    for (int i = 0; i < kSamples; ++i)
    {
        const double u = arguments.unit();
        double x = c.range.spread == Spread::Linear
                       ? c.range.from + (c.range.to - c.range.from) * u
                       : std::exp (std::log (c.range.from) + (std::log (c.range.to) - std::log (c.range.from)) * u);
        if (c.range.bothSigns && arguments.unit() < 0.5)
            x = -x;

        const long double exact = c.exact ((long double) x);
        const double ours = c.ours (x);
        const double error = ulpError (ours, exact);
        if (error > worst)
        {
            worst = error;
            worstArgument = x;
        }
        worstSystem = std::max (worstSystem, ulpError (c.system (x), exact));
        differentFromSystem += ours != c.system (x);
    }

    std::printf ("%-8s [%-9g, %-9g] max error %.3f ulp at %.17g (system library %.3f ulp); %d of %d differ from it\n",
                 c.name, c.range.from, c.range.to, worst, worstArgument, worstSystem, differentFromSystem, kSamples);
    EXPECT_LE (worst, c.allowedUlps) << c.name << " at " << worstArgument;
}

Case powCase (double exponent, Range range, double allowedUlps)
{
    return { "pow",
             [exponent] (double x) { return portable::pow (x, exponent); },
             [exponent] (long double x) { return std::pow (x, (long double) exponent); },
             [exponent] (double x) { return std::pow (x, exponent); },
             range, allowedUlps };
}
} // namespace

TEST (PortableMath, WithinTheirUlpBoundsOverWideRanges)
{
    const Case cases[] = {
        { "exp", portable::exp, [] (long double x) { return std::exp (x); }, [] (double x) { return std::exp (x); },
          { -745.0, 709.7, Spread::Linear, false }, 1.0 },
        { "exp", portable::exp, [] (long double x) { return std::exp (x); }, [] (double x) { return std::exp (x); },
          { 1e-12, 700.0, Spread::Logarithmic, true }, 1.0 },
        { "log", portable::log, [] (long double x) { return std::log (x); }, [] (double x) { return std::log (x); },
          { 1e-307, 1e307, Spread::Logarithmic, false }, 1.0 },
        { "log", portable::log, [] (long double x) { return std::log (x); }, [] (double x) { return std::log (x); },
          { 0.5, 2.0, Spread::Linear, false }, 1.0 },
        { "log10", portable::log10, [] (long double x) { return std::log10 (x); }, [] (double x) { return std::log10 (x); },
          { 1e-307, 1e307, Spread::Logarithmic, false }, 1.0 },
        { "log10", portable::log10, [] (long double x) { return std::log10 (x); }, [] (double x) { return std::log10 (x); },
          { 1e-6, 2.0, Spread::Linear, false }, 1.0 },
        { "exp10", portable::exp10, [] (long double x) { return std::pow (10.0L, x); }, [] (double x) { return std::pow (10.0, x); },
          { -307.0, 307.0, Spread::Linear, false }, 1.0 },
        { "exp10", portable::exp10, [] (long double x) { return std::pow (10.0L, x); }, [] (double x) { return std::pow (10.0, x); },
          { -1.0, 1.0, Spread::Linear, false }, 1.0 },
        { "sin", portable::sin, [] (long double x) { return std::sin (x); }, [] (double x) { return std::sin (x); },
          { 1e-10, 1e6, Spread::Logarithmic, true }, 1.0 },
        { "sin", portable::sin, [] (long double x) { return std::sin (x); }, [] (double x) { return std::sin (x); },
          { -7.0, 7.0, Spread::Linear, false }, 1.0 },
        { "cos", portable::cos, [] (long double x) { return std::cos (x); }, [] (double x) { return std::cos (x); },
          { 1e-10, 1e6, Spread::Logarithmic, true }, 1.0 },
        { "cos", portable::cos, [] (long double x) { return std::cos (x); }, [] (double x) { return std::cos (x); },
          { -7.0, 7.0, Spread::Linear, false }, 1.0 },
        // The high cut's grid takes (F/20)^(i/159); the others reach the range's ends.
        // The logarithm's tail carries about 57 bits, and a large exponent y scales
        // its error: up to 3 ulp for y = 17.
        powCase (1.0 / 159.0, { 1.0, 1000.0, Spread::Linear, false }, 1.0),
        powCase (0.3, { 1e-300, 1e300, Spread::Logarithmic, false }, 1.0),
        powCase (-2.5, { 1e-120, 1e120, Spread::Logarithmic, false }, 1.0),
        powCase (17.0, { 1e-3, 1e3, Spread::Logarithmic, false }, 3.0),
        powCase (17.0, { 1e-18, 1e18, Spread::Logarithmic, false }, 3.0),
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE (std::string (c.name));
        checkAccuracy (c);
    }
}

TEST (PortableMath, SpecialArguments)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    EXPECT_EQ (portable::exp (0.0), 1.0);
    EXPECT_EQ (portable::exp (710.0), inf);
    EXPECT_EQ (portable::exp (-746.0), 0.0);
    EXPECT_GT (portable::exp (-740.0), 0.0); // subnormal, not flushed
    EXPECT_TRUE (std::isnan (portable::exp (nan)));

    EXPECT_EQ (portable::log (1.0), 0.0);
    EXPECT_EQ (portable::log (0.0), -inf);
    EXPECT_EQ (portable::log (inf), inf);
    EXPECT_TRUE (std::isnan (portable::log (-1.0)));
    EXPECT_NEAR (portable::log (std::numeric_limits<double>::denorm_min()), -744.44007192138126, 1e-12);
    EXPECT_EQ (portable::log10 (1000.0), 3.0);
    EXPECT_EQ (portable::log10 (1e-5), -5.0);

    // Whole decibel steps give the exact powers of ten where those exist.
    EXPECT_EQ (portable::exp10 (0.0), 1.0);
    EXPECT_EQ (portable::exp10 (1.0), 10.0);
    EXPECT_EQ (portable::exp10 (-1.0), 0.1);
    EXPECT_EQ (portable::exp10 (22.0), 1e22);
    EXPECT_EQ (portable::exp10 (309.0), inf);

    EXPECT_EQ (portable::pow (0.0, 2.0), 0.0);
    EXPECT_EQ (portable::pow (5.0, 0.0), 1.0);
    EXPECT_EQ (portable::pow (2.0, 10.0), 1024.0);
    EXPECT_EQ (portable::pow (1e300, 2.0), inf);
    EXPECT_TRUE (std::isnan (portable::pow (-2.0, 0.5)));

    EXPECT_EQ (portable::sin (0.0), 0.0);
    EXPECT_EQ (portable::cos (0.0), 1.0);
    EXPECT_TRUE (std::isnan (portable::sin (inf)));
    EXPECT_TRUE (std::isnan (portable::cos (nan)));
}
