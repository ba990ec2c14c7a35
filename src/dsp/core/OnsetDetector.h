#pragma once

#include "dsp/core/TrackerSettings.h"

#include <cmath>
#include <cstdint>

// Envelope-follower onset detector and level meter on the DC-blocked signal.
// Thread: audio thread only (prepare inside prepareToPlay, the rest per block).
class OnsetDetector
{
public:
    void prepare (double newSampleRate);
    void updateSettings (const TrackerSettings& s) noexcept;

    // Followers, level, peak and refractory count back to silence.
    void reset() noexcept;

    // Feeds one DC-blocked sample; true when an onset fires at this sample.
    // Inline: it runs for every input sample.
    inline bool process (float y) noexcept;

    // The level follower in dB, never below -120.
    float currentLevelDb() const noexcept;

    // Linear peak of the level follower since the latest onset.
    float peakSinceOnset() const noexcept { return peak; }

private:
    friend struct OnsetDetectorProbe; // fixtures set levels and read derived settings

    double sampleRate = 44100.0;
    float fastAttackCoef = 0.0f;
    float fastReleaseCoef = 0.0f;
    float slowCoef = 0.0f;
    float levelReleaseCoef = 0.0f;
    float fastEnv = 0.0f;
    float slowEnv = 0.0f;
    float level = 0.0f;
    float peak = 0.0f;
    int32_t refractoryLeft = 0;
    float gateLinear = 0.0f;
    float onsetRatio = 0.164f;
    float refractoryMs = 35.0f;
};

inline bool OnsetDetector::process (float y) noexcept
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
