// talvo-editor-bench [--seconds S] [--rounds N] [--smoke]
//
// What an open editor costs the message thread while a host runs. The editor is
// put on the desktop as a host would show it; a host thread feeds 512-sample blocks
// at 48 kHz in real time and, in the automated cases, writes a level parameter
// before every block the way a host's automation does (from its own thread, one
// detent further each block, so that every block really changes the value). The
// CPU time of the message thread is read for the same loop with the window shown
// and with it hidden; the difference ("editor") is what showing the editor costs.
// "painting" is the part of it spent painting the window's frames (the rest goes
// to the window system: clearing, copying to the server, its events), and
// "frames/s" how many frames were painted: the framework gathers repaint requests
// until the display's next refresh.
//
// The machine's load moves these figures by a good fraction of a percent from run
// to run; compare builds in runs made back to back, and several of them.
//
// Needs an X display; run it on a bare virtual one, without a window manager:
//     xvfb-run -a -s "-screen 0 1920x1080x24" talvo-editor-bench
// Linux only (thread CPU clock).

#include "Parameters.h"
#include "TalvoEditor.h"
#include "TalvoProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace
{
    // The framework looks up the window-manager atoms without creating them, and
    // sets some of the properties unchecked; a bare X server without a window
    // manager has never heard of them and rejects the window. Interning them on a
    // connection kept open for the whole run (the server forgets its atoms when its
    // last client leaves) gives the window what a desktop would.
    struct WindowManagerAtoms
    {
        WindowManagerAtoms() : display (XOpenDisplay (nullptr))
        {
            if (display == nullptr)
                return;

            for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                "_NET_WM_STATE_HIDDEN" })
                XInternAtom (display, name, False);

            XSync (display, False);
        }

        ~WindowManagerAtoms()
        {
            if (display != nullptr)
                XCloseDisplay (display);
        }

        Display* display;
    };

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    double threadCpuSeconds()
    {
        timespec ts {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
        return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
    }

    double wallSeconds()
    {
        return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    // The host: real-time blocks on its own thread, with the chosen parameters
    // automated before each block.
    class Host
    {
    public:
        explicit Host (TalvoProcessor& p) : processor (p)
        {
            processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
            processor.prepareToPlay (sampleRate, blockSize);
            thread = std::thread ([this] { run(); });
        }

        ~Host()
        {
            quit = true;
            thread.join();
            processor.releaseResources();
        }

        // Which parameters are automated from the next block on; empty for none.
        void automate (std::vector<const char*> ids)
        {
            std::vector<juce::RangedAudioParameter*> next;
            for (auto* id : ids)
                next.push_back (processor.apvts.getParameter (id));

            const juce::SpinLock::ScopedLockType lock (automatedLock);
            automated = std::move (next);
        }

        long blocks() const { return blockCount.load(); }

    private:
        void run()
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            juce::Random noise (7);
            const auto period = std::chrono::duration<double> ((double) blockSize / sampleRate);
            auto due = std::chrono::steady_clock::now();
            int step = 0;

            while (! quit)
            {
                {
                    // Only the benchmark takes this lock, and only between blocks.
                    const juce::SpinLock::ScopedLockType lock (automatedLock);
                    for (size_t i = 0; i < automated.size(); ++i)
                    {
                        auto* parameter = automated[i];
                        const auto steps = parameter->getNormalisableRange().getRange().getLength()
                                           / parameter->getNormalisableRange().interval;
                        const auto positions = (int) std::lround (steps) + 1;
                        // A triangle over every detent, one detent per block, each parameter
                        // at its own phase.
                        const auto period2 = 2 * (positions - 1);
                        auto k = (step + 3 * (int) i) % period2;
                        if (k >= positions)
                            k = period2 - k;
                        parameter->setValueNotifyingHost ((float) k / (float) (positions - 1));
                    }
                }

                for (int c = 0; c < 2; ++c)
                    for (int s = 0; s < blockSize; ++s)
                        buffer.setSample (c, s, 0.1f * (noise.nextFloat() - 0.5f));

                processor.processBlock (buffer, midi);
                ++step;
                ++blockCount;

                due += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
                std::this_thread::sleep_until (due);
            }
        }

        TalvoProcessor& processor;
        std::thread thread;
        std::atomic<bool> quit { false };
        std::atomic<long> blockCount { 0 };
        juce::SpinLock automatedLock;
        std::vector<juce::RangedAudioParameter*> automated;
    };

    // The window a host puts the editor in. It also times the painting: the
    // message thread's CPU from the start of its own paint (before the editor's)
    // to the end of its children's, for every frame the window system asks for.
    class HostWindow : public juce::Component
    {
    public:
        explicit HostWindow (juce::Component& editor)
        {
            addAndMakeVisible (editor);
            setSize (editor.getWidth(), editor.getHeight());
        }

        void paint (juce::Graphics&) override
        {
            paintStarted = threadCpuSeconds();
            painting = true;
        }

        void paintOverChildren (juce::Graphics&) override
        {
            if (! painting)
                return;

            painting = false;
            paintSeconds += threadCpuSeconds() - paintStarted;
            ++paints;
        }

        double paintSeconds = 0.0;
        long paints = 0;

    private:
        double paintStarted = 0.0;
        bool painting = false;
    };

    struct Case
    {
        const char* name;
        std::vector<const char*> automated;
        bool linked = true; // LINK on (the default): the right knobs show the left values
    };

    struct Phase
    {
        size_t caseIndex;
        bool shown;
    };

    // Runs on the message thread, driven by its own timer: switches the window
    // and the automation at each phase and reads the thread's CPU clock over the
    // settled part of every phase.
    class Sequencer : private juce::Timer
    {
    public:
        Sequencer (TalvoProcessor& p, HostWindow& w, std::vector<Case> c, double seconds, int rounds)
            : processor (p), window (w), cases (std::move (c)), phaseSeconds (seconds)
        {
            for (size_t i = 0; i < cases.size(); ++i)
                for (int r = 0; r < rounds; ++r)
                {
                    phases.push_back ({ i, false });
                    phases.push_back ({ i, true });
                }

            busy.assign (cases.size(), { 0.0, 0.0 });
            spent.assign (cases.size(), { 0.0, 0.0 });
            painted.assign (cases.size(), { 0.0, 0.0 });
            host = std::make_unique<Host> (processor);
            startPhase();
            startTimer (5);
        }

        ~Sequencer() override { stopTimer(); }

        bool finished() const { return done; }

        void report() const
        {
            std::printf ("message-thread CPU, %% of one core (48 kHz, block %d, %.1f s per phase, %zu phases)\n",
                         blockSize, phaseSeconds, phases.size());
            // editor = shown - hidden: what showing the editor adds. painting: the part
            // of "shown" spent painting frames, and the frames painted per second.
            std::printf ("%-22s %10s %10s %10s %10s %9s\n", "case", "hidden", "shown", "editor", "painting", "frames/s");
            for (size_t i = 0; i < cases.size(); ++i)
            {
                const auto hidden = 100.0 * busy[i][0] / juce::jmax (1.0e-9, spent[i][0]);
                const auto shown = 100.0 * busy[i][1] / juce::jmax (1.0e-9, spent[i][1]);
                const auto painting = 100.0 * painted[i][0] / juce::jmax (1.0e-9, spent[i][1]);
                const auto frames = painted[i][1] / juce::jmax (1.0e-9, spent[i][1]);
                std::printf ("%-22s %9.3f%% %9.3f%% %9.3f%% %9.3f%% %9.1f\n", cases[i].name, hidden, shown,
                             shown - hidden, painting, frames);
            }
            std::printf ("host blocks run: %ld\n", host->blocks());
            std::fflush (stdout);
        }

        std::unique_ptr<Host> host;

    private:
        static constexpr double settleSeconds = 0.4;

        void startPhase()
        {
            const auto& phase = phases[current];
            window.setVisible (phase.shown);

            auto* link = processor.apvts.getParameter (ParamIds::link);
            const auto linkValue = cases[phase.caseIndex].linked ? 1.0f : 0.0f;
            if (link->getValue() != linkValue)
                link->setValueNotifyingHost (linkValue);

            host->automate (cases[phase.caseIndex].automated);
            phaseStart = wallSeconds();
            measuring = false;
        }

        void timerCallback() override
        {
            if (done)
                return;

            const auto now = wallSeconds();

            if (! measuring && now - phaseStart >= settleSeconds)
            {
                measuring = true;
                cpuAtStart = threadCpuSeconds();
                wallAtStart = now;
                paintSecondsAtStart = window.paintSeconds;
                paintsAtStart = window.paints;
            }

            if (measuring && now - wallAtStart >= phaseSeconds)
            {
                const auto& phase = phases[current];
                busy[phase.caseIndex][phase.shown ? 1 : 0] += threadCpuSeconds() - cpuAtStart;
                spent[phase.caseIndex][phase.shown ? 1 : 0] += now - wallAtStart;

                if (phase.shown)
                {
                    painted[phase.caseIndex][0] += window.paintSeconds - paintSecondsAtStart;
                    painted[phase.caseIndex][1] += (double) (window.paints - paintsAtStart);
                }

                if (++current == phases.size())
                {
                    done = true;
                    stopTimer();
                    host->automate ({});
                    juce::MessageManager::getInstance()->stopDispatchLoop();
                    return;
                }

                startPhase();
            }
        }

        TalvoProcessor& processor;
        HostWindow& window;
        std::vector<Case> cases;
        std::vector<Phase> phases;
        double phaseSeconds;
        std::vector<std::array<double, 2>> busy, spent, painted;
        size_t current = 0;
        bool measuring = false, done = false;
        double phaseStart = 0, cpuAtStart = 0, wallAtStart = 0, paintSecondsAtStart = 0;
        long paintsAtStart = 0;
    };
}

int main (int argc, char** argv)
{
    double seconds = 4.0;
    int rounds = 2;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--seconds" && i + 1 < argc)
            seconds = juce::String (argv[++i]).getDoubleValue();
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = juce::String (argv[++i]).getIntValue();
        else if (arg == "--smoke")
            seconds = 0.2, rounds = 1;
        else
        {
            std::fprintf (stderr, "usage: talvo-editor-bench [--seconds S] [--rounds N] [--smoke]\n");
            return 2;
        }
    }

    if (seconds <= 0.0 || rounds < 1)
    {
        std::fprintf (stderr, "--seconds must be positive and --rounds at least 1\n");
        return 2;
    }

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        std::fprintf (stderr, "no X display: run under xvfb-run -a\n");
        return 77;
    }

    const WindowManagerAtoms atoms;
    if (atoms.display == nullptr)
    {
        std::fprintf (stderr, "cannot open the X display\n");
        return 77;
    }

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    auto processor = std::make_unique<TalvoProcessor>();
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());

    // A top-level window at the top left, away from the pointer of a fresh virtual
    // display (its centre), so that no knob is hovered.
    HostWindow window (*editor);
    window.setTopLeftPosition (0, 0);
    window.addToDesktop (0);
    window.setVisible (true);

    const std::vector<Case> cases {
        { "idle", {} },
        { "one level", { ParamIds::lowL } },
        { "five levels", { ParamIds::lowL, ParamIds::lowR, ParamIds::highL, ParamIds::highR, ParamIds::output } },
        { "five levels, LINK off", { ParamIds::lowL, ParamIds::lowR, ParamIds::highL, ParamIds::highR, ParamIds::output }, false },
    };

    int result = 0;
    {
        Sequencer sequencer (*processor, window, cases, seconds, rounds);
        juce::MessageManager::getInstance()->runDispatchLoop();

        if (sequencer.finished())
            sequencer.report();
        else
            result = 1;

        sequencer.host.reset();
    }

    window.removeFromDesktop();
    window.removeChildComponent (editor.get());
    editor.reset();
    processor.reset();
    return result;
}
