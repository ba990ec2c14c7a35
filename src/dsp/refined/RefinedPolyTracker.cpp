#include "RefinedPolyTracker.h"

#include "dsp/DspMath.h"
#include "dsp/MidiOut.h"

#include <algorithm>
#include <cmath>

TrackerNeeds RefinedPolyTracker::prepare (const TrackerContext& context)
{
    const auto frameSize = analysisFrameSize (context.sampleRate);
    sampleRate = context.sampleRate > 0.0 ? context.sampleRate : 44100.0;

    // The analysis frame (a power of two of at least 40 ms) resolves the
    // harmonics of E2 with interpolated peaks; an eighth of it (about 5.8 ms at
    // 44.1 kHz) is the hop, so a note shows in the spectrum within a hop of
    // filling enough of the window.
    const int32_t windowSize = std::max<int32_t> (frameSize, 256);
    hop = std::max<int32_t> (frameSize / 8, 32);
    spectrum.prepare (sampleRate, windowSize);
    onsetEvidenceHops = hopsOf (onsetEvidenceMs, 1);
    confirmHops = hopsOf (confirmMs, 2);

    for (auto& v : voices)
        v = {};
    clock = 0;

    forgetHeardAudio();
    shownNote = noNote;

    TrackerNeeds needs;
    needs.historySamples = windowSize;
    needs.hopSamples = hop;
    return needs;
}

int32_t RefinedPolyTracker::hopsOf (double ms, int32_t least) const noexcept
{
    // Rounded up: a duration is never cut short by the hop grid.
    return DspMath::msToHops (ms, sampleRate, hop, least, DspMath::HopRounding::up);
}

void RefinedPolyTracker::updateSettings (const ParamSnapshot& s) noexcept
{
    gateDb = s.gate;
    gateLinear = DspMath::dbToGain (s.gate);

    // Sensitivity 0 ... 1 lets a note be picked from 6 dB down to 16 dB under
    // the frame's strongest note (12 dB at the default 0.6). Floors lower
    // than about 12 dB mostly add the leftovers of other notes' partials.
    relativeFloor = DspMath::dbToGain (-(floorDbAtZero + floorDbSpan * clamp01 (s.sensitivity)));

    releaseHops = hopsOf (std::max (s.release, shortestReleaseMs), 1);
    minNoteHops = hopsOf (std::max (s.minNote, 0.0f), 1);
    minNoteSamples = (int64_t) std::ceil (std::max (s.minNote, 0.0f) * 0.001 * sampleRate);
    velSens = clamp01 (s.velSens);
    velFixed = std::clamp (s.velFixed, 0, 127);
    channel = MidiOut::limitChannel (s.midiChannel);
    voiceCap = std::clamp (s.polyVoices, 1, PolyPitchSearch::maxPicks);
}

void RefinedPolyTracker::beginBlock() noexcept
{
    // Remembered positions belong to an earlier block: the earliest place in
    // this one is its start.
    onsetPosition = 0;
    for (auto& v : voices)
        v.firstPickPosition = 0;
}

void RefinedPolyTracker::forgetHeardAudio() noexcept
{
    for (auto& v : voices)
    {
        std::fill (std::begin (v.history), std::end (v.history), 0.0f);
        std::fill (std::begin (v.rawHistory), std::end (v.rawHistory), 0.0f);
        v.pickedHops = 0;
        v.quietHops = 0;
    }

    hopsSinceOnset = onsetLongAgo;
    onsetPosition = 0;
    onsetPeak = 0.0f;
    clarity = 0.0f;
}

bool RefinedPolyTracker::hasRisen (const Voice& v) const noexcept
{
    const float now = v.rawHistory[historyIndex];
    float quietest = now;
    for (int back = 1; back < historyLength; ++back)
        quietest = std::min (quietest, v.rawHistory[(historyIndex - back) & (historyLength - 1)]);

    return now > 0.0f && now >= riseRatio * quietest;
}

void RefinedPolyTracker::processFrame (const TrackerFrame& frame, MidiWriter& out)
{
    clock += hop; // now at frame.sample
    followOnset (frame);
    const bool open = searchFrame (frame);
    followVoices (frame, open, out);
    startPickedNotes (frame, out);
    chooseShownNote();
}

void RefinedPolyTracker::followOnset (const TrackerFrame& frame) noexcept
{
    if (frame.onset)
    {
        hopsSinceOnset = 0;
        onsetPosition = frame.onsetSample;
        onsetPeak = frame.peak;
    }
    else if (hopsSinceOnset < onsetLongAgo)
    {
        ++hopsSinceOnset;
    }
}

bool RefinedPolyTracker::searchFrame (const TrackerFrame& frame) noexcept
{
    const bool open = frame.levelDb >= gateDb && frame.input != nullptr;

    if (frame.input != nullptr)
        spectrum.analyse (*frame.input);

    search.search (spectrum.peaks(), open ? spectrum.count() : 0, relativeFloor, gateLinear);
    return open;
}

void RefinedPolyTracker::followVoices (const TrackerFrame& frame, bool open, MidiWriter& out)
{
    const PolyPick* picks = search.picks();
    const int numPicks = search.pickCount();
    bool isPicked[numNotes] = {};
    float loudest = 0.0f;

    for (int p = 0; p < numPicks; ++p)
    {
        isPicked[picks[p].note - firstNote] = true;
        loudest = std::max (loudest, picks[p].salience);
    }

    // Below this level a sounding note counts as gone quiet.
    const float holdLevel = std::max (holdShare * relativeFloor * loudest, holdShare * gateLinear);

    historyIndex = (historyIndex + 1) & (historyLength - 1);
    clarity = search.explainedShare();

    for (int i = 0; i < numNotes; ++i)
    {
        auto& v = voices[i];
        const float s = open ? search.ownSalience (i + firstNote) : 0.0f;
        v.history[historyIndex] = s;
        v.rawHistory[historyIndex] = open ? search.rawSalience (i + firstNote) : 0.0f;

        if (isPicked[i])
        {
            if (v.pickedHops == 0)
                v.firstPickPosition = hopsSinceOnset <= onsetAlignHops ? onsetPosition : frame.sample;
            v.pickedHops = std::min (v.pickedHops + 1, hopCountCap);
        }
        else
        {
            v.pickedHops = 0;
        }

        if (! v.sounding)
            continue;

        v.age = std::min (v.age + 1, ageCap);
        v.quietHops = s < holdLevel ? std::min (v.quietHops + 1, ageCap) : 0;

        if (v.quietHops >= releaseHops)
            v.ending = true;

        // Min Note: an ended note is held until it has lasted that long.
        if (v.ending && v.age >= minNoteHops)
            stopNote (i + firstNote, frame.sample, frame, out);
    }
}

void RefinedPolyTracker::startPickedNotes (const TrackerFrame& frame, MidiWriter& out)
{
    const PolyPick* picks = search.picks();
    const int numPicks = search.pickCount();

    // Births, strongest pick first, once a pick has held long enough.
    for (int p = 0; p < numPicks; ++p)
    {
        const int note = picks[p].note;
        auto& v = voices[note - firstNote];
        const float s = picks[p].salience;

        if (v.pickedHops < confirmHops || ! hasRisen (v) || clarity < leastExplainedShare)
            continue;

        if (v.sounding)
        {
            if (! struckAgain (v))
                continue;

            stopNote (note, v.firstPickPosition, frame, out);
        }

        if (soundingCount() >= voiceCap && ! makeRoomFor (s, v.firstPickPosition, frame, out))
            continue;

        startNote (note, s, frame, out);
    }
}

bool RefinedPolyTracker::struckAgain (const Voice& v) const noexcept
{
    // An envelope onset since the note started, as well as its own rise. A
    // note's salience keeps growing while the window fills after its start,
    // which is no new attack, so the note must be older than its salience
    // history.
    return hopsSinceOnset <= onsetEvidenceHops && hopsSinceOnset < v.age
           && v.age >= std::max (minNoteHops, (int32_t) historyLength);
}

bool RefinedPolyTracker::makeRoomFor (float salience, int position, const TrackerFrame& frame, MidiWriter& out)
{
    // The cap is full: the quietest sounding note that has lasted Min Note
    // gives way to a louder newcomer.
    int weakest = -1;
    float weakestLevel = salience;
    for (int i = 0; i < numNotes; ++i)
    {
        if (voices[i].sounding && voices[i].age >= minNoteHops && voices[i].history[historyIndex] < weakestLevel)
        {
            weakest = i;
            weakestLevel = voices[i].history[historyIndex];
        }
    }

    if (weakest < 0)
        return false;

    stopNote (weakest + firstNote, position, frame, out);
    return true;
}

void RefinedPolyTracker::chooseShownNote() noexcept
{
    shownNote = noNote;
    float shownLevel = 0.0f;
    for (int i = 0; i < numNotes; ++i)
    {
        if (voices[i].sounding && (shownNote < 0 || voices[i].history[historyIndex] > shownLevel))
        {
            shownNote = i + firstNote;
            shownLevel = voices[i].history[historyIndex];
        }
    }
}

void RefinedPolyTracker::startNote (int note, float salience, const TrackerFrame& frame, MidiWriter& out)
{
    auto& v = voices[note - firstNote];
    const float level = hopsSinceOnset <= onsetEvidenceHops ? std::max (onsetPeak, salience) : salience;
    // Where the writer places it (never before a message already sent).
    const int position = out.positionFor (v.firstPickPosition);
    out.noteOn (channel, note, velocityFor (level), position);
    v.onTime = clock - (frame.sample - position);

    v.sounding = true;
    v.ending = false;
    v.channel = channel;
    v.age = 0;
    v.quietHops = 0;
}

void RefinedPolyTracker::stopNote (int note, int position, const TrackerFrame& frame, MidiWriter& out)
{
    const auto& v = voices[note - firstNote];
    const int64_t lastedAt = v.onTime + minNoteSamples - (clock - frame.sample); // in this block
    cutNote (note, (int) std::max<int64_t> (position, std::min<int64_t> (lastedAt, frame.sample)), out);
}

void RefinedPolyTracker::cutNote (int note, int position, MidiWriter& out)
{
    auto& v = voices[note - firstNote];
    out.noteOff (v.channel, note, position);
    v.sounding = false;
    v.ending = false;
    v.age = 0;
    v.quietHops = 0;
}

void RefinedPolyTracker::endAllNotes (MidiWriter& out, int position, BendCentring)
{
    // No pitch bend is ever sent here, so there is none to centre.
    for (int i = 0; i < numNotes; ++i)
        if (voices[i].sounding)
            cutNote (i + firstNote, position, out);

    shownNote = noNote;
}

bool RefinedPolyTracker::anySounding() const noexcept
{
    return soundingCount() > 0;
}

int32_t RefinedPolyTracker::soundingCount() const noexcept
{
    int32_t n = 0;
    for (const auto& v : voices)
        n += v.sounding ? 1 : 0;
    return n;
}

int RefinedPolyTracker::velocityFor (float level) const noexcept
{
    // The same curve as the monophonic engines: the level from the gate up to
    // 0 dBFS, bent by Vel Sens.
    return DspMath::noteVelocity (DspMath::velocityCurve (level, gateDb, velSens), velFixed);
}
