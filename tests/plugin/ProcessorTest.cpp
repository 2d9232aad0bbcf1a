/*
 * Checks the processor from outside, by comparing blocks of its output bit for bit. A test
 * prepares a layout, sets parameters, runs blocks of a fixed test signal and compares the last one
 * with the dry signal or with another processor's output. This works because the signal is the
 * same at each call and each rendering starts from a new processor, so a difference can only come
 * from the settings or the history under test. Settings go in before the blocks run, and enough
 * blocks run for smoothing to settle where the settled sound is compared.
 */
#include "TalvoProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The value is in the parameter's own units: decibels, a choice index, or 0 and 1 for a switch.
// The host call wants 0 to 1, hence the conversion.
void setRaw (TalvoProcessor& p, const char* id, float value)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Depends on nothing but its arguments, so a second call gives the dry reference. The first sine
// runs twice as fast in the second channel, which makes mixed-up channels visible.
juce::AudioBuffer<float> testSignal (int channels, int samples)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, 0.3f * std::sin (0.013f * (float) i * (float) (c + 1)) + 0.2f * std::sin (0.31f * (float) i));
    return buffer;
}

// Announces blocks of up to 512 samples; the tests stay below that with 480 or fewer.
void prepare (TalvoProcessor& p, int channels, double rate = 48000.0)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    ASSERT_TRUE (p.setBusesLayout (layout));
    p.prepareToPlay (rate, 512);
}

// Runs `blocks` blocks of 480 samples and returns the last processed block.
juce::AudioBuffer<float> run (TalvoProcessor& p, int channels, int blocks, bool bypassed = false)
{
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block;
    for (int b = 0; b < blocks; ++b)
    {
        // Each block starts the signal again at sample 0, so the returned block can be compared
        // directly with testSignal (channels, 480).
        block = testSignal (channels, 480);
        if (bypassed)
            p.processBlockBypassed (block, midi);
        else
            p.processBlock (block, midi);
    }
    return block;
}

// Compares bits, not values, so even 0 and -0 count as different. Both buffers need the given
// channels, and b at least as many samples as a.
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channels)
{
    for (int c = 0; c < channels; ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

// Moves both shelves and both cuts well away from neutral. The right levels are not set: with
// "link" on by default they follow the left ones.
void makeAudible (TalvoProcessor& p)
{
    setRaw (p, "lowL", 4.0f);
    setRaw (p, "highL", -3.0f);
    setRaw (p, "lowcut", 3);
    setRaw (p, "highcut", 7);
}

TEST (Processor, MonoFlagFollowsThePreparedLayout)
{
    TalvoProcessor p;
    EXPECT_FALSE (p.monoInput.load());
    prepare (p, 1);
    EXPECT_TRUE (p.monoInput.load());
    prepare (p, 2);
    EXPECT_FALSE (p.monoInput.load());
}

TEST (Processor, LayoutTest)
{
    TalvoProcessor p;
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool accepted; };
    // Only mono to mono and stereo to stereo are accepted; a change of channel count, surround and
    // disabled buses are turned down.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true }, { Set::stereo(), Set::stereo(), true }, { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false }, { Set::create5point1(), Set::create5point1(), false },
        { Set::disabled(), Set::disabled(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

// Runs a single block, so any fade-in or start-up ramp at neutral settings would fail it.
TEST (Processor, NeutralDefaultsAreBitExactFromTheFirstBlock)
{
    TalvoProcessor p;
    prepare (p, 2);
    EXPECT_TRUE (sameSamples (run (p, 2, 1), testSignal (2, 480), 2));
}

TEST (Processor, LinkIgnoresTheRightLevels)
{
    // A new processor per call keeps one rendering's history out of the next. Twenty blocks are
    // 200 ms at 48 kHz, and only the last is compared.
    auto render = [] (bool link, float lowRight, float highRight)
    {
        TalvoProcessor p;
        prepare (p, 2);
        makeAudible (p);
        setRaw (p, "link", link ? 1.0f : 0.0f);
        setRaw (p, "lowR", lowRight);
        setRaw (p, "highR", highRight);
        return run (p, 2, 20);
    };
    const auto linked = render (true, -5.0f, 5.0f);
    EXPECT_TRUE (sameSamples (linked, render (true, 5.0f, -5.0f), 2));
    // The counterpart: unlinked, the same swap of right levels has to be heard, or the linked
    // comparison would prove nothing.
    EXPECT_FALSE (sameSamples (render (false, -5.0f, 5.0f), render (false, 5.0f, -5.0f), 2));
    // Linked, the right channel runs at the left levels (+4 dB low, -3 dB high).
    EXPECT_TRUE (sameSamples (linked, render (false, 4.0f, -3.0f), 2));
}

TEST (Processor, HostBypassFadesToDryLikeEngageOff)
{
    for (const bool viaParameter : { false, true })
    {
        TalvoProcessor p;
        prepare (p, 2);
        makeAudible (p);
        // Makes sure the effect is audible first; otherwise the dry result below would show
        // nothing about the fade.
        EXPECT_FALSE (sameSamples (run (p, 2, 10), testSignal (2, 480), 2));

        if (viaParameter)
            setRaw (p, "bypass", 1.0f);
        // The fade takes 40 ms (four blocks of 480 at 48 kHz), plus at most one 16-sample
        // chunk for the ramp's rounding; the sixth block is dry.
        run (p, 2, 5, ! viaParameter);
        // The fade ends at the latest after 1,920 + 16 = 1,936 samples, inside the fifth block
        // (1,920 to 2,399), so the sixth is dry from its first sample.
        EXPECT_TRUE (sameSamples (run (p, 2, 1, ! viaParameter), testSignal (2, 480), 2)) << (viaParameter ? "parameter" : "host bypass");
    }
}

TEST (Processor, MonoRunsTheLeftPathOnly)
{
    auto render = [] (bool ms, float right, bool link)
    {
        TalvoProcessor p;
        prepare (p, 1);
        makeAudible (p);
        setRaw (p, "ms", ms ? 1.0f : 0.0f);
        setRaw (p, "link", link ? 1.0f : 0.0f);
        setRaw (p, "lowR", right);
        return run (p, 1, 20);
    };
    // In mono, neither M/S nor the right level, linked or not, may change a single bit of this
    // rendering.
    const auto reference = render (false, 0.0f, true);
    EXPECT_FALSE (sameSamples (reference, testSignal (1, 480), 1));
    EXPECT_TRUE (sameSamples (render (true, 0.0f, true), reference, 1));
    EXPECT_TRUE (sameSamples (render (false, -5.0f, false), reference, 1));
    EXPECT_TRUE (sameSamples (render (true, 5.0f, false), reference, 1));
}

TEST (Processor, OutputChannelsBeyondTheInputsAreSilenced)
{
    TalvoProcessor p;
    prepare (p, 2);
    juce::MidiBuffer midi;
    // Three channels for a stereo layout: channel 2 arrives with a signal in it and has to leave
    // silent.
    auto buffer = testSignal (3, 100);
    p.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (2, 0, 100), 0.0f);
    EXPECT_GT (buffer.getMagnitude (0, 0, 100), 0.0f);
}

TEST (Processor, BlocksBeforeAnyPreparationRunAt48k)
{
    TalvoProcessor p;
    setRaw (p, "output", 6.0f);
    const auto out = run (p, 2, 1);
    // 6 dB is a factor of 10^(6/20) = 10^0.3, about 1.995. It must be reached by sample 100 of the
    // first block.
    EXPECT_NEAR (out.getSample (0, 100), testSignal (2, 480).getSample (0, 100) * std::pow (10.0f, 0.3f), 1e-5f);
}
// reset() clears the engine's memories and lets the next block start at its
// own settings: afterwards the processor sounds exactly like a fresh one.
TEST (Processor, ResetMakesItSoundLikeAFreshProcessor)
{
    // Has to set everything makeAudible sets, or the used and the fresh processor would differ in
    // their settings and not just in their history.
    auto settleOn = [] (TalvoProcessor& p)
    {
        setRaw (p, "lowL", -5.0f);
        setRaw (p, "highL", 2.0f);
        setRaw (p, "lowcut", 2);
        setRaw (p, "highcut", 4);
        setRaw (p, "ms", 1.0f);
        setRaw (p, "output", -2.5f);
    };

    TalvoProcessor used;
    prepare (used, 2);
    makeAudible (used);
    run (used, 2, 30); // memories full, smoothers and glides settled on other settings
    settleOn (used);
    // Comes after the new settings, so that the next block starts right at them instead of gliding
    // from the old ones.
    used.reset();

    TalvoProcessor fresh;
    prepare (fresh, 2);
    settleOn (fresh);

    for (int b = 0; b < 12; ++b)
    {
        const auto a = run (used, 2, 1);
        const auto e = run (fresh, 2, 1);
        ASSERT_TRUE (sameSamples (a, e, 2)) << "block " << b;
    }

    // Without the reset, the same history is still heard.
    TalvoProcessor unreset;
    prepare (unreset, 2);
    makeAudible (unreset);
    run (unreset, 2, 30);
    settleOn (unreset);
    TalvoProcessor reference;
    prepare (reference, 2);
    settleOn (reference);
    // Only the first block is compared, because the leftover history fades and later blocks may
    // well agree.
    EXPECT_FALSE (sameSamples (run (unreset, 2, 1), run (reference, 2, 1), 2));
}
} // namespace
