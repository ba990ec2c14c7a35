#pragma once

#include "dsp/hex/StringTrims.h"

#include <array>
#include <cstdint>

// "Calibrate": the player plucks each string of a divided pickup hard, one
// at a time; from the loudest pluck of each string (before any trim) this
// finds the trims that bring every string to the same level. It is fed the
// strings' peaks stretch by stretch (what the audio thread measured since the
// last call) and ends by itself: once every string has been heard and the
// settle time has passed, or at the timeout, when only the strings heard get
// new trims and the others keep theirs.
//
// Which string a stretch heard: only its loudest string above the floor.
// A pluck reaches the neighbouring coils too (bleed, about 20 dB down on a
// divided pickup), and taking those as plucks would end the calibration on a
// string never played, boosted by the bleed's distance. So the player must
// let or damp one string fall before the next is plucked.
//
// The level every string is brought to is the median of the heard strings'
// levels: the trims centre on 0 dB, so the strings as a whole stay as loud as
// Input Gain set them, and one coil far off (a dead or touching one) moves no
// other string's trim, as it would move a mean or a loudest-string reference.
// Thread: any one thread (the editor's timer); never allocates.
class StringCalibration
{
public:
    enum class Phase
    {
        idle,      // never started, or cancelled
        listening,
        finished,  // every string heard
        timedOut   // some strings not heard: those keep their trims
    };

    // A pluck must peak at least this high before trims and gain (dBFS): a
    // hard pluck through any interface set up for the pickup reaches far
    // above it, hum, hiss and a string brushed in passing stay below.
    static constexpr float floorDb = -40.0f;
    // After the last string was first heard, listening goes on this long: a
    // pluck's peak may come a stretch after its first one over the floor.
    static constexpr double settleSeconds = 0.5;
    // Plucking six strings one after another takes a player a few seconds;
    // past this the player has stopped, or a coil gives nothing.
    static constexpr double timeoutSeconds = 20.0;
    // Trims are rounded to this step (dB): what the editor's boxes show and
    // set, far below any level difference a tracker reacts to.
    static constexpr float stepDb = 0.1f;

    // Starts listening; `current` are the trims a string not heard keeps.
    void start (const StringTrims::Set& current) noexcept;
    // Stops listening; the trims stay as they were at the start.
    void cancel() noexcept;

    // One stretch of `seconds`: `peaks[k]` is string k + 1's largest
    // absolute sample in it, before trims and gain (`count` strings; non-finite
    // peaks count as silence). Ignored unless listening.
    void feed (const float* peaks, int32_t count, double seconds) noexcept;

    Phase phase() const noexcept { return state; }
    bool isListening() const noexcept { return state == Phase::listening; }
    // Whether string `string` (1 ... 6) was heard above the floor since the start.
    bool heard (int32_t string) const noexcept;
    int32_t numHeard() const noexcept;
    // String `string`'s loudest pluck since the start (dBFS); silenceDb before one.
    float levelDb (int32_t string) const noexcept;

    // The trims: for each heard string, what brings its loudest pluck to the
    // heard strings' median level (rounded to stepDb, within the trims'
    // range); for the others, what `start` was given. Meaningful at any time,
    // final once the phase is finished or timedOut.
    StringTrims::Set trims() const noexcept;

    static constexpr float silenceDb = -120.0f;

private:
    Phase state = Phase::idle;
    StringTrims::Set startTrims {};
    std::array<float, GuitarStrings::count> levels {};
    std::array<bool, GuitarStrings::count> wasHeard {};
    double elapsed = 0.0;        // since the start (s)
    double allHeardAt = -1.0;    // when the last string was first heard; < 0: not yet
};
