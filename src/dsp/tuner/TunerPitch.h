#pragma once

#include "dsp/math/Nsdf.h"

#include <atomic>
#include <cstdint>
#include <vector>

// The pitch a tuner shows: the frequency of one steady string, to a fraction
// of a cent, and how sure the measurement is.
//
// McLeod's normalised square difference function (P. McLeod, G. Wyvill, "A
// smarter way to find pitch", ICMC 2005) over a window of several periods of
// the lowest string: its first key maximum near the highest gives the period,
// and the peak at the largest multiple of that period inside half the window,
// refined by a parabola through its three samples, gives it n times finer.
// The window is long (0.1 s) because a tuner may be slow but must be exact;
// every hop (a quarter window) a new reading is published.
//
// Thread: prepare and reset before or between audio callbacks; process on the
// audio thread (never allocates); frequency and confidence from any thread.
class TunerPitch
{
public:
    // Lowest and highest frequency read (Hz): a seven-string's drop A (55 Hz)
    // to well above the top string's twelfth fret.
    static constexpr double lowestHz = 50.0;
    static constexpr double highestHz = 1500.0;

    // Sizes the window and the transform for the sample rate; allocates.
    void prepare (double sampleRate);

    // Forgets the audio heard; publishes "no pitch". Never allocates.
    void reset() noexcept;

    // Appends samples; each completed hop publishes a new reading.
    void process (const float* samples, int32_t numSamples) noexcept;

    // The latest reading: Hz, 0 when there is no pitch to show.
    float frequency() const noexcept { return shownFrequency.load (std::memory_order_relaxed); }

    // The latest reading's clarity, 0 ... 1 (the NSDF at the period); 0 with no pitch.
    float confidence() const noexcept { return shownConfidence.load (std::memory_order_relaxed); }

    // In analysed samples (the rate divided by the decimation).
    int32_t windowSize() const noexcept { return window; }
    int32_t hopSize() const noexcept { return hop; }

private:
    void analyse() noexcept;
    void publish (float hz, float clarity) noexcept;

    // A parabola through the NSDF at lag t - 1, t, t + 1: its vertex lag.
    double refinedLag (int32_t t) const noexcept;

    // Seconds of audio in one window: five periods of the lowest frequency.
    static constexpr double windowSeconds = 5.0 / lowestHz;
    // Share of the highest key maximum the chosen period's peak must reach
    // (McLeod's k): lower picks octave-down errors, higher octave-up ones.
    static constexpr float keyMaximumShare = 0.9f;
    // Below this NSDF peak the window holds no single steady pitch: noise, or
    // a chord, whose common subharmonic reaches about 0.6 (a single string,
    // even 30 dB over noise, reads above 0.9).
    static constexpr float clarityFloor = 0.8f;
    // Mean square below which the window counts as silence (-70 dBFS RMS).
    static constexpr double silenceMeanSquare = 1.0e-7;

    double sampleRate = 44100.0;
    int32_t decimation = 1;       // input samples averaged into one analysed sample
    double analysisRate = 44100.0; // sampleRate / decimation
    int32_t window = 0;
    int32_t hop = 0;
    int32_t minLag = 2;
    int32_t maxLag = 2;
    int32_t refineLagLimit = 2; // the multiple refined lies at or below this lag

    std::vector<float> ring; // the latest `window` analysed samples
    int32_t writeIndex = 0;  // the oldest sample, overwritten next
    int32_t sinceAnalysis = 0;
    float groupSum = 0.0f;
    int32_t groupCount = 0;

    Nsdf kernel;
    std::vector<double> energyPrefix; // running sum of squares of the window
    std::vector<float> nsdf;

    std::atomic<float> shownFrequency { 0.0f };
    std::atomic<float> shownConfidence { 0.0f };
};
