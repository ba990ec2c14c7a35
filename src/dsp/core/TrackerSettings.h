#pragma once

#include "dsp/core/ParamSnapshot.h"

#include <algorithm>

// The working settings a tracker and its input stage read, made from the
// block's ParamSnapshot in one step with one clamping policy: every value is
// held within what the analysis can work with. The host's parameter ranges lie
// inside these limits, so a host's values pass unchanged; a snapshot made
// elsewhere (a test, a tool, a state written by hand) cannot drive a tracker
// out of its arithmetic. The signal's own facts (its channel, the notes it can
// sound) come from its input layout, which sets them after the step.
struct TrackerSettings
{
    // Shortest Release and Min Note, ms: under this a note's end could come
    // before a low string's first periods are heard.
    static constexpr float shortestMs = 10.0f;
    // Longest Release and Min Note, ms: keeps every count of hops far inside
    // an int at any rate.
    static constexpr float longestMs = 60000.0f;
    // Widest bend range, semitones: two octaves, the widest a synth is set to.
    static constexpr int maxBendRange = 24;
    // Most notes a polyphonic tracker follows at once: a guitar's strings.
    static constexpr int maxVoices = 6;

    float gateDb = -48.0f;     // any level: every comparison takes it as it is
    float sensitivity = 0.6f;  // 0 ... 1
    float releaseMs = 90.0f;   // shortestMs ... longestMs
    float minNoteMs = 45.0f;   // shortestMs ... longestMs
    bool bendOn = false;
    int bendRange = 2;         // 1 ... maxBendRange
    float velSens = 0.6f;      // 0 ... 1
    int velFixed = 0;          // 0 (dynamic) ... 127
    int channel = 1;           // 1 ... 16: the channel of the signal's notes
    int polyVoices = 3;        // 1 ... maxVoices
    // The notes the signal can sound (a string's range on a divided pickup);
    // the whole MIDI range for a whole instrument.
    int lowestNote = 0;
    int highestNote = 127;
    // A string's open note in its tuning (MIDI); 0 for a whole instrument.
    int openNote = 0;

    TrackerSettings() = default;

    // The one step from the parameters to working values (implicit, so a
    // snapshot stands wherever settings are asked for).
    TrackerSettings (const ParamSnapshot& s) noexcept
        : gateDb (s.gate),
          sensitivity (std::clamp (s.sensitivity, 0.0f, 1.0f)),
          releaseMs (std::clamp (s.release, shortestMs, longestMs)),
          minNoteMs (std::clamp (s.minNote, shortestMs, longestMs)),
          bendOn (s.bendOn),
          bendRange (std::clamp (s.bendRange, 1, maxBendRange)),
          velSens (std::clamp (s.velSens, 0.0f, 1.0f)),
          velFixed (std::clamp (s.velFixed, 0, 127)),
          channel (std::clamp (s.midiChannel, 1, 16)),
          polyVoices (std::clamp (s.polyVoices, 1, maxVoices))
    {
    }

    // True when the signal is limited to part of the MIDI range (one string).
    bool hasRange() const noexcept { return lowestNote > 0 || highestNote < 127; }
};
