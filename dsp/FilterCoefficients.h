#pragma once

// Double-precision coefficient records, a0 normalised to 1.

// y[n] = b0·x[n] + b1·x[n−1] + b2·x[n−2] − a1·y[n−1] − a2·y[n−2]
struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// y[n] = b0·x[n] + b1·x[n−1] − a1·y[n−1]
struct FirstOrderCoefficients
{
    double b0 = 1.0, b1 = 0.0, a1 = 0.0;

    // Exact on purpose: only a section designed for exactly 0 dB counts, so
    // that a flat setting can pass audio through bit for bit.
    bool isIdentity() const noexcept { return b0 == 1.0 && b1 == 0.0 && a1 == 0.0; }
};

inline bool operator== (const BiquadCoefficients& a, const BiquadCoefficients& b) noexcept
{
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}

inline bool operator!= (const BiquadCoefficients& a, const BiquadCoefficients& b) noexcept { return ! (a == b); }

inline bool operator== (const FirstOrderCoefficients& a, const FirstOrderCoefficients& b) noexcept
{
    return a.b0 == b.b0 && a.b1 == b.b1 && a.a1 == b.a1;
}

inline bool operator!= (const FirstOrderCoefficients& a, const FirstOrderCoefficients& b) noexcept { return ! (a == b); }

enum class ShelvingKind
{
    Low,
    High
};
