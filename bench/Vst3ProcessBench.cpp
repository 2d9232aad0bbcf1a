// The VST3 module's process(), through the VST3 test host: what a host pays per frame
// for a stereo block at 48 kHz, held or automated, with the changes sent once per block
// or as queue points that the module cuts the block at. Counter:
//   ns_per_frame  CPU time per stereo frame, the module's boundary and the test host's
//                 own work (filling its queues, copying the input) included
// TALVO_VST3_BUNDLE names another bundle to measure (an older build, say).

#include "Vst3Module.h"
#include "Vst3Plugin.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace
{
// Points per block: 0 (held), 1 (at its start, as hosts that send one value per block),
// every 64 samples, or on every sample (gathered into pieces of 16 by the module).
void BM_Vst3Process (benchmark::State& state)
{
    const int blockSize = (int) state.range (0), spacing = (int) state.range (1);
    static vst3host::Vst3Module module (std::getenv ("TALVO_VST3_BUNDLE") != nullptr ? std::getenv ("TALVO_VST3_BUNDLE")
                                                                                    : TALVO_BUILT_BUNDLE);
    vst3host::Vst3Plugin plugin (module);
    if (! plugin.isValid() || ! plugin.prepare (48000.0, blockSize, 2))
    {
        state.SkipWithError ("the module cannot be set up");
        return;
    }
    plugin.setPlaying (true);
    const auto lowL = vst3host::vst3ParameterId ("lowL"), highR = vst3host::vst3ParameterId ("highR");

    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
    float* channels[2] = { left.data(), right.data() };
    uint32_t noise = 1;
    long change = 0;
    const std::clock_t start = std::clock();
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            noise = noise * 1664525u + 1013904223u;
            left[(size_t) i] = right[(size_t) i] = (float) ((int32_t) noise) * 1.0e-10f;
        }
        for (int offset = 0; spacing > 0 && offset < blockSize; offset += spacing, ++change)
        {
            plugin.addPoint (lowL, offset, (double) (change % 21) / 20.0);
            plugin.addPoint (highR, offset, (double) (20 - change % 17) / 20.0);
        }
        plugin.process (channels, blockSize);
        benchmark::DoNotOptimize (left.data());
    }
    const double cpuSeconds = double (std::clock() - start) / CLOCKS_PER_SEC;
    state.counters["ns_per_frame"] = cpuSeconds * 1e9 / ((double) state.iterations() * blockSize);
}
BENCHMARK (BM_Vst3Process)
    ->ArgNames ({ "block", "spacing" })
    ->Args ({ 512, 0 })
    ->Args ({ 512, 512 })
    ->Args ({ 512, 64 })
    ->Args ({ 512, 1 })
    ->Args ({ 4096, 4096 })
    ->Args ({ 4096, 64 });
} // namespace

BENCHMARK_MAIN();
