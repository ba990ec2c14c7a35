#pragma once

#include "ParamSnapshot.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

// Turns per-frame pitch estimates into one-note-at-a-time MIDI with optional
// pitch bend: a four-state machine (Idle, Attack, Sounding, Releasing).
// Thread: audio thread only.
class MonoMidiEngine
{
public:
    struct Frame
    {
        float frequency = 0.0f;
        float midiPitch = -1.0f;
        float clarity = 0.0f;
        bool voiced = false;
        float levelDb = -120.0f;
        bool onset = false;
        int32_t onsetSample = 0; // block index of the onset; equals sample when onset is false
        int32_t sample = 0;      // block index at which the frame completed
        float peak = 0.0f;       // linear peak level since the latest onset
    };

    enum State : int32_t { Idle = 0, Attack = 1, Sounding = 2, Releasing = 3 };

    void prepare (double newSampleRate, int32_t newHopSize);
    void updateSettings (const ParamSnapshot& s) noexcept;

    // The pitch history, stability and note/release/attack frame counts, as
    // after a prepare; the sounding note and bend are left alone.
    void forgetPitchHistory() noexcept;

    // Called at the start of every block: a pending onset from an earlier
    // block can only be stamped at position 0 of this one.
    void beginBlock() noexcept;

    // One analysis frame: candidate note, onset, then the state's own step.
    // Allocates nothing (the MIDI buffer is sized by its owner).
    void processFrame (const Frame& f, juce::MidiBuffer& midi);
    void startNote (int newNote, const Frame& frame, juce::MidiBuffer& midi);

    // Position for a message about to be added: never before a message already
    // sent in this block. A note-on stamped back at an earlier onset must not
    // land before the note-off that ended the previous note (same number, or
    // a polyphonic note released at this frame), or it would be cut off.
    int stamp (int position) noexcept;
    int32_t earliestPosition = 0;

    // Velocity curve of a linear level, 0 ... 1, from the gate up to 0 dBFS.
    float curve (float level) const noexcept;

    // Durations in frames of the current settings.
    int32_t minFrames() const noexcept;
    int32_t releaseFrames() const noexcept;
    int32_t attackFrames() const noexcept;

    double sampleRate = 44100.0;
    int32_t hopSize = 256;
    int32_t state = Idle;
    int32_t note = -1;
    int32_t channel = 1;
    // Channels a sounding note and an off-centre bend were sent on: their
    // note-off and bend centre must reach the same channel even when
    // midiChannel changes meanwhile.
    int32_t noteChannel = 1;
    int32_t bendChannel = 1;
    int32_t noteFrames = 0;
    int32_t releaseCount = 0;
    int32_t attackCount = 0;
    int32_t lastBend = 8192;
    int32_t history[3] = { -1, -1, -1 };
    int32_t historyCount = 0;
    int32_t stableNote = -1;
    int32_t stableCount = 0;
    bool onsetPending = false;
    int32_t onsetSample = 0;
    float velocity = 0.0f;
    float gateDb = -48.0f;
    float releaseMs = 90.0f;
    float minNoteMs = 45.0f;
    const int32_t stableFramesNeeded = 2;
    bool bendOn = false;
    int32_t bendRange = 2;
    float velSens = 0.6f;
    int32_t velFixed = 0;
    float velocityFloorDb = -48.0f;
    const float changeClarity = 0.8f;
    const float octaveClarity = 0.93f;
};
