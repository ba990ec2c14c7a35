#include "dsp/learned/LearnedPolyTracker.h"

#include "dsp/math/DspMath.h"
#include "dsp/midi/MidiOut.h"
#include "dsp/math/Rounding.h"

#include <algorithm>
#include <cmath>

TrackerNeeds LearnedPolyTracker::prepare (const TrackerContext& context)
{
    sampleRate = context.sampleRate > 0.0 ? context.sampleRate : 44100.0;
    frontEnd.prepare (sampleRate);
    hop = frontEnd.hopSize();
    model.prepare();

    for (auto& v : voices)
        v = {};

    forgetHeardAudio();
    shownNote = -1;

    TrackerNeeds needs;
    needs.historySamples = frontEnd.frameSize();
    needs.hopSamples = hop;
    needs.lookAheadSamples = latencySamples();
    return needs;
}

int32_t LearnedPolyTracker::hopsOf (double ms) const noexcept
{
    // Rounded up: a duration is never cut short by the hop grid.
    const auto hops = (int32_t) std::ceil (ms * 0.001 * sampleRate / (double) hop);
    return std::max (hops, 1);
}

void LearnedPolyTracker::updateSettings (const TrackerSettings& s) noexcept
{
    gateDb = s.gateDb;
    onsetThreshold = onsetThresholdAtZero + (onsetThresholdAtOne - onsetThresholdAtZero) * s.sensitivity;
    startThreshold = startThresholdAtZero + (startThresholdAtOne - startThresholdAtZero) * s.sensitivity;
    releaseHops = hopsOf (s.releaseMs);
    minNoteHops = hopsOf (s.minNoteMs);
    velSens = s.velSens;
    velFixed = s.velFixed;
    channel = s.channel;
    voiceCap = s.polyVoices;
}

void LearnedPolyTracker::forgetHeardAudio() noexcept
{
    model.reset();
    for (auto& v : voices)
    {
        v.onsetArmed = true;
        v.soundArmed = true;
        v.quietHops = 0;
    }
    clarity = 0.0f;
}

void LearnedPolyTracker::processFrame (const TrackerFrame& frame, MidiWriter& out)
{
    if (frame.input == nullptr)
        return;

    frontEnd.process (*frame.input);
    model.process (frontEnd.bins());

    // Messages land the look-ahead after their sound, in the middle of the
    // hop the model answers for.
    const int position = frame.sample - hop / 2;
    const bool open = frame.levelDb >= gateDb;
    constexpr int head = lookaheadHead;

    clarity = 0.0f;
    for (int i = 0; i < numNotes; ++i)
    {
        auto& v = voices[i];
        const float s = model.sounding (head, i);
        clarity = std::max (clarity, s);

        if (model.onset (head, i) < rearmShare * onsetThreshold)
            v.onsetArmed = true;
        if (s < holdThreshold)
            v.soundArmed = true;

        if (! v.sounding)
            continue;

        v.age = std::min (v.age + 1, 1 << 20);
        v.quietHops = s < holdThreshold ? std::min (v.quietHops + 1, 1 << 20) : 0;

        if (v.quietHops >= releaseHops)
            v.ending = true;

        // Min Note: an ended note is held until it has lasted that long.
        if (v.ending && v.age >= minNoteHops)
            stopNote (i, position, out);
    }

    // Births at a rise of either output through its threshold, the most
    // certain first (each output measured against its own threshold).
    for (;;)
    {
        int best = -1;
        float bestScore = 1.0f;
        for (int i = 0; i < numNotes; ++i)
        {
            // The onset output rises on every pitch at the first hops of an
            // attack out of silence, before the window resolves the pitch: it
            // counts only for a note the "sounding" output already hears.
            const bool heard = model.sounding (head, i) >= holdThreshold;
            const float byOnset = voices[i].onsetArmed && heard ? model.onset (head, i) / onsetThreshold : 0.0f;
            const float bySound = voices[i].soundArmed ? model.sounding (head, i) / startThreshold : 0.0f;
            const float score = std::max (byOnset, bySound);
            if (score >= bestScore)
            {
                best = i;
                bestScore = score;
            }
        }

        if (best < 0)
            break;

        auto& v = voices[best];
        v.onsetArmed = false;
        v.soundArmed = false;
        const float bestOnset = std::max (model.onset (head, best), model.sounding (head, best));

        if (! open)
            continue;

        if (v.sounding)
        {
            // Struck again: a fresh attack on a note that has lasted Min Note.
            if (v.age < minNoteHops)
                continue;
            stopNote (best, position, out);
        }

        if (soundingCount() >= voiceCap)
        {
            // The cap is full: the quietest sounding note that has lasted Min
            // Note gives way to the newcomer.
            int weakest = -1;
            float weakestLevel = 2.0f;
            for (int i = 0; i < numNotes; ++i)
            {
                if (voices[i].sounding && voices[i].age >= minNoteHops && model.sounding (head, i) < weakestLevel)
                {
                    weakest = i;
                    weakestLevel = model.sounding (head, i);
                }
            }

            if (weakest < 0)
                continue;

            stopNote (weakest, position, out);
        }

        startNote (best, bestOnset, frame, position, out);
    }

    shownNote = -1;
    float shownLevel = 0.0f;
    for (int i = 0; i < numNotes; ++i)
    {
        if (voices[i].sounding && model.sounding (head, i) >= shownLevel)
        {
            shownNote = i + firstNote;
            shownLevel = model.sounding (head, i);
        }
    }
}

void LearnedPolyTracker::startNote (int index, float strength, const TrackerFrame& frame, int position, MidiWriter& out)
{
    auto& v = voices[index];
    out.noteOn (channel, index + firstNote, velocityFor (strength, frame.levelDb), position);
    v.sounding = true;
    v.ending = false;
    v.channel = channel;
    v.age = 0;
    v.quietHops = 0;
}

void LearnedPolyTracker::stopNote (int index, int position, MidiWriter& out)
{
    auto& v = voices[index];
    out.noteOff (v.channel, index + firstNote, position);
    v.sounding = false;
    v.ending = false;
    v.age = 0;
    v.quietHops = 0;
}

void LearnedPolyTracker::endAllNotes (MidiWriter& out, int position, BendCentring)
{
    // No pitch bend is ever sent here, so there is none to centre.
    for (int i = 0; i < numNotes; ++i)
        if (voices[i].sounding)
            stopNote (i, position, out);

    shownNote = -1;
}

int32_t LearnedPolyTracker::soundingCount() const noexcept
{
    int32_t n = 0;
    for (const auto& v : voices)
        n += v.sounding ? 1 : 0;
    return n;
}

int LearnedPolyTracker::velocityFor (float onsetStrength, float levelDb) const noexcept
{
    // The other trackers' velocity curve over the input level, scaled by how
    // sure the onset is (a faint attack of one string in a loud chord is
    // played softer).
    const float sure = 0.6f + 0.4f * clamp01 (onsetStrength);
    return DspMath::noteVelocity ((double) (DspMath::velocityCurveDb (levelDb, gateDb, velSens) * sure), velFixed);
}
