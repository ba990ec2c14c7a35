/*
 * Prepares and resets one signal's chain of DC blocker, onset detector, two low-pass stages and
 * history. After each pushed sample it packs the stage's state into a tracker frame, handing each
 * onset over once.
 */
#include "dsp/core/InputStage.h"

#include <algorithm>
#include <cmath>

void InputStage::prepare (double sampleRate, int32_t historySamples)
{
    // At least one sample, so a lane needing no history still gets a ring with mask 0.
    ring.prepare (std::max (historySamples, 1));
    dcBlocker.setPole (dcPole);
    lowPass1.prepare (sampleRate, lowCornerHz);
    lowPass2.prepare (sampleRate, lowCornerHz);
    onsetDetector.prepare (sampleRate);
    clearSignal();
    onsetFlag = false;
}

TrackerFrame InputStage::takeFrame (int32_t k) noexcept
{
    TrackerFrame f;
    f.input = &ring;
    f.sample = k;
    // heard already counts the sample just pushed, so the first sample's clock is 0.
    f.clock = heard - 1;
    f.levelDb = onsetDetector.currentLevelDb();
    f.onset = onsetFlag;
    f.onsetSample = onsetFlag ? onsetSample : k;
    f.peak = onsetDetector.peakSinceOnset();
    onsetFlag = false;
    return f;
}

void InputStage::forgetHeardAudio() noexcept
{
    clearSignal();
    onsetFlag = false;
    onsetSample = 0;
    onsetDetector.reset();
}

void InputStage::clearSignal() noexcept
{
    ring.clear();
    heard = 0;
    dcBlocker.reset();
    lowPass1.reset();
    lowPass2.reset();
}
