/*
 * Turns one pitch estimate per hop into single-note MIDI with optional pitch bend. processFrame
 * builds a candidate note from the latest voiced pitches, handles an onset at or above the gate
 * (retrigger, or the start of an attack), then steps the Idle, Attack, Sounding or Releasing
 * state. startNote sends note-ons stamped back at a pending onset, and endNote ends a note from
 * outside. Each records the channel it used, so later note-offs and bend centring reach that
 * channel. prepare resets the state, updateSettings supplies gate, timing, bend and velocity, and
 * beginBlock must open every block so a stale onset index becomes 0.
 */
#include "MonoMidiEngine.h"

#include "MidiOut.h"
#include "Rounding.h"

#include <algorithm>
#include <cmath>

namespace
{
int limitNote (int n) noexcept { return std::clamp (n, 0, 127); }

// Median of three, e.g. (60, 72, 61): max(min(60,72), min(72,61)) = max(60, 61) = 61.
int median3 (int a, int b, int c) noexcept { return std::max (std::min (a, b), std::min (std::max (a, b), c)); }

// Whole frames in a duration, truncated, never fewer than minimum.
int32_t framesOf (double ms, double sampleRate, int32_t hopSize, int32_t minimum) noexcept
{
    // E.g. 45 ms at 48000 Hz with hop 256: 2160 / 256 = 8.4, truncated to 8 frames; a hop below 1
    // counts as 1.
    const auto frames = (int32_t) (sampleRate * (ms * 0.001) / (double) std::max<int32_t> (hopSize, 1));
    return std::max (minimum, frames);
}
} // namespace

void MonoMidiEngine::prepare (double newSampleRate, int32_t newHopSize)
{
    sampleRate = newSampleRate;
    hopSize = newHopSize;
    state = Idle;
    // Any sounding note is forgotten here without a note-off, and the bend is taken as centred.
    note = -1;
    forgetPitchHistory();
    lastBend = MidiOut::bendCentre;
    velocity = 0.0f;
}

void MonoMidiEngine::forgetPitchHistory() noexcept
{
    historyCount = 0;
    stableNote = -1;
    stableCount = 0;
    noteFrames = releaseCount = attackCount = 0;
    onsetPending = false;
}

void MonoMidiEngine::updateSettings (const ParamSnapshot& s) noexcept
{
    gateDb = s.gate;
    // The velocity floor follows the gate, so curve maps levels from the gate up to 0 dB onto 0
    // ... 1.
    velocityFloorDb = s.gate;
    releaseMs = std::max (s.release, 10.0f);
    minNoteMs = std::max (s.minNote, 10.0f);
    bendOn = s.bendOn;
    bendRange = std::clamp (s.bendRange, 1, maxBendRange);
    velSens = clamp01 (s.velSens);
    velFixed = s.velFixed;
    // Only later notes use the new channel; a sounding note keeps noteChannel.
    channel = MidiOut::limitChannel (s.midiChannel);
}

void MonoMidiEngine::beginBlock() noexcept
{
    // A pending onset's index belongs to the block it fired in.
    onsetSample = 0;
}


float MonoMidiEngine::curve (float level) const noexcept
{
    // A zero or negative level maps to -120 dB, so the log never sees zero.
    const float levelDb = level <= 0.0f ? -120.0f : std::max (20.0f * std::log10 (level), -120.0f);
    const float span = -velocityFloorDb;
    // E.g. gate -48 dB, peak 0.1 (-20 dB): u = 28 / 48 ≈ 0.58, before the exponent.
    const float u = span > 0.0f ? clamp01 ((levelDb - velocityFloorDb) / span)
                                : (levelDb >= velocityFloorDb ? 1.0f : 0.0f); // a floor at 0 dB leaves no span
    return std::pow (u, curveExponentAtZero + curveExponentSpan * velSens);
}

int32_t MonoMidiEngine::minFrames() const noexcept { return framesOf (minNoteMs, sampleRate, hopSize, 1); }
int32_t MonoMidiEngine::releaseFrames() const noexcept { return framesOf (releaseMs, sampleRate, hopSize, 1); }
int32_t MonoMidiEngine::attackFrames() const noexcept { return framesOf (attackWindowMs, sampleRate, hopSize, 2); }

void MonoMidiEngine::processFrame (const Frame& f, MidiWriter& out)
{
    // Candidate: median of the latest three voiced pitches, which must repeat
    // (or be very clear) before it may start or change a note.
    int candidate = -1;
    bool stable = false;

    if (f.voiced)
    {
        history[2] = history[1];
        history[1] = history[0];
        history[0] = limitNote (roundHalfAway (f.midiPitch));
        // The history is full after three voiced frames; with fewer, the candidate comes from what
        // there is.
        historyCount = std::min (historyCount + 1, 3);

        if (historyCount == 1)
            candidate = history[0];
        else if (historyCount == 2)
            candidate = std::min (history[0], history[1]);
        else
            candidate = median3 (history[0], history[1], history[2]);

        if (candidate == stableNote)
        {
            ++stableCount;
        }
        else
        {
            stableNote = candidate;
            stableCount = 1;
        }

        // Stable when the same candidate held stableFramesNeeded (2) frames in a row, or one frame
        // is clear enough on its own.
        stable = stableCount >= stableFramesNeeded || f.clarity >= instantClarity;
    }
    else
    {
        // An unvoiced frame clears the history, so the next candidate is built only from fresh
        // pitches.
        historyCount = 0;
        stableNote = -1;
        stableCount = 0;
    }

    // An onset below the gate is ignored entirely.
    if (f.onset && f.levelDb >= gateDb)
    {
        // The velocity comes from the peak since the onset and is kept until the note starts.
        velocity = curve (f.peak);
        onsetSample = f.onsetSample;
        onsetPending = true;

        // A note younger than minFrames is not retriggered; the onset then falls through to the
        // state step.
        if ((state == Sounding || state == Releasing) && note >= 0 && noteFrames >= minFrames())
        {
            // Retrigger: the old note ends at the onset, the new one waits for a
            // candidate built from fresh frames only.
            out.noteOff (noteChannel, note, f.onsetSample);
            state = Attack;
            note = -1;
            historyCount = 0;
            stableNote = -1;
            stableCount = 0;
            attackCount = 1;
            // Returning skips the state step, so this frame's candidate, from pitches before the
            // onset, cannot start the new note.
            return;
        }

        if (state == Idle)
        {
            state = Attack;
            attackCount = 1;
            // An unstable candidate leaves the engine in Attack, waiting for stability or the end
            // of the window.
            if (stable)
                startNote (candidate, f, out);
            return;
        }
    }

    const bool aboveGate = f.levelDb >= gateDb;

    switch (state)
    {
        case Idle:
            if (aboveGate && stable)
            {
                // A swell without an onset: never softer than the previous note.
                velocity = std::max (velocity, curve (f.peak));
                onsetPending = false;
                // onsetPending is cleared, so startNote stamps the note at this frame's sample.
                onsetSample = f.sample;
                attackCount = 1;
                startNote (candidate, f, out);
            }
            break;

        case Attack:
        {
            // The give-up test uses the count before this frame.
            const int32_t before = attackCount;
            ++attackCount;

            if (aboveGate)
            {
                if (stable)
                    startNote (candidate, f, out);
                else if (attackCount >= attackFrames())
                {
                    // The attack window is over: take this frame's own pitch.
                    if (f.voiced)
                        startNote (limitNote (roundHalfAway (f.midiPitch)), f, out);
                    else
                        state = Idle;
                }
            }
            else if (before >= attackFramesBeforeGiveUp)
            {
                // Below the gate, the attack is dropped once it has lasted
                // attackFramesBeforeGiveUp frames.
                state = Idle;
            }
            break;
        }

        case Sounding:
        {
            ++noteFrames;

            if (! aboveGate)
            {
                // The note keeps sounding through the release window; a return above the gate
                // resumes it.
                state = Releasing;
                releaseCount = 0;
                break;
            }

            // Unvoiced frames neither bend nor change the note.
            if (! f.voiced)
                break;

            const float deviation = f.midiPitch - (float) note;

            if (bendOn)
            {
                const float amount = std::clamp (deviation / (float) bendRange, -1.0f, 1.0f);
                // E.g. deviation 0.5 with range 2: amount 0.25, value 8192 + 2048 = 10240.
                const int value = MidiOut::bendCentre + roundHalfAway (8191.0 * (double) amount);

                if (std::abs (value - lastBend) >= minBendStep)
                {
                    out.pitchBend (noteChannel, value, f.sample);
                    lastBend = value;
                    bendChannel = noteChannel;
                }
            }

            const bool octave = std::abs (candidate - note) == 12;
            // With bend on, the note changes only past the range plus half a semitone (range 2:
            // over 2.5 semitones). An octave jump also needs octaveClarity (0.93).
            const bool changes = candidate != note
                                 && stable
                                 && noteFrames >= minFrames()
                                 && f.clarity >= changeClarity
                                 && (! octave || f.clarity >= octaveClarity)
                                 && (! bendOn || std::abs (deviation) > (float) bendRange + 0.5f);

            if (changes)
            {
                if (note >= 0)
                    out.noteOff (noteChannel, note, f.sample);

                // The bend carries over to the new note only on the same channel;
                // a channel left behind is centred, or its next note would sound bent.
                if (lastBend != MidiOut::bendCentre && bendChannel != channel)
                {
                    out.pitchBend (bendChannel, MidiOut::bendCentre, f.sample);
                    lastBend = MidiOut::bendCentre;
                }

                int v = 0;
                if (velFixed > 0)
                    v = std::min (velFixed, 127);
                else
                    v = std::clamp (roundHalfAway ((double) curve (curve (f.peak)) * (double) changeVelocityScale * 127.0), 1, 127);

                out.noteOn (channel, candidate, v, f.sample);
                noteChannel = channel;
                note = candidate;
                noteFrames = 0;
            }
            break;
        }

        case Releasing:
            ++noteFrames;
            ++releaseCount;

            if (aboveGate)
            {
                // No new note-on: the same note continues, and noteFrames keeps counting from its
                // start.
                state = Sounding;
            }
            else if (releaseCount >= releaseFrames())
            {
                if (note >= 0)
                    out.noteOff (noteChannel, note, f.sample);
                note = -1;

                // The bend is centred here only while bend is on.
                if (bendOn && lastBend != MidiOut::bendCentre)
                {
                    out.pitchBend (bendChannel, MidiOut::bendCentre, f.sample);
                    lastBend = MidiOut::bendCentre;
                }

                state = Idle;
            }
            break;

        default:
            break;
    }
}

void MonoMidiEngine::startNote (int newNote, const Frame& frame, MidiWriter& out)
{
    // A pending onset puts the note-on back at the pluck, not at the frame that found the pitch.
    const int position = onsetPending ? onsetSample : frame.sample;

    if (bendOn && lastBend != MidiOut::bendCentre)
    {
        out.pitchBend (bendChannel, MidiOut::bendCentre, position);
        lastBend = MidiOut::bendCentre;
    }

    // Velocity stays 0 until an onset or swell has measured a level since prepare.
    int v = 64; // no dynamic level known yet
    if (velFixed > 0)
        v = velFixed;
    else if (velocity > 0.0f)
        v = roundHalfAway ((double) velocity * 127.0);

    // Clamping the note and velocity keeps the bytes a valid note and a true note-on rather than
    // velocity 0.
    out.noteOn (channel, limitNote (newNote), std::clamp (v, 1, 127), position);
    noteChannel = channel;

    state = Sounding;
    note = limitNote (newNote);
    noteFrames = 0;
    releaseCount = 0;
    onsetPending = false;
}

void MonoMidiEngine::endNote (MidiWriter& out, int position, Tracker::BendCentring centring)
{
    if (note >= 0)
        out.noteOff (noteChannel, note, position);

    // whenOffCentre centres a bend left from when bend was on, even if it is off now.
    if (lastBend != MidiOut::bendCentre && (bendOn || centring == Tracker::BendCentring::whenOffCentre))
    {
        out.pitchBend (bendChannel, MidiOut::bendCentre, position);
        lastBend = MidiOut::bendCentre;
    }

    note = -1;
    // The pitch history is kept; forgetPitchHistory clears it separately.
    state = Idle;
}
