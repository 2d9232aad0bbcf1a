// How long a host waits on a saved state: the text check alone and the whole restore,
// for our own state, the largest state it takes, and 1 MB inputs built to be as costly
// as possible.
#include "StateText.h"
#include "TalvoProcessor.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace
{
std::string repeated (const std::string& s, std::size_t bytes)
{
    std::string out;
    while (out.size() + s.size() <= bytes)
        out += s;
    return out;
}

// Every limit nearly reached at once, just under the size limit: 1000 elements of
// four attributes with names never seen before (each one new to the string pool) and
// values holding a reference (appended character by character by the parser).
std::string largestAccepted()
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TALVOESSAI version=\"1\">";
    const std::string value = std::string (45, 'v') + "&amp;";
    for (int e = 0; e < 1000; ++e) // room left for the parameters a restore adds
    {
        text += "<PARAM";
        for (int a = 0; a < 4; ++a)
            text += " n" + std::to_string (e) + "_" + std::to_string (a) + "=\"" + value + "\"";
        text += "/>";
    }
    return text + "</TALVOESSAI>";
}

std::string input (int which)
{
    constexpr std::size_t megabyte = 1000000;
    switch (which)
    {
        case 0: return largestAccepted();
        case 1: return "<TALVOESSAI>" + std::string (megabyte, ' ') + "</TALVOESSAI>";
        case 2: return "<TALVOESSAI>" + repeated ("<n a=\"/>\">", megabyte);
        case 3: return "<TALVOESSAI><X a=\"" + repeated ("&amp;", megabyte) + "\"/></TALVOESSAI>";
        default:
        {
            std::string noise (megabyte, ' ');
            std::mt19937 random (7);
            for (auto& c : noise)
                c = (char) (random() & 0xff);
            return noise;
        }
    }
}

const char* inputName (int which)
{
    const char* names[] = { "largest accepted", "1 MB whitespace", "hidden nesting", "references", "noise" };
    return names[which];
}

juce::MemoryBlock blob (const std::string& text)
{
    juce::MemoryBlock data;
    juce::MemoryOutputStream out (data, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return data;
}

void BM_CheckStateText (benchmark::State& state)
{
    const auto text = input ((int) state.range (0));
    state.SetLabel (inputName ((int) state.range (0)));
    if (state.range (0) == 0 && checkStateText (text.data(), text.size()) != StateTextCheck::accepted)
        state.SkipWithError ("the largest state is not accepted");
    for (auto _ : state)
        benchmark::DoNotOptimize (checkStateText (text.data(), text.size()));
    state.SetBytesProcessed ((int64_t) (state.iterations() * text.size()));
}

void BM_SetStateInformation (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    TalvoProcessor processor;
    juce::MemoryBlock data;
    if (state.range (0) < 0)
    {
        state.SetLabel ("our own state");
        processor.getStateInformation (data);
    }
    else
    {
        state.SetLabel (inputName ((int) state.range (0)));
        data = blob (input ((int) state.range (0)));
    }
    processor.setStateInformation (data.getData(), (int) data.getSize());
    if (state.range (0) == 0 && processor.apvts.state.getNumChildren() < 1000)
        state.SkipWithError ("the largest state is not taken");
    for (auto _ : state)
        processor.setStateInformation (data.getData(), (int) data.getSize());
    state.SetBytesProcessed ((int64_t) (state.iterations() * data.getSize()));
}

BENCHMARK (BM_CheckStateText)->DenseRange (0, 4)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SetStateInformation)->DenseRange (-1, 4)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
