#pragma once

#include "dsp/core/Tracker.h"

#include <juce_dsp/juce_dsp.h>

#include <cstdint>
#include <memory>
#include <vector>

// The learned note model's front end: the log-frequency power spectrum of the
// latest frame (a periodic Hann window over the power of two >= 40 ms that the
// input stage also uses), 3 bins per semitone from MIDI 24, log-compressed.
// train/features.py computes the same numbers; a golden pair written by the
// export script holds both to each other.
// Thread: audio thread only (prepare inside prepareToPlay, process per hop).
class LearnedFrontEnd
{
public:
    static constexpr int binsPerSemitone = 3;
    static constexpr double firstBinMidi = 24.0;
    static constexpr int numBins = 300;
    // Floor of the power (-80 dB against a full-scale sine) before the log.
    static constexpr float powerFloor = 1.0e-8f;
    // (log10 power + logOffset) / logScale is roughly zero-centred for a guitar.
    static constexpr float logOffset = 4.0f;
    static constexpr float logScale = 2.0f;

    // The frame (the shortest power of two covering 40 ms, 1024 ... 8192) and
    // an eighth of it as the hop; may allocate.
    void prepare (double sampleRate);

    int32_t frameSize() const noexcept { return size; }
    int32_t hopSize() const noexcept { return size / 8; }

    // The spectrum of the latest frameSize() samples of the history.
    void process (const InputHistory& input) noexcept;

    // The spectrum of frameSize() samples, oldest first.
    void processFrame (const float* samples) noexcept;

    // numBins values of the latest frame.
    const float* bins() const noexcept { return out.data(); }

    static int32_t frameSizeFor (double sampleRate) noexcept;

private:
    struct Band
    {
        int32_t first = 0; // first FFT bin with a non-zero weight
        int32_t offset = 0; // of its weights in `weights`
        int32_t count = 0;
    };

    int32_t size = 2048;
    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<float> window, samples, work, weights, out;
    std::vector<Band> bands;
    float powerScale = 1.0f; // a full-scale sine's peak bin reads 1
};
