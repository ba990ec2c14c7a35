#pragma once

#include "dsp/core/TrackerSettings.h"
#include "dsp/core/Tracker.h"

#include <cstdint>

// Turns per-frame pitch estimates into one-note-at-a-time MIDI with optional
// pitch bend: a four-state machine (Idle, Attack, Sounding, Releasing) with a
// median-of-three note candidate, onset retrigger, level gate and release.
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
        NoteStartCheck* startCheck = nullptr; // asked before every note-on; none: every note may start
    };

    enum State : int32_t { Idle = 0, Attack = 1, Sounding = 2, Releasing = 3 };

    // The note number that stands for no note.
    static constexpr int32_t noNote = -1;

    void prepare (double newSampleRate, int32_t newHopSize);
    void updateSettings (const TrackerSettings& s) noexcept;

    // The pitch history, stability, pending onset and note/release/attack
    // frame counts, as after a prepare; the sounding note and bend are left alone.
    void forgetPitchHistory() noexcept;

    // Called at the start of every block: a pending onset from an earlier
    // block can only be stamped at position 0 of this one.
    void beginBlock() noexcept;

    // One analysis frame: candidate note, onset, then the state's own step.
    // Allocates nothing (the MIDI buffer is sized by its owner).
    void processFrame (const Frame& f, MidiWriter& out);

    // Ends the sounding note at `position` (note-off on its channel, the bend
    // centre as `centring` says) and goes back to Idle.
    void endNote (MidiWriter& out, int position, Tracker::BendCentring centring);

    // The sounding note, noNote when none.
    int32_t currentNote() const noexcept { return note; }

    // Velocity curve of a linear level, 0 ... 1, from the gate up to 0 dBFS.
    float curve (float level) const noexcept;

    // Durations in frames of the current settings.
    int32_t minFrames() const noexcept;
    int32_t releaseFrames() const noexcept;
    int32_t attackFrames() const noexcept;

private:
    friend struct MonoMidiEngineProbe; // frame-exact test fixtures read the state machine

    // A frame's note candidate: the median of the latest voiced pitches, and
    // whether it has held (or is clear enough) to start or change a note.
    struct Candidate
    {
        int note = noNote;
        bool stable = false;
    };

    static bool mayStart (const Frame& f, int newNote) noexcept { return f.startCheck == nullptr || f.startCheck->allows (newNote); }

    // The steps of one frame, in order: the candidate, an onset (true when it
    // decided the frame), then the state's own step.
    Candidate nextCandidate (const Frame& f) noexcept;
    bool takeOnset (const Frame& f, Candidate candidate, MidiWriter& out);
    void stepIdle (const Frame& f, Candidate candidate, bool aboveGate, MidiWriter& out);
    void stepAttack (const Frame& f, Candidate candidate, bool aboveGate, MidiWriter& out);
    void stepSounding (const Frame& f, Candidate candidate, bool aboveGate, MidiWriter& out);
    void stepReleasing (const Frame& f, bool aboveGate, MidiWriter& out);

    // Pitch bend toward the frame's pitch while a note sounds.
    void followBend (float deviation, const Frame& f, MidiWriter& out);
    // A new note without an attack of its own, in place of the sounding one.
    void changeNote (int newNote, const Frame& f, MidiWriter& out);
    void startNote (int newNote, const Frame& frame, MidiWriter& out);
    void forgetCandidate() noexcept;

    // Frames in a row a candidate must repeat before it may start or change a note.
    static constexpr int32_t stableFramesNeeded = 2;
    // A frame this clear starts or changes a note without waiting for a repeat.
    static constexpr float instantClarity = 0.95f;
    // Least clarity for a note change while a note sounds.
    static constexpr float changeClarity = 0.8f;
    // Least clarity for a change by exactly an octave, the commonest false change.
    static constexpr float octaveClarity = 0.93f;
    // How long an attack may wait for a stable candidate before it takes the frame's own pitch.
    static constexpr double attackWindowMs = 60.0;
    // Attack frames below the gate after which the attack is given up.
    static constexpr int32_t attackFramesBeforeGiveUp = 3;
    // Voiced pitches the candidate is the median of.
    static constexpr int32_t candidateHistory = 3;
    // A change by exactly this many semitones is an octave.
    static constexpr int32_t octaveSemitones = 12;
    // With bend on, a pitch must lie this far beyond the bend range to change the note.
    static constexpr float changeBeyondBend = 0.5f;
    // Release and Min Note never shorter, for snapshots made elsewhere (the knobs stop at 20 ms).
    static constexpr float shortestDurationMs = 10.0f;
    // Velocity of a note that starts before any level was measured.
    static constexpr int unknownLevelVelocity = 64;
    // A note change has no attack of its own: its velocity is the doubly curved peak, scaled down.
    static constexpr float changeVelocityScale = 0.8f;

    double sampleRate = 44100.0;
    int32_t hopSize = 256;
    int32_t state = Idle;
    int32_t note = noNote;
    int32_t channel = 1;
    // Channels a sounding note and an off-centre bend were sent on: their
    // note-off and bend centre must reach the same channel even when
    // midiChannel changes meanwhile.
    int32_t noteChannel = 1;
    int32_t bendChannel = 1;
    int32_t noteFrames = 0;
    int32_t releaseCount = 0;
    int32_t attackCount = 0;
    int32_t lastBend = MidiOut::bendCentre;
    int32_t history[candidateHistory] = { noNote, noNote, noNote };
    int32_t historyCount = 0;
    int32_t stableNote = noNote;
    int32_t stableCount = 0;
    bool onsetPending = false;
    int32_t onsetSample = 0;
    float velocity = 0.0f;
    float gateDb = -48.0f;
    float releaseMs = 90.0f;
    float minNoteMs = 45.0f;
    bool bendOn = false;
    int32_t bendRange = 2;
    float velSens = 0.6f;
    int32_t velFixed = 0;
    float velocityFloorDb = -48.0f;
};
