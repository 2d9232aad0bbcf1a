#pragma once

// One instance of the LV2 plug-in as the host sees it: its port connections, and the
// audio path from the host's ports to the processor. The framework's LV2 client made
// the processor and keeps the state and the editor; run() does not go through the
// client, whose own run() allocates when a block is longer than the one before, takes
// the processor's callback lock and the parameter listeners' locks, and applies every
// event at the block's start. Here a block allocates nothing and takes no lock, and a
// patch:Set takes effect at its frame (ChangeGathering.h).
//
// The framework calls left on that path, all lock- and allocation-free: the parameters'
// own getValue/setValue and range conversions (the parameter objects hold the values the
// editor, the state and the sound share), AudioProcessor::setNonRealtime (a flag), and
// inside TalvoProcessor::processPiece an AudioBuffer that refers to the host's channels,
// ScopedNoDenormals and the parameters' typed reads.

#include "Lv2Atoms.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <lv2/core/lv2.h>

#include <array>
#include <atomic>
#include <limits>
#include <vector>

class TalvoProcessor;

namespace lv2instance
{
// The ports, in the order the client's description names them, and ours after them.
enum : uint32_t
{
    audioInPort = 0, // two
    audioOutPort = 2, // two
    eventsInPort = 4,
    eventsOutPort = 5,
    latencyPort = 6,
    freeWheelingPort = 7,
    enabledPort = 8,
    firstParameterPort = 9
};
constexpr size_t numChannels = 2;
constexpr size_t numParameters = lv2atoms::numParameters;

// What passes between an instance and its editor: the values the plug-in reported for
// each parameter (for the editor layer to write to the host's ports), and the values that
// layer wrote (so that the host's ports catching up are not taken as new changes).
struct EditorExchange
{
    std::atomic<float> value { 0.0f };
    std::atomic<uint32_t> changes { 0 };

    // The last values written to the host's port, with the block count at the time.
    static constexpr size_t slots = 4;
    std::array<std::atomic<float>, slots> written;
    std::array<std::atomic<uint32_t>, slots> writtenAt;
    std::atomic<uint32_t> nextWritten { 0 };

    // A host takes a written value into its port within a few blocks; a note older than
    // this is dropped, so a host that ignores the write cannot hold back a later value.
    static constexpr uint32_t catchUpBlocks = 64;

    EditorExchange();
    void noteWritten (float v, uint32_t block) noexcept;
    // True if the port's value is one the editor layer wrote lately. The host has then
    // caught up with the editor, and every note is dropped: an earlier value reaching
    // the port later must not take the parameter back.
    bool takeWritten (float v, uint32_t block) noexcept;
};

struct Instance
{
    // frames: the longest piece processed at once; longer blocks are run in pieces.
    Instance (LV2_Handle client, TalvoProcessor& processor, const LV2_URID_Map& map, bool hostMapped, uint32_t frames,
              const std::string& pluginUri);

    LV2_Handle inner; // the client's instance, for the state and the editor
    TalvoProcessor& processor;
    const lv2atoms::Urids urids;
    const bool hostHasMap; // without one, the host's atoms cannot be read
    const uint32_t preparedFrames;

    // The parameters in port order, and their defaults in plain units.
    std::array<juce::RangedAudioParameter*, numParameters> parameters {};
    std::array<float, numParameters> defaults {};

    // A parameter's value in force, in plain units, as the block routine reads it (any thread).
    float valueInForce (size_t index) const noexcept;

    // The host's connections.
    std::array<const float*, numChannels> audioIn {};
    std::array<float*, numChannels> audioOut {};
    const LV2_Atom_Sequence* hostEventsIn = nullptr;
    LV2_Atom_Sequence* hostEventsOut = nullptr;
    float* hostLatency = nullptr;
    const float* hostFreeWheeling = nullptr;
    const float* hostEnabled = nullptr;
    std::array<const float*, numParameters> controls {};

    // Where an output the host left unconnected is processed (the other channel still
    // needs it for mid/side), and the copy of the inputs when the host crosses them.
    std::array<std::vector<float>, numChannels> scratch;

    bool enabled = true, freeWheeling = false; // the last values that were not NaN

    // Each control port's value when last read; NaN before the first.
    std::array<float, numParameters> seen {};
    // Each parameter's value as the host knows it (normalised, as the parameter holds
    // it): set by the host, or reported to it. NaN at first, so that the first block
    // reports every value and the host's controls start where the plug-in is.
    std::array<float, numParameters> known {};
    // Set by a state restore. At the next block a port that is new or moved but holds
    // its default leaves the restored value alone: a session saved before the ports
    // existed restores its settings while the host's ports sit at their defaults. A
    // port the host holds at another value is applied: hosts save the ports beside
    // the state, and a port can be ahead of a state saved before the plug-in ran.
    std::atomic<bool> portsFollowState { false };

    std::array<EditorExchange, numParameters> editor;
    std::atomic<uint32_t> blocks { 0 }; // counts run() calls, for the notes above
};

// The host's run(): no allocation, no lock, nothing thrown.
void run (Instance& self, uint32_t frames) noexcept;
} // namespace lv2instance
