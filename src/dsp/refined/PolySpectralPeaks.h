#pragma once

#include "dsp/Tracker.h"

#include <juce_dsp/juce_dsp.h>

#include <cstdint>
#include <memory>
#include <vector>

// One spectral peak of a frame: where it lies and how loud it is.
struct PolyPeak
{
    float pitch = 0.0f;     // fractional MIDI note number of the peak's frequency
    float amplitude = 0.0f; // amplitude of the sine that would give this peak (full scale 1.0)
};

// The latest `windowSize` samples of the input, Hann-windowed and zero-padded
// to twice their length, reduced to the local maxima of the magnitude
// spectrum. Each peak's frequency and level come from a parabola through the
// log magnitudes of its bin and its two neighbours (Smith & Serra, "PARSHL",
// ICMC 1987), which places a Hann peak within a few hundredths of a bin: a
// window of ~46 ms then tells E2 from F2 on every harmonic.
// Thread: audio thread only (prepare inside prepareToPlay, analyse per frame).
class PolySpectralPeaks
{
public:
    // Most peaks kept per frame, lowest first.
    static constexpr int maxPeaks = 192;

    // Sizes the transform for `windowSize` samples (a power of two); may allocate.
    void prepare (double sampleRate, int32_t windowSize);

    // Finds the peaks of the latest window of `input`; never allocates.
    void analyse (const InputHistory& input) noexcept;

    int32_t count() const noexcept { return numPeaks; }
    const PolyPeak* peaks() const noexcept { return found; }

    // Amplitude of the strongest peak of the last analysis, 0 when none.
    float strongest() const noexcept { return strongestAmplitude; }

private:
    // Peaks below this many dB under the frame's strongest are sidelobes and noise.
    static constexpr float dynamicRangeDb = 50.0f;
    // Lowest and highest frequencies searched: just under E2, and the 4th
    // harmonic of E6; partials above carry little that the lower ones do not.
    static constexpr double lowestHz = 70.0;
    static constexpr double highestHz = 5300.0;
    // Amplitude below which a peak is silence, whatever the frame (-120 dBFS).
    static constexpr float silentAmplitude = 1.0e-6f;

    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<float> window, buffer, magnitudes;
    int32_t size = 0;          // window length
    int32_t fftSize = 0;       // transform length, twice the window
    int32_t firstBin = 1, lastBin = 1;
    double binHz = 1.0;
    float amplitudeScale = 1.0f; // magnitude of a bin -> amplitude of a sine
    PolyPeak found[maxPeaks];
    int32_t numPeaks = 0;
    float strongestAmplitude = 0.0f;
};
