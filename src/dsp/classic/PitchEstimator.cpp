#include "dsp/classic/PitchEstimator.h"

#include "dsp/math/DspMath.h"

#include <algorithm>
#include <cmath>

void PitchEstimator::prepare (double newSampleRate, int32_t newFrameSize)
{
    sampleRate = newSampleRate;
    frameSize = std::max<int32_t> (newFrameSize, 1);

    kernel.prepare (frameSize);
    nsdf.assign ((size_t) frameSize, 0.0f);
    energyPrefix.assign ((size_t) frameSize + 1, 0.0f);

    minFrequency = 62.0f;
    maxFrequency = 1320.0f;

    if (sampleRate > 0.0)
    {
        maxLag = std::min (3 * frameSize / 4, (int32_t) std::floor (sampleRate / 62.0));
        minLag = std::max ((int32_t) std::floor (sampleRate / 1320.0), 2);
    }

    // Without a rate the previous bounds stay, but they must still fit this
    // frame: bounds from a longer frame would index past the buffers.
    maxLag = std::min (maxLag, 3 * frameSize / 4);
    minLag = std::min (minLag, maxLag);
}

PitchEstimate PitchEstimator::estimate (const float* frame, float clarityThreshold) noexcept
{
    const int32_t n = frameSize;
    float* buffer = kernel.frame();

    // The frame goes straight into the transform input; its energy prefix is
    // summed on the way.
    double totalEnergy = 0.0;
    energyPrefix[0] = 0.0f;
    for (int32_t i = 0; i < n; ++i)
    {
        const float x = frame[i];
        buffer[i] = x;
        energyPrefix[(size_t) i + 1] = energyPrefix[(size_t) i] + x * x;
        totalEnergy += (double) x * (double) x;
    }

    if (totalEnergy < 1.0e-9)
        return {};

    if (! kernel.autocorrelate (n))
        return {};

    // From lag 1, not minLag: the lag-0 lobe of a high note ends below minLag,
    // and starting later would take the period's own lobe for the lag-0 one.
    kernel.normalise (energyPrefix.data(), n, maxLag, overlapFloor, nsdf.data());

    int32_t firstNonPositive = -1;
    for (int32_t tau = 1; tau <= maxLag; ++tau)
    {
        if (nsdf[(size_t) tau] <= 0.0f)
        {
            firstNonPositive = tau;
            break;
        }
    }

    if (firstNonPositive < 0)
        return {};

    // Visits the key maximum of every positive lobe after the lag-0 lobe, in
    // order of lag; a lobe still positive at maxLag ends there. Lobes peaking
    // below minLag lie above the frequency range and are skipped.
    auto forEachKeyMaximum = [this, firstNonPositive] (auto&& visit)
    {
        int32_t keyLag = -1;
        float keyValue = 0.0f;

        for (int32_t tau = firstNonPositive; tau <= maxLag; ++tau)
        {
            const float v = nsdf[(size_t) tau];

            if (v > 0.0f)
            {
                if (keyLag < 0 || v > keyValue)
                {
                    keyLag = tau;
                    keyValue = v;
                }
            }

            if ((v <= 0.0f || tau == maxLag) && keyLag >= 0)
            {
                if (keyLag >= minLag && visit (keyLag, keyValue))
                    return;
                keyLag = -1;
            }
        }
    };

    int32_t bestLag = -1;
    float best = 0.0f;
    forEachKeyMaximum ([&] (int32_t lag, float value)
                       {
                           if (bestLag < 0 || value > best)
                           {
                               bestLag = lag;
                               best = value;
                           }
                           return false;
                       });

    if (bestLag < 0 || best < clarityThreshold)
        return {};

    // The shortest period whose peak comes close to the highest one.
    const float wanted = 0.86f * best;
    int32_t t = bestLag;
    float value = best;
    forEachKeyMaximum ([&] (int32_t lag, float v)
                       {
                           if (v < wanted)
                               return false;
                           t = lag;
                           value = v;
                           return true;
                       });

    double lag = (double) t;
    double refined = value;

    // Both neighbours exist from lag 1 on, so a peak at minLag is refined too.
    if (t > 1 && t < maxLag)
    {
        // A key maximum stands at least as high as both neighbours, so the
        // vertex lies within half a lag; this estimator's own bound is a whole lag.
        const auto peak = DspMath::parabolicPeak<double> (nsdf[(size_t) t - 1], nsdf[(size_t) t], nsdf[(size_t) t + 1], 1.0);
        lag = (double) t + peak.offset;
        refined = peak.value;
    }

    if (lag <= 0.0)
        return {};

    PitchEstimate result;
    result.frequency = (float) (sampleRate / lag);
    result.clarity = clamp01 ((float) refined);
    result.midiPitch = DspMath::hzToMidi (result.frequency);
    result.voiced = result.clarity >= clarityThreshold
                    && result.frequency >= minFrequency
                    && result.frequency <= maxFrequency;
    return result;
}
