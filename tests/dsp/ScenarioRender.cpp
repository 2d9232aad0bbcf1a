// talvo-scenario-render: renders the engine's reference scenarios and writes the
// output samples and final filter memories as raw bytes (--out FILE), or renders
// them on every lane target this CPU has and compares each with such a file
// (--compare FILE), written by another build: another CPU, system or compiler.
// The comparison is byte for byte; only a NaN may stand for another NaN (their
// sign and payload follow the instruction set), and such samples are counted apart.
// Prints one line per scenario and target; exits 1 on any other difference.

#include "ReferenceScenarios.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// One scenario in one channel layout and block pattern, flattened to bytes. A stereo case has 2 x
// 9000 = 18000 floats ahead of its memories.
struct Case
{
    std::string name;
    std::vector<unsigned char> bytes;
    size_t numFloats = 0; // the samples come first, then the memories as doubles
};

// Copies the values in their memory layout, so T must be trivially copyable and the byte order is
// that of the machine.
template <typename T>
void append (std::vector<unsigned char>& bytes, const T* values, size_t count)
{
    const auto* p = reinterpret_cast<const unsigned char*> (values);
    bytes.insert (bytes.end(), p, p + count * sizeof (T));
}

// Renders 7 scenarios x 2 layouts x 2 block patterns = 28 cases. Their order is the file format:
// the bytes hold no names or sizes, so reordering scenarios makes older files useless without
// changing the total size that compare checks.
std::vector<Case> renderAll (LaneTarget target)
{
    std::vector<Case> cases;
    const std::vector<int> patterns[] = { { 512 }, cyclingBlocks() };
    for (const auto& sc : referenceScenarios())
        for (const int numChannels : { 2, 1 })
            for (const auto& blocks : patterns)
            {
                // A new engine for each case, so no filter memory or glide carries over from the
                // case before.
                EqEngine engine;
                engine.useLaneTarget (target);
                const ScenarioRender r = renderScenario (sc, engine, numChannels, blocks);
                Case c;
                c.name = std::string (sc.name) + (numChannels == 2 ? ", stereo" : ", mono")
                       + (blocks.size() == 1 ? ", blocks of 512" : ", blocks of 1 to 33");
                for (const auto& channel : r.channels)
                    append (c.bytes, channel.data(), channel.size());
                // Taken before the memories are appended, while the bytes hold samples only;
                // compare splits the case at this point.
                c.numFloats = c.bytes.size() / sizeof (float);
                // The states go in as whole structs and are read back as plain doubles, so
                // ChannelState must hold doubles only, without padding.
                append (c.bytes, r.states.data(), r.states.size());
                cases.push_back (std::move (c));
            }
    return cases;
}

std::vector<unsigned char> concatenated (const std::vector<Case>& cases)
{
    std::vector<unsigned char> all;
    for (const auto& c : cases)
        all.insert (all.end(), c.bytes.begin(), c.bytes.end());
    return all;
}

// Sorts each pair of values into one of three counts, and adds to the caller's counters, so that
// the floats and doubles of a case can share them.
template <typename T>
void compareValues (const unsigned char* a, const unsigned char* b, size_t count, size_t& same, size_t& nanOnly,
                    size_t& different, double& largest)
{
    for (size_t i = 0; i < count; ++i)
    {
        T x, y;
        // Copied out because the doubles follow the floats in a byte buffer and reading them
        // through a cast pointer would break the aliasing rules.
        std::memcpy (&x, a + i * sizeof (T), sizeof (T));
        std::memcpy (&y, b + i * sizeof (T), sizeof (T));
        // Comparing bytes tells +0 from -0: such a pair counts as different although its distance
        // is 0.
        if (std::memcmp (&x, &y, sizeof (T)) == 0)
            ++same;
        else if (std::isnan (x) && std::isnan (y))
            ++nanOnly;
        else
        {
            ++different;
            const double d = std::fabs ((double) x - (double) y);
            // A NaN distance, from a NaN facing a number, replaces the maximum and then stays,
            // because no later distance compares greater than NaN.
            largest = std::isnan (d) || d > largest ? d : largest;
        }
    }
}

int compare (const std::vector<unsigned char>& reference)
{
    int failures = 0;
    std::printf ("%-8s %-70s %9s %9s %6s %9s %s\n", "target", "scenario", "values", "identical", "NaN", "different", "largest");
    for (int t = 0; t < (int) LaneTarget::NumTargets; ++t)
    {
        const auto target = (LaneTarget) t;
        if (! isLaneTargetAvailable (target))
            continue;
        const auto cases = renderAll (target);
        // Checked before any value is compared, since the loop below walks the reference by the
        // sizes of this build's cases and would run past the end of a shorter one.
        if (concatenated (cases).size() != reference.size())
        {
            std::fprintf (stderr, "talvo-scenario-render: the reference holds %zu bytes, this build renders %zu\n",
                          reference.size(), concatenated (cases).size());
            return 1;
        }
        size_t offset = 0;
        for (const auto& c : cases)
        {
            size_t same = 0, nanOnly = 0, different = 0;
            double largest = 0.0;
            const unsigned char* r = reference.data() + offset;
            compareValues<float> (c.bytes.data(), r, c.numFloats, same, nanOnly, different, largest);
            const size_t doubles = (c.bytes.size() - c.numFloats * sizeof (float)) / sizeof (double);
            compareValues<double> (c.bytes.data() + c.numFloats * sizeof (float), r + c.numFloats * sizeof (float),
                                   doubles, same, nanOnly, different, largest);
            std::printf ("%-8s %-70s %9zu %9zu %6zu %9zu %g\n", laneTargetName (target), c.name.c_str(),
                         c.numFloats + doubles, same, nanOnly, different, largest);
            // Adds one for each case with a difference, however many values differ, and counts a
            // case again for each target it fails on. Pairs of NaNs add nothing.
            failures += different != 0;
            offset += c.bytes.size();
        }
    }
    // The first format string takes no argument; printf evaluates and ignores the surplus one.
    std::printf (failures == 0 ? "every scenario bit-identical\n" : "%d scenario(s) differ\n", failures);
    return failures == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    // With any other number of arguments the mode stays empty, matches neither option and falls
    // through to the usage text and exit code 2.
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode == "--out")
    {
        // Only the best target is written: compare holds every available target against the same
        // bytes, so one set serves them all.
        const auto bytes = concatenated (renderAll (bestLaneTarget()));
        std::ofstream out (argv[2], std::ios::binary);
        out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
        std::printf ("%zu bytes written (%s lanes)\n", bytes.size(), laneTargetName (bestLaneTarget()));
        return out ? 0 : 1;
    }
    if (mode == "--compare")
    {
        std::ifstream in (argv[2], std::ios::binary);
        if (! in)
        {
            std::fprintf (stderr, "talvo-scenario-render: cannot read %s\n", argv[2]);
            return 1;
        }
        return compare (std::vector<unsigned char> (std::istreambuf_iterator<char> (in), {}));
    }
    std::fprintf (stderr, "usage: talvo-scenario-render --out FILE | --compare FILE\n");
    return 2;
}
