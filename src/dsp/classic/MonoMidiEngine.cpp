/*
 * Turns one analysis frame at a time into one-note MIDI. Each frame first updates a candidate note
 * from the latest voiced pitches. An onset may then retrigger the note or open an attack.
 * Otherwise the current state takes its step: Idle waits for a stable candidate above the gate,
 * Attack waits for one within a window, Sounding follows the bend and may change note, and
 * Releasing counts frames below the gate. Note-offs and bend centring go to the channel the note
 * or bend was sent on.
 */
#include "dsp/classic/MonoMidiEngine.h"

#include "dsp/math/DspMath.h"
#include "dsp/midi/MidiOut.h"

#include <algorithm>
#include <cmath>

namespace
{
int limitNote (int n) noexcept { return std::clamp (n, 0, 127); }

// This is the median without sorting: for 60, 72, 61 it takes max(min(60,72), min(72,61)) =
// max(60, 61) = 61.
int median3 (int a, int b, int c) noexcept { return std::max (std::min (a, b), std::min (std::max (a, b), c)); }
} // namespace

void MonoMidiEngine::prepare (double newSampleRate, int32_t newHopSize)
{
    sampleRate = newSampleRate;
    hopSize = newHopSize;
    state = Idle;
    note = noNote;
    // This also clears the candidate history, so no pitch from before the prepare can start a
    // note.
    forgetPitchHistory();
    lastBend = MidiOut::bendCentre;
    velocity = 0.0f;
}

void MonoMidiEngine::forgetPitchHistory() noexcept
{
    forgetCandidate();
    noteFrames = releaseCount = attackCount = 0;
    onsetPending = false;
}

void MonoMidiEngine::forgetCandidate() noexcept
{
    historyCount = 0;
    stableNote = noNote;
    stableCount = 0;
}

void MonoMidiEngine::updateSettings (const TrackerSettings& s) noexcept
{
    gateDb = s.gateDb;
    // The velocity curve's floor moves with the gate, so a peak at the gate level gives the bottom
    // of the curve.
    velocityFloorDb = s.gateDb;
    releaseMs = std::max (s.releaseMs, shortestDurationMs);
    minNoteMs = std::max (s.minNoteMs, shortestDurationMs);
    bendOn = s.bendOn;
    bendRange = s.bendRange;
    velSens = s.velSens;
    velFixed = s.velFixed;
    channel = s.channel;
}

void MonoMidiEngine::beginBlock() noexcept
{
    // A pending onset's index belongs to the block it fired in.
    onsetSample = 0;
}


float MonoMidiEngine::curve (float level) const noexcept
{
    return DspMath::velocityCurve (level, velocityFloorDb, velSens);
}

// Whole frames within each duration: these engines have always truncated.
int32_t MonoMidiEngine::minFrames() const noexcept { return DspMath::msToHops (minNoteMs, sampleRate, hopSize, 1, DspMath::HopRounding::down); }
int32_t MonoMidiEngine::releaseFrames() const noexcept { return DspMath::msToHops (releaseMs, sampleRate, hopSize, 1, DspMath::HopRounding::down); }
int32_t MonoMidiEngine::attackFrames() const noexcept { return DspMath::msToHops (attackWindowMs, sampleRate, hopSize, 2, DspMath::HopRounding::down); }

void MonoMidiEngine::processFrame (const Frame& f, MidiWriter& out)
{
    // The candidate is updated on every frame, onset frames included; a retrigger then clears it
    // again.
    const auto candidate = nextCandidate (f);

    if (takeOnset (f, candidate, out))
        return;

    const bool aboveGate = f.levelDb >= gateDb;

    switch (state)
    {
        case Idle:      stepIdle (f, candidate, aboveGate, out); break;
        case Attack:    stepAttack (f, candidate, aboveGate, out); break;
        case Sounding:  stepSounding (f, candidate, aboveGate, out); break;
        case Releasing: stepReleasing (f, aboveGate, out); break;
        default:        break;
    }
}

MonoMidiEngine::Candidate MonoMidiEngine::nextCandidate (const Frame& f) noexcept
{
    // The median of the latest three voiced pitches, which must repeat (or be
    // very clear) before it may start or change a note.
    if (! f.voiced)
    {
        // An unvoiced frame breaks the run, so the next voiced pitch starts a fresh history and
        // stability count.
        forgetCandidate();
        return {};
    }

    history[2] = history[1];
    history[1] = history[0];
    history[0] = limitNote (roundHalfAway (f.midiPitch));
    historyCount = std::min (historyCount + 1, candidateHistory);

    Candidate c;
    // With two pitches the lower one wins: 60 then 72 gives 60, so a jump to the octave above
    // needs a third frame to carry the median.
    if (historyCount == 1)
        c.note = history[0];
    else if (historyCount == 2)
        c.note = std::min (history[0], history[1]);
    else
        c.note = median3 (history[0], history[1], history[2]);

    if (c.note == stableNote)
    {
        ++stableCount;
    }
    else
    {
        stableNote = c.note;
        stableCount = 1;
    }

    // For example, a candidate of 64 on two frames in a row is stable on the second, while a
    // single frame of clarity 0.96 is stable at once.
    c.stable = stableCount >= stableFramesNeeded || f.clarity >= instantClarity;
    return c;
}

bool MonoMidiEngine::takeOnset (const Frame& f, Candidate candidate, MidiWriter& out)
{
    // An onset below the gate is ignored entirely.
    if (! f.onset || f.levelDb < gateDb)
        return false;

    velocity = curve (f.peak);
    onsetSample = f.onsetSample;
    onsetPending = true;

    // Within minFrames of a note's start an onset cannot cut the note short; it only refreshes the
    // velocity and the pending position.
    if ((state == Sounding || state == Releasing) && note >= 0 && noteFrames >= minFrames())
    {
        // Retrigger: the old note ends at the onset, the new one waits for a
        // candidate built from fresh frames only.
        out.noteOff (noteChannel, note, f.onsetSample);
        state = Attack;
        note = noNote;
        forgetCandidate();
        // The onset frame counts as the first attack frame.
        attackCount = 1;
        return true;
    }

    if (state == Idle)
    {
        state = Attack;
        attackCount = 1;
        if (candidate.stable && mayStart (f, candidate.note))
            startNote (candidate.note, f, out);
        return true;
    }

    return false;
}

void MonoMidiEngine::stepIdle (const Frame& f, Candidate candidate, bool aboveGate, MidiWriter& out)
{
    if (! aboveGate || ! candidate.stable || ! mayStart (f, candidate.note))
        return;

    // A swell without an onset: never softer than the previous note.
    velocity = std::max (velocity, curve (f.peak));
    onsetPending = false;
    // With no onset to stamp, the note starts at this frame's own sample.
    onsetSample = f.sample;
    attackCount = 1;
    startNote (candidate.note, f, out);
}

void MonoMidiEngine::stepAttack (const Frame& f, Candidate candidate, bool aboveGate, MidiWriter& out)
{
    // The count from before this frame decides the give-up: after an onset (count 1), the next two
    // frames may fall below the gate, but any later frame below it returns to Idle.
    const int32_t before = attackCount;
    ++attackCount;

    if (! aboveGate)
    {
        if (before >= attackFramesBeforeGiveUp)
            state = Idle;
        return;
    }

    if (candidate.stable && mayStart (f, candidate.note))
    {
        startNote (candidate.note, f, out);
    }
    else if (attackCount >= attackFrames())
    {
        // The attack window is over: take this frame's own pitch.
        const int own = limitNote (roundHalfAway (f.midiPitch));
        // An unvoiced frame, or a pitch the start check refuses, drops the attack; a new onset or
        // a stable candidate is then needed.
        if (f.voiced && mayStart (f, own))
            startNote (own, f, out);
        else
            state = Idle;
    }
}

void MonoMidiEngine::stepSounding (const Frame& f, Candidate candidate, bool aboveGate, MidiWriter& out)
{
    ++noteFrames;

    if (! aboveGate)
    {
        // Falling under the gate keeps the note; a frame back above the gate before releaseFrames
        // have passed resumes Sounding with the same note.
        state = Releasing;
        releaseCount = 0;
        return;
    }

    // Unvoiced frames hold both the note and the bend.
    if (! f.voiced)
        return;

    const float deviation = f.midiPitch - (float) note;

    if (bendOn)
        followBend (deviation, f, out);

    const bool octave = std::abs (candidate.note - note) == octaveSemitones;
    // With bend on and bendRange 2, a change needs a deviation beyond 2.5 semitones, so a pitch
    // 2.3 above the note is bent rather than changed.
    const bool changes = candidate.note != note
                         && candidate.stable
                         && noteFrames >= minFrames()
                         && f.clarity >= changeClarity
                         && (! octave || f.clarity >= octaveClarity)
                         && (! bendOn || std::abs (deviation) > (float) bendRange + changeBeyondBend)
                         && mayStart (f, candidate.note);

    if (changes)
        changeNote (candidate.note, f, out);
}

void MonoMidiEngine::followBend (float deviation, const Frame& f, MidiWriter& out)
{
    const int value = MidiOut::bendValue (deviation, bendRange);

    // bendChannel records where the bend went, so its centring later reaches that channel.
    if (MidiOut::bendMoved (value, lastBend))
    {
        out.pitchBend (noteChannel, value, f.sample);
        lastBend = value;
        bendChannel = noteChannel;
    }
}

void MonoMidiEngine::changeNote (int newNote, const Frame& f, MidiWriter& out)
{
    if (note >= 0)
        out.noteOff (noteChannel, note, f.sample);

    // The bend carries over to the new note only on the same channel; a
    // channel left behind is centred, or its next note would sound bent.
    if (lastBend != MidiOut::bendCentre && bendChannel != channel)
    {
        out.pitchBend (bendChannel, MidiOut::bendCentre, f.sample);
        lastBend = MidiOut::bendCentre;
    }

    const int v = DspMath::noteVelocity ((double) curve (curve (f.peak)) * (double) changeVelocityScale, velFixed);

    out.noteOn (channel, newNote, v, f.sample);
    noteChannel = channel;
    note = newNote;
    // Resetting the count makes minFrames hold again before the next change or retrigger.
    noteFrames = 0;
}

void MonoMidiEngine::stepReleasing (const Frame& f, bool aboveGate, MidiWriter& out)
{
    ++noteFrames;
    ++releaseCount;

    if (aboveGate)
    {
        state = Sounding;
        return;
    }

    // With releaseFrames at 15, the note-off comes on the 15th releasing frame after the frame
    // that fell under the gate.
    if (releaseCount < releaseFrames())
        return;

    if (note >= 0)
        out.noteOff (noteChannel, note, f.sample);
    note = noNote;

    // Here the bend is centred only while bend is on; endNote can also centre it on request.
    if (bendOn && lastBend != MidiOut::bendCentre)
    {
        out.pitchBend (bendChannel, MidiOut::bendCentre, f.sample);
        lastBend = MidiOut::bendCentre;
    }

    state = Idle;
}

void MonoMidiEngine::startNote (int newNote, const Frame& frame, MidiWriter& out)
{
    // A pending onset from an earlier block stamps at 0, because beginBlock reset onsetSample.
    const int position = onsetPending ? onsetSample : frame.sample;

    if (bendOn && lastBend != MidiOut::bendCentre)
    {
        out.pitchBend (bendChannel, MidiOut::bendCentre, position);
        lastBend = MidiOut::bendCentre;
    }

    // A velocity of 0 without a fixed value means no level was measured, so the note takes
    // unknownLevelVelocity.
    const int v = velFixed > 0 || velocity > 0.0f ? DspMath::noteVelocity (velocity, velFixed) : unknownLevelVelocity;

    out.noteOn (channel, limitNote (newNote), v, position);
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

    // With bend off, a leftover off-centre bend is centred only when the caller asks for
    // whenOffCentre.
    if (lastBend != MidiOut::bendCentre && (bendOn || centring == Tracker::BendCentring::whenOffCentre))
    {
        out.pitchBend (bendChannel, MidiOut::bendCentre, position);
        lastBend = MidiOut::bendCentre;
    }

    note = noNote;
    state = Idle;
}
