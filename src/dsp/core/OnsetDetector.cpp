/*
 * Derives the onset detector's follower coefficients from the rate and its gate, onset ratio and
 * refractory time from the tracker settings.
 */
#include "dsp/core/OnsetDetector.h"

#include "dsp/math/DspMath.h"

#include <algorithm>
#include <cmath>

namespace
{
float followerCoef (double seconds, double sampleRate)
{
    // One-pole coefficient for a time constant: 0.008 s at 44100 Hz gives exp(-1/352.8), about
    // 0.9972.
    return (float) std::exp (-1.0 / (seconds * sampleRate));
}
} // namespace

void OnsetDetector::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    fastAttackCoef = followerCoef (0.008, sampleRate);
    fastReleaseCoef = followerCoef (0.045, sampleRate);
    slowCoef = followerCoef (0.025, sampleRate);
    levelReleaseCoef = followerCoef (0.025, sampleRate);
    reset();
}

void OnsetDetector::reset() noexcept
{
    fastEnv = slowEnv = level = peak = 0.0f;
    refractoryLeft = 0;
}

void OnsetDetector::updateSettings (const TrackerSettings& s) noexcept
{
    gateLinear = DspMath::dbToGain (s.gateDb);
    // Higher sensitivity lowers the rise needed: 1 gives 0.06, 0 gives 0.32, and 0.6 gives 0.164.
    onsetRatio = 0.06f + 0.26f * std::clamp (1.0f - s.sensitivity, 0.0f, 1.0f);
    // Min Note 45 ms would give 27 ms, so the 35 ms floor applies.
    refractoryMs = std::max (0.6f * s.minNoteMs, 35.0f);
}

float OnsetDetector::currentLevelDb() const noexcept
{
    return DspMath::gainToDb (level);
}
