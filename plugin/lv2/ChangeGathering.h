#pragma once

// Where a block is cut for the parameter changes a host sends inside it.
//
// A change at frame t takes effect at t: the block is processed in pieces that end at
// the changes, so the sound is the one a host gets by cutting its blocks there. The
// engine counts its 16-frame chunks from each piece's start, and a host may send a
// change on every frame, so changes closer together than a chunk are gathered:
//  - the block's first change starts a piece wherever it falls; after that, a change
//    16 frames or more after the current piece's start starts a new piece there;
//  - a nearer change takes effect at the next possible start, 16 frames after the
//    current one, with every other change up to that frame, the latest value of each
//    parameter winning. An event on every frame costs a piece every 16 frames, changes
//    16 frames or more apart each land on their frame, and no change ever takes effect
//    early;
//  - changes that leave every value as it is start no piece (hosts send a step as the
//    old value just before and the new one at the step);
//  - frame times are clamped, never trusted: one past the block's end counts as its
//    end, one before an earlier event as that event's time. A change due at the end
//    takes effect with the next block.
// The VST3 module's audio path cuts its blocks by the same rule.
//
// Target, called on the audio thread as the block goes:
//   bool changes (size_t index, float value)  whether the value differs from the one in force
//   void process (uint32_t from, uint32_t to) processes frames [from, to) with the values in force
//   void apply (size_t index, float value)    puts the value in force
// Fixed storage: no allocation, no lock.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

template <size_t numParameters, typename Target>
class ChangeGathering
{
public:
    static constexpr uint32_t minimumPiece = 16;

    ChangeGathering (Target& t, uint32_t blockFrames) noexcept : target (t), frames (blockFrames) {}

    // A change at the host's frame time; changes come in the order the host sent them.
    void change (int64_t time, size_t index, float value) noexcept
    {
        if (index >= numParameters)
            return;
        const auto at = (uint32_t) std::clamp<int64_t> (time, latest, frames);
        latest = at;
        if (anyPending && takesEffectAt (at) > due)
            resolve();
        if (! anyPending)
            due = takesEffectAt (at);
        values[index] = value;
        pending[index] = true;
        anyPending = true;
    }

    // Applies what is still pending and processes the rest of the block.
    void finish() noexcept
    {
        if (anyPending)
            resolve();
        if (start < frames)
            target.process (start, frames);
        start = frames;
    }

private:
    uint32_t takesEffectAt (uint32_t at) const noexcept
    {
        if (at <= start)
            return start;
        if (! pieceBeganWithChange)
            return at;
        return (uint32_t) std::min<uint64_t> (frames, std::max<uint64_t> (at, (uint64_t) start + minimumPiece));
    }

    // The pending changes take effect at `due`: the piece before it is processed first.
    void resolve() noexcept
    {
        bool changes = false;
        for (size_t i = 0; i < numParameters; ++i)
            changes = changes || (pending[i] && target.changes (i, values[i]));
        if (changes)
        {
            if (due > start)
                target.process (start, due);
            start = due;
            pieceBeganWithChange = true;
            for (size_t i = 0; i < numParameters; ++i)
                if (pending[i])
                    target.apply (i, values[i]);
        }
        pending.fill (false);
        anyPending = false;
    }

    Target& target;
    const uint32_t frames;
    uint32_t start = 0, due = 0, latest = 0;
    std::array<float, numParameters> values {};
    std::array<bool, numParameters> pending {};
    bool anyPending = false, pieceBeganWithChange = false;
};
