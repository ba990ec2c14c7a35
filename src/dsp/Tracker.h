#pragma once

#include "MidiOut.h"
#include "ParamSnapshot.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstdint>
#include <vector>

// The signal heard so far, as an input stage keeps it: the DC-blocked signal
// and its 1800 Hz low-pass, in rings of a power-of-two length that hold at
// least the longest history any tracker fed by the stage asked for.
// Thread: audio thread only.
class InputHistory
{
public:
    // Sizes both rings for `capacity` samples (rounded up to a power of two)
    // and clears them; may allocate.
    void prepare (int32_t capacity);
    void clear() noexcept;

    inline void push (float dc, float low) noexcept
    {
        dcRing[(size_t) writeIndex] = dc;
        lowRing[(size_t) writeIndex] = low;
        writeIndex = (writeIndex + 1) & mask;
    }

    int32_t capacity() const noexcept { return mask + 1; }

    // The latest n (<= capacity) samples, oldest first, into dst.
    void copyLatestDc (float* dst, int32_t n) const noexcept { copyLatest (dcRing, dst, n); }
    void copyLatestLow (float* dst, int32_t n) const noexcept { copyLatest (lowRing, dst, n); }

    // The DC-blocked sample `age` samples before the latest (age 0 = latest).
    float dcAt (int32_t age) const noexcept { return dcRing[(size_t) ((writeIndex - 1 - age) & mask)]; }

private:
    void copyLatest (const std::vector<float>& ring, float* dst, int32_t n) const noexcept;

    std::vector<float> dcRing, lowRing;
    int32_t writeIndex = 0;
    int32_t mask = 0;
};

// Every MIDI message a tracker sends goes through here: positions never go
// back within a block, so a note-on stamped back at an earlier onset cannot
// land before a note-off already sent (a synth would cut the new note).
// Thread: audio thread only.
class MidiWriter
{
public:
    // Start of a block: messages go to `midi`, from position 0 on.
    void begin (juce::MidiBuffer& midi) noexcept
    {
        buffer = &midi;
        earliest = 0;
    }

    // The position a message asked for at `position` will carry.
    int positionFor (int position) noexcept
    {
        earliest = std::max (earliest, position);
        return earliest;
    }

    void noteOn (int channel, int note, int velocity, int position) { MidiOut::noteOn (*buffer, channel, note, velocity, positionFor (position)); }
    void noteOff (int channel, int note, int position) { MidiOut::noteOff (*buffer, channel, note, positionFor (position)); }
    void pitchBend (int channel, int value, int position) { MidiOut::pitchBend (*buffer, channel, value, positionFor (position)); }

private:
    juce::MidiBuffer* buffer = nullptr;
    int earliest = 0;
};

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

    // Working values from the block's snapshot; never allocates.
    virtual void updateSettings (const ParamSnapshot& s) noexcept = 0;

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

    virtual bool anySounding() const noexcept = 0;
};

// The frame most trackers analyse at a rate: the shortest power of two
// covering 40 ms (the period of E2 about three times over), within 1024 ... 8192 samples.
int32_t analysisFrameSize (double sampleRate) noexcept;
