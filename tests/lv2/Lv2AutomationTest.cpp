// A patch:Set takes effect at its frame. Each render sends its changes as events at
// their frames inside the host's blocks; its reference is the same plug-in run by a
// host that cuts its blocks where the changes take effect and sends them at the start
// of those blocks. The two are bit-identical at every block size. Changes closer
// together than the engine's 16-frame chunk are gathered by the module's rule, written
// out again here as the reference sees it:
//  - the block's first change starts a piece wherever it falls; after that, a change
//    16 frames or more after the current piece's start starts a new piece there;
//  - a nearer change takes effect 16 frames after the current piece's start (or at the
//    block's end, then with the next block), with every other change up to that frame,
//    the latest value of each parameter winning;
//  - changes that leave every value as it is start no piece.

#include "Lv2Fixture.h"

#include <cmath>
#include <cstring>
#include <map>
#include <random>

using namespace lv2test;

namespace
{
constexpr double rate = 48000.0;
constexpr int64_t totalFrames = 40000;
constexpr int64_t chunk = 16;
const int blockSizes[] = { 1, 32, 333, 512, 4096 };

struct Event
{
    int64_t frame; // from the start of the render
    std::string id;
    float value; // plain units
};

std::vector<std::vector<float>> testSignal()
{
    std::mt19937 random (77);
    std::uniform_real_distribution<float> noise (-0.2f, 0.2f);
    std::vector<std::vector<float>> s (2, std::vector<float> ((size_t) totalFrames));
    for (int64_t i = 0; i < totalFrames; ++i)
    {
        s[0][(size_t) i] = 0.4f * (float) std::sin (2 * M_PI * 70.0 * (double) i / rate) + noise (random);
        s[1][(size_t) i] = 0.3f * (float) std::sin (2 * M_PI * 3100.0 * (double) i / rate) + noise (random);
    }
    return s;
}

// The changes as they take effect by the rule above: (frame, id) → value, in order.
std::vector<Event> takingEffect (const std::vector<Event>& events, int blockSize, std::map<std::string, float> inForce)
{
    std::vector<Event> out;
    size_t next = 0;
    for (int64_t blockStart = 0; blockStart < totalFrames; blockStart += blockSize)
    {
        const int64_t blockEnd = std::min<int64_t> (blockStart + blockSize, totalFrames);
        int64_t start = blockStart;
        bool began = false; // whether the current piece began with a change
        while (next < events.size() && events[next].frame < blockEnd)
        {
            const int64_t first = events[next].frame;
            const int64_t at = first <= start ? start
                               : ! began ? first
                                         : std::min (blockEnd, std::max (first, start + chunk));
            std::map<std::string, float> batch;
            for (; next < events.size() && events[next].frame <= at && events[next].frame < blockEnd; ++next)
                batch[events[next].id] = events[next].value;
            bool changes = false;
            for (const auto& [id, value] : batch)
                changes = changes || inForce.at (id) != value;
            if (! changes)
                continue;
            for (const auto& [id, value] : batch)
            {
                out.push_back ({ at, id, value });
                inForce[id] = value;
            }
            start = at;
            began = true;
        }
    }
    return out;
}

// Blocks of blockSize, each with its events at their frames.
std::vector<std::vector<float>> renderWithEvents (lv2host::Lv2Bundle& bundle, const std::vector<Event>& events, int blockSize)
{
    auto audio = testSignal();
    lv2host::Lv2Plugin lv (bundle, rate, blockSize);
    EXPECT_TRUE (lv.isValid());
    size_t next = 0;
    for (int64_t start = 0; start < totalFrames; start += blockSize)
    {
        const int n = (int) std::min<int64_t> (blockSize, totalFrames - start);
        for (; next < events.size() && events[next].frame < start + n; ++next)
            lv.setParameterAt (events[next].id, events[next].value, events[next].frame - start);
        float* io[2] = { audio[0].data() + start, audio[1].data() + start };
        EXPECT_TRUE (lv.process (io, n));
    }
    return audio;
}

// Blocks of blockSize cut where a change takes effect, each change sent at the start
// of its block.
std::vector<std::vector<float>> renderCutAtChanges (lv2host::Lv2Bundle& bundle, const std::vector<Event>& changes, int blockSize)
{
    auto audio = testSignal();
    lv2host::Lv2Plugin lv (bundle, rate, blockSize);
    EXPECT_TRUE (lv.isValid());
    size_t next = 0;
    for (int64_t start = 0; start < totalFrames;)
    {
        for (; next < changes.size() && changes[next].frame <= start; ++next)
            lv.setParameter (changes[next].id, changes[next].value);
        int64_t end = std::min<int64_t> ((start / blockSize + 1) * blockSize, totalFrames);
        if (next < changes.size())
            end = std::min (end, changes[next].frame);
        float* io[2] = { audio[0].data() + start, audio[1].data() + start };
        EXPECT_TRUE (lv.process (io, (int) (end - start)));
        start = end;
    }
    return audio;
}

bool sameBits (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    for (size_t c = 0; c < 2; ++c)
        if (std::memcmp (a[c].data(), b[c].data(), a[c].size() * sizeof (float)) != 0)
            return false;
    return true;
}

struct Case
{
    const char* name;
    std::vector<Event> events;
};

std::vector<Event> everyNthFrame (int64_t step, const std::string& id, const std::vector<float>& values, int64_t from, int64_t to)
{
    std::vector<Event> e;
    for (int64_t f = from, k = 0; f < to; f += step, ++k)
        e.push_back ({ f, id, values[(size_t) k % values.size()] });
    return e;
}

std::vector<Case> cases()
{
    // A ramp of OUTPUT from −6 to +6 dB in 0.5 dB steps, a point every 1009 frames.
    std::vector<float> ramp;
    for (float v = -6.0f; v <= 6.0f; v += 0.5f)
        ramp.push_back (v);
    return {
        { "level steps, each sent as the old value just before and the new one at it",
          { { 5103, "lowL", 0.0f }, { 5104, "lowL", 4.5f }, { 11221, "link", 0.0f }, { 11221, "highR", -4.0f },
            { 20687, "lowL", 4.5f }, { 20688, "lowL", -3.0f }, { 31337, "highL", 5.0f } } },
        { "a ramp of OUTPUT", everyNthFrame (1009, "output", ramp, 1234, totalFrames) },
        { "M/S and the cuts, mid-block",
          { { 3001, "lowL", 3.0f }, { 3001, "link", 0.0f }, { 7777, "ms", 1.0f }, { 9999, "lowcut", 5.0f }, { 15013, "highcut", 4.0f },
            { 22222, "ms", 0.0f }, { 27000, "lowcut", 0.0f } } },
        { "dense: a point on every frame", everyNthFrame (1, "lowL", { 2.0f, -2.5f, 4.0f }, 2500, 12000) },
        { "dense: a point every 3 frames", everyNthFrame (3, "output", ramp, 4100, 16000) },
    };
}
} // namespace

TEST_F (BothFormats, PatchSetsTakeEffectAtTheirFrames)
{
    std::map<std::string, float> defaults;
    for (const auto& p : lv2->parameters())
        defaults[p.id] = (float) p.defaultValue;

    for (const auto& c : cases())
        for (const int blockSize : blockSizes)
        {
            SCOPED_TRACE (std::string (c.name) + ", blocks of " + std::to_string (blockSize));
            const auto changes = takingEffect (c.events, blockSize, defaults);
            ASSERT_FALSE (changes.empty());
            const auto withEvents = renderWithEvents (*lv2, c.events, blockSize);
            EXPECT_TRUE (sameBits (withEvents, renderCutAtChanges (*lv2, changes, blockSize)));
            EXPECT_NE (withEvents, testSignal());
        }
}

// The rule itself, where it is plain: a point on every frame costs a piece every 16
// frames from each block's start.
TEST_F (BothFormats, DensePointsAreGatheredEverySixteenFrames)
{
    const auto events = everyNthFrame (1, "lowL", { 1.0f, -1.0f, 2.0f }, 0, 4096);
    const auto changes = takingEffect (events, 4096, { { "lowL", 0.0f } });
    ASSERT_EQ (changes.size(), 4096u / 16);
    for (size_t k = 0; k < changes.size(); ++k)
        EXPECT_EQ (changes[k].frame, (int64_t) k * 16);
}

// A step in the middle of a long block lands on its frame, not at the block's start;
// so does one a few frames into a block (the block's first change is never gathered).
TEST_F (BothFormats, AMidBlockStepLandsOnItsFrame)
{
    for (const auto [blockSize, into] : { std::pair { 512, 512 / 2 + 37 }, { 4096, 4096 / 2 + 37 }, { 512, 5 }, { 4096, 5 } })
    {
        SCOPED_TRACE (std::to_string (blockSize) + " blocks, " + std::to_string (into) + " frames in");
        const int64_t step = 3 * blockSize + into;
        const std::vector<Event> events { { step, "lowL", 5.0f } };
        const auto rendered = renderWithEvents (*lv2, events, blockSize);
        const auto landedAt = [&] {
            for (const int64_t candidate : { step, step - step % blockSize })
                if (sameBits (rendered, renderCutAtChanges (*lv2, { { candidate, "lowL", 5.0f } }, blockSize)))
                    return candidate;
            return int64_t { -1 };
        }();
        EXPECT_EQ (landedAt, step) << "the block starts at " << step - step % blockSize;
    }
}

// Frame times are clamped, never trusted: one before an earlier event's time counts as
// that time, one past the block's end (or negative) as the end, and it then takes
// effect with the next block.
TEST_F (BothFormats, FrameTimesOutOfRangeOrOrderAreClamped)
{
    constexpr int blockSize = 512;
    auto audio = testSignal();
    lv2host::Lv2Plugin lv (*lv2, rate, blockSize);
    ASSERT_TRUE (lv.isValid());
    lv.setParameterAt ("lowL", 3.0f, 300);
    lv.setParameterAt ("highL", 2.0f, 100); // before the previous one
    lv.setParameterAt ("output", -3.0f, 5000); // past the end
    lv.setParameterAt ("lowcut", 4.0f, -7); // before the start, after an event at the end
    for (int64_t start = 0; start < totalFrames; start += blockSize)
    {
        float* io[2] = { audio[0].data() + start, audio[1].data() + start };
        ASSERT_TRUE (lv.process (io, (int) std::min<int64_t> (blockSize, totalFrames - start)));
    }
    const std::vector<Event> clamped { { 300, "lowL", 3.0f }, { 300, "highL", 2.0f }, { 512, "output", -3.0f }, { 512, "lowcut", 4.0f } };
    EXPECT_TRUE (sameBits (audio, renderCutAtChanges (*lv2, clamped, blockSize)));
}
