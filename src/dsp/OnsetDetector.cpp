#include "OnsetDetector.h"

#include <algorithm>
#include <cmath>

namespace
{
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
    fastEnv = slowEnv = level = peak = 0.0f;
    refractoryLeft = 0;
}

void OnsetDetector::updateSettings (const ParamSnapshot& s) noexcept
{
    gateLinear = s.gate > -120.0f ? (float) std::pow (10.0, (double) s.gate * 0.05) : 0.0f;
    onsetRatio = 0.06f + 0.26f * std::clamp (1.0f - s.sensitivity, 0.0f, 1.0f);
    refractoryMs = std::max (0.6f * s.minNote, 35.0f);
}

bool OnsetDetector::process (float y) noexcept
{
    const float a = std::abs (y);

    const float fastCoef = a > fastEnv ? fastAttackCoef : fastReleaseCoef;
    fastEnv = a + fastCoef * (fastEnv - a);
    slowEnv = fastEnv + slowCoef * (slowEnv - fastEnv);

    if (a > level)
        level = a;
    else
        level = a + levelReleaseCoef * (level - a);

    if (level > peak)
        peak = level;

    // A count reaching 0 here allows an onset at this very sample.
    if (refractoryLeft >= 1)
        --refractoryLeft;

    const bool fires = refractoryLeft == 0
                       && fastEnv > gateLinear
                       && (fastEnv - slowEnv) / (fastEnv + 0.000001f) > onsetRatio;

    if (! fires)
        return false;

    refractoryLeft = (int32_t) (sampleRate * ((double) refractoryMs * 0.001));
    slowEnv = fastEnv; // the ratio falls back to 0, so one rise gives one onset
    peak = level;
    return true;
}

float OnsetDetector::currentLevelDb() const noexcept
{
    if (level <= 0.0f)
        return -120.0f;

    return std::max (20.0f * std::log10 (level), -120.0f);
}
