#include "dsp/math/DspMath.h"
#include "dsp/midi/MidiOut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace DspMath;

TEST (DspMath, DurationsInHopsRoundAsAsked)
{
    struct Case
    {
        double ms, rate;
        int32_t hop, least;
        HopRounding rounding;
        int32_t hops;
    };

    const Case cases[] = {
        { 45.0, 44100.0, 256, 1, HopRounding::down, 7 },  // 7.75 hops: the Classic engines' minimum note
        { 45.0, 44100.0, 256, 1, HopRounding::up, 8 },
        { 90.0, 44100.0, 256, 1, HopRounding::down, 15 }, // 15.5 hops: their release
        { 90.0, 44100.0, 256, 1, HopRounding::up, 16 },
        { 18.0, 48000.0, 32, 1, HopRounding::up, 27 },    // exactly 27 hops, though the arithmetic gives 27.000000000000004
        { 18.0, 48000.0, 32, 1, HopRounding::down, 27 },
        { 60.0, 44100.0, 256, 2, HopRounding::down, 10 },
        { 1.0, 44100.0, 256, 2, HopRounding::up, 2 },     // the least count wins over a shorter duration
        { 0.0, 44100.0, 256, 1, HopRounding::down, 1 },
        { 10.0, 44100.0, 0, 1, HopRounding::down, 441 },  // a hop of 0 counts as 1 sample
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.ms << " ms at " << c.rate << " Hz in hops of " << c.hop);
        EXPECT_EQ (msToHops (c.ms, c.rate, c.hop, c.least, c.rounding), c.hops);
    }
}

TEST (DspMath, PowersOfTwoAndTransformOrders)
{
    const std::pair<int64_t, int64_t> powers[] = { { -5, 1 }, { 0, 1 }, { 1, 1 }, { 2, 2 }, { 3, 4 }, { 1764, 2048 }, { 2048, 2048 }, { 2049, 4096 }, { (int64_t) 1 << 40, (int64_t) 1 << 40 } };
    for (auto [n, p] : powers)
        EXPECT_EQ (nextPowerOfTwo (n), p) << n;

    // At least order 1: juce::dsp::FFT takes no smaller transform.
    const std::pair<int64_t, int> orders[] = { { 0, 1 }, { 1, 1 }, { 2, 1 }, { 3, 2 }, { 4096, 12 }, { 4097, 13 }, { 16384, 14 } };
    for (auto [n, order] : orders)
        EXPECT_EQ (transformOrder (n), order) << n;
}

TEST (DspMath, ParabolicPeakFindsTheVertexOfAMaximumOnly)
{
    // Samples of y = 1 - (x - v)^2 around x = 0 have their vertex at v, value 1.
    for (double v : { -0.5, -0.3, 0.0, 0.2, 0.5 })
    {
        auto y = [v] (double x) { return 1.0 - (x - v) * (x - v); };
        const auto peak = parabolicPeak (y (-1.0), y (0.0), y (1.0));
        EXPECT_NEAR (peak.offset, v, 1.0e-12) << v;
        EXPECT_NEAR (peak.value, 1.0, 1.0e-12) << v;
    }

    // Single precision, as the spectral peaks use it.
    const auto f = parabolicPeak (0.5f, 1.0f, 0.75f);
    EXPECT_NEAR (f.offset, 0.1666667f, 1.0e-6f);
    EXPECT_NEAR (f.value, 1.0104167f, 1.0e-6f);

    struct Case
    {
        double left, centre, right, maxOffset, offset, value;
    };
    const Case cases[] = {
        { 1.0, 1.0, 1.0, 0.5, 0.0, 1.0 },      // flat: the centre stands
        { 0.0, -1.0, 0.0, 0.5, 0.0, -1.0 },    // a minimum is never refined
        { 0.0, 0.5, 1.0, 0.5, 0.0, 0.5 },      // a straight rise: no curvature
        { 3.0, 1.0, 0.0, 0.5, 0.0, 1.0 },      // curving up: not a maximum
        { 0.95, 1.0, 0.0, 0.5, -0.4523809524, 1.1074404762 }, // a vertex inside half a sample
        { 1.2, 1.0, 0.0, 0.5, -0.5, 1.15 },    // a centre under its neighbour: held at half a sample
        { 2.0, 1.0, -0.5, 1.0, -1.0, 1.625 },  // ... or at a wider bound when asked
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.left << ", " << c.centre << ", " << c.right << " within " << c.maxOffset);
        const auto p = parabolicPeak (c.left, c.centre, c.right, c.maxOffset);
        EXPECT_NEAR (p.offset, c.offset, 1.0e-9);
        EXPECT_NEAR (p.value, c.value, 1.0e-9);
    }
}

TEST (DspMath, LevelsInDecibels)
{
    const std::pair<float, float> cases[] = { { 1.0f, 0.0f }, { 0.5f, -6.0206f }, { 0.001f, -60.0f }, { 1.0e-7f, -120.0f },
                                              { 0.0f, -120.0f }, { -0.5f, -120.0f } };
    for (auto [gain, db] : cases)
        EXPECT_NEAR (gainToDb (gain), db, 1.0e-3f) << gain;

    EXPECT_NEAR (dbToGain (-6.0206f), 0.5f, 1.0e-5f);
    EXPECT_NEAR (dbToGain (-48.0f), 0.00398107f, 1.0e-8f);
    EXPECT_FLOAT_EQ (dbToGain (0.0f), 1.0f);
    EXPECT_EQ (dbToGain (-120.0f), 0.0f); // silence is nothing at all
    EXPECT_EQ (dbToGain (-200.0f), 0.0f);
}

TEST (DspMath, VelocityCurveAndNoteVelocity)
{
    // Gate -48 dB, Vel Sens 0.6 (exponent 1.5): peaks of -6.02, -12.04, -20,
    // -30 and -40 dB give these velocities.
    const std::pair<float, int> cases[] = { { 0.5f, 104 }, { 0.25f, 82 }, { 0.1f, 57 }, { 0.0316228f, 29 }, { 0.01f, 9 } };
    for (auto [peak, velocity] : cases)
        EXPECT_EQ (noteVelocity (velocityCurve (peak, -48.0f, 0.6f), 0), velocity) << peak;

    // Vel Sens 0 lifts soft playing, 1 keeps it soft; the ends stay put.
    EXPECT_GT (velocityCurve (0.1f, -48.0f, 0.0f), velocityCurve (0.1f, -48.0f, 0.6f));
    EXPECT_LT (velocityCurve (0.1f, -48.0f, 1.0f), velocityCurve (0.1f, -48.0f, 0.6f));
    for (float sens : { 0.0f, 0.6f, 1.0f })
    {
        EXPECT_FLOAT_EQ (velocityCurve (1.0f, -48.0f, sens), 1.0f);
        EXPECT_FLOAT_EQ (velocityCurve (0.001f, -48.0f, sens), 0.0f); // under the gate
    }

    // A gate at 0 dB leaves no span: full velocity at 0 dBFS, none below.
    EXPECT_FLOAT_EQ (velocityCurve (1.0f, 0.0f, 0.6f), 1.0f);
    EXPECT_FLOAT_EQ (velocityCurve (0.9f, 0.0f, 0.6f), 0.0f);

    EXPECT_EQ (noteVelocity (0.0, 0), 1); // never a note-on of velocity 0
    EXPECT_EQ (noteVelocity (1.0, 0), 127);
    EXPECT_EQ (noteVelocity (0.2, 100), 100); // Fixed Vel wins
    EXPECT_EQ (noteVelocity (0.2, 500), 127);
}

TEST (DspMath, BendValues)
{
    struct Case
    {
        float deviation;
        int range, value;
    };
    const Case cases[] = { { 0.0f, 2, 8192 }, { 1.0f, 2, 12288 }, { -1.0f, 2, 4096 }, { 2.0f, 2, 16383 },
                           { -2.0f, 2, 1 }, { 5.0f, 2, 16383 }, { -5.0f, 2, 1 }, { 0.5f, 12, 8533 } };
    for (const auto& c : cases)
        EXPECT_EQ (MidiOut::bendValue (c.deviation, c.range), c.value) << c.deviation << " of " << c.range;

    EXPECT_FALSE (MidiOut::bendMoved (8199, 8192)); // 7 steps: jitter
    EXPECT_TRUE (MidiOut::bendMoved (8200, 8192));
    EXPECT_TRUE (MidiOut::bendMoved (8184, 8192));
    EXPECT_EQ (MidiOut::limitBendRange (0), 1);
    EXPECT_EQ (MidiOut::limitBendRange (48), 24);
}

namespace
{
// Steady-state gain of a filter at `hz`: the peak of its output for a sine
// of amplitude 1, after the start-up has died away.
template <typename Filter>
double gainAt (Filter& filter, double hz, double rate)
{
    filter.reset();
    const auto total = (int) (rate * 2.0);
    double peak = 0.0;
    for (int n = 0; n < total; ++n)
    {
        const auto y = filter.process ((float) std::sin (2.0 * 3.141592653589793 * hz * n / rate));
        if (n > total / 2)
            peak = std::max (peak, (double) std::abs (y));
    }
    return peak;
}
} // namespace

TEST (DspMath, FiltersPreparedForARateKeepTheirCornerThere)
{
    const double halfPower = 1.0 / std::sqrt (2.0);

    for (double rate : { 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);

        DcBlocker dc;
        dc.prepare (rate, 10.0);
        EXPECT_NEAR (gainAt (dc, 10.0, rate), halfPower, 0.02);
        EXPECT_NEAR (gainAt (dc, 1000.0, rate), 1.0, 0.01);
        EXPECT_LT (gainAt (dc, 1.0, rate), 0.15);

        OnePoleLowPass low;
        low.prepare (rate, 1800.0f);
        EXPECT_NEAR (gainAt (low, 1800.0, rate), halfPower, 0.03);
        EXPECT_NEAR (gainAt (low, 50.0, rate), 1.0, 0.01);
        EXPECT_LT (gainAt (low, 18000.0, rate), 0.15);
    }

    // A fixed pole moves the corner with the rate: 0.9985 is near 10 Hz at
    // 44.1 kHz and near 46 Hz at 192 kHz.
    DcBlocker fixed;
    fixed.setPole (0.9985f);
    EXPECT_NEAR (gainAt (fixed, 10.5, 44100.0), halfPower, 0.02);
    EXPECT_NEAR (gainAt (fixed, 46.0, 192000.0), halfPower, 0.02);
}

TEST (DspMath, DcBlockerRemovesAnOffsetAndResetForgetsIt)
{
    DcBlocker dc;
    dc.prepare (48000.0, 10.0);
    float y = 0.0f;
    for (int n = 0; n < 48000; ++n)
        y = dc.process (0.5f);
    EXPECT_LT (std::abs (y), 1.0e-3f); // a second of a constant: gone
    EXPECT_EQ (dc.lastOutput(), y);

    dc.reset();
    EXPECT_EQ (dc.lastOutput(), 0.0f);
    EXPECT_FLOAT_EQ (dc.process (0.25f), 0.25f); // a step passes at once
}
