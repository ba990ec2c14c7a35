#pragma once

#include "ParamSnapshot.h"

#include <cstdint>

// Envelope-follower onset detector and level meter on the DC-blocked signal.
// Thread: audio thread only (prepare inside prepareToPlay, the rest per block).
class OnsetDetector
{
public:
    void prepare (double newSampleRate);
    void updateSettings (const ParamSnapshot& s) noexcept;

    // Feeds one DC-blocked sample; true when an onset fires at this sample.
    bool process (float y) noexcept;

    // The level follower in dB, never below -120.
    float currentLevelDb() const noexcept;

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
