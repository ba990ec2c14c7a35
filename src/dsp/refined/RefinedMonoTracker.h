#pragma once

#include "dsp/Tracker.h"
#include "dsp/refined/OnsetPeriodEstimator.h"
#include "dsp/refined/PickAttackDetector.h"

#include <array>
#include <cstdint>

// The "Refined" monophonic tracker: a note decided from about two periods of
// audio taken from the pick's attack on, on a hop under a millisecond.
// PickAttackDetector finds the attacks (re-plucks of a ringing string
// included); OnsetPeriodEstimator measures the period over windows that start
// at the attack, so the previous note's ring never enters the decision. A
// candidate must come back on consecutive hops; one whose period is not
// clear over those two periods must also repeat over a third. Its note-on is
// stamped at the attack's sample. Without an attack, a new pitch held for a
// few of its periods changes the note (legato) while the string still sounds;
// pitch moves within the bend range stay one note with pitch bend. No note is
// shorter than Min Note, and Release counts from where the sound falls.
// Thread: audio thread only (prepare inside prepareToPlay, the rest per block).
class RefinedMonoTracker final : public Tracker
{
public:
    // What the tracker may assume of its signal: a whole instrument, or one
    // string of a divided pickup (one string alone, in a known range, its
    // neighbours' bleed refused by the lane's NoteStartCheck).
    struct Listening
    {
        // A new attack on the pitch already sounding restarts the note only
        // when its rise reaches this much (dB) over the opening threshold:
        // a re-pluck, not a tremolo or a fret buzz.
        float repluckExtraDb = 8.0f;
        // ... or when its peak lies this much (dB) over the sound just before
        // it (0: never). On one string a pick is the only thing that makes
        // its own ringing note louder; on a whole instrument another string's
        // note or a strum does too.
        float repluckJumpDb = 0.0f;
        // A pick's candidate is checked against the longer periods down to
        // the string's lowest note (ParamSnapshot::string), and gives way to
        // one clearly more periodic: on a bridge coil a low string's
        // fundamental is weak and a shorter stretch of its partials can look
        // periodic first (an octave, a twelfth, an octave and a fourth up).
        // A candidate whose octave below is a low note is checked however
        // clear it looks, once the pick's first periods are behind it.
        bool lowerPeriodsInRange = false;
    };

    // A whole instrument's signal (mono or stereo input).
    static Listening wholeInstrument() noexcept { return {}; }
    // One string of a divided pickup (ParamSnapshot::string tells which).
    static Listening oneString() noexcept;

    explicit RefinedMonoTracker (Listening l = wholeInstrument()) noexcept : listening (l) {}

    // Reads back one hop per hop (the estimator keeps its own windows).
    TrackerNeeds prepare (const TrackerContext& context) override;
    int32_t hopSize() const noexcept { return hop; }
    void updateSettings (const ParamSnapshot& s) noexcept override;
    void beginBlock() noexcept override;
    void processFrame (const TrackerFrame& frame, MidiWriter& out) override;
    void endAllNotes (MidiWriter& out, int position, BendCentring centring) override;
    void forgetHeardAudio() noexcept override;
    int32_t displayNote() const noexcept override { return note; }
    float displayClarity() const noexcept override { return clarity; }
    bool anySounding() const noexcept override { return sentNote >= 0; }

private:
    // `picked`: decided from a pick's attack, not from a finger or a swell.
    void startNote (int newNote, float period, float level, int position, bool picked, MidiWriter& out);
    void beginAttack (int64_t since, int position, bool picked, float levelBefore = 0.0f) noexcept;
    // Drops the pitch waiting to start a note and the one waiting to replace it.
    void forgetCandidates() noexcept;
    // The MIDI of a note change: the sounding note's off, its bend centred, the new note's on.
    void sendNote (int newNote, int velocity, int position, MidiWriter& out);
    void endNote (int position, MidiWriter& out);
    void centreBend (int position, MidiWriter& out);
    void followAttack (const TrackerFrame& frame, MidiWriter& out);
    void followNote (const TrackerFrame& frame, MidiWriter& out);
    void followSwell (const TrackerFrame& frame, MidiWriter& out);
    // The note of an estimate after the periodicity and octave check; -1 when
    // it must wait for more audio, -2 when the candidate fails.
    int checkedNote (const OnsetPeriodEstimator::Estimate& e, int64_t since) const noexcept;
    // A longer period within the string's range clearly more periodic than
    // `period` (decimated samples, refined): 0 when there is none, -1 while
    // the longest of them has no window after `since` yet.
    float lowerPeriodInRange (float period, int64_t since) const noexcept;
    // The longest period of the string's range the estimator measures, or 0
    // when the tracker does not check lower periods.
    int32_t rangeLongestLag() const noexcept;
    // The sounding string still lies within `fingerFloorDb` of its attack,
    // so a new pitch on it can be a finger's note.
    bool stringSounds() const noexcept;
    int32_t hopsOf (double ms) const noexcept;
    float velocityCurve (float level) const noexcept;

    Listening listening;
    OnsetPeriodEstimator estimator;
    PickAttackDetector attacks;
    double sampleRate = 44100.0;
    int32_t hop = 32;

    // Working settings
    float gateDb = -48.0f;
    float clarityThreshold = 0.8f;
    float repluckRise = 12.0f;
    int32_t releaseHops = 1;
    int32_t minNoteHops = 1;
    bool bendOn = false;
    int32_t bendRange = 2;
    float velSens = 0.6f;
    int32_t velFixed = 0;
    int32_t channel = 1;
    int32_t string = 0; // 1 ... 6: the string tracked; 0: a whole instrument
    double stringLowestHz = 0.0; // the lowest note the string can play, Hz (set with `string`, not per frame)

    // The note being followed (its note-on may still be owed)
    int32_t note = -1;
    float notePeriod = 0.0f; // decimated samples
    bool breakArmed = false;
    int32_t noteChannel = 1;
    int32_t bendChannel = 1;
    int32_t lastBend = 8192;
    int32_t hopsUntilBend = 0; // hops before the next bend message may go out
    int32_t noteHops = 0;
    int32_t quietHops = 0;
    float noteLevel = 0.0f;
    bool notePicked = false;

    // The note whose note-on went out, its age, and a note decided while it
    // was younger than Min Note, sent once it has lasted that long.
    int32_t sentNote = -1;
    int32_t sentHops = 0;
    int32_t owedNote = -1;
    int32_t owedVelocity = 0;

    // |x| peaks of the latest hops, for when the sound falls under the gate,
    // and how many of them span the sounding note's pulses.
    std::array<float, 32> hopPeaks {};
    int32_t hopPeakIndex = 0;
    int32_t soundHops = 32;
    float soundLevel = 0.0f; // their peak: the sound's level now

    // The attack being decided
    bool attacking = false;
    bool attackPicked = false; // opened by a pick's attack, not by a break in the waveform
    int64_t attackSince = 0;   // decimated time of the latest attack
    int32_t attackPosition = 0; // its block index (0 once its block is over)
    int32_t attackHops = 0;
    float attackPeak = 0.0f;
    float attackRise = 0.0f; // highest rise of high-frequency energy in the attack, dB
    float attackLevelBefore = 0.0f; // peak |x| over the sounding note's pulses just before the attack
    // An attack heard while the level still lay under the gate
    bool heldAttack = false;
    int64_t heldSince = 0;
    int32_t heldPosition = 0;
    int32_t heldHops = 0;
    float heldLevelBefore = 0.0f;

    int32_t candidate = -1;
    int32_t candidateHops = 0;
    float candidatePitch = 0.0f; // fractional note where the candidate's run began

    // A pitch change without an attack (legato), or a note out of silence
    int32_t change = -1;
    int32_t changeHops = 0;
    int32_t changePosition = 0;

    float clarity = 0.0f;
    float heardPeak = 0.0f; // |x| over the latest hop
};
