#pragma once

#include <cstdint>

// When each stage of a tracker's decision let one note through, as sample
// indices of its lane (samples the lane's input stage had heard before that
// sample, counted from the last prepare or forgetHeardAudio). A stage the
// note did not pass through (a finger's note has no pick to detect) is -1.
// The stamps are ordered: attack <= detected <= gate <= firstEstimate <=
// clear <= confirmed <= periodic <= octave <= decided <= written, leaving out
// the -1s.
struct NoteTrace
{
    enum class Start
    {
        pick,   // a pick's attack
        finger, // a new pitch on a ringing string: hammer-on, pull-off, slide
        swell   // a pitch out of silence without an attack
    };

    Start start = Start::pick;
    int32_t note = -1;
    int64_t attack = -1;        // first sample of the attack (or of the new pitch) as the tracker places it
    int64_t detected = -1;      // the hop whose end detected the attack
    int64_t gate = -1;          // the hop the level reached the Gate: the decision began
    int64_t firstEstimate = -1; // the first hop with a period estimate
    int64_t clear = -1;         // the first hop whose estimate reached the clarity threshold
    int64_t confirmed = -1;     // the first hop a candidate had come back on enough hops
    int64_t periodic = -1;      // the first hop a confirmed candidate repeated over a further period
    int64_t octave = -1;        // the first hop it also held against the longer periods
    int64_t decided = -1;       // the hop the note was decided (its start allowed)
    int64_t written = -1;       // the hop its note-on was written: later than `decided` only for Min Note
    int64_t stampedAt = -1;     // the sample the note-on carries (the tracker stamps it back at the attack)

    // Samples from the attack to the note-on: the delay the tracker itself adds.
    int64_t delaySamples() const noexcept { return written >= 0 && attack >= 0 ? written - attack : -1; }
};

// Told of every note-on a lane's tracker writes, with its trace, on the audio
// thread inside the block that writes it: must not allocate, lock or block.
class NoteTraceListener
{
public:
    virtual ~NoteTraceListener() = default;
    virtual void noteTraced (int32_t lane, const NoteTrace& trace) noexcept = 0;
};
