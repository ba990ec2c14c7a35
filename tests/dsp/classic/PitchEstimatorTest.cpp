#include "dsp/classic/PitchEstimator.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr float defaultThreshold = 0.668f; // sensitivity 0.6

double cents (double hz, double referenceHz) { return 1200.0 * std::log2 (hz / referenceHz); }

std::vector<float> frameOf (const std::vector<float>& signal, size_t offset, int frameSize)
{
    return { signal.begin() + (std::ptrdiff_t) offset, signal.begin() + (std::ptrdiff_t) offset + frameSize };
}

// A reference search on an NSDF computed directly in the time domain, naive at
// the top of the range: the lag-0 lobe is looked for from minLag on and a peak
// at minLag is not refined, so above MIDI 83 it finds the octave below.
// Independent of the FFT path on purpose.
struct DirectSearch
{
    double frequency = 0.0;
    double clarity = 0.0;
};

DirectSearch naiveDirectSearch (const std::vector<float>& x, double sampleRate, int minLag, int maxLag)
{
    const int n = (int) x.size();
    std::vector<double> nsdf ((size_t) maxLag + 1, 0.0);
    for (int tau = minLag; tau <= maxLag; ++tau)
    {
        double acf = 0.0, m = 0.0;
        for (int i = 0; i + tau < n; ++i)
        {
            acf += (double) x[(size_t) i] * x[(size_t) (i + tau)];
            m += (double) x[(size_t) i] * x[(size_t) i] + (double) x[(size_t) (i + tau)] * x[(size_t) (i + tau)];
        }
        nsdf[(size_t) tau] = m > 1.0e-12 ? 2.0 * acf / m : 0.0;
    }

    int z = minLag;
    while (z <= maxLag && nsdf[(size_t) z] > 0.0)
        ++z;

    std::vector<std::pair<int, double>> keys;
    int keyLag = -1;
    for (int tau = z; tau <= maxLag; ++tau)
    {
        if (nsdf[(size_t) tau] > 0.0 && (keyLag < 0 || nsdf[(size_t) tau] > nsdf[(size_t) keyLag]))
            keyLag = tau;
        if ((nsdf[(size_t) tau] <= 0.0 || tau == maxLag) && keyLag >= 0)
        {
            keys.push_back ({ keyLag, nsdf[(size_t) keyLag] });
            keyLag = -1;
        }
    }

    if (keys.empty())
        return {};

    double best = 0.0;
    for (auto& k : keys)
        best = std::max (best, k.second);

    for (auto& k : keys)
    {
        if (k.second < 0.86 * best)
            continue;

        const int t = k.first;
        double lag = t, v = k.second;
        if (t > minLag && t < maxLag)
        {
            const double p0 = nsdf[(size_t) t - 1], p1 = nsdf[(size_t) t], p2 = nsdf[(size_t) t + 1];
            const double d = p0 - 2.0 * p1 + p2;
            if (std::abs (d) > 1.0e-9)
            {
                const double delta = 0.5 * (p0 - p2) / d;
                lag = t + std::clamp (delta, -1.0, 1.0);
                v = p1 - 0.25 * (p0 - p2) * delta;
            }
        }
        return { sampleRate / lag, v };
    }
    return {};
}
} // namespace

TEST (PitchEstimator, LagBoundsAndTransformSizeFollowTheRate)
{
    struct Case
    {
        double rate;
        int frameSize, minLag, maxLag, fftSize;
    };

    const Case cases[] = {
        { 44100.0, 2048, 33, 711, 4096 },
        { 48000.0, 2048, 36, 774, 4096 },
        { 22050.0, 1024, 16, 355, 2048 },
        { 96000.0, 4096, 72, 1548, 8192 },
        { 192000.0, 8192, 145, 3096, 16384 },
        { 8000.0, 1024, 6, 129, 2048 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        PitchEstimator e;
        e.prepare (c.rate, c.frameSize);
        EXPECT_EQ (e.shortestLag(), c.minLag);
        EXPECT_EQ (e.longestLag(), c.maxLag);
        EXPECT_EQ (e.transformSize(), c.fftSize);
            }
}

TEST (PitchEstimator, RateOfZeroKeepsBoundsButFitsThemToTheNewFrame)
{
    PitchEstimator e;
    e.prepare (48000.0, 2048);
    e.prepare (0.0, 2048);
    EXPECT_EQ (e.shortestLag(), 36);
    EXPECT_EQ (e.longestLag(), 774);

    // Bounds from 192 kHz would index past a 1024-sample frame's buffers.
    e.prepare (192000.0, 8192);
    e.prepare (-1.0, 1024);
    EXPECT_LE (e.longestLag(), 3 * 1024 / 4);
    EXPECT_LE (e.shortestLag(), e.longestLag());

    const auto frame = frameOf (signals::sine (440.0, 0.1, 44100.0), 0, 1024);
    const auto r = e.estimate (frame.data(), defaultThreshold);
    EXPECT_FALSE (r.voiced); // no rate, no meaningful frequency; but no crash either
}

// Semitones are swept below; a frequency between two of them keeps its
// fraction of a semitone in midiPitch.
TEST (PitchEstimator, SineBetweenSemitonesKeepsItsFractionalPitch)
{
    PitchEstimator e;
    e.prepare (44100.0, 2048);

    const auto frame = frameOf (signals::sine (1000.0, 0.2, 44100.0, 0.5f), 1000, 2048);
    const auto r = e.estimate (frame.data(), defaultThreshold);
    ASSERT_TRUE (r.voiced);
    EXPECT_NEAR (cents (r.frequency, 1000.0), 0.0, 1.0);
    EXPECT_NEAR (r.midiPitch, 83.21f, 0.01f); // 69 + 12 log2 (1000 / 440)
    EXPECT_GT (r.clarity, 0.99f);
    EXPECT_LE (r.clarity, 1.0f);
}

TEST (PitchEstimator, NoEstimateForSilenceTinyEnergyAndNoise)
{
    PitchEstimator e;
    e.prepare (44100.0, 2048);

    const std::vector<std::vector<float>> frames = {
        std::vector<float> (2048, 0.0f),
        frameOf (signals::sine (220.0, 0.1, 44100.0, 1.0e-7f), 0, 2048), // energy about 1e-11
        frameOf (signals::noise (0.1, 44100.0, 0.5f, 7), 0, 2048),
    };

    for (size_t i = 0; i < frames.size(); ++i)
    {
        SCOPED_TRACE (i);
        const auto r = e.estimate (frames[i].data(), defaultThreshold);
        EXPECT_EQ (r.frequency, 0.0f);
        EXPECT_EQ (r.midiPitch, -1.0f);
        EXPECT_EQ (r.clarity, 0.0f);
        EXPECT_FALSE (r.voiced);
    }
}

// The threshold acts on the highest peak: just above the frame's clarity there
// is no estimate at all, just below it the same frame is voiced with that clarity.
TEST (PitchEstimator, ClarityThresholdDecidesBetweenNoEstimateAndVoiced)
{
    PitchEstimator e;
    e.prepare (44100.0, 2048);

    struct Case
    {
        float noiseAmplitude; // uniform noise over a sine of amplitude 0.5
        bool namesTheNote;    // whether the estimate must round to G3
    };
    // At the loudest noise (-3.4 dB signal to noise) the estimate lands about
    // 60 cents flat, on the neighbouring semitone: only the threshold is checked there.
    const Case cases[] = { { 0.35f, true }, { 0.6f, true }, { 0.9f, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.noiseAmplitude);
        auto signal = signals::sine (196.0, 0.1, 44100.0, 0.5f);
        signals::mixInto (signal, signals::noise (0.1, 44100.0, c.noiseAmplitude, 3), 0);
        const auto frame = frameOf (signal, 0, 2048);

        const auto loose = e.estimate (frame.data(), 0.0f);
        ASSERT_GT (loose.clarity, 0.2f);
        ASSERT_LT (loose.clarity, 0.95f);
        // The right note is the one the pitch rounds to: within half a semitone.
        // (Noise pulls this frame's estimate about 30 cents sharp, four lags of
        // 7.7 cents at this 225-sample period, so no tighter bound holds here.)
        if (c.namesTheNote)
        {
            EXPECT_NEAR (cents (loose.frequency, 196.0), 0.0, 50.0);
        }

        const auto below = e.estimate (frame.data(), loose.clarity - 0.01f);
        EXPECT_TRUE (below.voiced);
        EXPECT_NEAR (below.clarity, loose.clarity, 1.0e-6f);

        const auto above = e.estimate (frame.data(), loose.clarity + 0.02f);
        EXPECT_FALSE (above.voiced);
        EXPECT_EQ (above.clarity, 0.0f);
        EXPECT_EQ (above.midiPitch, -1.0f);
    }
}

// Every semitone of the guitar's range, E2 ... E6, as a sine and as a tone rich
// in harmonics, at both common rates. Up to B5 (MIDI 83) the result must be the
// one of the search from minLag (now with its NSDF from the direct formula);
// from C6 up that search lands an octave low on sines, because the lag-0 lobe
// ends below minLag and the period's own lobe is mistaken for it.
TEST (PitchEstimator, HighNotesAreNotAnOctaveLowAndLowerNotesKeepTheirValue)
{
    const std::vector<float> guitarLike = { 1.0f, 0.5f, 0.33f, 0.25f, 0.2f, 0.17f, 0.14f };

    for (double rate : { 44100.0, 48000.0 })
    {
        PitchEstimator e;
        e.prepare (rate, 2048);

        for (int waveform = 0; waveform < 2; ++waveform)
        {
            for (int midi = 40; midi <= 88; ++midi)
            {
                const double hz = signals::midiToHz (midi);
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << (waveform == 0 ? "sine" : "harmonic") << ", MIDI " << midi);

                const auto signal = waveform == 0 ? signals::sine (hz, 0.1, rate, 0.5f)
                                                  : signals::harmonicTone (hz, guitarLike, 0.1, rate, 0.2f);
                const auto frame = frameOf (signal, 500, 2048);

                const auto r = e.estimate (frame.data(), defaultThreshold);
                const auto naive = naiveDirectSearch (frame, rate, e.shortestLag(), e.longestLag());

                ASSERT_TRUE (r.voiced);
                EXPECT_NEAR (cents (r.frequency, hz), 0.0, 1.0);
                EXPECT_NEAR (r.midiPitch, (float) midi, 0.05f);
                EXPECT_LE (r.clarity, 1.0f);
                if (waveform == 0)
                {
                    EXPECT_GT (r.clarity, 0.99f);
                }

                if (midi <= 83)
                {
                    EXPECT_NEAR (cents (r.frequency, naive.frequency), 0.0, 0.05);
                    EXPECT_NEAR (r.clarity, std::min (naive.clarity, 1.0), 1.0e-3);
                }
                else if (waveform == 0)
                {
                    EXPECT_NEAR (cents (naive.frequency, hz), -1200.0, 10.0);
                }
            }
        }
    }
}

TEST (PitchEstimator, PeakAtMinLagIsRefinedPeakAtMaxLagIsNot)
{
    PitchEstimator e;
    e.prepare (44100.0, 2048);

    // E6 has its period (33.45 samples) right at minLag 33: refined.
    const auto high = frameOf (signals::sine (1318.51, 0.1, 44100.0), 0, 2048);
    const auto r = e.estimate (high.data(), defaultThreshold);
    ASSERT_TRUE (r.voiced);
    const double lag = 44100.0 / r.frequency;
    EXPECT_GT (std::abs (lag - std::round (lag)), 0.1);
    EXPECT_NEAR (lag, 44100.0 / 1318.51, 0.05);

    // 61.5 Hz: the lobe is still rising at maxLag 711, which has no right
    // neighbour, so the lag stays the integer 711.
    const auto low = frameOf (signals::sine (61.5, 0.1, 44100.0), 0, 2048);
    const auto q = e.estimate (low.data(), defaultThreshold);
    EXPECT_NEAR (44100.0 / q.frequency, 711.0, 1.0e-3);
}

TEST (PitchEstimator, PeriodBeyondMaxLagIsNotVoiced)
{
    PitchEstimator e;
    e.prepare (44100.0, 2048);
    const auto frame = frameOf (signals::sine (50.0, 0.1, 44100.0), 0, 2048);
    EXPECT_FALSE (e.estimate (frame.data(), defaultThreshold).voiced);
}

TEST (PitchEstimator, ResultDoesNotDependOnTheFrameBeforeIt)
{
    PitchEstimator e;
    e.prepare (44100.0, 2048);
    const auto a = frameOf (signals::pluck (146.83, 0.2, 44100.0), 2000, 2048);
    const auto b = frameOf (signals::noise (0.1, 44100.0, 0.3f, 11), 0, 2048);

    const auto first = e.estimate (a.data(), defaultThreshold);
    e.estimate (b.data(), defaultThreshold);
    const auto again = e.estimate (a.data(), defaultThreshold);

    EXPECT_EQ (first.frequency, again.frequency);
    EXPECT_EQ (first.clarity, again.clarity);
    EXPECT_EQ (first.voiced, again.voiced);
}
