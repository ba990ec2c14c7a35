/*
 * Decides whether one string's tracker may start a note: the note must lie in the string's range,
 * a note refused as bleed stays refused for a short hold, and otherwise every string's latest
 * samples are copied into the shared StringBleedCheck and it judges. Before bind, or without this
 * string's stage, only the range is checked.
 */
#include "dsp/hex/StringStartCheck.h"

#include "dsp/core/InputStage.h"

#include <algorithm>
#include <cmath>

void StringStartCheck::bind (StringBleedCheck& check, const std::array<const InputStage*, GuitarStrings::count>& stages, int32_t s) noexcept
{
    bleed = &check;
    strings = stages;
    string = s;
}

void StringStartCheck::prepare (double sampleRate, int32_t lowestNote, int32_t highestNote) noexcept
{
    // Example: 48000 Hz × 0.005 s gives a hold of 240 samples; the max keeps a zero or negative
    // rate from giving a negative hold.
    refusalHoldSamples = (int64_t) std::ceil (refusalHoldSeconds * std::max (sampleRate, 1.0));
    setRange (lowestNote, highestNote);
}

void StringStartCheck::setRange (int32_t lowestNote, int32_t highestNote) noexcept
{
    lowest = lowestNote;
    highest = highestNote;
    refusedNote = -1;
    refusedAt = 0;
}

bool StringStartCheck::allows (int note) noexcept
{
    if (note < lowest || note > highest)
        return false;
    if (bleed == nullptr || strings[(size_t) string - 1] == nullptr)
        return true;

    // A tracker refused a note asks again a hop or two later while the
    // neighbour's note lasts; within the hold the answer stands.
    const auto now = strings[(size_t) string - 1]->samplesHeard();
    // A sample count that went back below refusedAt ends the hold rather than extending it.
    if (note == refusedNote && now >= refusedAt && now - refusedAt < refusalHoldSamples)
        return false;

    const auto n = bleed->windowSize();
    // Every string's window is refreshed, not only this one, because the fit subtracts the
    // neighbours' signals; a string without a stage keeps its previous window.
    for (int32_t s = 1; s <= GuitarStrings::count; ++s)
        if (strings[(size_t) s - 1] != nullptr)
            strings[(size_t) s - 1]->history().copyLatestDc (bleed->window (s), n);

    if (! bleed->isBleed (string, note))
        return true;

    refusedNote = note;
    refusedAt = now;
    return false;
}
