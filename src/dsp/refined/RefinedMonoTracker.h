#pragma once

#include "dsp/core/Tracker.h"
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
        // the lowest note of its range (TrackerSettings::lowestNote), and gives way to
        // one clearly more periodic: on a bridge coil a low string's
        // fundamental is weak and a shorter stretch of its partials can look
        // periodic first (an octave, a twelfth, an octave and a fourth up).
        // A candidate whose octave below is a low note is checked however
        // clear it looks, once the pick's first periods are behind it.
        bool lowerPeriodsInRange = false;
        // The lowest open note a string may be tuned to (MIDI; 0: a whole
        // instrument): the estimator is sized for the periods searched under it.
        int32_t lowestOpenNote = 0;
    };

    // A whole instrument's signal (mono or stereo input).
    static Listening wholeInstrument() noexcept { return {}; }
    // One string of a divided pickup, tuned no lower than `lowestOpenNote`
    // (its range and open note come with the settings).
    static Listening oneString (int32_t lowestOpenNote) noexcept;

    // The lowest fundamental searched for a signal whose lowest open note is
    // `openNote` (0: a whole instrument), Hz: the estimator's usual floor, or
    // a semitone below the open note when that lies lower.
    static double searchFloorHz (int32_t openNote) noexcept;

    explicit RefinedMonoTracker (Listening l = wholeInstrument()) noexcept : listening (l) {}

    // Reads back one hop per hop (the estimator keeps its own windows).
    TrackerNeeds prepare (const TrackerContext& context) override;
    int32_t hopSize() const noexcept { return hop; }
    void updateSettings (const TrackerSettings& s) noexcept override;
    void beginBlock() noexcept override;
    void processFrame (const TrackerFrame& frame, MidiWriter& out) override;
    void endAllNotes (MidiWriter& out, int position, BendCentring centring) override;
    void forgetHeardAudio() noexcept override;
    int32_t displayNote() const noexcept override { return followed.note; }
    float displayClarity() const noexcept override { return clarity; }
    const NoteTrace* latestNote() const noexcept override { return &trace.written; }
    uint32_t notesTraced() const noexcept override { return trace.count; }

private:
    // `picked`: decided from a pick's attack, not from a finger or a swell.
    void startNote (int newNote, float period, float level, int position, bool picked, MidiWriter& out);
    void beginAttack (int64_t since, int position, bool picked, float levelBefore = 0.0f) noexcept;
    // A note's trace begins: at an attack, or at a new pitch without one.
    void beginTrace (NoteTrace::Start start, int64_t attackSample, int64_t detected) noexcept;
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

    // What the tracker does on each hop.
    enum class Phase
    {
        quiet,    // no note: a pitch held above the Gate without an attack may swell into one
        deciding, // an attack is being decided (followAttack); a note it may replace still rings
        sounding  // a note is followed (followNote): bends, legato changes, a break in its waveform
    };
    // Back to the note being followed, or to quiet: the attack decided nothing.
    void settle() noexcept;

    Listening listening;
    OnsetPeriodEstimator estimator;
    PickAttackDetector attacks;
    double sampleRate = 44100.0;
    int32_t hop = 32;
    Phase phase = Phase::quiet;

    // Working values from the block's settings.
    struct Working
    {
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
        double lowestHz = 0.0; // the lowest note the signal can sound, Hz; 0: any (a whole instrument)
    } settings;

    // The note being followed (its note-on may still be owed).
    struct Followed
    {
        int32_t note = -1;
        float period = 0.0f; // decimated samples
        float level = 0.0f;  // its attack's peak
        bool picked = false; // decided from a pick's attack, not from a finger or a swell
        bool breakArmed = false;
        int32_t hops = 0;
        int32_t quietHops = 0; // successive hops with the sound under the Gate
    } followed;

    // What went out: the note whose note-on was sent, its age, a note decided
    // while it was younger than Min Note (sent once it has lasted that long),
    // and the bend.
    struct Sent
    {
        int32_t note = -1;
        int32_t channel = 1; // of its note-on
        int32_t hops = 0;
        int32_t owedNote = -1;
        int32_t owedVelocity = 0;
        int32_t bend = 8192;
        int32_t bendChannel = 1;
        int32_t hopsUntilBend = 0; // before the next bend message may go out
    } sent;

    // |x| peaks of the latest hops, for when the sound falls under the Gate,
    // and how many of them span the sounding note's pulses.
    struct Peaks
    {
        std::array<float, 32> ofHops {};
        int32_t index = 0;
        int32_t span = 32;
        float sound = 0.0f;  // their peak: the sound's level now
        float latest = 0.0f; // over the latest hop
    } peaks;

    // The attack being decided.
    struct Attack
    {
        bool picked = false;     // opened by a pick's attack, not by a break in the waveform
        int64_t since = 0;       // decimated time of the attack
        int32_t position = 0;    // its block index (0 once its block is over)
        int32_t hops = 0;
        float peak = 0.0f;
        float rise = 0.0f;       // highest rise of high-frequency energy in the attack, dB
        float levelBefore = 0.0f; // peak |x| over the sounding note's pulses just before it
    } attack;

    // An attack heard while the level still lay under the Gate.
    struct HeldAttack
    {
        bool waiting = false;
        int64_t since = 0;
        int32_t position = 0;
        int32_t hops = 0;
        float levelBefore = 0.0f;
        int64_t sample = -1;   // its first sample (NoteTrace's count)
        int64_t detected = -1; // the hop that detected it
    } held;

    // The pitch waiting to start a note after an attack.
    struct Candidate
    {
        int32_t note = -1;
        int32_t hops = 0;
        float pitch = 0.0f; // fractional note where its run began
    } candidate;

    // A pitch change without an attack (legato), or a note out of silence.
    struct Change
    {
        int32_t note = -1;
        int32_t hops = 0;
        int32_t position = 0;
        int64_t sample = 0; // `position` in NoteTrace's count
    } change;

    float clarity = 0.0f;

    // The stamps of the notes for NoteTrace: the one being decided, the one
    // decided (owed until Min Note, or written at once), the latest written.
    // Written only, never read by the decisions themselves.
    struct Trace
    {
        NoteTrace deciding;
        NoteTrace decided;
        NoteTrace written;
        uint32_t count = 0;
        int64_t hopClock = 0;  // the current hop's last sample
        int32_t hopSample = 0; // its block index
    } trace;
};
