#pragma once

#include "dsp/learned/LearnedFrontEnd.h"
#include "dsp/learned/LearnedNoteModel.h"
#include "dsp/core/Tracker.h"

#include <cstdint>

// A polyphonic tracker reading notes from the learned note model's
// activations. A note starts when its "onset" output rises through the onset
// threshold while its "sounding" output is at least the hold threshold, or
// its "sounding" output rises through the start threshold (Sensitivity
// lowers both); it sounds while "sounding" stays above a lower
// hold threshold, and ends once it has stayed below for the release time;
// nothing shorter than Min Note is written, and Poly Voices caps the notes
// sounding at once.
//
// The model answers for the hop that ended a fixed look-ahead before the
// newest one, so every message lands that look-ahead after the sound it
// describes: latencySamples() states it, for a host to line the MIDI up.
// Thread: audio thread only (prepare inside prepareToPlay, the rest per block).
class LearnedPolyTracker final : public Tracker
{
public:
    // The look-ahead head the tracker reads (see LearnedNoteModel::lookaheadHops):
    // 4 hops, 23 ms at 44.1 kHz: the longest look-ahead whose notes still
    // reach a player within about 40 ms of the attack (7 hops is surer but
    // lands near 47 ms; docs/LEARNED_MODEL.md has the curve).
    static constexpr int lookaheadHead = 2;

    TrackerNeeds prepare (const TrackerContext& context) override;
    int32_t hopSize() const noexcept { return hop; }
    void updateSettings (const TrackerSettings& s) noexcept override;
    void processFrame (const TrackerFrame& frame, MidiWriter& out) override;
    void endAllNotes (MidiWriter& out, int position, BendCentring centring) override;
    void forgetHeardAudio() noexcept override;
    int32_t displayNote() const noexcept override { return shownNote; }
    float displayClarity() const noexcept override { return clarity; }

    // How late, in samples, every message is against the sound it describes.
    int32_t latencySamples() const noexcept { return LearnedNoteModel::lookaheadHops (lookaheadHead) * hop; }

private:
    static constexpr int firstNote = LearnedNoteModel::firstNote;
    static constexpr int numNotes = LearnedNoteModel::numNotes;
    // Onset threshold at Sensitivity 0 and at 1 (the default 0.6 gives 0.56).
    static constexpr float onsetThresholdAtZero = 0.8f;
    static constexpr float onsetThresholdAtOne = 0.4f;
    // Start threshold of "sounding" at Sensitivity 0 and at 1 (0.65 at the
    // default): above the hold threshold, so a note's own flicker near its
    // end does not start it again. Chosen on the generated validation clips.
    static constexpr float startThresholdAtZero = 0.8f;
    static constexpr float startThresholdAtOne = 0.55f;
    // A note's onset output must fall below this share of the threshold
    // before it can start that note again: one attack gives one note.
    static constexpr float rearmShare = 0.5f;
    // A sounding note holds on while "sounding" stays at or above this.
    static constexpr float holdThreshold = 0.3f;

    struct Voice
    {
        bool sounding = false;
        bool ending = false;    // its end is decided, held back by Min Note
        bool onsetArmed = true; // its onset output has been low since its last start
        bool soundArmed = true; // its sounding output has been below the hold threshold since then
        int32_t channel = 1;    // of its note-on, for its note-off
        int32_t age = 0;        // hops since its note-on
        int32_t quietHops = 0;  // successive hops below the hold threshold
    };

    void startNote (int index, float strength, const TrackerFrame& frame, int position, MidiWriter& out);
    void stopNote (int index, int position, MidiWriter& out);
    int32_t soundingCount() const noexcept;
    int velocityFor (float onsetStrength, float levelDb) const noexcept;
    int32_t hopsOf (double ms) const noexcept;

    LearnedFrontEnd frontEnd;
    LearnedNoteModel model;
    Voice voices[numNotes];

    double sampleRate = 44100.0;
    int32_t hop = 256;

    // Settings of the current block.
    float gateDb = -48.0f;
    float onsetThreshold = 0.4f;
    float startThreshold = 0.5f;
    int32_t releaseHops = 16;
    int32_t minNoteHops = 8;
    float velSens = 0.6f;
    int32_t velFixed = 0;
    int32_t channel = 1;
    int32_t voiceCap = 3;

    int32_t shownNote = -1;
    float clarity = 0.0f;
};
