#pragma once

#include "dsp/core/InputHistory.h"
#include "dsp/core/NoteTrace.h"
#include "dsp/core/TrackerSettings.h"
#include "dsp/midi/MidiWriter.h"

#include <cstdint>

// Asked by a tracker before each note-on it would send: may this signal
// start `note` now? A string of a divided pickup refuses notes outside its
// range and notes that are only its neighbours' bleed. A refused note is as
// if no pitch had been heard; the tracker may ask again on a later hop.
// Thread: audio thread only; never allocates.
class NoteStartCheck
{
public:
    virtual ~NoteStartCheck() = default;
    virtual bool allows (int note) noexcept = 0;
};

// What the input stage hands a tracker at each of the tracker's hops.
struct TrackerFrame
{
    const InputHistory* input = nullptr; // the signal up to and including `sample`
    int32_t sample = 0;                  // block index of the sample that completed this hop
    int64_t clock = 0;                   // the same sample counted as the input stage has heard them (see NoteTrace)
    float levelDb = -120.0f;             // the input stage's level follower, dB, never below -120
    bool onset = false;                  // the input stage's envelope onset fired during this hop
    int32_t onsetSample = 0;             // its block index; equals `sample` when `onset` is false
    float peak = 0.0f;                   // linear peak level since that detector's latest onset
    NoteStartCheck* startCheck = nullptr; // none: every note may start

    bool mayStart (int note) const noexcept { return startCheck == nullptr || startCheck->allows (note); }
};

// What a tracker is prepared for.
struct TrackerContext
{
    double sampleRate = 44100.0; // may be 0 or less from a misbehaving host: guard what derives from it
};

// What a tracker needs of the input stage and the processor, stated by its
// prepare for that rate; the stage and the processor size themselves by it.
struct TrackerNeeds
{
    int32_t historySamples = 0;   // the longest stretch of input it reads back per hop
    int32_t hopSamples = 1;       // samples between two calls of processFrame, at least 1
    int32_t lookAheadSamples = 0; // how late its messages are against the audio: the latency the processor reports
    // True: on a switch to another tracker that states it too, ending the
    // notes keeps the tracker's own bend rule (BendCentring::onlyWhileBendOn);
    // any other switch leaves no bend off-centre.
    bool sharesBendRule = false;
};

// One way of turning the analysed input into MIDI notes. A tracker owns the
// notes it started: it alone ends them, on the channel of their note-on.
// Trackers are made from a TrackerTable entry; one input stage feeds each.
// Thread: audio thread only (prepare inside prepareToPlay, the rest per block).
class Tracker
{
public:
    virtual ~Tracker() = default;

    // Sizes and resets for the context's rate, with no note sounding, and
    // states what the tracker needs at that rate; may allocate.
    virtual TrackerNeeds prepare (const TrackerContext& context) = 0;

    // Working values from the block's settings; never allocates.
    virtual void updateSettings (const TrackerSettings& s) noexcept = 0;

    // Start of every block: block indices remembered from an earlier block
    // (a pending onset) no longer index into this one.
    virtual void beginBlock() noexcept {}

    // One hop of input; writes its messages through `out`. Never allocates.
    virtual void processFrame (const TrackerFrame& frame, MidiWriter& out) = 0;

    // How a note's end treats a pitch bend left off-centre.
    enum class BendCentring
    {
        whenOffCentre,  // always: a synth is never left bent once its note has ended
        onlyWhileBendOn // no bend message once bend is switched off, as within one tracker
    };

    // Ends every sounding note at `position`, each on its own channel, and
    // centres a pitch bend left off-centre as `centring` says (a tracker that
    // does not share its bend rule may centre it always); afterwards nothing sounds.
    virtual void endAllNotes (MidiWriter& out, int position, BendCentring centring) = 0;

    // Forgets the audio heard so far (as after a prepare), notes left alone.
    virtual void forgetHeardAudio() noexcept = 0;

    // For the display: the note to show (-1: none) and the last frame's
    // clarity, 0 ... 1.
    virtual int32_t displayNote() const noexcept = 0;
    virtual float displayClarity() const noexcept = 0;

    // The trace of the latest note-on written, and how many were written
    // since the tracker was made (a new one when it moves); none for a
    // tracker that keeps no trace.
    virtual const NoteTrace* latestNote() const noexcept { return nullptr; }
    virtual uint32_t notesTraced() const noexcept { return 0; }
};

// The frame most trackers analyse at a rate: the shortest power of two
// covering 40 ms (the period of E2 about three times over), within 1024 ... 8192 samples.
int32_t analysisFrameSize (double sampleRate) noexcept;
