#pragma once

#include "dsp/Tracker.h"
#include "PolyPitchSearch.h"
#include "PolySpectralPeaks.h"

#include <cstdint>

// The "Refined" polyphonic tracker: a joint harmonic search over interpolated
// spectral peaks every hop (PolyPitchSearch), and per-note states that need
// onset evidence to start a note and the note's own level to keep it.
//
// A note is born when it is picked in two successive hops while there is
// onset evidence for it: the input stage's envelope onset a few hops back, or
// its own salience at least doubling within a few hops. It then sounds while
// its own salience (what the other notes leave of its harmonics) stays above
// half the level that would let it start, and ends once it has stayed below
// for the release time. No note shorter than Min Note is written: an ended
// note is held until it has lasted that long, and a new attack of it or a
// louder note taking its voice ends it no earlier. A sounding note that is
// picked again on a fresh onset with a doubled salience is struck again
// (note-off, note-on).
// Thread: audio thread only (prepare inside prepareToPlay, the rest per block).
class RefinedPolyTracker final : public Tracker
{
public:
    // Reads one analysis frame back per hop.
    TrackerNeeds prepare (const TrackerContext& context) override;
    int32_t hopSize() const noexcept { return hop; }
    void updateSettings (const ParamSnapshot& s) noexcept override;
    void beginBlock() noexcept override;
    void processFrame (const TrackerFrame& frame, MidiWriter& out) override;
    void endAllNotes (MidiWriter& out, int position, BendCentring centring) override;
    void forgetHeardAudio() noexcept override;
    int32_t displayNote() const noexcept override { return shownNote; }
    float displayClarity() const noexcept override { return clarity; }
    bool anySounding() const noexcept override;

private:
    static constexpr int firstNote = PolyPitchSearch::firstNote;
    static constexpr int lastNote = PolyPitchSearch::lastNote;
    static constexpr int numNotes = lastNote - firstNote + 1;
    // Hops of salience history each note keeps (a power of two; about 90 ms
    // at 44.1 kHz, two windows, so a rise is seen across the window filling).
    static constexpr int historyLength = 16;
    // Hops back that a note's salience must have doubled from to count as its own onset.
    static constexpr int riseHops = 3;
    // Least rise of a note's own salience that counts as its onset (+6 dB).
    static constexpr float riseRatio = 2.0f;
    // How long a note must stay picked before it starts: the first hops after
    // an attack hold only a few milliseconds of it and the pluck's noise,
    // and pick wrong notes that vanish as the window fills.
    static constexpr double confirmMs = 15.0;
    // How long an envelope onset vouches for the notes that appear after it:
    // a strum's six strings and the window filling with the new sound.
    static constexpr double onsetEvidenceMs = 40.0;
    // No note starts while the picks explain less than this share of the
    // frame's peak amplitude: noise and scrapes have peaks but no harmonic series.
    static constexpr float leastExplainedShare = 0.4f;
    // A sounding note holds on down to this share of the level that starts
    // one (-6 dB of hysteresis).
    static constexpr float holdShare = 0.5f;
    // Release never shorter, for snapshots made elsewhere (the knob stops at 20 ms).
    static constexpr float shortestReleaseMs = 10.0f;
    // A pick's floor under the frame's strongest note at Sensitivity 0, and
    // how much lower Sensitivity 1 sets it (dB).
    static constexpr float floorDbAtZero = 6.0f;
    static constexpr float floorDbSpan = 10.0f;
    // Hops since the latest onset stop counting here: far beyond any
    // evidence window, and what a tracker that has heard none starts from.
    static constexpr int32_t onsetLongAgo = 1000;
    // A run of picks that begins within this many hops of an envelope onset
    // is placed at the onset.
    static constexpr int32_t onsetAlignHops = 1;
    // Successive picked hops stop counting here (far above the confirmation).
    static constexpr int32_t hopCountCap = 1000;
    // A note's age and quiet hops stop counting here (about 100 minutes at
    // 44.1 kHz), so they never overflow.
    static constexpr int32_t ageCap = 1 << 20;
    // The display's "no note".
    static constexpr int32_t noNote = -1;

    struct Voice
    {
        bool sounding = false;
        bool ending = false;       // its end is decided, held back by Min Note
        int32_t channel = 1;       // of its note-on, for its note-off
        int32_t age = 0;           // hops since its note-on
        int32_t quietHops = 0;     // successive hops below the hold level
        int32_t pickedHops = 0;    // successive hops picked by the search
        int32_t firstPickPosition = 0; // where the current run of picks began, in this block
        int64_t onTime = 0;            // the tracker's clock at the sample its note-on went out
        float history[historyLength] = {};    // own salience, newest at historyIndex
        float rawHistory[historyLength] = {}; // salience before the search took from it
    };

    // The steps of one hop, in order.
    void followOnset (const TrackerFrame& frame) noexcept;
    // Spectrum and search; true when the level is over the gate, so the
    // picks count.
    bool searchFrame (const TrackerFrame& frame) noexcept;
    // Every note's salience history and pick run; ends the sounding notes
    // that have gone quiet for the release time and lasted Min Note.
    void followVoices (const TrackerFrame& frame, bool open, MidiWriter& out);
    // Starts (or strikes again) the picks with their own onset, strongest first.
    void startPickedNotes (const TrackerFrame& frame, MidiWriter& out);
    void chooseShownNote() noexcept;

    // A sounding note picked again is a new attack of it.
    bool struckAgain (const Voice& v) const noexcept;
    // With every voice in use, ends the quietest note that has lasted Min
    // Note and is quieter than `salience`, at `position`; false when none is.
    bool makeRoomFor (float salience, int position, const TrackerFrame& frame, MidiWriter& out);
    void startNote (int note, float salience, const TrackerFrame& frame, MidiWriter& out);
    // Ends a note at `position`, or where it has lasted Min Note when that
    // comes later (never after the frame's own sample).
    void stopNote (int note, int position, const TrackerFrame& frame, MidiWriter& out);
    // Ends a note at `position`, however short it is.
    void cutNote (int note, int position, MidiWriter& out);
    // Its own onset: the note's salience, before any other note took from
    // it, has doubled against the quietest of the hops before (about one
    // window), so a steady sound's overtones never qualify.
    bool hasRisen (const Voice& v) const noexcept;
    int32_t soundingCount() const noexcept;
    int velocityFor (float level) const noexcept;
    int32_t hopsOf (double ms, int32_t least) const noexcept;

    PolySpectralPeaks spectrum;
    PolyPitchSearch search;
    Voice voices[numNotes];
    int32_t historyIndex = 0;
    // Samples heard since prepare, up to the sample that completed the
    // latest hop: the time base of the notes' lengths across blocks.
    int64_t clock = 0;

    double sampleRate = 44100.0;
    int32_t hop = 256;
    int32_t onsetEvidenceHops = 7;
    int32_t confirmHops = 4;
    int32_t hopsSinceOnset = onsetLongAgo; // hops since the input stage's latest envelope onset
    int32_t onsetPosition = 0;     // its block index, 0 once its block has passed
    float onsetPeak = 0.0f;

    // Settings of the current block.
    float gateDb = -48.0f;
    float gateLinear = 0.004f;
    float relativeFloor = 0.1f;
    int32_t releaseHops = 16;
    int32_t minNoteHops = 8;
    int64_t minNoteSamples = 1985;
    float velSens = 0.6f;
    int32_t velFixed = 0;
    int32_t channel = 1;
    int32_t voiceCap = 3;

    int32_t shownNote = noNote;
    float clarity = 0.0f;
};
