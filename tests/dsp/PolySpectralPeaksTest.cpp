// PolySpectralPeaks on generated tones: a sine shows as one peak at its
// frequency and amplitude (E2 and F2 each in place), every partial of a
// harmonic tone is a peak, and what lies far under the frame's strongest
// peak is left out.

#include "dsp/Tracker.h"
#include "dsp/refined/PolySpectralPeaks.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
double pitchOf (double hz) { return 69.0 + 12.0 * std::log2 (hz / 440.0); }

// A window of at least 40 ms, a power of two, as the input stage cuts it.
int32_t windowFor (double rate)
{
    int32_t n = 1;
    while (n < (int32_t) std::ceil (0.04 * rate))
        n *= 2;
    return n;
}

// Analyses the latest window of `signal` (which must be at least that long).
PolySpectralPeaks analysed (const std::vector<float>& signal, double rate)
{
    InputHistory history;
    history.prepare ((int32_t) signal.size());
    for (const float x : signal)
        history.push (x, 0.0f);

    PolySpectralPeaks peaks;
    peaks.prepare (rate, windowFor (rate));
    peaks.analyse (history);
    return peaks;
}

// The peak nearest `hz`, or nullptr when there is none within a semitone.
const PolyPeak* peakNear (const PolySpectralPeaks& peaks, double hz)
{
    const PolyPeak* best = nullptr;
    for (int i = 0; i < peaks.count(); ++i)
    {
        const auto& p = peaks.peaks()[i];
        if (std::abs (p.pitch - pitchOf (hz)) < 1.0 && (best == nullptr || std::abs (p.pitch - pitchOf (hz)) < std::abs (best->pitch - pitchOf (hz))))
            best = &p;
    }
    return best;
}

double toHz (double pitch) { return 440.0 * std::pow (2.0, (pitch - 69.0) / 12.0); }

double dB (double ratio) { return 20.0 * std::log10 (ratio); }
} // namespace

// Interpolated on the log magnitudes of a Hann window's peak, a sine lands
// within a few hundredths of a bin of its frequency (a bin is the rate over
// the twice-zero-padded window: 10.8 Hz at 44.1 kHz) and within a fraction of
// a dB of its amplitude, at any frequency between the bins.
TEST (PolySpectralPeaks, SineIsOnePeakAtItsFrequencyAndAmplitude)
{
    struct Case
    {
        double rate, hz;
        float amplitude;
    };

    const Case cases[] = {
        { 44100.0, 82.41, 0.5f },  { 44100.0, 110.0, 0.1f },  { 44100.0, 443.3, 0.5f }, { 44100.0, 1318.5, 0.01f },
        { 44100.0, 4987.0, 0.3f }, { 48000.0, 87.31, 0.5f },  { 48000.0, 659.26, 0.2f }, { 96000.0, 82.41, 0.5f },
        { 96000.0, 2793.8, 0.05f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.hz << " Hz at " << c.rate << " Hz, amplitude " << c.amplitude);
        const auto peaks = analysed (signals::sine (c.hz, 0.2, c.rate, c.amplitude, 0.3), c.rate);
        const double binHz = c.rate / (2.0 * windowFor (c.rate));

        const auto* p = peakNear (peaks, c.hz);
        ASSERT_NE (p, nullptr);
        EXPECT_NEAR (toHz (p->pitch), c.hz, 0.05 * binHz);
        EXPECT_NEAR (dB (p->amplitude / c.amplitude), 0.0, 0.5);
        EXPECT_FLOAT_EQ (peaks.strongest(), p->amplitude);

        // Nothing else stands within 25 dB of it: a Hann window's highest
        // sidelobe lies 31 dB down (its interpolated level a little higher).
        for (int i = 0; i < peaks.count(); ++i)
        {
            if (&peaks.peaks()[i] != p)
            {
                EXPECT_LT (peaks.peaks()[i].amplitude, p->amplitude * 0.056f) << "a second peak at " << toHz (peaks.peaks()[i].pitch) << " Hz";
            }
        }
    }
}

// A harmonic series: every partial its own peak, in place and at its level.
TEST (PolySpectralPeaks, EveryPartialOfAHarmonicToneIsAPeakInPlace)
{
    const double rate = 44100.0;
    const double binHz = rate / (2.0 * windowFor (rate));

    const double a2 = signals::midiToHz (45);
    const std::vector<float> partials { 1.0f, 0.5f, 0.33f, 0.25f, 0.2f, 0.17f };
    const auto peaks = analysed (signals::harmonicTone (a2, partials, 0.2, rate, 0.2f), rate);
    for (size_t h = 0; h < partials.size(); ++h)
    {
        SCOPED_TRACE (testing::Message() << "partial " << h + 1);
        const auto* p = peakNear (peaks, a2 * (double) (h + 1));
        ASSERT_NE (p, nullptr);
        EXPECT_NEAR (toHz (p->pitch), a2 * (double) (h + 1), 0.05 * binHz);
        EXPECT_NEAR (dB (p->amplitude / (0.2 * partials[h])), 0.0, 0.5);
    }
}

// Peaks are kept down to 50 dB under the frame's strongest: a partial 40 dB
// down is a peak, one 60 dB down is not; silence has none at all.
TEST (PolySpectralPeaks, WeakPartialsDownTo50dBUnderTheStrongestAndNothingInSilence)
{
    const double rate = 48000.0;
    struct Case
    {
        const char* name;
        float weak; // amplitude beside a 0.5 sine at 220 Hz
        bool kept;
    };
    const Case cases[] = { { "40 dB down", 0.005f, true }, { "60 dB down", 0.0005f, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto x = signals::sine (220.0, 0.2, rate, 0.5f);
        signals::mixInto (x, signals::sine (1000.0, 0.2, rate, c.weak, 0.7), 0);
        const auto peaks = analysed (x, rate);
        const auto* p = peakNear (peaks, 1000.0);
        EXPECT_EQ (p != nullptr, c.kept);
        if (p != nullptr)
        {
            EXPECT_NEAR (dB (p->amplitude / c.weak), 0.0, 1.0);
        }
    }

    const auto quiet = analysed (signals::silence (0.2, rate), rate);
    EXPECT_EQ (quiet.count(), 0);
    EXPECT_EQ (quiet.strongest(), 0.0f);
}
