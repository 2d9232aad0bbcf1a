// A host's day, compressed: the audio thread processes blocks of random sizes
// without pause while the message thread does everything a host and a user do at
// the same time. Built with ThreadSanitizer, which fails the run on any data race;
// the checks here catch what a race would leave behind in the audio and the state.
#include "EditorTestSupport.h"
#include "Facade.h"
#include "Parameters.h"
#include "TalvoEditor.h"
#include "TalvoProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

using namespace editortest;

namespace
{
    constexpr int maxBlock = 4096;
    constexpr float inputPeak = 0.5f;
    // Well above the loudest the settings allow (+16 dB); only a corrupted engine goes beyond.
    constexpr float outputLimit = inputPeak * 16.0f;

    // How long the message thread keeps going: the build's figure, unless the
    // environment variable TALVO_STRESS_SECONDS asks for a longer or shorter run.
    double stressSeconds()
    {
        const char* text = std::getenv ("TALVO_STRESS_SECONDS");
        const double seconds = text != nullptr ? std::atof (text) : 0.0;
        return seconds > 0.0 ? seconds : (double) TALVO_STRESS_SECONDS;
    }

    // The host's audio thread. Between two blocks it can park, so that the host can
    // switch the processor off and on again: hosts never do that during a block.
    // Its counters are relaxed on purpose: a stronger order would hand the sanitizer
    // happens-before edges that a real host does not provide.
    class AudioThread
    {
    public:
        AudioThread (TalvoProcessor& p, uint32_t seed) : processor (p), random (seed), thread ([this] { run(); }) {}

        ~AudioThread()
        {
            quit.store (true, std::memory_order_release);
            pauseRequested.store (false, std::memory_order_release);
            thread.join();
        }

        // Returns once the thread waits between two blocks; the processor is then the caller's.
        void pause()
        {
            pauseRequested.store (true, std::memory_order_release);
            while (! parked.load (std::memory_order_acquire))
                std::this_thread::yield();
        }

        void resume()
        {
            pauseRequested.store (false, std::memory_order_release);
            while (parked.load (std::memory_order_acquire))
                std::this_thread::yield();
        }

        std::atomic<long> blocks { 0 }, bypassedBlocks { 0 }, automatedBlocks { 0 }, badSamples { 0 };

    private:
        void run()
        {
            juce::AudioBuffer<float> buffer (2, maxBlock);
            juce::MidiBuffer midi;
            std::uniform_int_distribution<int> blockSize (1, maxBlock);
            std::uniform_real_distribution<float> noise (-inputPeak, inputPeak);
            const auto& parameters = processor.getParameters();

            while (! quit.load (std::memory_order_acquire))
            {
                if (pauseRequested.load (std::memory_order_acquire))
                {
                    parked.store (true, std::memory_order_release);
                    while (pauseRequested.load (std::memory_order_acquire))
                        std::this_thread::yield();
                    parked.store (false, std::memory_order_release);
                    continue;
                }

                const int n = blockSize (random);
                buffer.setSize (2, n, false, false, true);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        buffer.setSample (ch, i, noise (random));

                // Automation arriving with the block: the VST3 layer applies it on this thread.
                // Only in every other stretch of blocks: notifying takes the framework's
                // listener lock, whose ordering could hide a race from the sanitizer.
                const bool automationStretch = (blocks.load (std::memory_order_relaxed) / 200) % 2 == 1;
                if (automationStretch && random() % 4 == 0)
                {
                    auto* parameter = parameters[(int) (random() % (uint32_t) parameters.size())];
                    parameter->setValueNotifyingHost ((float) (random() % 1001) / 1000.0f);
                    automatedBlocks.fetch_add (1, std::memory_order_relaxed);
                }

                if (random() % 8 == 0)
                {
                    processor.processBlockBypassed (buffer, midi);
                    bypassedBlocks.fetch_add (1, std::memory_order_relaxed);
                }
                else
                {
                    processor.processBlock (buffer, midi);
                }

                long bad = 0;
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                    {
                        const float y = buffer.getSample (ch, i);
                        bad += (! std::isfinite (y) || std::abs (y) > outputLimit) ? 1 : 0;
                    }
                badSamples.fetch_add (bad, std::memory_order_relaxed);
                blocks.fetch_add (1, std::memory_order_relaxed);
            }
            parked.store (true, std::memory_order_release);
        }

        TalvoProcessor& processor;
        std::mt19937 random;
        std::atomic<bool> quit { false }, pauseRequested { false }, parked { false };
        std::thread thread;
    };

    // Saved states of other settings, made by a second instance, as a project holds them.
    std::vector<juce::MemoryBlock> statesOfOtherSettings (std::mt19937& random)
    {
        TalvoProcessor donor;
        std::vector<juce::MemoryBlock> states;
        for (int k = 0; k < 8; ++k)
        {
            for (auto* parameter : donor.getParameters())
                parameter->setValueNotifyingHost ((float) (random() % 1001) / 1000.0f);
            states.emplace_back();
            donor.getStateInformation (states.back());
        }
        return states;
    }

    enum Action { restore, save, gesture, toggle, editorOpenClose, paint, reprepare, actionCount };

    // The message thread, driven by its own dispatch loop as in a host: the editor's
    // timer, the parameter tree's timer and the attachments' updates all run as they would.
    class MessageThread : private juce::Timer
    {
    public:
        MessageThread (TalvoProcessor& p, AudioThread& a, double seconds, uint32_t seed)
            : processor (p), audio (a), random (seed), states (statesOfOtherSettings (random)),
              deadline (juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0)
        {
        }

        ~MessageThread() override { stopTimer(); }

        void run()
        {
            startTimer (1);
            juce::MessageManager::getInstance()->runDispatchLoop();
            editor.reset();
        }

        std::array<int, actionCount> done {};

    private:
        void timerCallback() override
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
            {
                stopTimer();
                juce::MessageManager::getInstance()->stopDispatchLoop();
                return;
            }

            static constexpr std::array<Action, 20> weighted { restore, restore, restore, restore, save,
                                                               gesture, gesture, gesture, gesture, gesture,
                                                               toggle, toggle, toggle, toggle,
                                                               editorOpenClose, editorOpenClose,
                                                               paint, reprepare, reprepare, reprepare };
            const auto action = weighted[random() % weighted.size()];
            perform (action);
            ++done[(size_t) action];
        }

        void perform (Action action)
        {
            switch (action)
            {
                case restore:
                {
                    const auto& state = states[random() % states.size()];
                    processor.setStateInformation (state.getData(), (int) state.getSize());
                    break;
                }
                case save:
                {
                    juce::MemoryBlock saved;
                    processor.getStateInformation (saved);
                    break;
                }
                case gesture: moveAParameter(); break;
                case toggle: toggleASwitch(); break;
                case editorOpenClose: openOrCloseTheEditor(); break;
                case paint:
                    if (editor == nullptr)
                        openOrCloseTheEditor();
                    render (*editor);
                    break;
                case reprepare: switchOffAndOn(); break;
                case actionCount: break;
            }
        }

        // A knob dragged on the open editor, or the host's own gesture on any parameter.
        void moveAParameter()
        {
            static constexpr std::array<const char*, 9> knobs { "Low Cut", "Low Shelf", "Low Level L/M", "Low Level R/S",
                                                                "High Level L/M", "High Level R/S", "High Shelf",
                                                                "High Cut", "Output" };
            if (editor != nullptr && random() % 2 == 0)
            {
                if (auto* knob = childWithTitle (editor->getFacade(), knobs[random() % knobs.size()]))
                {
                    const auto centre = knob->getLocalBounds().toFloat().getCentre();
                    dragBy (*knob, centre, { 0.0f, (float) ((int) (random() % 81) - 40) }, 4);
                }
                return;
            }

            const auto& parameters = processor.getParameters();
            auto* parameter = parameters[(int) (random() % (uint32_t) parameters.size())];
            parameter->beginChangeGesture();
            for (int step = 0, steps = 1 + (int) (random() % 5); step < steps; ++step)
                parameter->setValueNotifyingHost ((float) (random() % 1001) / 1000.0f);
            parameter->endChangeGesture();
        }

        // LINK, M/S or ENGAGE: clicked on the open editor, or switched by the host.
        void toggleASwitch()
        {
            static constexpr std::array<std::pair<const char*, const char*>, 3> switches {
                { { "Link", ParamIds::link }, { "M/S", ParamIds::ms }, { "Bypass", ParamIds::bypass } }
            };
            const auto [title, id] = switches[random() % switches.size()];

            if (editor != nullptr)
            {
                if (auto* lamp = childWithTitle (editor->getFacade(), title))
                    press (*lamp, lamp->getLocalBounds().toFloat().getCentre());
                return;
            }

            auto* parameter = processor.apvts.getParameter (id);
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (parameter->getValue() > 0.5f ? 0.0f : 1.0f);
            parameter->endChangeGesture();
        }

        void openOrCloseTheEditor()
        {
            if (editor != nullptr)
            {
                editor.reset();
                return;
            }
            editor.reset (dynamic_cast<TalvoEditor*> (processor.createEditorIfNeeded()));
            editor->setVisible (true);
        }

        // Deactivate, perhaps change the layout, prepare at another rate, reactivate:
        // with the audio thread parked, as every host guarantees.
        void switchOffAndOn()
        {
            static constexpr std::array<double, 6> rates { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 22050.0 };
            const double rate = rates[random() % rates.size()];

            audio.pause();
            processor.releaseResources();
            if (random() % 4 == 0)
            {
                const auto set = random() % 2 == 0 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
                processor.setBusesLayout ({ { set }, { set } });
            }
            processor.setRateAndBufferSizeDetails (rate, maxBlock);
            processor.prepareToPlay (rate, maxBlock);
            if (random() % 2 == 0)
                processor.reset();
            audio.resume();
        }

        TalvoProcessor& processor;
        AudioThread& audio;
        std::mt19937 random;
        std::vector<juce::MemoryBlock> states;
        const double deadline;
        std::unique_ptr<TalvoEditor> editor;
    };
}

TEST (ConcurrencyStress, HostAndUserWhileTheAudioRuns)
{
    DarkModeGuard system (true);
    TalvoProcessor processor;
    juce::MemoryBlock neutralState;
    processor.getStateInformation (neutralState);
    processor.setRateAndBufferSizeDetails (48000.0, maxBlock);
    processor.prepareToPlay (48000.0, maxBlock);

    const double seconds = stressSeconds();
    {
        AudioThread audio (processor, 1);
        MessageThread host (processor, audio, seconds, 2);
        host.run();
        audio.pause();

        for (int a = 0; a < actionCount; ++a)
            EXPECT_GT (host.done[(size_t) a], 0) << "action " << a << " never ran";
        EXPECT_GT (audio.blocks.load(), 100);
        EXPECT_GT (audio.bypassedBlocks.load(), 0);
        EXPECT_GT (audio.automatedBlocks.load(), 0);
        EXPECT_EQ (audio.badSamples.load(), 0) << "non-finite or runaway output";
        std::printf ("%.0f s: %ld blocks (%ld bypassed, %ld with automation); message thread: "
                     "%d restores, %d saves, %d gestures, %d switches, %d editor opens/closes, %d paints, %d re-preparations\n",
                     seconds, audio.blocks.load(), audio.bypassedBlocks.load(), audio.automatedBlocks.load(),
                     host.done[restore], host.done[save], host.done[gesture], host.done[toggle],
                     host.done[editorOpenClose], host.done[paint], host.done[reprepare]);
    }

    // Whatever happened, restoring the neutral state and resetting gives bit-exact output.
    processor.setBusesLayout ({ { juce::AudioChannelSet::stereo() }, { juce::AudioChannelSet::stereo() } });
    processor.prepareToPlay (48000.0, maxBlock);
    processor.setStateInformation (neutralState.getData(), (int) neutralState.getSize());
    processor.reset();

    juce::MemoryBlock restored;
    processor.getStateInformation (restored);
    EXPECT_EQ (restored, neutralState);

    juce::AudioBuffer<float> buffer (2, 1000), dry (2, 1000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1000; ++i)
            dry.setSample (ch, i, inputPeak * std::sin (0.05f * (float) (i + ch * 7)));
    buffer.makeCopyOf (dry);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (buffer.getReadPointer (ch), dry.getReadPointer (ch), 1000 * sizeof (float)), 0)
            << "channel " << ch;
}
