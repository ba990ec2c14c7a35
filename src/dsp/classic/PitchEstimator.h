#pragma once

#include "dsp/math/Nsdf.h"

#include <cstdint>
#include <vector>

// One frame's pitch estimate. The "no estimate" value is 0, -1, 0, false.
struct PitchEstimate
{
    float frequency = 0.0f; // Hz
    float midiPitch = -1.0f;
    float clarity = 0.0f;   // 0 ... 1
    bool voiced = false;
};

// McLeod pitch method: NSDF through an FFT autocorrelation, key maxima of the
// positive lobes, first peak near the highest, parabolic refinement. Keeps no
// memory between frames.
// Thread: audio thread only (prepare inside prepareToPlay, estimate per frame).
class PitchEstimator
{
public:
    void prepare (double newSampleRate, int32_t newFrameSize);

    // frame: frameSize samples, oldest first. Allocates nothing.
    PitchEstimate estimate (const float* frame, float clarityThreshold) noexcept;

    // The lag range searched, in samples, from the frequency limits.
    int32_t shortestLag() const noexcept { return minLag; }
    int32_t longestLag() const noexcept { return maxLag; }
    int32_t transformSize() const noexcept { return kernel.transformSize(); }

private:
    // Overlap energy at or under which a lag's NSDF reads 0.
    static constexpr double overlapFloor = 1.0e-12;

    double sampleRate = 0.0;
    int32_t frameSize = 0;
    float minFrequency = 62.0f;
    float maxFrequency = 1320.0f;
    int32_t minLag = 2;
    int32_t maxLag = 2;
    Nsdf kernel;
    std::vector<float> nsdf;
    std::vector<float> energyPrefix;
};
