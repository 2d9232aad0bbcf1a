#pragma once

#include "ChannelState.h"

// The per-sample loop of one chunk in SIMD lanes of doubles, one lane per
// signal path (left, right, mid, side), chosen once from the CPU at run time.
//
// Every kernel computes exactly what the reference loop of EqEngine computes,
// bit for bit: the same operations in the same order in every lane, with no
// fused multiply-add (the library is built with -ffp-contract=off and no
// kernel enables FMA). Only non-finite samples may differ, and only in the
// sign or payload of a NaN, which follows the operand order a compiler picks.

enum class LaneTarget
{
    Reference, // the scalar loop in EqEngine: the reference, and the fallback elsewhere
    Sse2, // two 128-bit vectors: every x86-64 CPU
    Avx2, // one 256-bit vector
    Neon, // two 128-bit vectors: every AArch64 CPU
    NumTargets
};

// "scalar", "sse2", "avx2", "neon".
const char* laneTargetName (LaneTarget target) noexcept;

// The target of that name; false for any other name.
bool laneTargetNamed (const char* name, LaneTarget& target) noexcept;

// Whether this CPU (and its operating system) runs the target's instructions.
bool isLaneTargetAvailable (LaneTarget target) noexcept;

// The target every engine starts on, decided once, at the first call: the
// fastest one the CPU has, unless the environment variable TALVO_LANES names
// another available one ("scalar", "sse2", "avx2" or "neon"). The variable is
// for tests and bug reports (all targets give the same output bit for bit, so
// it changes only the speed); a name that is unknown or not available here is
// ignored. It is read outside the audio thread (EqEngine's constructor).
LaneTarget bestLaneTarget() noexcept;

// One value per path: left, right, mid, side. Kernels load these unaligned.
struct LaneVector
{
    double v[4];
};

// A biquad's coefficients, the same in every lane.
struct CutLanes
{
    LaneVector b0, b1, b2, a1, a2;
};

// Everything one chunk of up to 16 samples needs, prepared by the engine in
// scalar code so that settings that hold still cost nothing per sample.
//
// A settled job (nothing moves: still shelves, no cut glide, every weight and
// the gain held) may span several chunks: length is then the whole run, which
// the kernels take in chunks of kMaxLength (the last one shorter), clearing
// at each chunk's end the paths whose memories are no longer finite, as the
// engine does after every chunk.
struct ChunkJob
{
    static constexpr int kMaxLength = 16;

    enum ShelfCoefficient
    {
        LowB0,
        LowB1,
        LowA1,
        HighB0,
        HighB1,
        HighA1,
        NumShelfCoefficients
    };

    int length = 0; // more than kMaxLength only when settled
    float* left = nullptr;
    float* right = nullptr; // null: mono, the left path only
    bool writeOutput = false;

    // Shelf coefficients lane by lane (L/M sections in the left and mid lanes,
    // R/S in the right and side lanes). While the shelves move, sample i uses
    // shelfStart + shelfChange·q[i]; otherwise shelfStart throughout.
    bool shelvesMove = false;
    LaneVector shelfStart[NumShelfCoefficients] {};
    LaneVector shelfChange[NumShelfCoefficients] {};
    const double* q = nullptr; // (i + 1) / length

    // Cut coefficients of sample i: lowCut[i·cutStride], highCut[i·cutStride];
    // a stride of 0 while neither cut glides.
    const CutLanes* lowCut = nullptr;
    const CutLanes* highCut = nullptr;
    int cutStride = 0;

    // Per-sample crossfade weights and output gain; cutMixesHeld: both cut
    // weights are the same for every sample of the chunk. Kernels that work
    // in groups may read past the chunk's length (the values are discarded).
    bool cutMixesHeld = false;
    // The M/S and engage weights and the gain are the same for every sample.
    bool outputMixesHeld = false;
    double lowCutWeight[kMaxLength] {};
    double highCutWeight[kMaxLength] {};
    double midSideWeight[kMaxLength] {};
    double engageWeight[kMaxLength] {};
    double gain[kMaxLength] {};
};

// A target's kernels: they run the job, update the memories of the four
// paths (or of the left path alone, in mono) and write the output if asked.
struct LaneKernels
{
    void (*stereo) (const ChunkJob&, ChannelState* states) noexcept;
    void (*mono) (const ChunkJob&, ChannelState& left) noexcept;
};

// Null for the reference target, which EqEngine runs itself.
const LaneKernels* laneKernels (LaneTarget target) noexcept;

// The left path alone, in baseline instructions: the mono kernel of every target.
void monoLaneChunk (const ChunkJob& job, ChannelState& left) noexcept;
