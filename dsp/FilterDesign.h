#pragma once

#include "FilterCoefficients.h"

#include <array>

// Coefficient designs of the equalizer's four filter kinds. Pure functions,
// double precision throughout.

using CutTable = std::array<BiquadCoefficients, 8>;

// Second-order Butterworth high-pass (RBJ form, Q = 1/√2), corner limited to 0.45·fs.
BiquadCoefficients designLowCut (double frequencyHz, double sampleRate) noexcept;

// Second-order Butterworth low-pass (RBJ form, Q = 1/√2), corner limited to 0.45·fs.
// The fitted high cut falls back to it when its search cannot start.
BiquadCoefficients designRbjLowPass (double frequencyHz, double sampleRate) noexcept;

// Second-order low-pass fitted to the analog Butterworth magnitude, so that
// corners at or above Nyquist keep the analog roll-off in the audio band.
// Costly: for preparation only.
BiquadCoefficients designHighCut (double frequencyHz, double sampleRate) noexcept;

// Prototype gain factor K: the shelf's prototype has exactly the requested
// level at its reference frequency (the selected frequency for Low, twice it for High).
double shelvingGainFactor (double levelDb, ShelvingKind kind) noexcept;

// Prototype corner fc': 2.12·f for Low, 0.93·f for High.
double shelvingPrototypeCorner (double frequencyHz, ShelvingKind kind) noexcept;

// Squared magnitude of the analog shelf prototype with corner fc' and gain factor K.
double shelvingPrototypePower (double frequencyHz, double prototypeCornerHz, double gainFactor,
                               ShelvingKind kind) noexcept;

// First-order shelf matching the prototype at DC, Nyquist and min(0.3·fs, fc').
// A level of exactly 0 dB, or a non-finite one, gives the identity.
FirstOrderCoefficients designShelving (double frequencyHz, double levelDb, ShelvingKind kind,
                                       double sampleRate) noexcept;

// What a shelf design takes from its frequency and the rate alone: the
// prototype corner fc', the match frequency fm = min(0.3·fs, fc') and cos(2π·fm/fs).
struct ShelvingFrequencyTerms
{
    double prototypeCornerHz = 0.0;
    double matchHz = 0.0;
    double matchCosine = 1.0;
};

ShelvingFrequencyTerms shelvingFrequencyTerms (double frequencyHz, ShelvingKind kind, double sampleRate) noexcept;

// The same design from its parts: terms from shelvingFrequencyTerms and the
// gain factor from shelvingGainFactor (levelDb, kind). Bit for bit what
// designShelving gives for the same frequency, level, kind and rate, at the
// cost of one power (in the gain factor) and a few square roots, with the
// cosine taken from the terms.
FirstOrderCoefficients designShelving (const ShelvingFrequencyTerms& terms, double levelDb, double gainFactor,
                                       ShelvingKind kind, double sampleRate) noexcept;

// Designs entries 1 to 7 of both cut tables from the frequency tables; entry 0
// (out of circuit, never used as a filter) copies entry 1. The rate must
// already be valid.
void buildCutTables (double sampleRate, CutTable& lowCutTable, CutTable& highCutTable) noexcept;
