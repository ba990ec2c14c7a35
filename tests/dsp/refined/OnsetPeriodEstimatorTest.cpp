// OnsetPeriodEstimator on generated plucks: the period of a string across
// the guitar's range within cents, from windows that start at the latest
// onset (the note before never enters), and no period in silence, in noise
// or before two periods of audio have arrived.

#include "dsp/refined/OnsetPeriodEstimator.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// The Refined mono tracker's settings for a sounding note.
constexpr float twoPeriods = 2.0f;
constexpr float keyRatio = 0.85f;

void push (OnsetPeriodEstimator& e, const std::vector<float>& x)
{
    for (const float v : x)
        e.push (v);
}

double cents (double pitch, double midiNote) { return 100.0 * (pitch - midiNote); }
} // namespace

// A plucked string from low E to the 24th fret of the high E string at the
// rates hosts use, 60 ms after its onset: within 10 cents of its pitch (a
// fifth of the way to the next note's border) and clearly periodic.
TEST (OnsetPeriodEstimator, PeriodOfAPluckWithinCentsAcrossTheRange)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const int note : { 40, 45, 50, 55, 59, 64, 71, 76, 83, 88 })
        {
            SCOPED_TRACE (testing::Message() << "MIDI " << note << " at " << rate << " Hz");
            OnsetPeriodEstimator e;
            e.prepare (rate);
            ASSERT_GE (e.decimatedRate(), 11025.0);

            push (e, signals::pluck (signals::midiToHz (note), 0.06, rate, 0.5f));
            const auto estimate = e.estimate (0, twoPeriods, keyRatio);

            ASSERT_GT (estimate.midiPitch, 0.0f);
            EXPECT_NEAR (cents (estimate.midiPitch, note), 0.0, 10.0);
            EXPECT_GT (estimate.clarity, 0.9f);
            EXPECT_NEAR (estimate.periodSamples, e.decimatedRate() / signals::midiToHz (note), 0.01 * e.decimatedRate() / signals::midiToHz (note));
        }
    }
}

// A new note straight after another (no gap, the first still loud): windows
// that start at the new onset hear only the new note, two of its periods
// after the onset, while a window reaching back would mix the two.
TEST (OnsetPeriodEstimator, WindowsNeverReachBackBeforeTheOnset)
{
    const double rate = 44100.0;
    struct Case
    {
        int before, after;
    };
    const Case cases[] = { { 45, 60 }, { 64, 52 }, { 40, 41 }, { 76, 69 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.before << " then " << c.after);
        OnsetPeriodEstimator e;
        e.prepare (rate);
        push (e, signals::pluck (signals::midiToHz (c.before), 0.3, rate, 0.5f, 2.0));
        const auto onset = e.now();

        // Two periods of the new note, then one more, before it is asked.
        const double seconds = 3.0 / signals::midiToHz (c.after) + 0.004;
        push (e, signals::pluck (signals::midiToHz (c.after), seconds, rate, 0.5f, 2.0));
        const auto estimate = e.estimate (onset, 1.0f, keyRatio);

        ASSERT_GT (estimate.midiPitch, 0.0f);
        EXPECT_NEAR (cents (estimate.midiPitch, c.after), 0.0, 20.0);
    }
}

// No period without enough audio after the onset, in silence, or in noise.
TEST (OnsetPeriodEstimator, NoPeriodInSilenceNoiseOrTooLittleAudio)
{
    const double rate = 48000.0;
    OnsetPeriodEstimator e;
    e.prepare (rate);

    push (e, signals::silence (0.2, rate));
    auto estimate = e.estimate (0, twoPeriods, keyRatio);
    EXPECT_LT (estimate.midiPitch, 0.0f);
    EXPECT_EQ (estimate.clarity, 0.0f);

    // Noise: no lag stands out; whatever maximum there is, it is unclear.
    e.reset();
    push (e, signals::noise (0.2, rate, 0.3f, 7));
    estimate = e.estimate (0, twoPeriods, keyRatio);
    EXPECT_LT (estimate.clarity, 0.5f);

    // An A2 (period 9 ms) asked 5 ms after its onset: less than a period, no answer.
    e.reset();
    push (e, signals::pluck (110.0, 0.3, rate, 0.5f));
    const auto onset = e.now();
    push (e, signals::pluck (110.0, 0.005, rate, 0.5f));
    estimate = e.estimate (onset, twoPeriods, keyRatio);
    EXPECT_LT (estimate.midiPitch, 0.0f);
    EXPECT_LT (e.clarityAt (e.decimatedRate() / 110.0, onset, twoPeriods), -1.0f);

    // After a reset nothing heard before counts.
    e.reset();
    EXPECT_EQ (e.now(), 0);
    estimate = e.estimate (0, twoPeriods, keyRatio);
    EXPECT_LT (estimate.midiPitch, 0.0f);
}

// A floor lowered while audio runs (a string retuned down) brings in lags
// whose curve is at once what it would have been had they been searched all
// along, over windows reaching back before the change, also after an earlier
// spell of the low floor left those lags' sums stale; and a pluck under the
// usual floor is found only below it.
TEST (OnsetPeriodEstimator, LagsALowerFloorBringsInHoldTheAudioBeforeIt)
{
    const double rate = 44100.0;
    const double reach = 58.0;
    const double low = signals::midiToHz (35); // B1, 61.7 Hz
    const double plucked = signals::midiToHz (36); // C2, 65.4 Hz
    auto first = signals::pluck (signals::midiToHz (45), 0.3, rate, 0.5f);
    auto second = signals::pluck (plucked, 0.3, rate, 0.5f);
    const auto split = (size_t) (0.01 * rate); // 10 ms into the second pluck

    OnsetPeriodEstimator all, moved;
    all.prepare (rate, reach);
    all.searchDownTo (low);
    moved.prepare (rate, reach);
    moved.searchDownTo (low);
    ASSERT_GT (all.longestLag(), (int32_t) std::ceil (all.decimatedRate() / OnsetPeriodEstimator::usualLowestFrequency));

    push (all, first);
    push (moved, std::vector<float> (first.begin(), first.begin() + (std::ptrdiff_t) first.size() / 2));
    moved.searchDownTo (0.0); // back to the usual floor: the low lags' sums go stale
    push (moved, std::vector<float> (first.begin() + (std::ptrdiff_t) first.size() / 2, first.end()));
    const int64_t onset = all.now();
    push (all, std::vector<float> (second.begin(), second.begin() + (std::ptrdiff_t) split));
    push (moved, std::vector<float> (second.begin(), second.begin() + (std::ptrdiff_t) split));

    EXPECT_LT (moved.estimate (onset, twoPeriods, keyRatio).midiPitch, 0.0f) << "C2 lies under the usual floor";
    moved.searchDownTo (low);
    ASSERT_EQ (moved.longestLag(), all.longestLag());

    // Straight after the change, and a few milliseconds on: windows of up to
    // two periods reaching back over it.
    for (const size_t more : { (size_t) 0, (size_t) (0.004 * rate) })
    {
        push (all, std::vector<float> (second.begin() + (std::ptrdiff_t) split, second.begin() + (std::ptrdiff_t) (split + more)));
        push (moved, std::vector<float> (second.begin() + (std::ptrdiff_t) split, second.begin() + (std::ptrdiff_t) (split + more)));
        for (const float periods : { 1.0f, 2.0f })
            for (int32_t lag = all.shortestLag() + 1; lag < all.longestLag(); ++lag)
                ASSERT_NEAR (moved.clarityAt ((float) lag, 0, periods), all.clarityAt ((float) lag, 0, periods), 1.0e-4f)
                    << "lag " << lag << ", " << more << " samples after the change";
    }
    const auto rest = split + (size_t) (0.004 * rate);
    push (all, std::vector<float> (second.begin() + (std::ptrdiff_t) rest, second.end()));
    push (moved, std::vector<float> (second.begin() + (std::ptrdiff_t) rest, second.end()));
    const auto e = moved.estimate (onset, twoPeriods, keyRatio);
    EXPECT_NEAR (cents (e.midiPitch, 36), 0.0, 10.0);
}
