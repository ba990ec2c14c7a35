#include "Analyzer.h"

#include <algorithm>
#include <cmath>

void Analyzer::prepare (double newSampleRate, const ParamSnapshot& s)
{
    // A prepare (new rate or block size, device restart) resets every tracker;
    // the notes they had on are ended at the start of the next block instead
    // of being left hanging on the synth. Notes owed from an earlier prepare
    // stay owed.
    MidiWriter owedWriter;
    owedWriter.begin (owed);
    active->endAllNotes (owedWriter, 0, Tracker::BendCentring::whenOffCentre);

    sampleRate = newSampleRate;

    // The shortest power of two covering 40 ms, within 1024 ... 8192 samples.
    const auto wanted = (int64_t) (0.04 * sampleRate);
    classicFrameSize = (int32_t) std::clamp<int64_t> (DspMath::nextPowerOfTwo (wanted), 1024, 8192);

    history.prepare (std::max (classicFrameSize, (int32_t) (historySeconds * std::max (sampleRate, 0.0))));
    dcBlocker.setPole (dcPole);
    lowPass1.prepare (sampleRate, lowCornerHz);
    lowPass2.prepare (sampleRate, lowCornerHz);

    onsetDetector.prepare (newSampleRate);

    for (Tracker* t : { (Tracker*) &classicMono, (Tracker*) &classicPoly, (Tracker*) &refinedMono, (Tracker*) &refinedPoly })
        t->prepare (newSampleRate, classicFrameSize);

    clearInputStage();
    onsetFlag = false;
    shownClarity = 0.0f;
    updateSettings (s);
    active = selected (s);
}

Tracker* Analyzer::selected (const ParamSnapshot& s) noexcept
{
    if (s.poly)
        return s.refined ? (Tracker*) &refinedPoly : (Tracker*) &classicPoly;

    return s.refined ? (Tracker*) &refinedMono : (Tracker*) &classicMono;
}

const Tracker* Analyzer::selected (const ParamSnapshot& s) const noexcept
{
    return const_cast<Analyzer*> (this)->selected (s);
}

void Analyzer::updateSettings (const ParamSnapshot& s) noexcept
{
    params = s;
    onsetDetector.updateSettings (s);

    for (Tracker* t : { (Tracker*) &classicMono, (Tracker*) &classicPoly, (Tracker*) &refinedMono, (Tracker*) &refinedPoly })
        t->updateSettings (s);

    hop = std::max (selected (s)->hopSize(), 1);
}

void Analyzer::beginBlock (juce::MidiBuffer& midi)
{
    blockMidi = &midi;
    writer.begin (midi);

    if (! owed.isEmpty())
    {
        midi.addEvents (owed, 0, -1, 0);
        owed.clear();
    }

    onsetSample = 0;

    for (Tracker* t : { (Tracker*) &classicMono, (Tracker*) &classicPoly, (Tracker*) &refinedMono, (Tracker*) &refinedPoly })
        t->beginBlock();
}

void Analyzer::processBlock (const float* mix, int32_t numSamples)
{
    for (int32_t k = 0; k < numSamples; ++k)
        if (pushSample (mix[k], k))
            dispatchFrame (k);
}

void Analyzer::endAllNotes (juce::MidiBuffer& midi)
{
    beginBlock (midi);
    active->endAllNotes (writer, 0, Tracker::BendCentring::whenOffCentre);
}

void Analyzer::forgetHeardAudio() noexcept
{
    clearInputStage();
    onsetFlag = false;
    onsetSample = 0;
    shownClarity = 0.0f;
    onsetDetector.reset();

    for (Tracker* t : { (Tracker*) &classicMono, (Tracker*) &classicPoly, (Tracker*) &refinedMono, (Tracker*) &refinedPoly })
        t->forgetHeardAudio();
}

void Analyzer::clearInputStage() noexcept
{
    history.clear();
    samplesSincePrepare = 0;
    dcBlocker.reset();
    lowPass1.reset();
    lowPass2.reset();
}

void Analyzer::dispatchFrame (int32_t k)
{
    Tracker* tracker = selected (params);

    if (tracker != active)
    {
        // Between the two Classic engines the mode switch keeps their own
        // bend rule; any other switch leaves no bend behind.
        const bool bothClassic = (active == &classicMono || active == &classicPoly)
                                 && (tracker == &classicMono || tracker == &classicPoly);
        active->endAllNotes (writer, k, bothClassic ? Tracker::BendCentring::onlyWhileBendOn
                                                    : Tracker::BendCentring::whenOffCentre);
        active = tracker;
    }

    TrackerFrame f;
    f.input = &history;
    f.sample = k;
    f.levelDb = onsetDetector.currentLevelDb();
    f.onset = onsetFlag;
    f.onsetSample = onsetFlag ? onsetSample : k;
    f.peak = onsetDetector.peakSinceOnset();

    tracker->processFrame (f, writer);
    shownClarity = tracker->displayClarity();
    onsetFlag = false;
}
