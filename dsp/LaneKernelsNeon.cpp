// The four paths in two 128-bit NEON vectors of two doubles (left/right and
// mid/side): the stereo kernel of SSE2 (LaneKernelPairs.h) with NEON's pairs.
// GCC contracts a·b + c into a fused multiply-add on AArch64 by default, also
// across these intrinsics; the library is built with -ffp-contract=off, so
// every product is rounded before it is added, as in the reference loop.

#include "LaneKernelsNeon.h"

#if TALVO_NEON_LANES

    #include <arm_neon.h>

    #include <algorithm>
    #include <cstring>

    #define TALVO_LANES_INLINE __attribute__ ((always_inline)) inline

namespace
{
struct NeonLanes
{
    struct Quad
    {
        float64x2_t lr, ms;
    };
    static constexpr int kLanes = 4;

    static TALVO_LANES_INLINE Quad load (const LaneVector& v) noexcept { return { vld1q_f64 (v.v), vld1q_f64 (v.v + 2) }; }

    // Left/right and mid/side use the same coefficients: one load serves both.
    static TALVO_LANES_INLINE Quad coefficients (const LaneVector& v) noexcept
    {
        const float64x2_t c = vld1q_f64 (v.v);
        return { c, c };
    }

    static TALVO_LANES_INLINE void store (LaneVector& v, Quad q) noexcept
    {
        vst1q_f64 (v.v, q.lr);
        vst1q_f64 (v.v + 2, q.ms);
    }

    static TALVO_LANES_INLINE Quad splat (double x) noexcept
    {
        const float64x2_t s = vdupq_n_f64 (x);
        return { s, s };
    }

    static TALVO_LANES_INLINE Quad add (Quad a, Quad b) noexcept { return { vaddq_f64 (a.lr, b.lr), vaddq_f64 (a.ms, b.ms) }; }
    static TALVO_LANES_INLINE Quad sub (Quad a, Quad b) noexcept { return { vsubq_f64 (a.lr, b.lr), vsubq_f64 (a.ms, b.ms) }; }
    static TALVO_LANES_INLINE Quad mul (Quad a, Quad b) noexcept { return { vmulq_f64 (a.lr, b.lr), vmulq_f64 (a.ms, b.ms) }; }

    // x − x is 0 for every finite x, NaN otherwise.
    static TALVO_LANES_INLINE bool allFinite (Quad a) noexcept
    {
        const float64x2_t zero = vdupq_n_f64 (0.0);
        const uint64x2_t finite = vandq_u64 (vceqq_f64 (vsubq_f64 (a.lr, a.lr), zero), vceqq_f64 (vsubq_f64 (a.ms, a.ms), zero));
        return vgetq_lane_u64 (finite, 0) != 0 && vgetq_lane_u64 (finite, 1) != 0;
    }
};
} // namespace

namespace
{
    #include "LaneKernelBody.h"

struct NeonPairs
{
    using Pair = float64x2_t;
    using Mask = uint64x2_t;

    static TALVO_LANES_INLINE Pair load (const double* x) noexcept { return vld1q_f64 (x); }
    static TALVO_LANES_INLINE void store (double* y, Pair p) noexcept { vst1q_f64 (y, p); }
    static TALVO_LANES_INLINE Pair splat (double x) noexcept { return vdupq_n_f64 (x); }
    static TALVO_LANES_INLINE Pair zero() noexcept { return vdupq_n_f64 (0.0); }
    static TALVO_LANES_INLINE Pair add (Pair a, Pair b) noexcept { return vaddq_f64 (a, b); }
    static TALVO_LANES_INLINE Pair sub (Pair a, Pair b) noexcept { return vsubq_f64 (a, b); }
    static TALVO_LANES_INLINE Pair mul (Pair a, Pair b) noexcept { return vmulq_f64 (a, b); }
    static TALVO_LANES_INLINE Pair zipLow (Pair a, Pair b) noexcept { return vzip1q_f64 (a, b); }
    static TALVO_LANES_INLINE Pair zipHigh (Pair a, Pair b) noexcept { return vzip2q_f64 (a, b); }
    static TALVO_LANES_INLINE Mask equal (Pair a, Pair b) noexcept { return vceqq_f64 (a, b); }
    static TALVO_LANES_INLINE Mask greater (Pair a, Pair b) noexcept { return vcgtq_f64 (a, b); }
    static TALVO_LANES_INLINE Pair select (Mask mask, Pair a, Pair b) noexcept { return vbslq_f64 (mask, a, b); }
    static TALVO_LANES_INLINE Pair loadSamples (const float* x) noexcept { return vcvt_f64_f32 (vld1_f32 (x)); }

    // Rounded to nearest, as the reference's conversion to float.
    static TALVO_LANES_INLINE void storeSamples (float* y, Pair x) noexcept { vst1_f32 (y, vcvt_f32_f64 (x)); }
};

    #include "LaneKernelPairs.h"
} // namespace

const LaneKernels* neonLaneKernels() noexcept
{
    static constexpr LaneKernels kernels { &stereoRun<NeonLanes, NeonPairs>, &monoLaneChunk };
    return &kernels;
}

#else

const LaneKernels* neonLaneKernels() noexcept
{
    return nullptr;
}

#endif
