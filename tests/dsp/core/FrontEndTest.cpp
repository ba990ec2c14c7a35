/*
 * Tests the analyzer's front end sample by sample through AnalyzerProbe. It checks the frame size
 * and hop chosen from the sample rate, the DC-blocked and low-passed rings that make each frame,
 * and the onset detector's timing, refractory time, gate, level reading and peak. pushAll feeds a
 * signal as one long block and records where frames complete and onsets fire, clearing the onset
 * flag after each onset so it is counted once. The filter tests compare the probe's frames with
 * reference histories kept in deques.
 */
#include "dsp/core/Analyzer.h"
#include "dsp/product/ProductTrackers.h"

#include "support/Probes.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

namespace
{
struct Pushed
{
    std::vector<int64_t> onsets;     // absolute sample indices
    std::vector<int64_t> frameEnds;  // absolute index of the sample that completed each frame
};

// Feeds a whole signal through the front end as one long block.
Pushed pushAll (Analyzer& a, const std::vector<float>& x)
{
    Pushed p;
    for (size_t i = 0; i < x.size(); ++i)
    {
        // The loop index doubles as the in-block position, so recorded positions are absolute
        // sample indices; pushSample returns true on the sample that completes a frame.
        if (AnalyzerProbe::pushSample (a, x[i], (int32_t) i))
            p.frameEnds.push_back ((int64_t) i);
        if (AnalyzerProbe::onsetFlag (a))
        {
            p.onsets.push_back (AnalyzerProbe::onsetSample (a));
            AnalyzerProbe::onsetFlag (a) = false; // the block cycle clears it after each hop
        }
    }
    return p;
}

// The front end as the Classic trackers hop over it: a frame of at least
// 40 ms, analysed every eighth of it.
ParamSnapshot classic()
{
    ParamSnapshot s;
    s.tracker = 0;
    return s;
}

// Prepares with a maximum block of 1024 samples and, unless told otherwise, the Classic settings.
void prepare (Analyzer& a, double rate, const ParamSnapshot& s = classic()) { a.prepare (rate, 1024, s); }

// Root mean square of x from index from to its end, summed in double.
double rms (const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (x.size() - from));
}
} // namespace

TEST (FrontEnd, FrameLengthIsThePowerOfTwoCovering40msWithinLimits)
{
    struct Case
    {
        double rate;
        int frameSize;
    };

    // Traced: 44100 Hz times 40 ms is 1764 samples, so 2048; 192000 Hz needs 7680, so 8192; 8000
    // Hz needs only 320 yet gets 1024, the lower limit.
    const Case cases[] = { { 8000.0, 1024 },  { 22050.0, 1024 }, { 32000.0, 2048 },  { 44100.0, 2048 }, { 48000.0, 2048 },
                           { 88200.0, 4096 }, { 96000.0, 4096 }, { 176400.0, 8192 }, { 192000.0, 8192 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        Analyzer a (productTrackers());
        prepare (a, c.rate);
        EXPECT_EQ (analysisFrameSize (c.rate), c.frameSize);
        // The hop is an eighth of the frame, 256 samples at 44100 Hz.
        EXPECT_EQ (a.hopSize(), c.frameSize / 8);
        EXPECT_GE (AnalyzerProbe::stage (a).history().capacity(), c.frameSize);
    }
}

// After every completed frame both frames must be the last frameSize outputs
// of their filters, oldest first, from the same input samples — across many
// wraps of the rings, and with the cleared rings' zeros in the first frames.
TEST (FrontEnd, FramesAreTheLatestFilterOutputsOldestFirstAndTimeAligned)
{
    for (double rate : { 22050.0, 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        Analyzer a (productTrackers());
        prepare (a, rate);
        const auto n = (size_t) analysisFrameSize (rate);
        const auto hop = a.hopSize();

        auto x = signals::noise (0.3, rate, 0.3f, 5);
        signals::mixInto (x, signals::pluck (196.0, 0.3, rate), 0);

        // Reference histories of n samples start as zeros, like the cleared rings; each push drops
        // the oldest sample and appends the newest filter output.
        std::deque<float> dcHistory (n, 0.0f), lowHistory (n, 0.0f);
        int frames = 0;

        for (size_t i = 0; i < x.size(); ++i)
        {
            const bool completed = AnalyzerProbe::pushSample (a, x[i], (int32_t) i);
            dcHistory.pop_front();
            dcHistory.push_back (AnalyzerProbe::dcPrevOut (a));
            lowHistory.pop_front();
            lowHistory.push_back (AnalyzerProbe::low2 (a));

            // A frame completes on every hop-th sample, counting from 1, and on no other.
            ASSERT_EQ (completed, (i + 1) % (size_t) hop == 0) << i;
            if (! completed)
                continue;

            ++frames;
            const auto frameDc = AnalyzerProbe::latestDc (a, (int32_t) n);
            ASSERT_TRUE (std::equal (dcHistory.begin(), dcHistory.end(), frameDc.begin())) << "frame " << frames;
            ASSERT_TRUE (std::equal (lowHistory.begin(), lowHistory.end(), AnalyzerProbe::latestLow (a, (int32_t) n).begin())) << "frame " << frames;

            if (frames == 1)
            {
                // The first frame: zeros but its last hop, which ends with the sample just pushed.
                EXPECT_EQ (i, (size_t) hop - 1);
                // All but the last hop of the first frame are the rings' initial zeros.
                for (size_t j = 0; j < n - (size_t) hop; ++j)
                    ASSERT_EQ (frameDc[j], 0.0f) << j;
                EXPECT_NE (frameDc[n - 1], 0.0f);
                EXPECT_EQ (frameDc[n - 1], AnalyzerProbe::dcPrevOut (a));
            }
        }
        // A trailing partial hop completes no frame.
        EXPECT_EQ (frames, (int) (x.size() / (size_t) hop));
    }
}

TEST (FrontEnd, LowPassHalvesAmplitudeAt1800HzAndPassesLowNotes)
{
    struct Case
    {
        double hz;
        double gain; // both stages together
        double tolerance;
    };

    // 0.71 is about -3 dB per stage, so the two stages together give about 0.5 at 1800 Hz; low
    // notes pass at unity within 1 %.
    const Case cases[] = { { 1800.0, 0.71 * 0.71, 0.04 }, { 100.0, 1.0, 0.01 }, { 82.41, 1.0, 0.01 } };

    for (double rate : { 44100.0, 48000.0 })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz rate, " << c.hz << " Hz");
            Analyzer a (productTrackers());
            prepare (a, rate);
            pushAll (a, signals::sine (c.hz, 0.5, rate, 0.5f));
            const auto n = analysisFrameSize (rate);
            // The gain is the rms of the low-passed frame over the rms of the DC-blocked frame,
            // both taken over the latest full frame.
            EXPECT_NEAR (rms (AnalyzerProbe::latestLow (a, n), 0) / rms (AnalyzerProbe::latestDc (a, n), 0), c.gain, c.tolerance);
        }
    }
}

TEST (FrontEnd, StepToASineFiresOnceAtOnceAndOnceMoreAfterTheRefractoryTime)
{
    struct Case
    {
        float minNote;
        int64_t refractorySamples; // 35 ms, or 0.6 x minNote when longer
    };

    // Traced at 44100 Hz: 35 ms is 1543.5 samples, expected as 1543. minNote 45 or 20 gives 27 or
    // 12 ms, shorter than 35 ms. 100 gives 60 ms, which is 2646 samples.
    const Case cases[] = { { 45.0f, 1543 }, { 20.0f, 1543 }, { 100.0f, 2646 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.minNote);
        ParamSnapshot s;
        s.minNote = c.minNote;
        Analyzer a (productTrackers());
        prepare (a, 44100.0, s);

        auto x = signals::silence (0.1, 44100.0);
        const auto start = (int64_t) x.size();
        signals::append (x, signals::sine (220.0, 1.0, 44100.0, 0.5f));
        const auto p = pushAll (a, x);

        // A steady one-second sine must fire exactly twice: at its start and when the refractory
        // time runs out.
        ASSERT_EQ (p.onsets.size(), 2u);
        EXPECT_GE (p.onsets[0], start);
        EXPECT_LT (p.onsets[0], start + 44); // within the first millisecond
        EXPECT_EQ (p.onsets[1] - p.onsets[0], c.refractorySamples);
    }
}

TEST (FrontEnd, NoOnsetWhileTheFastEnvelopeStaysAtOrBelowTheGate)
{
    struct Case
    {
        float gateDb;
        float amplitude;
        bool fires;
    };

    // A -20 dB gate is an amplitude of 0.1, so 0.05 stays under it and 0.5 clears it; -40 dB is
    // 0.01 and -60 dB is 0.001, on either side of 0.005.
    const Case cases[] = {
        { -20.0f, 0.05f, false },  // half the gate
        { -20.0f, 0.5f, true },
        { -40.0f, 0.005f, false },
        { -60.0f, 0.005f, true },
        { -120.0f, 0.0001f, true }, // gate off
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.gateDb << " dB gate, amplitude " << c.amplitude);
        ParamSnapshot s;
        s.gate = c.gateDb;
        Analyzer a (productTrackers());
        prepare (a, 44100.0, s);

        auto x = signals::silence (0.05, 44100.0);
        signals::append (x, signals::pluck (330.0, 0.5, 44100.0, c.amplitude));
        EXPECT_EQ (! pushAll (a, x).onsets.empty(), c.fires);
    }
}

TEST (FrontEnd, DcIsBlockedAndFiresNothingOnceSettled)
{
    Analyzer a (productTrackers());
    prepare (a, 44100.0);

    std::vector<float> x (44100, 0.5f);
    const auto p = pushAll (a, std::vector<float> (x.begin(), x.begin() + 1000));
    // The blocked output starts at 0.5 and shrinks by 0.9985 per sample: after 999 more samples it
    // is about 0.5 x 0.223 = 0.112.
    EXPECT_NEAR (AnalyzerProbe::dcPrevOut (a), 0.5 * std::pow (0.9985, 999.0), 1.0e-4);

    const auto later = pushAll (a, std::vector<float> (x.begin() + 1000, x.end()));
    EXPECT_LE (p.onsets.size(), 1u); // the step itself
    EXPECT_TRUE (later.onsets.empty());
    // After a full second of constant input the output is under 1e-6 and the level reads under
    // -100 dB.
    EXPECT_LT (std::abs (AnalyzerProbe::dcPrevOut (a)), 1.0e-6f);
    EXPECT_LT (a.levelDb(), -100.0f);
}

TEST (FrontEnd, LevelReadsInDbNeverBelowMinus120)
{
    OnsetDetector d;
    d.prepare (44100.0);
    // Before any input the level reads the -120 dB floor.
    EXPECT_EQ (d.currentLevelDb(), -120.0f);

    struct Case
    {
        float level, db;
    };
    // The expected readings follow 20 log10 of the level: 0.5 gives -6.02 dB and 1e-3 gives -60.
    // 1e-7 would be -140 and 1e-9 -180, both held at -120.
    const Case cases[] = { { 0.5f, -6.0206f }, { 1.0f, 0.0f }, { 1.0e-3f, -60.0f }, { 1.0e-7f, -120.0f }, { 1.0e-9f, -120.0f } };
    for (const auto& c : cases)
    {
        OnsetDetectorProbe::level (d) = c.level;
        EXPECT_NEAR (d.currentLevelDb(), c.db, 1.0e-3f) << c.level;
    }
}

TEST (FrontEnd, OnsetRestartsThePeakAtTheCurrentLevel)
{
    Analyzer a (productTrackers());
    prepare (a, 44100.0);

    // A loud pluck, 0.3 s of silence, then a pluck at an eighth of its amplitude; both must fire
    // onsets.
    auto x = signals::pluck (110.0, 0.5, 44100.0, 0.8f);
    signals::append (x, signals::silence (0.3, 44100.0));
    signals::append (x, signals::pluck (110.0, 0.3, 44100.0, 0.1f));
    const auto p = pushAll (a, x);

    ASSERT_GE (p.onsets.size(), 2u);
    // After the quiet note's onset the peak no longer remembers the loud one.
    EXPECT_LT (OnsetDetectorProbe::peak (AnalyzerProbe::onsetDetector (a)), 0.2f);
    // The lower bound shows the peak was restarted at the quiet note's level rather than cleared
    // to zero.
    EXPECT_GT (OnsetDetectorProbe::peak (AnalyzerProbe::onsetDetector (a)), 0.03f);
}
