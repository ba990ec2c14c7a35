/*
 * Turns the latest window of input into a list of spectral peaks. prepare sizes the FFT, the Hann
 * window and the searched bin range. analyse windows and zero-pads the samples, then takes
 * magnitudes over those bins plus one guard bin on each side. It keeps the local maxima above a
 * floor and refines each one with a parabola into a MIDI pitch and a sine amplitude. Before
 * prepare has run, analyse finds no peaks.
 */
#include "PolySpectralPeaks.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>

void PolySpectralPeaks::prepare (double sampleRate, int32_t windowSize)
{
    size = std::max<int32_t> (windowSize, 16);
    const int order = DspMath::transformOrder (2 * (int64_t) size);

    fftSize = 1 << order;
    fft = std::make_unique<juce::dsp::FFT> (order);
    // JUCE's real-only transform works in place and needs twice the transform length.
    buffer.assign ((size_t) (2 * fftSize), 0.0f);
    magnitudes.assign ((size_t) (fftSize / 2 + 1), 0.0f);
    window.assign ((size_t) size, 0.0f);

    double sum = 0.0;
    for (int32_t i = 0; i < size; ++i)
    {
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) i / (double) size));
        sum += window[(size_t) i];
    }

    // A sine of amplitude A peaks at A * sum(window) / 2 in the magnitude spectrum.
    amplitudeScale = (float) (2.0 / std::max (sum, 1.0));
    binHz = sampleRate / (double) fftSize;
    firstBin = std::max (2, (int32_t) (lowestHz / binHz));
    // Bin limits keep the k-1 and k+1 reads inside magnitudes: at 48 kHz with fftSize 4096, binHz
    // is about 11.72, so firstBin is 5 and lastBin is 453.
    lastBin = std::min (fftSize / 2 - 2, (int32_t) (highestHz / binHz) + 1);
    numPeaks = 0;
    strongestAmplitude = 0.0f;
}

void PolySpectralPeaks::analyse (const InputHistory& input) noexcept
{
    numPeaks = 0;
    strongestAmplitude = 0.0f;

    if (fft == nullptr)
        return;

    float* data = buffer.data();
    input.copyLatestDc (data, size);

    for (int32_t i = 0; i < size; ++i)
        data[i] *= window[(size_t) i];

    std::fill (data + size, data + 2 * fftSize, 0.0f);
    fft->performRealOnlyForwardTransform (data, true);

    float strongestMagnitude = 0.0f;
    for (int32_t k = firstBin - 1; k <= lastBin + 1; ++k)
    {
        const float re = data[2 * k], im = data[2 * k + 1];
        const float m = std::sqrt (re * re + im * im);
        magnitudes[(size_t) k] = m;
        strongestMagnitude = std::max (strongestMagnitude, m);
    }

    // The floor is the larger of 50 dB under the frame's strongest bin and silentAmplitude
    // converted back to a raw magnitude.
    const float floor = std::max (strongestMagnitude * DspMath::dbToGain (-dynamicRangeDb),
                                  silentAmplitude / amplitudeScale);
    const float* mag = magnitudes.data();

    for (int32_t k = firstBin; k <= lastBin && numPeaks < maxPeaks; ++k)
    {
        const float b = mag[k];

        // The left neighbour must be strictly lower, so only the left bin of an equal pair counts.
        if (b <= floor || b <= mag[k - 1] || b < mag[k + 1])
            continue;

        const float a = std::log (std::max (mag[k - 1], 1.0e-20f));
        const float c = std::log (std::max (mag[k + 1], 1.0e-20f));
        const float lb = std::log (b);
        const auto vertex = DspMath::parabolicPeak (a, lb, c);
        const double hz = ((double) k + (double) vertex.offset) * binHz;

        auto& p = found[numPeaks++];
        // 440 Hz maps to 69 and 220 Hz to 57.
        p.pitch = (float) (69.0 + 12.0 * std::log2 (hz / 440.0));
        p.amplitude = std::exp (vertex.value) * amplitudeScale;
        strongestAmplitude = std::max (strongestAmplitude, p.amplitude);
    }
}
