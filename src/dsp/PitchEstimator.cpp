/*
 * Keeps the rate and frame size from prepare; estimate returns a value-initialised PitchEstimate
 * for any frame.
 */
#include "PitchEstimator.h"

void PitchEstimator::prepare (double newSampleRate, int32_t newFrameSize)
{
    sampleRate = newSampleRate;
    frameSize = newFrameSize;
    // TODO(pitch): full implementation
}

PitchEstimate PitchEstimator::estimate (const float*, float) noexcept
{
    return {};
}
