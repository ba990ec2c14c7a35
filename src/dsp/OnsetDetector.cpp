/*
 * Derives one-pole follower coefficients from the rate (prepare also clears the followers), turns
 * the snapshot's gate, sensitivity and minimum note length into working values, and reports the
 * level in dB.
 */
#include "OnsetDetector.h"

#include <algorithm>
#include <cmath>

namespace
{
// Decay per sample: 8 ms at 44100 Hz is 352.8 samples, so exp(-1/352.8) ≈ 0.99717.
float followerCoef (double seconds, double sampleRate)
{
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

void OnsetDetector::updateSettings (const ParamSnapshot& s) noexcept
{
    gateLinear = s.gate > -120.0f ? (float) std::pow (10.0, (double) s.gate * 0.05) : 0.0f;
    // Sensitivity 0.6 gives 0.06 + 0.26 × 0.4 = 0.164; 1 gives 0.06, 0 gives 0.32.
    onsetRatio = 0.06f + 0.26f * std::clamp (1.0f - s.sensitivity, 0.0f, 1.0f);
    refractoryMs = std::max (0.6f * s.minNote, 35.0f);
}

float OnsetDetector::currentLevelDb() const noexcept
{
    if (level <= 0.0f)
        return -120.0f;

    return std::max (20.0f * std::log10 (level), -120.0f);
}
