/*
 * Tests the polyphonic spectral note search of PolyMidiEngine. They cover how prepare sizes the
 * transform, bins and harmonic table for a rate and frame length, how computeSpectrum turns a
 * frame into a peak-normalised magnitude spectrum, how salienceOf weighs a note's harmonic peaks,
 * and how searchSpectrum picks notes in salience order, attenuating each pick's harmonic windows
 * before the next pick. PolyMidiEngineProbe reaches the engine's internal buffers and values, so
 * many tests write a spectrum by hand and run salienceOf or searchSpectrum on it with no transform
 * involved. findCandidates is exercised end to end: it computes the spectrum even when the level
 * it is given is below the gate, and returns candidates only when that level is not below the
 * gate. The fixture prepares at 44.1 kHz with 2048-sample frames, sensitivity 0.6 and three
 * voices; tests needing other sizes or settings call prepare or updateSettings again.
 */
#include "dsp/classic/PolyMidiEngine.h"
#include "support/Signals.h"

#include "support/Probes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 44100.0;
constexpr int frameLength = 2048;

// Only sensitivity, voice count and gate are set; every other field keeps its ParamSnapshot
// default. The -48 dB default gate is the boundary GateBoundary probes.
ParamSnapshot settings (float sensitivity, int voices, float gate = -48.0f)
{
    ParamSnapshot s;
    s.sensitivity = sensitivity;
    s.polyVoices = voices;
    s.gate = gate;
    return s;
}

// Copies the notes of the first count entries in list order, which is pick order, so comparisons
// against a vector check order as well as membership.
std::vector<int> notesOf (const PolyCandidateList& list)
{
    std::vector<int> out;
    for (int i = 0; i < list.count; ++i)
        out.push_back (list.entries[i].note);
    return out;
}

// The last frameLength samples of a steady signal, well past its start.
std::vector<float> lastFrame (const std::vector<float>& signal)
{
    // Precondition: the signal has at least frameLength samples. The 0.2 s tones used here have
    // 8820 samples at 44.1 kHz, so the frame starts 6772 samples in.
    return { signal.end() - frameLength, signal.end() };
}

std::vector<float> harmonicFrame (double hz, const std::vector<float>& partials)
{
    return lastFrame (signals::harmonicTone (hz, partials, 0.2, rate));
}

std::vector<float> mix (const std::vector<std::vector<float>>& parts)
{
    // Sums sample by sample over the length of the first part; every part passed here is a
    // frameLength frame, so the lengths agree.
    std::vector<float> out (parts.front().size(), 0.0f);
    for (const auto& p : parts)
        for (size_t i = 0; i < out.size(); ++i)
            out[i] += p[i];
    return out;
}

class PolySpectrum : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine.prepare (rate, frameLength);
        engine.updateSettings (settings (0.6f, 3));
    }

    // A spectrum built by hand: single-bin peaks on chosen harmonic bins.
    void clearSpectrum() { std::fill (PolyMidiEngineProbe::spectrum (engine).begin(), PolyMidiEngineProbe::spectrum (engine).end(), 0.0f); }

    // Writes peaks[h] as a single-bin peak at the bin of harmonic h + 1 and leaves all other bins
    // alone. The notes used must have usable bins at the current frame size, since harmonicBin
    // gives -1 otherwise.
    void setHarmonics (int note, const std::vector<float>& peaks)
    {
        for (size_t h = 0; h < peaks.size(); ++h)
            PolyMidiEngineProbe::spectrum (engine)[(size_t) PolyMidiEngineProbe::harmonicBin (engine, note, h)] = peaks[h];
    }

    PolyMidiEngine engine;
};
} // namespace

// The transform size is the power of two at or above eight times the frame: 2048 × 8 = 16384
// (order 14), 1000 × 8 = 8000 rounds to 8192, 3000 × 8 = 24000 rounds to 32768. The bin count is
// half the transform size. The transform buffer holds twice fftSize floats, the spectrum one value
// per bin and the window one per frame sample.
TEST (PolySpectrumPrepare, SizesFollowTheFrameLength)
{
    struct Case
    {
        double sampleRate;
        int frameSize, fftOrder, fftSize, numBins, binRadius;
    };

    const Case cases[] = {
        { 44100.0, 2048, 14, 16384, 8192, 8 },
        { 48000.0, 2048, 14, 16384, 8192, 8 },
        { 22050.0, 1024, 13, 8192, 4096, 8 },
        { 192000.0, 8192, 16, 65536, 32768, 8 },
        { 44100.0, 1000, 13, 8192, 4096, 8 }, // not a power of two: 8000 rounds up to 8192
        { 44100.0, 3000, 15, 32768, 16384, 10 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("frame " + std::to_string (c.frameSize));
        PolyMidiEngine e;
        e.prepare (c.sampleRate, c.frameSize);
        EXPECT_EQ (PolyMidiEngineProbe::fftOrder (e), c.fftOrder);
        EXPECT_EQ (PolyMidiEngineProbe::fftSize (e), c.fftSize);
        EXPECT_EQ (PolyMidiEngineProbe::numBins (e), c.numBins);
        EXPECT_EQ (PolyMidiEngineProbe::binRadius (e), c.binRadius);
        EXPECT_EQ (PolyMidiEngineProbe::fftBuffer (e).size(), (size_t) (2 * c.fftSize));
        EXPECT_EQ (PolyMidiEngineProbe::spectrum (e).size(), (size_t) c.numBins);
        EXPECT_EQ (PolyMidiEngineProbe::window (e).size(), (size_t) c.frameSize);
    }
}

TEST (PolySpectrumPrepare, WindowIsTheSymmetricHann)
{
    PolyMidiEngine e;
    e.prepare (rate, frameLength);

    // Symmetric: zero at both ends. A periodic Hann would leave the last
    // sample at about 2.4e-6 and be off by up to 1.2e-3 elsewhere.
    EXPECT_EQ (PolyMidiEngineProbe::window (e).front(), 0.0f);
    EXPECT_EQ (PolyMidiEngineProbe::window (e).back(), 0.0f);

    double worst = 0.0;
    for (int i = 0; i < frameLength; ++i)
    {
        // The symmetric Hann divides by N − 1, not N, so both end samples come out exactly zero.
        const double expected = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (frameLength - 1));
        worst = std::max (worst, std::abs (PolyMidiEngineProbe::window (e)[(size_t) i] - expected));
    }
    EXPECT_LT (worst, 1.0e-6);
}

TEST (PolySpectrumPrepare, HarmonicBinRows)
{
    struct Case
    {
        double sampleRate;
        int frameSize, note;
        std::array<int, 8> bins;
    };

    const Case cases[] = {
        { 44100.0, 2048, 40, { 31, 61, 92, 122, 153, 184, 214, 245 } },
        { 44100.0, 2048, 69, { 163, 327, 490, 654, 817, 981, 1144, 1308 } },
        { 44100.0, 2048, 88, { 490, 980, 1470, 1959, 2449, 2939, 3429, 3919 } },
        { 48000.0, 2048, 40, { 28, 56, 84, 113, 141, 169, 197, 225 } },
        // 8 kHz: harmonics from 4 up of E6 lie above numBins - binRadius - 1.
        { 8000.0, 1024, 88, { 1350, 2700, 4050, -1, -1, -1, -1, -1 } },
        // A short frame: the low harmonics of E2 fall at or below binRadius.
        { 44100.0, 128, 40, { -1, -1, -1, -1, 10, 11, 13, 15 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string ((int) c.sampleRate) + " Hz, note " + std::to_string (c.note));
        PolyMidiEngine e;
        e.prepare (c.sampleRate, c.frameSize);
        // Bins round to the nearest: A4 at 44.1 kHz gives 440 × 16384 / 44100 = 163.47, so 163,
        // and its second harmonic 326.94, so 327. A bin is -1 when its ±binRadius window would
        // reach bin 0 or the last bin. At 8 kHz, E6's fourth harmonic lands near 5401, above 4096
        // − 8 − 1. At a 128-sample frame, E2's fourth harmonic rounds to 8, which is not above
        // binRadius 8.
        for (int h = 0; h < 8; ++h)
            EXPECT_EQ (PolyMidiEngineProbe::harmonicBin (e, c.note, h), c.bins[(size_t) h]) << "harmonic " << h + 1;
    }
}

TEST_F (PolySpectrum, NoteWithoutAUsableFundamentalIsNeverACandidate)
{
    engine.prepare (rate, 128);
    engine.updateSettings (settings (1.0f, 4));
    std::fill (PolyMidiEngineProbe::spectrum (engine).begin(), PolyMidiEngineProbe::spectrum (engine).end(), 1.0f);

    // E2's fundamental bin is -1 at this frame size, which gives zero outright rather than a
    // quartered sum of harmonics 5 to 8. E6 has all eight harmonics usable, so a flat spectrum
    // gives it close to the 3.69 maximum.
    EXPECT_EQ (engine.salienceOf (40), 0.0f); // harmonics 5 ... 8 are usable, the fundamental is not
    EXPECT_GT (engine.salienceOf (88), 3.0f);

    for (const auto note : notesOf (engine.searchSpectrum()))
        EXPECT_NE (PolyMidiEngineProbe::harmonicBin (engine, note, 0), -1) << note;
}

TEST_F (PolySpectrum, SpectrumIsTheNormalisedMagnitudeOfTheWindowedZeroPaddedFrame)
{
    // Two partials off the bin grid plus a little noise.
    auto frame = mix ({ harmonicFrame (196.0, { 1.0f, 0.4f }), harmonicFrame (311.1, { 0.6f }),
                        lastFrame (signals::noise (0.2, rate, 0.01f)) });

    // An earlier frame first: the padding must be zero again although the
    // in-place transform wrote over it.
    engine.computeSpectrum (harmonicFrame (1000.0, { 1.0f }).data());
    // The 1000 Hz frame transformed just before leaves data in the padding area, so matching the
    // reference here shows each call zeroes the padding again.
    engine.computeSpectrum (frame.data());

    // Direct transform of the frame, padded to fftSize, in double precision.
    const int n = PolyMidiEngineProbe::fftSize (engine);
    // A table of the fftSize roots of unity. The product i × k is reduced modulo n to index it,
    // which gives the same twiddle as the full exponent.
    std::vector<std::complex<double>> twiddle ((size_t) n);
    for (int i = 0; i < n; ++i)
        twiddle[(size_t) i] = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * i / n);

    std::vector<double> reference ((size_t) PolyMidiEngineProbe::numBins (engine));
    for (int k = 0; k < PolyMidiEngineProbe::numBins (engine); ++k)
    {
        std::complex<double> sum;
        for (int i = 0; i < frameLength; ++i)
            sum += (double) frame[(size_t) i] * (double) PolyMidiEngineProbe::window (engine)[(size_t) i] * twiddle[(size_t) (((int64_t) i * k) % n)];
        reference[(size_t) k] = std::abs (sum);
    }

    // The engine's spectrum is normalised to its own largest bin, so the reference is divided by
    // its peak as well and the engine's maximum must be exactly 1.
    const double peak = *std::max_element (reference.begin(), reference.end());
    double worst = 0.0;
    for (int k = 0; k < PolyMidiEngineProbe::numBins (engine); ++k)
        worst = std::max (worst, std::abs (PolyMidiEngineProbe::spectrum (engine)[(size_t) k] - reference[(size_t) k] / peak));

    EXPECT_LT (worst, 1.0e-4);
    EXPECT_EQ (*std::max_element (PolyMidiEngineProbe::spectrum (engine).begin(), PolyMidiEngineProbe::spectrum (engine).end()), 1.0f);
}

TEST_F (PolySpectrum, SilentFrameGivesAZeroSpectrumAndNoCandidates)
{
    engine.updateSettings (settings (1.0f, 4, -120.0f));
    const std::vector<float> frame ((size_t) frameLength, 0.0f);

    // Gate and level are both -120 dB, so the level check passes and it is the search on an
    // all-zero spectrum that must find nothing.
    const auto list = engine.findCandidates (frame.data(), -120.0f);

    EXPECT_EQ (list.count, 0);
    EXPECT_EQ (*std::max_element (PolyMidiEngineProbe::spectrum (engine).begin(), PolyMidiEngineProbe::spectrum (engine).end()), 0.0f);
}

TEST_F (PolySpectrum, GateBoundary)
{
    const auto frame = harmonicFrame (440.0, { 1.0f, 0.5f, 0.3f });
    const int a4 = PolyMidiEngineProbe::harmonicBin (engine, 69, 0);

    auto atGate = engine.findCandidates (frame.data(), -48.0f);
    ASSERT_EQ (atGate.count, 1);
    EXPECT_EQ (atGate.entries[0].note, 69);

    // Just below the gate: no search, but the spectrum is still the frame's.
    engine.computeSpectrum (harmonicFrame (1000.0, { 1.0f }).data());
    // The next float below -48: a level equal to the gate is searched, anything below it is not.
    const auto below = engine.findCandidates (frame.data(), std::nextafter (-48.0f, -100.0f));
    EXPECT_EQ (below.count, 0);
    EXPECT_GT (PolyMidiEngineProbe::spectrum (engine)[(size_t) a4], 0.99f);
}

TEST_F (PolySpectrum, SalienceWeighsHarmonicPeaksAndQuartersAWeakFundamental)
{
    struct Case
    {
        const char* name;
        int note;
        std::vector<float> peaks; // single-bin peaks at the note's harmonic bins
        float expected;
    };

    // Weights read off these cases: harmonics 1, 2 and 4 count 1, 0.72 and 0.42, and 5 to 8 count
    // 0.33, 0.27, 0.22 and 0.18, for 3.69 in all. A fundamental peak below 0.12 quarters the whole
    // sum: 0.1199 with a full second harmonic gives 0.25 × 0.8399 ≈ 0.21.
    const Case cases[] = {
        { "all eight at 1", 69, { 1, 1, 1, 1, 1, 1, 1, 1 }, 3.69f },
        { "fundamental only", 69, { 0.8f }, 0.8f },
        { "fundamental exactly at the floor", 69, { 0.12f, 1.0f }, 0.12f + 0.72f },
        { "fundamental just below the floor", 69, { 0.1199f, 1.0f }, 0.25f * (0.1199f + 0.72f) },
        { "no fundamental", 69, { 0, 1, 0, 1 }, 0.25f * (0.72f + 0.42f) },
        { "low note, upper harmonics only", 40, { 0, 0, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f }, 0.25f * 0.5f * (0.33f + 0.27f + 0.22f + 0.18f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        clearSpectrum();
        setHarmonics (c.note, c.peaks);
        EXPECT_NEAR (engine.salienceOf (c.note), c.expected, 1.0e-5f);
    }
}

TEST_F (PolySpectrum, HarmonicPeakIsTheMaximumWithinBinRadius)
{
    const int b = PolyMidiEngineProbe::harmonicBin (engine, 69, 0);

    clearSpectrum();
    // The window is inclusive and takes the largest bin, not a sum: 0.7 and 0.5 at b ± 8 give 0.7,
    // while the same values at b ± 9 fall outside and give zero.
    PolyMidiEngineProbe::spectrum (engine)[(size_t) (b + PolyMidiEngineProbe::binRadius (engine))] = 0.5f;
    PolyMidiEngineProbe::spectrum (engine)[(size_t) (b - PolyMidiEngineProbe::binRadius (engine))] = 0.7f;
    EXPECT_FLOAT_EQ (engine.salienceOf (69), 0.7f);

    clearSpectrum();
    PolyMidiEngineProbe::spectrum (engine)[(size_t) (b + PolyMidiEngineProbe::binRadius (engine) + 1)] = 0.5f;
    PolyMidiEngineProbe::spectrum (engine)[(size_t) (b - PolyMidiEngineProbe::binRadius (engine) - 1)] = 0.7f;
    EXPECT_EQ (engine.salienceOf (69), 0.0f);
}

TEST_F (PolySpectrum, EqualSaliencesPickTheLowerNoteFirst)
{
    engine.updateSettings (settings (0.6f, 4));
    clearSpectrum();
    setHarmonics (74, { 1.0f });
    setHarmonics (69, { 1.0f });

    // Both notes score 1.0. A4 is written last but listed first, so ties go to the lower note.
    // Cancelling A4's windows leaves D5's fundamental bin untouched, so it keeps its full salience
    // as the second pick.
    const auto list = engine.searchSpectrum();

    ASSERT_EQ (list.count, 2);
    EXPECT_EQ (list.entries[0].note, 69);
    EXPECT_EQ (list.entries[1].note, 74);
    EXPECT_EQ (list.entries[0].salience, list.entries[1].salience);
}

TEST_F (PolySpectrum, VoicesLimitThePicksInSalienceOrder)
{
    for (int voices = 1; voices <= 4; ++voices)
    {
        SCOPED_TRACE ("voices " + std::to_string (voices));
        // At sensitivity 1 the threshold is 0.35, below every one of the four fundamental-only
        // saliences, so the voice count alone cuts the list.
        engine.updateSettings (settings (1.0f, voices));
        clearSpectrum();
        setHarmonics (78, { 0.7f });
        setHarmonics (69, { 1.0f });
        setHarmonics (75, { 0.8f });
        setHarmonics (72, { 0.9f });

        const auto list = engine.searchSpectrum();
        const std::vector<int> all { 69, 72, 75, 78 };
        EXPECT_EQ (notesOf (list), std::vector<int> (all.begin(), all.begin() + voices));
    }

    // Limited to 1 ... 4 whatever the parameter says.
    engine.updateSettings (settings (1.0f, 9));
    EXPECT_EQ (PolyMidiEngineProbe::voices (engine), 4);
    engine.updateSettings (settings (1.0f, 0));
    EXPECT_EQ (PolyMidiEngineProbe::voices (engine), 1);
}

TEST_F (PolySpectrum, ThresholdFollowsSensitivityAndASalienceEqualToItIsAccepted)
{
    struct Case
    {
        float sensitivity, threshold;
    };

    // The listed values fit 1.1 − 0.75 × sensitivity, with sensitivity outside 0 to 1 taking the
    // end values: 0.6 gives 1.1 − 0.45 = 0.65.
    const Case cases[] = { { 0.0f, 1.1f }, { 0.6f, 0.65f }, { 1.0f, 0.35f }, { -0.5f, 1.1f }, { 1.5f, 0.35f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("sensitivity " + std::to_string (c.sensitivity));
        engine.updateSettings (settings (c.sensitivity, 1));
        EXPECT_NEAR (PolyMidiEngineProbe::threshold (engine), c.threshold, 1.0e-6f);

        // A fundamental and a second harmonic whose weighted sum is the
        // threshold itself, then a little less.
        const float t = PolyMidiEngineProbe::threshold (engine);
        auto salienceWith = [&] (float first, float second)
        {
            clearSpectrum();
            setHarmonics (69, { first, second });
            return engine.salienceOf (69);
        };

        // The fundamental takes as much of the threshold as one peak of at most 1 can, and the
        // second harmonic, weighted 0.72, takes the rest. For t = 1.1 that is 1.0 plus 0.1 / 0.72
        // ≈ 0.139. The loop then steps p2 one float at a time, up to 256 steps, until the rounded
        // float sum equals t exactly.
        const float p1 = std::min (t, 1.0f);
        float p2 = (t - p1) / 0.72f;
        for (int i = 0; i < 256 && salienceWith (p1, p2) != t; ++i)
            p2 = std::nextafter (p2, salienceWith (p1, p2) < t ? 2.0f : 0.0f);
        ASSERT_EQ (salienceWith (p1, p2), t);
        EXPECT_EQ (notesOf (engine.searchSpectrum()), std::vector<int> { 69 });

        // Lowers the second harmonic first, then the fundamental, one float step at a time, until
        // the salience falls just below t. This pins the acceptance test as salience ≥ threshold.
        float lowerP1 = p1, lowerP2 = p2;
        for (int i = 0; i < 256 && salienceWith (lowerP1, lowerP2) >= t; ++i)
        {
            if (lowerP2 > 0.0f)
                lowerP2 = std::nextafter (lowerP2, 0.0f);
            else
                lowerP1 = std::nextafter (lowerP1, 0.0f);
        }
        ASSERT_LT (salienceWith (lowerP1, lowerP2), t);
        EXPECT_EQ (engine.searchSpectrum().count, 0);
    }
}

TEST_F (PolySpectrum, CancellationAttenuatesEveryHarmonicWindowOfThePick)
{
    // At a 1024-sample frame the windows of E2's harmonics overlap: bins in
    // two windows are attenuated twice.
    engine.prepare (rate, 1024);
    // With a flat spectrum and one voice, E2 is the expected pick. At 1024 samples its bins sit
    // about 15 and 31 apart, less than the 17-bin window width, so neighbouring windows share
    // bins.
    engine.updateSettings (settings (1.0f, 1));
    std::fill (PolyMidiEngineProbe::spectrum (engine).begin(), PolyMidiEngineProbe::spectrum (engine).end(), 1.0f);

    const auto list = engine.searchSpectrum();
    ASSERT_EQ (notesOf (list), std::vector<int> { 40 });

    std::vector<int> windowsHit ((size_t) PolyMidiEngineProbe::numBins (engine), 0);
    for (int h = 0; h < 8; ++h)
        for (int k = PolyMidiEngineProbe::harmonicBin (engine, 40, h) - PolyMidiEngineProbe::binRadius (engine); k <= PolyMidiEngineProbe::harmonicBin (engine, 40, h) + PolyMidiEngineProbe::binRadius (engine); ++k)
            ++windowsHit[(size_t) k];

    int doubleHits = 0;
    for (int k = 0; k < PolyMidiEngineProbe::numBins (engine); ++k)
    {
        // Each window a bin lies in multiplies it by 0.15 once: 1.0 outside every window, 0.15 in
        // one, 0.0225 in two.
        const float expected = windowsHit[(size_t) k] == 0 ? 1.0f : (windowsHit[(size_t) k] == 1 ? 0.15f : 0.15f * 0.15f);
        ASSERT_FLOAT_EQ (PolyMidiEngineProbe::spectrum (engine)[(size_t) k], expected) << "bin " << k;
        doubleHits += windowsHit[(size_t) k] > 1 ? 1 : 0;
    }
    EXPECT_GT (doubleHits, 0);
}

TEST_F (PolySpectrum, StrongNoteCanBePickedTwice)
{
    clearSpectrum();
    setHarmonics (69, { 1, 1, 1, 1, 1, 1, 1, 1 });

    // After cancellation the note keeps 0.15 of 3.69: above the threshold at
    // sensitivity 1, below it at the default.
    engine.updateSettings (settings (1.0f, 4));
    const auto twice = engine.searchSpectrum();
    ASSERT_EQ (notesOf (twice), (std::vector<int> { 69, 69 }));
    EXPECT_NEAR (twice.entries[0].salience, 3.69f, 1.0e-5f);
    EXPECT_NEAR (twice.entries[1].salience, 0.5535f, 1.0e-5f);

    clearSpectrum();
    setHarmonics (69, { 1, 1, 1, 1, 1, 1, 1, 1 });
    // At sensitivity 0.6 the threshold of 0.65 exceeds the 0.5535 left after the first pick, so A4
    // appears once.
    engine.updateSettings (settings (0.6f, 4));
    EXPECT_EQ (notesOf (engine.searchSpectrum()), std::vector<int> { 69 });
}

TEST_F (PolySpectrum, ToneWithOnlyEvenHarmonicsIsTheOctaveAbove)
{
    // Energy at 2f, 4f, 6f, 8f of A2 only: a tone at A3 as far as the
    // spectrum can tell. A2 has no fundamental peak, so its salience is
    // quartered and A3 wins.
    const auto frame = harmonicFrame (110.0, { 0.0f, 1.0f, 0.0f, 0.5f, 0.0f, 0.33f, 0.0f, 0.25f });
    engine.updateSettings (settings (0.6f, 4));

    engine.computeSpectrum (frame.data());
    const float a2 = engine.salienceOf (45);
    const float a3 = engine.salienceOf (57);
    // Below a quarter of the 3.69 maximum, as A2's empty fundamental bin quarters its sum.
    EXPECT_LT (a2, 0.25f * 3.69f);
    EXPECT_GT (a3, 4.0f * a2);

    const auto list = engine.findCandidates (frame.data(), -10.0f);
    ASSERT_GE (list.count, 1);
    EXPECT_EQ (list.entries[0].note, 57);
    for (const auto note : notesOf (list))
        EXPECT_NE (note, 45);
}

TEST_F (PolySpectrum, FindsTheNotesOfSyntheticChords)
{
    // Partials falling off as 1/h, each note at the same level.
    const std::vector<float> rolloff { 1.0f, 0.5f, 0.33f, 0.25f, 0.2f, 0.17f, 0.14f, 0.125f };
    const std::vector<float> bright { 1.0f, 0.8f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f, 0.1f };

    struct Case
    {
        const char* name;
        std::vector<int> notes;
        const std::vector<float>* partials;
    };

    const Case cases[] = {
        { "single low E", { 40 }, &rolloff },
        { "major third", { 52, 56 }, &rolloff },
        { "minor third, bright", { 62, 65 }, &bright },
        { "C major triad", { 60, 64, 67 }, &rolloff },
        { "A minor triad, bright", { 57, 60, 64 }, &bright },
        { "C major seventh", { 60, 64, 67, 71 }, &rolloff },
        { "E minor seventh, bright", { 64, 67, 71, 74 }, &bright },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<std::vector<float>> parts;
        for (const auto note : c.notes)
            parts.push_back (harmonicFrame (signals::midiToHz (note), *c.partials));
        const auto frame = mix (parts);

        // The voice count equals the chord size, so the list can hold exactly the chord's notes
        // and no spurious extra pick.
        engine.updateSettings (settings (0.6f, (int) c.notes.size()));
        const auto list = engine.findCandidates (frame.data(), -10.0f);

        auto found = notesOf (list);
        std::sort (found.begin(), found.end());
        EXPECT_EQ (found, c.notes);

        // Cancellation only lowers the spectrum, so saliences never rise.
        for (int i = 1; i < list.count; ++i)
            EXPECT_LE (list.entries[i].salience, list.entries[i - 1].salience);

        // With one voice the chord gives its most salient note alone.
        engine.updateSettings (settings (0.6f, 1));
        // The first pick is made before any cancellation, so with one voice it must equal the
        // first entry of the full search, salience included.
        const auto one = engine.findCandidates (frame.data(), -10.0f);
        ASSERT_EQ (one.count, 1);
        EXPECT_EQ (one.entries[0].note, list.entries[0].note);
        EXPECT_EQ (one.entries[0].salience, list.entries[0].salience);
    }
}

TEST_F (PolySpectrum, SensitivityDecidesWhetherAPureSineIsANote)
{
    // A sine scores about 1.0 (its fundamental alone); a full harmonic tone
    // scores near the maximum 3.69.
    struct Case
    {
        std::vector<float> partials;
        float sensitivity;
        bool found;
    };

    // A sine alone scores about 1.0: rejected by the 1.1 threshold at sensitivity 0, accepted by
    // 0.65 and 0.35. A full eight-harmonic tone passes even the 1.1 threshold.
    const Case cases[] = {
        { { 1.0f }, 0.0f, false },
        { { 1.0f }, 0.6f, true },
        { { 1.0f }, 1.0f, true },
        { { 1, 1, 1, 1, 1, 1, 1, 1 }, 0.0f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("partials " + std::to_string (c.partials.size()) + ", sensitivity " + std::to_string (c.sensitivity));
        engine.updateSettings (settings (c.sensitivity, 1));
        const auto list = engine.findCandidates (harmonicFrame (440.0, c.partials).data(), -10.0f);
        EXPECT_EQ (notesOf (list), c.found ? std::vector<int> { 69 } : std::vector<int> {});
    }
}
