/*
 * Turns the newest frame of one input into numBins log-compressed band powers. prepare picks the
 * frame size from the sample rate and builds the FFT, a periodic Hann window, a power scale and
 * one table of triangular weights per log-spaced band, all kept in flat arrays. process copies the
 * latest samples out of the history and hands them to processFrame, which windows them, transforms
 * them, takes each bin's power and sums every band's weights over those powers. prepare must run
 * before either process call, because it allocates every buffer and the FFT.
 */
#include "dsp/learned/LearnedFrontEnd.h"

#include "dsp/math/DspMath.h"

#include <algorithm>
#include <cmath>

int32_t LearnedFrontEnd::frameSizeFor (double sampleRate) noexcept
{
    // The result is the next power of two at or above 40 ms, clamped. At 44100 Hz, 1764 becomes
    // 2048; at 96000 Hz, 3840 becomes 4096; at 8000 Hz, 320 becomes 512 and is then raised to
    // 1024.
    const auto wanted = (int64_t) (0.04 * sampleRate);
    int64_t p = 1;
    while (p < wanted)
        p *= 2;
    return (int32_t) std::clamp<int64_t> (p, 1024, 8192);
}

void LearnedFrontEnd::prepare (double sampleRate)
{
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    size = frameSizeFor (rate);
    int order = 0;
    // The FFT takes its size as a power of two, and size always is one, so order ends at
    // log2(size).
    while ((1 << order) < size)
        ++order;
    fft = std::make_unique<juce::dsp::FFT> (order);

    window.assign ((size_t) size, 0.0f);
    double windowSum = 0.0;
    for (int32_t n = 0; n < size; ++n)
    {
        const double w = DspMath::hann<double> (n, size, DspMath::HannShape::periodic);
        window[(size_t) n] = (float) w;
        windowSum += w;
    }
    // The peak bin of a sine of amplitude 1 has magnitude windowSum / 2, so its power is
    // windowSum² / 4, and multiplying by this brings it to 1.
    powerScale = (float) (4.0 / (windowSum * windowSum));

    samples.assign ((size_t) size, 0.0f);
    // The real-only transform needs 2 × size floats: the frame, plus room for its packed output.
    work.assign ((size_t) size * 2, 0.0f);
    out.assign ((size_t) numBins, 0.0f);

    // Triangles on the log-frequency axis, at least one FFT bin wide on each
    // side so that the low bins interpolate between FFT bins.
    const double spacing = rate / (double) size;
    // This is the ratio between neighbouring band centres, 2^(1/36) ≈ 1.0194. At MIDI 24 (32.7 Hz)
    // centre × (step − 1) is about 0.63 Hz, well below an FFT bin of 21.5 Hz at 44100 Hz and 2048
    // samples, so spacing sets the width there.
    const double step = std::pow (2.0, 1.0 / (12.0 * binsPerSemitone));
    const int32_t fftBins = size / 2 + 1;
    bands.assign ((size_t) numBins, {});
    weights.clear();
    weights.reserve ((size_t) numBins * 8);

    for (int k = 0; k < numBins; ++k)
    {
        const double midi = firstBinMidi + (double) k / binsPerSemitone;
        const double centre = DspMath::midiToHz (midi);
        const double halfWidth = std::max (centre * (step - 1.0), spacing);
        auto& band = bands[(size_t) k];
        band.first = -1;
        band.offset = (int32_t) weights.size();

        for (int32_t j = 0; j < fftBins; ++j)
        {
            const double w = 1.0 - std::abs ((double) j * spacing - centre) / halfWidth;
            if (w <= 0.0)
                continue;
            if (band.first < 0)
                band.first = j;
            // Weights are contiguous in j: pad any gap (there is none for a triangle).
            while (band.first + band.count < j)
            {
                weights.push_back (0.0f);
                ++band.count;
            }
            weights.push_back ((float) w);
            ++band.count;
        }

        // A band whose triangle covers no bin keeps count 0, so it sums nothing and reads
        // (log10(powerFloor) + 4) / 2 = −2.
        if (band.first < 0)
            band.first = 0;
    }
}

void LearnedFrontEnd::process (const InputHistory& input) noexcept
{
    input.copyLatestDc (samples.data(), size);
    processFrame (samples.data());
}

void LearnedFrontEnd::processFrame (const float* x) noexcept
{
    for (int32_t n = 0; n < size; ++n)
        work[(size_t) n] = x[n] * window[(size_t) n];
    // The upper half must be zero before each transform, because the last frame's spectrum was
    // left there.
    std::fill (work.begin() + size, work.end(), 0.0f);

    // Packed real spectrum: (re, im) of bins 0 ... size/2.
    fft->performRealOnlyForwardTransform (work.data(), true);

    // The powers are written back into work in place: bin j lands at index j, which never lies
    // past the 2j and 2j + 1 it reads from, so no value is overwritten before it is used.
    for (int32_t j = 0; j <= size / 2; ++j)
    {
        const float re = work[(size_t) (2 * j)];
        const float im = work[(size_t) (2 * j + 1)];
        work[(size_t) j] = (re * re + im * im) * powerScale;
    }

    for (int k = 0; k < numBins; ++k)
    {
        const auto& band = bands[(size_t) k];
        const float* w = weights.data() + band.offset;
        const float* p = work.data() + band.first;
        float sum = 0.0f;
        for (int32_t i = 0; i < band.count; ++i)
            sum += w[i] * p[i];
        // A full-scale sine's peak band gives log10(1) = 0, which maps to (0 + 4) / 2 = 2. Silence
        // gives log10(1e-8) = −8, which maps to −2.
        out[(size_t) k] = (std::log10 (sum + powerFloor) + logOffset) / logScale;
    }
}
