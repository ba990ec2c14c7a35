#include "dsp/hex/StringsInput.h"

#include "dsp/hex/StringTrims.h"
#include "dsp/midi/MpeOutput.h"

#include <algorithm>

void StringsInput::sizeFor (int32_t numSamples)
{
    blockLength = std::max (numSamples, 1);
    signals.assign ((size_t) blockLength * (size_t) GuitarStrings::count, 0.0f);
    sum.assign ((size_t) blockLength, 0.0f);
}

int32_t StringsInput::prepare (double sampleRate, int32_t maxBlock)
{
    sizeFor (maxBlock);
    bleedCheck.prepare (sampleRate);
    for (int32_t s = 1; s <= GuitarStrings::count; ++s)
    {
        const auto open = openNotes[(size_t) s - 1];
        checks[(size_t) s - 1].prepare (sampleRate, GuitarStrings::lowestNoteOf (open), GuitarStrings::highestNoteOf (open));
    }
    // The bleed check reads every string's latest window.
    return bleedCheck.windowSize();
}

void StringsInput::bind (const InputStage* const* stages, int32_t count) noexcept
{
    std::array<const InputStage*, GuitarStrings::count> all {};
    for (int32_t i = 0; i < std::min (count, GuitarStrings::count); ++i)
        all[(size_t) i] = stages[i];
    for (int32_t s = 1; s <= GuitarStrings::count; ++s)
        checks[(size_t) s - 1].bind (bleedCheck, all, s);
}

void StringsInput::take (const float* const* channels, int32_t numChannels, int32_t n, GainRamp& gain)
{
    // Only a host that breaks its promised block size gets here.
    if (blockLength < n)
        sizeFor (n);

    // A host may hand fewer channels than it promised: the missing strings are
    // silent. Channels past the strings (the guitar's own output) are not read.
    const int32_t inputs = std::min (numChannels, GuitarStrings::count);
    const auto stride = (size_t) blockLength;

    for (int32_t i = 0; i < n; ++i)
    {
        const float g = gain.getNextValue();
        float total = 0.0f;

        for (int32_t k = 0; k < GuitarStrings::count; ++k)
        {
            const float x = k < inputs ? finiteOrZero (channels[k][i]) * g * trimGains[(size_t) k] : 0.0f;
            signals[(size_t) k * stride + (size_t) i] = limited (x);
            total += x;
        }

        sum[(size_t) i] = limited (total);
    }
}

void StringsInput::playThru (float* const* channels, int32_t numIn, int32_t numOut, int32_t n) const noexcept
{
    // The output is mono or stereo: the whole guitar before the gain, in every
    // output channel. That is the guitar's own output where the bus carries it,
    // else the strings' sum.
    if (numIn > guitarChannel)
    {
        std::copy (channels[guitarChannel], channels[guitarChannel] + n, channels[0]);
    }
    else
    {
        const int32_t inputs = std::min (numIn, GuitarStrings::count);
        for (int32_t i = 0; i < n; ++i)
        {
            float total = 0.0f;
            for (int32_t k = 0; k < inputs; ++k)
                total += channels[k][i];
            channels[0][i] = total; // channel 0 was string 1, read above for this sample
        }
    }
    for (int32_t c = 1; c < numOut; ++c)
        std::copy (channels[0], channels[0] + n, channels[c]);
}

TrackerSettings StringsInput::settingsFor (int32_t lane, TrackerSettings s, bool mpe) const noexcept
{
    const int32_t string = lane + 1;
    s.channel = GuitarStrings::channel (mpe ? MpeOutput::firstMemberChannel : s.channel, string);
    s.lowestNote = GuitarStrings::lowestNoteOf (openNotes[(size_t) lane]);
    s.highestNote = GuitarStrings::highestNoteOf (openNotes[(size_t) lane]);
    s.openNote = openNotes[(size_t) lane];
    return s;
}

bool StringsInput::tune (const int32_t* given, int32_t count) noexcept
{
    bool moved = false;
    for (int32_t i = 0; i < std::min (count, GuitarStrings::count); ++i)
    {
        // An open note whose range would leave MIDI is held at the nearest that does not.
        const auto open = std::clamp (given[i], GuitarStrings::lowestOpenNote, GuitarStrings::highestOpenNote);
        auto& current = openNotes[(size_t) i];
        if (open == current)
            continue;
        current = open;
        checks[(size_t) i].setRange (GuitarStrings::lowestNoteOf (open), GuitarStrings::highestNoteOf (open));
        moved = true;
    }
    return moved;
}

void StringsInput::trim (const float* trimsDb, int32_t count) noexcept
{
    for (int32_t i = 0; i < std::min (count, GuitarStrings::count); ++i)
        trimGains[(size_t) i] = std::pow (10.0f, StringTrims::clampDb (trimsDb[i]) / 20.0f);
}
