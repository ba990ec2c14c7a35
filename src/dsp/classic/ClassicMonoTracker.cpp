/*
 * Runs classic monophonic tracking one hop at a time. prepare sizes the low-passed frame buffer,
 * the estimator and the engine from the sample rate. Each frame then copies the latest low-passed
 * samples, estimates their pitch against the current clarity threshold, and passes that estimate
 * to MonoMidiEngine, which writes the MIDI. The frame's level, onset and sample positions go along
 * with the estimate.
 */
#include "dsp/classic/ClassicMonoTracker.h"

#include <algorithm>

TrackerNeeds ClassicMonoTracker::prepare (const TrackerContext& context)
{
    frameSize = analysisFrameSize (context.sampleRate);
    frameLow.assign ((size_t) frameSize, 0.0f);
    estimator.prepare (context.sampleRate, frameSize);
    engine.prepare (context.sampleRate, hopSize());
    // The displayed clarity reads 0 until the first frame after a prepare.
    clarity = 0.0f;

    TrackerNeeds needs;
    needs.historySamples = frameSize;
    needs.hopSamples = hopSize();
    needs.sharesBendRule = true;
    return needs;
}

float ClassicMonoTracker::clarityThresholdOf (float sensitivity) const noexcept
{
    // The threshold falls linearly with clamped sensitivity: at 0.5 it is 0.92 - 0.21 = 0.71.
    return 0.92f - 0.42f * std::clamp (sensitivity, 0.0f, 1.0f);
}

void ClassicMonoTracker::updateSettings (const TrackerSettings& s) noexcept
{
    clarityThreshold = clarityThresholdOf (s.sensitivity);
    engine.updateSettings (s);
}

void ClassicMonoTracker::processFrame (const TrackerFrame& frame, MidiWriter& out)
{
    frame.input->copyLatestLow (frameLow.data(), frameSize);
    const auto estimate = estimator.estimate (frameLow.data(), clarityThreshold);

    MonoMidiEngine::Frame f;
    f.frequency = estimate.frequency;
    f.midiPitch = estimate.midiPitch;
    f.clarity = estimate.clarity;
    f.voiced = estimate.voiced;
    f.levelDb = frame.levelDb;
    f.onset = frame.onset;
    f.onsetSample = frame.onsetSample;
    f.sample = frame.sample;
    f.peak = frame.peak;
    f.startCheck = frame.startCheck;

    engine.processFrame (f, out);
    // The clarity is kept for displayClarity, which the audio thread's caller reads between
    // frames.
    clarity = f.clarity;
}
