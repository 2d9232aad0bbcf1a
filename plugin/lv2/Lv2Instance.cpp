#include "Lv2Instance.h"

#include "ChangeGathering.h"
#include "Parameters.h"
#include "TalvoProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lv2instance
{
EditorExchange::EditorExchange()
{
    for (size_t k = 0; k < slots; ++k)
    {
        written[k].store (std::numeric_limits<float>::quiet_NaN());
        writtenAt[k].store (0);
    }
}

void EditorExchange::noteWritten (float v, uint32_t block) noexcept
{
    const auto k = nextWritten.fetch_add (1) % slots;
    writtenAt[k].store (block);
    written[k].store (v);
}

bool EditorExchange::takeWritten (float v, uint32_t block) noexcept
{
    bool found = false;
    for (size_t k = 0; k < slots; ++k)
        if (written[k].load() == v && block - writtenAt[k].load() <= catchUpBlocks)
            found = true;
    if (found)
        for (auto& w : written)
            w.store (std::numeric_limits<float>::quiet_NaN());
    return found;
}

Instance::Instance (LV2_Handle client, TalvoProcessor& p, const LV2_URID_Map& map, bool hostMapped, uint32_t frames,
                    const std::string& pluginUri)
    : inner (client), processor (p), urids (map, pluginUri), hostHasMap (hostMapped), preparedFrames (frames)
{
    for (size_t i = 0; i < numParameters; ++i)
    {
        parameters[i] = processor.apvts.getParameter (ParamIds::all[i]);
        jassert (parameters[i] != nullptr);
        defaults[i] = parameters[i]->convertFrom0to1 (parameters[i]->getDefaultValue());
    }
    seen.fill (std::numeric_limits<float>::quiet_NaN());
    known.fill (std::numeric_limits<float>::quiet_NaN());
    for (auto& s : scratch)
        s.assign (frames, 0.0f);
}

float Instance::valueInForce (size_t index) const noexcept
{
    const auto& p = *parameters[index];
    return p.convertFrom0to1 (p.getValue());
}

namespace
{
void copyApart (float* to, const float* from, uint32_t n) noexcept
{
    if (from == nullptr)
        std::fill (to, to + n, 0.0f);
    else if (from != to)
        std::memmove (to, from, n * sizeof (float));
}

// One block's way through the processor, cut where ChangeGathering says.
class BlockRun
{
public:
    BlockRun (Instance& s, bool bypassed) noexcept : self (s), hostBypassed (bypassed) {}

    bool changes (size_t index, float plain) const noexcept
    {
        const auto& p = *self.parameters[index];
        return p.convertFrom0to1 (p.convertTo0to1 (plain)) != self.valueInForce (index);
    }

    // Straight into the parameter's value, which the block routine reads; the listeners
    // (the editor) hear of it on the message thread (HostParameterInput).
    void apply (size_t index, float plain) noexcept
    {
        self.processor.hostParameters().set ((int) index, self.parameters[index]->convertTo0to1 (plain));
        self.known[index] = self.parameters[index]->getValue();
    }

    // In place on the host's output buffers (LV2 lets a host connect an input and an
    // output to the same buffer), in pieces no longer than the instance was made for.
    void process (uint32_t from, uint32_t to) noexcept
    {
        for (uint32_t at = from; at < to;)
        {
            const uint32_t n = std::min (to - at, self.preparedFrames);
            float* channels[numChannels];
            const float* inputs[numChannels];
            for (size_t c = 0; c < numChannels; ++c)
            {
                channels[c] = self.audioOut[c] != nullptr ? self.audioOut[c] + at : self.scratch[c].data();
                inputs[c] = self.audioIn[c] != nullptr ? self.audioIn[c] + at : nullptr;
            }
            // An input that is the other channel's output would be overwritten before it
            // is read: both go through the scratch buffers then (both outputs are the
            // host's, or the input could not be one of them).
            const bool crossed = (inputs[1] != nullptr && inputs[1] == channels[0]) || (inputs[0] != nullptr && inputs[0] == channels[1]);
            for (size_t c = 0; c < numChannels; ++c)
                copyApart (crossed ? self.scratch[c].data() : channels[c], inputs[c], n);
            if (crossed)
                for (size_t c = 0; c < numChannels; ++c)
                    copyApart (channels[c], self.scratch[c].data(), n);

            self.processor.processPiece (channels, (int) numChannels, (int) n, hostBypassed);
            at += n;
        }
    }

private:
    Instance& self;
    const bool hostBypassed;
};

using Gathering = ChangeGathering<numParameters, BlockRun>;

// Control ports are block-rate: a port's value counts at the block's start when it
// changes.
void readControlPorts (Instance& self, Gathering& gathering) noexcept
{
    const bool takePorts = self.portsFollowState.exchange (false);
    const auto block = self.blocks.fetch_add (1, std::memory_order_relaxed);
    for (size_t i = 0; i < numParameters; ++i)
    {
        if (self.controls[i] == nullptr)
            continue;
        const float value = *self.controls[i];
        if (std::isnan (value))
            continue;
        const bool echo = self.editor[i].takeWritten (value, block);
        if (value == self.seen[i])
            continue;
        self.seen[i] = value;
        if (! echo && ! (takePorts && value == self.defaults[i]))
            gathering.change (0, i, value);
    }
}

void readHostEvents (Instance& self, Gathering& gathering) noexcept
{
    const auto& u = self.urids;
    if (! self.hostHasMap)
        return;
    lv2atoms::forEachEvent (self.hostEventsIn, u.sequence, [&] (const LV2_Atom_Event& event) {
        const auto set = lv2atoms::readPatchSet (event.body, u);
        if (! set)
            return;
        const int index = u.parameterIndex (set->property);
        if (index < 0)
            return;
        if (const auto value = lv2atoms::numberOf (*set->value, u))
            gathering.change (event.time.frames, (size_t) index, *value);
    });
}

// The plug-in's own changes (its editor, a restored state) go to the host as patch:Set,
// and to the editor layer, which writes them to the host's ports. A value the host set
// itself is not reported back.
void reportOwnChanges (Instance& self) noexcept
{
    const auto& u = self.urids;
    // The host's output sequence offers the capacity its size field names; a host
    // without a map gets nothing written.
    const uint64_t capacity = self.hostEventsOut != nullptr && self.hostHasMap ? self.hostEventsOut->atom.size : 0;
    lv2atoms::SequenceWriter out (capacity > 0 ? self.hostEventsOut : nullptr, capacity, u.sequence);
    for (size_t i = 0; i < numParameters; ++i)
    {
        const float normalised = self.parameters[i]->getValue();
        if (normalised == self.known[i])
            continue;
        self.known[i] = normalised;
        const float value = self.parameters[i]->convertFrom0to1 (normalised);
        out.patchSet (0, u, u.parameters[i], value);
        self.editor[i].value.store (value);
        self.editor[i].changes.fetch_add (1, std::memory_order_release);
    }
}
} // namespace

void run (Instance& self, uint32_t frames) noexcept
{
    // NaN on either switch leaves it as it was.
    if (self.hostFreeWheeling != nullptr && ! std::isnan (*self.hostFreeWheeling))
        self.freeWheeling = *self.hostFreeWheeling > 0.5f;
    if (self.hostEnabled != nullptr && ! std::isnan (*self.hostEnabled))
        self.enabled = *self.hostEnabled > 0.5f;
    self.processor.setNonRealtime (self.freeWheeling);

    // The host's bypass fades to the dry signal as ENGAGE off does, and leaves the
    // "bypass" parameter alone.
    BlockRun block (self, ! self.enabled);
    Gathering gathering (block, frames);
    readControlPorts (self, gathering);
    readHostEvents (self, gathering);
    gathering.finish();

    reportOwnChanges (self);
    if (self.hostLatency != nullptr)
        *self.hostLatency = 0.0f;
}
} // namespace lv2instance
