#pragma once

#include "dsp/core/TrackerKind.h"
#include "dsp/core/TrackerSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

class InputStage;
class NoteStartCheck;

// The input gain as the processor smooths it: one value per sample.
using GainRamp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

// What the analysed signals of an input are. Per lane (one analysed signal,
// with its own input stage and trackers): its source among the bus's
// channels, what kind of signal it is (a whole instrument, or one string,
// which decides its tracker), its channel rule, the notes it can sound and
// the check its trackers ask before a note-on. The processor takes one from
// the input table for the bus it is prepared with; the analyzer runs its
// lanes. A new input (another pickup, another bus) is a new class and an
// entry of the input table.
// Thread: made on the message thread or inside prepareToPlay; the rest on
// the audio thread, never allocating (but `take` on a block longer than
// announced, once).
class InputLayout
{
public:
    virtual ~InputLayout() = default;

    virtual int32_t numLanes() const noexcept = 0;
    virtual SignalKind signalOf (int32_t lane) const noexcept = 0;

    // Sizes the layout's buffers for the rate and the longest block; returns
    // the history every lane's input stage must keep for its checks (0: none).
    // May allocate.
    virtual int32_t prepare (double sampleRate, int32_t maxBlock) = 0;

    // The block's signals from the bus's `numChannels` channels: gain from
    // `gain` (one step per sample), non-finite samples as silence, limited to
    // analysisLimit. A channel the host does not hand over is silence.
    virtual void take (const float* const* channels, int32_t numChannels, int32_t numSamples, GainRamp& gain) = 0;

    // Lane `lane`'s signal of the block taken last.
    virtual const float* lane (int32_t lane) const noexcept = 0;
    // The whole instrument of the block taken last (what the tuner hears).
    virtual const float* instrument() const noexcept = 0;

    // Audio Thru: writes into the bus's buffer what the output plays of the
    // input (its `numIn` input channels as the host gave them). Nothing
    // written: the input passes through as it is.
    virtual void playThru (float* const* channels, int32_t numIn, int32_t numOut, int32_t numSamples) const noexcept
    {
        juce::ignoreUnused (channels, numIn, numOut, numSamples);
    }

    // The lane's own settings from the block's: its channel (from MIDI
    // Channel, or the MPE member channels) and the notes it can sound.
    virtual TrackerSettings settingsFor (int32_t lane, TrackerSettings s, bool mpe) const noexcept
    {
        juce::ignoreUnused (lane, mpe);
        return s;
    }

    // A layout of strings: each string's open note (MIDI, `openNotes[i]` for
    // string i + 1, `count` of them), which its lanes' ranges and start checks
    // follow. True when a lane's range moved. A layout without strings has
    // nothing to tune. Never allocates.
    virtual bool tune (const int32_t* openNotes, int32_t count) noexcept
    {
        juce::ignoreUnused (openNotes, count);
        return false;
    }

    // A layout of strings: each string's trim (dB, `trimsDb[i]` for string
    // i + 1, `count` of them; see StringTrims), applied to the string's
    // signal from the next block taken. A layout without strings has nothing
    // to trim. Never allocates.
    virtual void trim (const float* trimsDb, int32_t count) noexcept { juce::ignoreUnused (trimsDb, count); }

    // Binds the lanes' start checks to the lanes' input stages (`stages[i]`
    // is lane i's), once the analyzer has made them.
    virtual void bind (const InputStage* const* stages, int32_t count) noexcept { juce::ignoreUnused (stages, count); }

    // What lane `lane`'s trackers ask before a note-on; nullptr: every note may start.
    virtual NoteStartCheck* startCheck (int32_t lane) noexcept
    {
        juce::ignoreUnused (lane);
        return nullptr;
    }

    // True when the channel rule gives each lane a member channel of its
    // own under MPE, which the MPE stage keeps.
    virtual bool keepsChannels() const noexcept { return false; }

    // Finite but huge input (up to the largest float, times the gain) would
    // overflow the DC blocker to inf and then NaN, and the frame sums of
    // squares long before that. 60 dB above full scale changes no real
    // signal and keeps every later sum finite.
    static constexpr float analysisLimit = 1000.0f;

    // A misbehaving host's NaN or inf would poison every follower and filter
    // for good; it counts as silence in the analysis (the audio is untouched).
    static float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }
    static float limited (float x) noexcept { return std::clamp (x, -analysisLimit, analysisLimit); }
};
