#include "dsp/tuner/TunerPitch.h"

#include <algorithm>
#include <cmath>

void TunerPitch::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;

    // At high rates the samples are averaged in groups first: the lowest
    // string then still fits the same transform size, and the average is the
    // anti-alias filter (a tuner reads nothing above a few kHz).
    decimation = std::max (1, (int32_t) std::floor (sampleRate / 40000.0));
    analysisRate = sampleRate / decimation;

    window = (int32_t) std::ceil (windowSeconds * analysisRate);
    hop = std::max<int32_t> (1, window / 4);
    minLag = std::max<int32_t> (2, (int32_t) std::floor (analysisRate / highestHz));
    maxLag = (int32_t) std::ceil (analysisRate / lowestHz);
    refineLagLimit = window / 2;

    kernel.prepare (window);
    ring.assign ((size_t) window, 0.0f);
    energyPrefix.assign ((size_t) window + 1, 0.0);
    nsdf.assign ((size_t) refineLagLimit + 2, 0.0f);

    reset();
}

void TunerPitch::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    writeIndex = 0;
    sinceAnalysis = 0;
    groupSum = 0.0f;
    groupCount = 0;
    publish (0.0f, 0.0f);
}

void TunerPitch::process (const float* samples, int32_t numSamples) noexcept
{
    if (window <= 0)
        return;

    for (int32_t i = 0; i < numSamples; ++i)
    {
        groupSum += samples[i];
        if (++groupCount < decimation)
            continue;

        ring[(size_t) writeIndex] = groupSum / (float) decimation;
        groupSum = 0.0f;
        groupCount = 0;
        writeIndex = writeIndex + 1 == window ? 0 : writeIndex + 1;

        if (++sinceAnalysis == hop)
        {
            sinceAnalysis = 0;
            analyse();
        }
    }
}

void TunerPitch::publish (float hz, float clarity) noexcept
{
    shownFrequency.store (hz, std::memory_order_relaxed);
    shownConfidence.store (clarity, std::memory_order_relaxed);
}

double TunerPitch::refinedLag (int32_t t) const noexcept
{
    const double a = nsdf[(size_t) t - 1];
    const double b = nsdf[(size_t) t];
    const double c = nsdf[(size_t) t + 1];
    const double curvature = a - 2.0 * b + c;

    if (curvature >= 0.0) // not a peak: nothing to refine
        return (double) t;

    return (double) t + std::clamp (0.5 * (a - c) / curvature, -0.5, 0.5);
}

void TunerPitch::analyse() noexcept
{
    // The window oldest first, its mean removed (an offset would add a
    // constant to every lag and flatten the peaks).
    double sum = 0.0;
    for (float x : ring)
        sum += x;
    const auto mean = (float) (sum / window);

    float* buffer = kernel.frame();
    energyPrefix[0] = 0.0;
    for (int32_t i = 0; i < window; ++i)
    {
        const int32_t k = writeIndex + i < window ? writeIndex + i : writeIndex + i - window;
        const float x = ring[(size_t) k] - mean;
        buffer[i] = x;
        energyPrefix[(size_t) i + 1] = energyPrefix[(size_t) i] + (double) x * (double) x;
    }

    const double total = energyPrefix[(size_t) window];
    if (total < silenceMeanSquare * window)
    {
        publish (0.0f, 0.0f);
        return;
    }

    if (! kernel.autocorrelate (window))
    {
        publish (0.0f, 0.0f);
        return;
    }

    kernel.normalise (energyPrefix.data(), window, refineLagLimit + 1, 0.0, nsdf.data());

    // Key maxima: the highest point of each positive lobe after the one at
    // lag 0, up to the longest period read.
    int32_t lag = 1;
    while (lag <= maxLag && nsdf[(size_t) lag] > 0.0f)
        ++lag;

    constexpr int32_t maxKeys = 64;
    int32_t keyLags[maxKeys];
    int32_t keys = 0;
    int32_t current = -1;
    for (; lag <= maxLag + 1 && keys < maxKeys; ++lag)
    {
        const float v = nsdf[(size_t) lag];
        if (v > 0.0f && (current < 0 || v > nsdf[(size_t) current]))
            current = lag;

        if ((v <= 0.0f || lag == maxLag + 1) && current >= 0)
        {
            if (current >= minLag && current <= maxLag)
                keyLags[keys++] = current;
            current = -1;
        }
    }

    float highest = 0.0f;
    for (int32_t i = 0; i < keys; ++i)
        highest = std::max (highest, nsdf[(size_t) keyLags[i]]);

    if (keys == 0 || highest < clarityFloor)
    {
        publish (0.0f, 0.0f);
        return;
    }

    int32_t t = keyLags[0];
    for (int32_t i = 0; i < keys; ++i)
    {
        if (nsdf[(size_t) keyLags[i]] >= keyMaximumShare * highest)
        {
            t = keyLags[i];
            break;
        }
    }

    double period = refinedLag (t);

    // The same peak n periods later, where the lag error of the parabola is
    // shared by n. It must stand as clear as the first, or the tone is not
    // steady enough over the window to trust it.
    const auto searchRadius = std::max<int32_t> (1, (int32_t) (period / 4.0));
    const auto multiple = (int32_t) std::floor ((double) (refineLagLimit - searchRadius) / period);
    if (multiple >= 2)
    {
        const auto centre = (int32_t) std::lround (multiple * period);
        int32_t peak = centre;
        for (int32_t k = std::max<int32_t> (1, centre - searchRadius); k <= std::min (refineLagLimit, centre + searchRadius); ++k)
            if (nsdf[(size_t) k] > nsdf[(size_t) peak])
                peak = k;

        const double later = refinedLag (peak) / multiple;
        if (nsdf[(size_t) peak] >= keyMaximumShare * nsdf[(size_t) t] && std::abs (later - period) < 1.0)
            period = later;
    }

    const double hz = analysisRate / period;
    if (hz < lowestHz || hz > highestHz)
    {
        publish (0.0f, 0.0f);
        return;
    }

    publish ((float) hz, std::min (1.0f, nsdf[(size_t) t]));
}
