// The LV2 module's run() as a host calls it, through lilv: only the time inside run()
// is measured (the host's own copying and event writing are left out). Cases, at
// 48 kHz in blocks of the given length:
//   held       no changes
//   automated  a patch:Set every 256 frames (two levels, alternating), so the block is
//              cut into pieces at the changes
//   dense      a patch:Set on every frame, gathered into a piece every 16 frames
// Counter ns_per_frame: wall-clock time inside run() per stereo frame.

#include "Lv2Plugin.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

namespace
{
enum Case
{
    held,
    automated,
    dense
};

void BM_Lv2Run (benchmark::State& state)
{
    const auto which = (Case) state.range (0);
    const int block = (int) state.range (1);
    static lv2host::Lv2Bundle bundle (TALVO_BUILT_LV2_BUNDLE);
    lv2host::Lv2Plugin lv (bundle, 48000.0, block);
    if (! lv.isValid())
    {
        state.SkipWithError ("the plug-in could not be instantiated");
        return;
    }
    lv.setParameter ("lowcut", 3.0f);
    lv.setParameter ("highcut", 4.0f);

    std::vector<float> l ((size_t) block), r ((size_t) block);
    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    for (size_t i = 0; i < l.size(); ++i)
    {
        l[i] = noise (random);
        r[i] = noise (random);
    }
    float* io[2] = { l.data(), r.data() };

    double seconds = 0;
    lv.setRunWrapper ([&seconds] (const std::function<void()>& run) {
        const auto start = std::chrono::steady_clock::now();
        run();
        seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    });
    int64_t frames = 0, k = 0;
    double total = 0;
    for (auto _ : state)
    {
        const int step = which == dense ? 1 : which == automated ? 256 : 0;
        for (int f = 0; step > 0 && f < block; f += step, ++k)
            lv.setParameterAt (k % 2 == 0 ? "lowL" : "highR", (float) (k % 21) * 0.5f - 5.0f, f);
        lv.process (io, block);
        state.SetIterationTime (seconds);
        total += seconds;
        frames += block;
    }
    state.counters["ns_per_frame"] = frames > 0 ? total * 1e9 / (double) frames : 0.0;
    state.SetLabel (which == held ? "held" : which == automated ? "automated" : "dense");
}
} // namespace

BENCHMARK (BM_Lv2Run)->ArgsProduct ({ { held, automated, dense }, { 32, 512, 4096 } })->UseManualTime();

BENCHMARK_MAIN();
