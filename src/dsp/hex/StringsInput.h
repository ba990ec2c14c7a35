#pragma once

#include "dsp/core/InputLayout.h"
#include "dsp/hex/GuitarStrings.h"
#include "dsp/hex/StringBleedCheck.h"
#include "dsp/hex/StringStartCheck.h"

#include <array>
#include <vector>

// A divided pickup's six coils on a six-channel bus: channel k carries string
// k + 1 (string 1 = high E ... string 6 = low E), whatever the host calls the
// channels. Each string is a lane of its own: one note at a time, tracked by
// the string entry of "Tracker", on channel MIDI Channel + string - 1
// (wrapping within 16), or with "MPE" on member channel string + 1, which the
// MPE stage keeps, so each string bends alone. A string's trackers may start
// only notes within its range that are not its neighbours' bleed
// (StringStartCheck); a string's range follows its open note in the tuning
// given (standard until `tune` says otherwise). Each string's signal is
// scaled by its trim (`trim`, 0 dB until set) before its trackers and the
// start checks read it, so that levels are compared between balanced
// strings; the tuner hears the trimmed strings' sum. The tuner hears the six
// strings' sum, as a single coil under all six strings would. Some interfaces
// carry the guitar's own output (its magnetic pickups) after the strings: on a
// bus of seven or eight channels, channel 7 is that signal, which Audio Thru
// plays instead of the strings' sum and nothing tracks (it is no string);
// channel 8 is read by nothing (a second pickup, a synth's return or no
// signal at all, depending on the interface). With six channels Audio Thru
// plays the strings' sum as they come, untrimmed: Audio Thru is the guitar
// unchanged, as the guitar's own output on channel 7 is, and trims are set for
// the tracking, not for the sound.
// Thread: as InputLayout.
class StringsInput final : public InputLayout
{
public:
    // The bus channel (0-based) that carries the guitar's own output, after the strings.
    static constexpr int32_t guitarChannel = GuitarStrings::count;
    // The most channels taken: the strings, the guitar's own output and one more that is not read.
    static constexpr int32_t maxChannels = GuitarStrings::count + 2;

    int32_t numLanes() const noexcept override { return GuitarStrings::count; }
    SignalKind signalOf (int32_t) const noexcept override { return SignalKind::string; }
    int32_t prepare (double sampleRate, int32_t maxBlock) override;
    void take (const float* const* channels, int32_t numChannels, int32_t numSamples, GainRamp& gain) override;
    const float* lane (int32_t lane) const noexcept override { return signals.data() + (size_t) lane * (size_t) blockLength; }
    const float* instrument() const noexcept override { return sum.data(); }
    void playThru (float* const* channels, int32_t numIn, int32_t numOut, int32_t numSamples) const noexcept override;
    TrackerSettings settingsFor (int32_t lane, TrackerSettings s, bool mpe) const noexcept override;
    bool tune (const int32_t* openNotes, int32_t count) noexcept override;
    void trim (const float* trimsDb, int32_t count) noexcept override;
    void bind (const InputStage* const* stages, int32_t count) noexcept override;
    NoteStartCheck* startCheck (int32_t lane) noexcept override { return &checks[(size_t) lane]; }
    bool keepsChannels() const noexcept override { return true; }

private:
    void sizeFor (int32_t numSamples);

    int32_t blockLength = 1;
    // Each string's open note (index = string - 1): its range is GuitarStrings::lowestNoteOf / highestNoteOf of it.
    std::array<int32_t, GuitarStrings::count> openNotes { GuitarStrings::openNote[0], GuitarStrings::openNote[1],
                                                          GuitarStrings::openNote[2], GuitarStrings::openNote[3],
                                                          GuitarStrings::openNote[4], GuitarStrings::openNote[5] };
    // Each string's trim as a gain (index = string - 1).
    std::array<float, GuitarStrings::count> trimGains { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    std::vector<float> signals; // the six strings of the block, one after the other
    std::vector<float> sum;
    StringBleedCheck bleedCheck; // shared by the six strings' checks
    std::array<StringStartCheck, GuitarStrings::count> checks;
};
