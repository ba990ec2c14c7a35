#include "dsp/refined/RefinedMonoTracker.h"

#include "dsp/math/DspMath.h"
#include "dsp/midi/MidiOut.h"

#include <algorithm>
#include <cmath>

namespace
{
// Input samples per hop, in decimated samples: under a millisecond at any rate.
constexpr int32_t hopDecimated = 8;
// Window per lag while an attack is decided, in periods of that lag: with the
// lag behind it, two periods from the attack on.
constexpr float attackWindowPeriods = 1.0f;
// Window per lag while a note sounds: steadier bends and legato decisions.
constexpr float noteWindowPeriods = 2.0f;
// McLeod's key-maximum ratio: the first maximum within this share of the highest.
constexpr float keyRatio = 0.85f;
// Clarity over the two periods since the attack that decides a note at once;
// a less clear period must also repeat over a third period.
constexpr float earlyClarity = 0.9f;
// Consecutive hops an attack's candidate must repeat before its note-on.
constexpr int32_t confirmHops = 2;
// An attack with no clear pitch after this long is pick noise: no note.
constexpr double attackGiveUpMs = 55.0;
// A pitch change without an attack must hold this long, and at least
// `changePeriods` of its period, before it changes the note: slides pass
// through the frets in between without a blip.
constexpr double changeHoldMs = 12.0;
constexpr float changePeriods = 3.0f;
// Rise of high-frequency energy (dB) that opens an attack at full
// sensitivity, and what lowering the sensitivity to 0 adds: the soundfont's
// and a real guitar's re-articulations rise by 6-8 dB over a ringing note.
constexpr float attackRiseDb = 3.0f;
constexpr float attackRiseSpanDb = 5.0f;
// The waveform's likeness to itself one period back (the normalised
// difference over one period) under which a sounding note has been replaced,
// and over which a new replacement may be heard again.
constexpr float breakLikeness = 0.5f;
constexpr float rearmLikeness = 0.8f;
// How long, and how still (semitones), the pitch after a break must hold
// before its note-on: a fretted note lands at once, a slide keeps moving.
constexpr double glideHoldMs = 4.0;
constexpr float glideTolerance = 0.2f;
// How long an attack waits for the level to reach the gate.
constexpr double gateWaitMs = 10.0;
// A note out of silence without an attack (a volume swell) must hold this
// long, and rise this far above the gate: a tone just over the gate with no
// attack is hum, a sympathetic string or the amplifier's noise.
constexpr double swellHoldMs = 30.0;
constexpr float swellAboveGateDb = 12.0f;
// A new pitch without a pick is a finger's note (hammer-on, pull-off, slide)
// only while the string still sounds within this many dB of its attack.
// Under that the hand is damping the string on its way to the next pick, and
// a lifted or sliding finger sounds its fret quietly just before that pick.
constexpr float fingerFloorDb = 20.0f;
// A pick this soon after a note began without one, on that same pitch, is
// the pick of a note the fretting hand sounded first: the note goes on.
constexpr double frettedAheadMs = 100.0;
// Semitones beyond the half-way point a legato change must reach with pitch
// bend off, so that vibrato around a quarter tone does not flip notes.
constexpr float changeHysteresis = 0.2f;
// Least time between two bend messages: a synth glides over 5 ms steps, and a
// bend on every hop (1400 a second) would flood a 31250-baud MIDI cable.
constexpr double bendIntervalMs = 5.0;
// The sound's level for Release is its peak over this many periods of the
// note (at least `soundSpanMinMs`): the dip between two of its pulses never
// reads as the sound falling, and a muted string is seen within about a period.
constexpr double soundSpanPeriods = 1.25;
constexpr double soundSpanMinMs = 2.0;
// How much clearer (normalised difference) a longer period within a string's
// range must be than a pick's candidate to replace it. A multiple of the true
// period is measured over a longer window of a decaying, slightly inharmonic
// string and comes out a little less clear than the period, never clearer;
// a shorter stretch of partials that only looked periodic falls well under
// the true period once both have their windows.
constexpr float lowerPeriodMargin = 0.05f;
// Among the longer periods the shortest within this share of the clearest
// wins: tighter than the estimator's key ratio, since every one of them is a
// lower note than a candidate that already looked periodic.
constexpr float lowerPeriodKeyRatio = 0.95f;
// A bridge coil hears a fundamental under this (Hz) 15 to more than 40 dB
// below its octave, and over the pick's first periods that octave is as
// periodic as the note: a candidate whose octave below lies under it, within
// the string's range, is checked against the longer periods even when it
// looks clear at once...
constexpr float weakFundamentalHz = 150.0f;
// ... no sooner than this after the attack (ms), when the longer period has
// overtaken the octave above in clarity (25 to 35 ms in the low notes
// looked at) ...
constexpr double weakOctaveWaitMs = 36.0;
// ... and gives way to one clearer by this much: smaller than
// `lowerPeriodMargin`, since there the octave above is no less clear than a
// true period's.
constexpr float weakOctaveMargin = 0.02f;
// A pitch's clarity needed at full sensitivity, and what lowering the
// sensitivity to 0 adds.
constexpr float clarityAtFullSensitivity = 0.65f;
constexpr float claritySpan = 0.3f;
// Semitones below a string's open note its period search reaches: a string
// left a little flat of its tuning still gives its note.
constexpr int32_t searchBelowOpenSemitones = 1;

int limitNote (int n) noexcept { return std::clamp (n, 0, 127); }
} // namespace

RefinedMonoTracker::Listening RefinedMonoTracker::oneString (int32_t lowestOpenNote) noexcept
{
    Listening l;
    l.lowestOpenNote = lowestOpenNote;
    // A ringing string's peak moves as its neighbours' bleed beats with it:
    // bleed 15 dB down moves it by 1.4 dB at most. A pick on the string,
    // even a soft one while it still rings loud, lifts it by more than 3 dB.
    l.repluckJumpDb = 3.0f;
    l.lowerPeriodsInRange = true;
    return l;
}

double RefinedMonoTracker::searchFloorHz (int32_t openNote) noexcept
{
    if (openNote <= 0)
        return OnsetPeriodEstimator::usualLowestFrequency;
    return std::min (OnsetPeriodEstimator::usualLowestFrequency, DspMath::midiToHz (openNote - searchBelowOpenSemitones));
}

TrackerNeeds RefinedMonoTracker::prepare (const TrackerContext& context)
{
    sampleRate = context.sampleRate;
    estimator.prepare (sampleRate, searchFloorHz (listening.lowestOpenNote));
    hop = hopDecimated * estimator.decimation();
    attacks.prepare (sampleRate, hop);
    followed.note = -1;
    sent.note = -1;
    sent.owedNote = -1;
    sent.bend = MidiOut::bendCentre;
    sent.hopsUntilBend = 0;
    forgetHeardAudio();

    TrackerNeeds needs;
    needs.historySamples = hop;
    needs.hopSamples = hop;
    return needs;
}

int32_t RefinedMonoTracker::hopsOf (double ms) const noexcept
{
    return DspMath::msToHops (ms, sampleRate, hop, 1, DspMath::HopRounding::down);
}

void RefinedMonoTracker::updateSettings (const TrackerSettings& s) noexcept
{
    settings.gateDb = s.gateDb;
    settings.clarityThreshold = clarityAtFullSensitivity + claritySpan * (1.0f - s.sensitivity);
    const float rise = attackRiseDb + attackRiseSpanDb * (1.0f - s.sensitivity);
    attacks.setThresholds (rise, std::max (0.5f * s.minNoteMs, 25.0f));
    settings.repluckRise = rise + listening.repluckExtraDb;
    settings.releaseHops = hopsOf (s.releaseMs);
    settings.minNoteHops = hopsOf (s.minNoteMs);
    settings.bendOn = s.bendOn;
    settings.bendRange = s.bendRange;
    settings.velSens = s.velSens;
    settings.velFixed = s.velFixed;
    settings.channel = s.channel;
    settings.lowestHz = s.hasRange() ? DspMath::midiToHz (s.lowestNote) : 0.0;
    estimator.searchDownTo (searchFloorHz (listening.lowestOpenNote > 0 ? s.openNote : 0));
}

int32_t RefinedMonoTracker::rangeLongestLag() const noexcept
{
    if (! listening.lowerPeriodsInRange || settings.lowestHz <= 0.0)
        return 0;
    return std::min (estimator.longestLag(), (int32_t) (estimator.decimatedRate() / settings.lowestHz));
}

void RefinedMonoTracker::beginBlock() noexcept
{
    // Positions remembered from an earlier block can only mean this block's start.
    attack.position = 0;
    held.position = 0;
    change.position = 0;
}

void RefinedMonoTracker::forgetHeardAudio() noexcept
{
    estimator.reset();
    attacks.reset();
    held.waiting = false;
    attack.since = 0;
    attack.hops = 0;
    forgetCandidates();
    followed.quietHops = 0;
    clarity = 0.0f;
    peaks.ofHops.fill (0.0f);
    peaks.index = 0;
    settle();
}

void RefinedMonoTracker::settle() noexcept
{
    phase = followed.note >= 0 ? Phase::sounding : Phase::quiet;
}

float RefinedMonoTracker::velocityCurve (float level) const noexcept
{
    // The Classic tracker's curve: from the gate up to 0 dBFS, shaped by velSens.
    return DspMath::velocityCurve (level, settings.gateDb, settings.velSens);
}

void RefinedMonoTracker::processFrame (const TrackerFrame& frame, MidiWriter& out)
{
    trace.hopClock = frame.clock;
    trace.hopSample = frame.sample;
    peaks.latest = 0.0f;
    for (int32_t age = hop - 1; age >= 0; --age)
    {
        const float x = frame.input->dcAt (age);
        attacks.push (x);
        estimator.push (x);
        peaks.latest = std::max (peaks.latest, std::abs (x));
    }

    const auto ringSize = (int32_t) peaks.ofHops.size();
    peaks.index = (peaks.index + 1) % ringSize;
    peaks.ofHops[(size_t) peaks.index] = peaks.latest;
    peaks.sound = 0.0f;
    for (int32_t i = 0; i < peaks.span; ++i)
        peaks.sound = std::max (peaks.sound, peaks.ofHops[(size_t) ((peaks.index - i + ringSize) % ringSize)]);
    const bool soundUnderGate = peaks.sound <= 0.0f || 20.0f * std::log10 (peaks.sound) < settings.gateDb;

    if (sent.note >= 0)
        ++sent.hops;
    if (sent.owedNote >= 0 && sent.hops >= settings.minNoteHops)
        sendNote (sent.owedNote, sent.owedVelocity, frame.sample, out);

    int32_t hopsBack = 0;
    if (attacks.endHop (hopsBack))
    {
        // The level follower may still lie under the gate at the attack's
        // first milliseconds: the attack waits a little for it.
        held.waiting = true;
        held.hops = 0;
        held.since = estimator.now() - (int64_t) (hopsBack + 1) * hopDecimated;
        held.position = std::max (0, frame.sample - (hopsBack + 1) * hop + 1);
        held.levelBefore = 0.0f;
        held.sample = frame.clock - (int64_t) (hopsBack + 1) * hop + 1;
        held.detected = frame.clock;
        for (int32_t age = hopsBack + 1; age <= std::min (hopsBack + peaks.span, ringSize - 1); ++age)
            held.levelBefore = std::max (held.levelBefore, peaks.ofHops[(size_t) ((peaks.index - age + ringSize) % ringSize)]);
    }

    if (held.waiting && frame.levelDb >= settings.gateDb)
    {
        held.waiting = false;
        beginAttack (held.since, held.position, true, held.levelBefore);
        beginTrace (NoteTrace::Start::pick, held.sample, held.detected);
    }
    else if (held.waiting && ++held.hops >= hopsOf (gateWaitMs))
    {
        held.waiting = false;
    }

    if (followed.note >= 0)
    {
        ++followed.hops;
        // Release counts from where the sound itself falls under the gate,
        // and no note ends before it has lasted Min Note.
        followed.quietHops = soundUnderGate ? followed.quietHops + 1 : 0;
        if (followed.quietHops >= settings.releaseHops && sent.hops >= settings.minNoteHops && sent.owedNote < 0)
        {
            endNote (frame.sample, out);
            return;
        }
    }

    switch (phase)
    {
        case Phase::deciding:
            followAttack (frame, out);
            break;
        case Phase::sounding:
            followNote (frame, out);
            break;
        case Phase::quiet:
            if (frame.levelDb >= settings.gateDb)
                followSwell (frame, out);
            else
                clarity = 0.0f;
            break;
    }
}

void RefinedMonoTracker::forgetCandidates() noexcept
{
    candidate.note = -1;
    candidate.hops = 0;
    change.note = -1;
    change.hops = 0;
}

void RefinedMonoTracker::beginTrace (NoteTrace::Start start, int64_t attackSample, int64_t detected) noexcept
{
    trace.deciding = {};
    trace.deciding.start = start;
    trace.deciding.attack = attackSample;
    trace.deciding.detected = detected;
    trace.deciding.gate = trace.hopClock;
}

void RefinedMonoTracker::beginAttack (int64_t since, int position, bool picked, float levelBefore) noexcept
{
    phase = Phase::deciding;
    attack.levelBefore = levelBefore;
    attack.picked = picked;
    attack.hops = 0;
    attack.since = since;
    attack.position = position;
    attack.peak = 0.0f;
    attack.rise = 0.0f;
    forgetCandidates();
}

int RefinedMonoTracker::checkedNote (const OnsetPeriodEstimator::Estimate& e, int64_t since) const noexcept
{
    const int n = limitNote (roundHalfAway ((double) e.midiPitch));
    const float below = 2.0f * e.periodSamples;

    // A maximum of a short window can come from a stretch of waveform that
    // only looks periodic; a real period repeats over three of its periods.
    // (Near the lowest lag searched, the lag itself over a longer window.)
    if (below > (float) estimator.longestLag())
    {
        const float longer = estimator.clarityAt (e.periodSamples, since, 2.0f);
        if (longer < -1.5f)
            return -1;
        return longer >= settings.clarityThreshold ? n : -2;
    }

    const float there = estimator.clarityAt (below, since, 0.5f);
    if (there < -1.5f)
        return -1;
    return there >= settings.clarityThreshold ? n : -2;
}

float RefinedMonoTracker::lowerPeriodInRange (float period, int64_t since) const noexcept
{
    const int32_t longest = rangeLongestLag();
    // From a semitone below the candidate on: its own maximum is left out.
    const auto first = (int32_t) std::ceil (period * 1.06f);
    if (first + 1 > longest)
        return 0.0f;
    // The check waits for the periods down to the usual floor only: on a
    // string tuned low, the longer ones would hold every note on it back by
    // their extra length, and count once their windows are there.
    const auto usualLongest = (int32_t) std::ceil (estimator.decimatedRate() / OnsetPeriodEstimator::usualLowestFrequency);
    const int32_t waited = std::min (longest, usualLongest);
    if (estimator.clarityAt ((float) waited, since, attackWindowPeriods) < -1.5f)
        return -1.0f;
    // The octave below lies where a bridge coil hears a weak fundamental:
    // the check waits until the pick's first periods are behind it.
    const bool weakOctave = 2.0f * period <= (float) longest && 2.0f * period * weakFundamentalHz > (float) estimator.decimatedRate();
    if (weakOctave && (double) (estimator.now() - since) < 0.001 * weakOctaveWaitMs * estimator.decimatedRate())
        return -1.0f;
    int32_t searched = longest;
    while (searched > waited && estimator.clarityAt ((float) searched, since, attackWindowPeriods) < -1.5f)
        --searched;
    if (first + 1 > searched)
        return 0.0f;

    // A candidate as clear as one decided at once is the period: a multiple
    // of it can come out clearer only by landing on a whole lag where the
    // candidate falls between two (a high note's short period), or by the
    // neighbours' bleed happening to repeat there. Not so over a weak
    // fundamental, where the octave above is as clear as the note itself.
    const float own = estimator.clarityAt (period, since, attackWindowPeriods);
    if (own >= earlyClarity && ! weakOctave)
        return 0.0f;

    // The local maxima of the longer lags; the shortest within
    // `lowerPeriodKeyRatio` of the highest wins (McLeod's rule), if it beats
    // the candidate by the margin.
    float highest = 0.0f;
    for (int32_t lag = first; lag <= searched; ++lag)
        highest = std::max (highest, estimator.clarityAt ((float) lag, since, attackWindowPeriods));
    const float wanted = std::max ({ own + (weakOctave ? weakOctaveMargin : lowerPeriodMargin), settings.clarityThreshold, lowerPeriodKeyRatio * highest });

    float before = estimator.clarityAt ((float) first - 1.0f, since, attackWindowPeriods);
    float here = estimator.clarityAt ((float) first, since, attackWindowPeriods);
    for (int32_t lag = first; lag < searched; ++lag)
    {
        const float after = estimator.clarityAt ((float) lag + 1.0f, since, attackWindowPeriods);
        if (here >= before && here >= after && here >= wanted)
        {
            // The maximum's place refined by a parabola through its neighbours.
            const float curvature = before - 2.0f * here + after;
            const float shift = curvature < 0.0f ? std::clamp (0.5f * (before - after) / curvature, -0.5f, 0.5f) : 0.0f;
            return (float) lag + shift;
        }
        before = here;
        here = after;
    }
    return 0.0f;
}

void RefinedMonoTracker::followAttack (const TrackerFrame& frame, MidiWriter& out)
{
    attack.peak = std::max (attack.peak, peaks.latest);
    attack.rise = std::max (attack.rise, attacks.latestRiseDb());
    ++attack.hops;

    const auto e = estimator.estimate (attack.since, attackWindowPeriods, keyRatio);
    clarity = e.clarity;
    auto& stamps = trace.deciding;
    if (e.midiPitch >= 0.0f && stamps.firstEstimate < 0)
        stamps.firstEstimate = trace.hopClock;

    if (e.midiPitch >= 0.0f && e.clarity >= settings.clarityThreshold)
    {
        if (stamps.clear < 0)
            stamps.clear = trace.hopClock;
        const int n = limitNote (roundHalfAway ((double) e.midiPitch));
        // Without a pick, a pitch still moving is a slide on its way: the
        // candidate starts again wherever it has moved to.
        const bool moving = ! attack.picked && std::abs (e.midiPitch - candidate.pitch) > glideTolerance;
        candidate.hops = n == candidate.note && ! moving ? candidate.hops + 1 : 1;
        if (candidate.hops == 1)
            candidate.pitch = e.midiPitch;
        candidate.note = n;

        // Without a pick the candidate must stay put for a few of its periods.
        const double periodMs = 1000.0 * (double) e.periodSamples / estimator.decimatedRate();
        const int32_t needed = attack.picked ? confirmHops : hopsOf (std::max (glideHoldMs, 2.0 * periodMs));
        if (candidate.hops >= needed)
        {
            if (stamps.confirmed < 0)
                stamps.confirmed = trace.hopClock;
            int checked = e.clarity >= earlyClarity ? n : checkedNote (e, attack.since);
            if (checked >= 0 && stamps.periodic < 0)
                stamps.periodic = trace.hopClock;
            float period = e.periodSamples;
            if (checked >= 0 && attack.picked && rangeLongestLag() > 0)
            {
                const float lower = lowerPeriodInRange (e.periodSamples, attack.since);
                if (lower < 0.0f)
                    checked = -1;
                else if (lower > 0.0f)
                {
                    period = lower;
                    checked = limitNote (roundHalfAway (DspMath::hzToMidi (estimator.decimatedRate() / (double) lower)));
                }
            }
            if (checked >= 0 && stamps.octave < 0)
                stamps.octave = trace.hopClock;
            const bool repluck = attack.picked
                                 && (attack.rise >= settings.repluckRise
                                     || (listening.repluckJumpDb > 0.0f
                                         && attack.peak >= attack.levelBefore * std::pow (10.0f, 0.05f * listening.repluckJumpDb)));

            if (checked == -2)
            {
                candidate.hops = 0;
                candidate.note = -1;
            }
            else if (checked >= 0 && checked == followed.note && (! repluck || (! followed.picked && followed.hops < hopsOf (frettedAheadMs))))
            {
                // A weak attack on the pitch already sounding, or the pick of a
                // note the fretting hand sounded first: the same note goes on.
                settle();
                return;
            }
            else if (checked >= 0 && ! attack.picked && followed.note >= 0 && ! stringSounds())
            {
                // The waveform broke as the hand damped the string: no finger's note.
                settle();
                return;
            }
            else if (checked >= 0 && frame.mayStart (checked))
            {
                startNote (checked, period, attack.peak, attack.position, attack.picked, out);
                return;
            }
            else if (checked >= 0)
            {
                // Refused (another string's bleed, or out of this string's
                // range): the candidate must build up again.
                candidate.hops = 0;
                candidate.note = -1;
            }
        }
    }
    else
    {
        candidate.hops = 0;
        candidate.note = -1;
    }

    if (attack.hops >= hopsOf (attackGiveUpMs) || frame.levelDb < settings.gateDb)
        settle();
}

void RefinedMonoTracker::followNote (const TrackerFrame& frame, MidiWriter& out)
{
    // A new note without a pick (hammer-on, pull-off, a sampler's legato)
    // breaks the waveform's likeness to itself one period earlier.
    const float likeness = estimator.clarityAt (followed.period, attack.since, 1.0f);
    if (likeness >= rearmLikeness)
        followed.breakArmed = true;

    if (followed.breakArmed && likeness > -1.5f && likeness < breakLikeness && stringSounds())
    {
        followed.breakArmed = false;
        const auto back = (int32_t) std::lround (0.5f * followed.period);
        beginAttack (estimator.now() - back, std::max (0, frame.sample - back * estimator.decimation() + 1), false);
        beginTrace (NoteTrace::Start::finger, frame.clock - (int64_t) back * estimator.decimation() + 1, frame.clock);
        followAttack (frame, out);
        return;
    }

    const auto e = estimator.estimate (attack.since, noteWindowPeriods, keyRatio);
    clarity = e.clarity;

    if (e.midiPitch < 0.0f || e.clarity < settings.clarityThreshold)
    {
        change.note = -1;
        change.hops = 0;
        return;
    }

    // Follow the period as it moves (bends, vibrato), one octave family only.
    if (std::abs (e.midiPitch - (float) followed.note) < 1.5f)
        followed.period = e.periodSamples;

    const float deviation = e.midiPitch - (float) followed.note;

    if (sent.hopsUntilBend > 0)
        --sent.hopsUntilBend;

    // A pitch beyond the bend's reach is another note or the estimate
    // slipping (an octave, or noise as a cut string falls silent): a bend
    // there would only swing the note to an end of its range.
    const float reach = settings.bendOn ? (float) settings.bendRange + 0.5f : 0.5f + changeHysteresis;

    // No bend while a note is owed: it would bend the note still sounding;
    // none while the sound lies under the gate, where what is left of a
    // muted string has no pitch worth following through the release.
    if (settings.bendOn && sent.owedNote < 0 && followed.quietHops == 0 && std::abs (deviation) < reach)
    {
        const int value = MidiOut::bendValue (deviation, settings.bendRange);

        if (MidiOut::bendMoved (value, sent.bend) && sent.hopsUntilBend == 0)
        {
            out.pitchBend (sent.channel, value, frame.sample);
            sent.bend = value;
            sent.bendChannel = sent.channel;
            sent.hopsUntilBend = hopsOf (bendIntervalMs);
        }
    }

    if (std::abs (deviation) < reach)
    {
        change.note = -1;
        change.hops = 0;
        return;
    }

    const int n = limitNote (roundHalfAway ((double) e.midiPitch));
    const int jump = std::abs (n - followed.note);
    // An octave or a twelfth without an attack is the estimate slipping to a
    // partial or a sub-harmonic, not a finger: no note change.
    if (jump == 12 || jump == 19 || jump == 24)
    {
        change.note = -1;
        change.hops = 0;
        return;
    }
    if (n != change.note)
    {
        change.note = n;
        change.hops = 0;
        change.position = std::max (0, frame.sample - hop + 1);
        change.sample = frame.clock - hop + 1;
    }
    ++change.hops;

    const double periodMs = 1000.0 * (double) e.periodSamples / estimator.decimatedRate();
    const int32_t needed = hopsOf (std::max (changeHoldMs, (double) changePeriods * periodMs));
    if (change.hops >= needed && followed.hops >= settings.minNoteHops && stringSounds())
    {
        if (frame.mayStart (n))
        {
            trace.deciding = {};
            trace.deciding.start = NoteTrace::Start::finger;
            trace.deciding.attack = change.sample;
            startNote (n, e.periodSamples, std::max (peaks.latest, followed.level * 0.5f), change.position, false, out);
        }
        else
            change.hops = 0;
    }
}

bool RefinedMonoTracker::stringSounds() const noexcept
{
    return peaks.sound >= followed.level * std::pow (10.0f, -0.05f * fingerFloorDb);
}

void RefinedMonoTracker::followSwell (const TrackerFrame& frame, MidiWriter& out)
{
    const auto e = estimator.estimate (attack.since, noteWindowPeriods, keyRatio);
    clarity = e.clarity;

    if (e.midiPitch < 0.0f || e.clarity < settings.clarityThreshold || frame.levelDb < settings.gateDb + swellAboveGateDb)
    {
        change.note = -1;
        change.hops = 0;
        return;
    }

    const int n = limitNote (roundHalfAway ((double) e.midiPitch));
    if (n != change.note)
    {
        change.note = n;
        change.hops = 0;
        change.position = std::max (0, frame.sample - hop + 1);
        change.sample = frame.clock - hop + 1;
    }

    if (++change.hops >= hopsOf (swellHoldMs))
    {
        if (frame.mayStart (n))
        {
            trace.deciding = {};
            trace.deciding.start = NoteTrace::Start::swell;
            trace.deciding.attack = change.sample;
            startNote (n, e.periodSamples, peaks.latest, frame.sample, false, out);
        }
        else
            change.hops = 0;
    }
}

void RefinedMonoTracker::startNote (int newNote, float period, float level, int position, bool picked, MidiWriter& out)
{
    const int v = DspMath::noteVelocity (velocityCurve (level), settings.velFixed);
    trace.decided = trace.deciding;
    trace.decided.note = newNote;
    trace.decided.decided = trace.hopClock;

    // A note younger than Min Note keeps sounding until it has lasted that
    // long; the new one is owed until then.
    if (sent.note >= 0 && sent.hops < settings.minNoteHops)
    {
        sent.owedNote = newNote;
        sent.owedVelocity = v;
    }
    else
    {
        sendNote (newNote, v, position, out);
    }

    followed.note = newNote;
    followed.picked = picked;
    followed.period = period;
    const double periodMs = 1000.0 * (double) period / estimator.decimatedRate();
    peaks.span = std::clamp<int32_t> (hopsOf (std::max (soundSpanMinMs, soundSpanPeriods * periodMs)), 1, (int32_t) peaks.ofHops.size());
    followed.breakArmed = false;
    followed.level = level;
    followed.hops = 0;
    followed.quietHops = 0;
    phase = Phase::sounding;
    forgetCandidates();
}

void RefinedMonoTracker::sendNote (int newNote, int velocity, int position, MidiWriter& out)
{
    if (sent.note >= 0)
        out.noteOff (sent.channel, sent.note, position);
    centreBend (position, out);
    out.noteOn (settings.channel, newNote, velocity, position);
    trace.written = trace.decided;
    trace.written.written = trace.hopClock;
    trace.written.stampedAt = trace.hopClock - (trace.hopSample - position);
    ++trace.count;
    sent.note = newNote;
    sent.channel = settings.channel;
    sent.hops = 0;
    sent.owedNote = -1;
}

void RefinedMonoTracker::endNote (int position, MidiWriter& out)
{
    // A note still owed was never heard: it is dropped with the one sounding.
    if (sent.note >= 0)
        out.noteOff (sent.channel, sent.note, position);
    followed.note = -1;
    phase = Phase::quiet;
    sent.note = -1;
    sent.owedNote = -1;
    centreBend (position, out);
}

void RefinedMonoTracker::centreBend (int position, MidiWriter& out)
{
    // Whatever "Pitch Bend" says now: a bend sent while it was on must not
    // outlive its note, or the synth plays the next one out of tune.
    if (sent.bend != MidiOut::bendCentre)
        out.pitchBend (sent.bendChannel, MidiOut::bendCentre, position);
    sent.bend = MidiOut::bendCentre;
}

void RefinedMonoTracker::endAllNotes (MidiWriter& out, int position, BendCentring)
{
    endNote (position, out);

    change.note = -1;
    change.hops = 0;
}
