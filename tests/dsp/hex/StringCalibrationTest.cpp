// "Calibrate" on a divided pickup: one hard pluck per string, heard through
// the neighbours' bleed, sets every string's trim so that all six reach the
// same level; it ends by itself, and on a timeout only the strings heard move.

#include "dsp/hex/StringCalibration.h"
#include "support/HexSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
// The editor's timer: each stretch the calibration is fed is this long.
constexpr double tick = 0.033;

// Levels spread over ±10 dB, string 1 first; neighbours at most 8 dB apart,
// as coils set by hand are: a neighbour's bleed (20 dB down) stays under a
// string's own pluck. (A neighbour 20 dB louder would hear the pluck as
// loud as the string's own coil: no level tells them apart.)
constexpr std::array<double, 6> spreadDb { 10.0, 3.0, -4.0, -10.0, -2.0, 6.0 };

// Feeds `c` the recording as the editor would: each tick's largest absolute
// sample per string.
void feedRecording (StringCalibration& c, const hexsignals::Recording& r)
{
    const auto stretch = (size_t) (tick * r.sampleRate);
    for (size_t start = 0; start < r.channels[0].size(); start += stretch)
    {
        std::array<float, 6> peaks {};
        for (size_t k = 0; k < 6; ++k)
            for (size_t i = start; i < std::min (start + stretch, r.channels[k].size()); ++i)
                peaks[k] = std::max (peaks[k], std::abs (r.channels[k][i]));
        c.feed (peaks.data(), 6, tick);
    }
}

// String k's loudest sample, times its trim.
float trimmedPeakDb (const hexsignals::Recording& r, size_t k, float trimDb)
{
    float peak = 0.0f;
    for (const auto x : r.channels[k])
        peak = std::max (peak, std::abs (x));
    return 20.0f * std::log10 (peak) + trimDb;
}

// One hard pluck per string, high E first, 0.6 s apart; each string's level
// from `levels`, its neighbours' bleed 20 dB down as on a divided pickup.
hexsignals::Recording plucks (const std::array<double, 6>& levels, const std::vector<int>& strings = { 1, 2, 3, 4, 5, 6 },
                              double seconds = 4.5)
{
    std::vector<hexsignals::StringNote> notes;
    double at = 0.2;
    for (const int s : strings)
    {
        notes.push_back ({ s, 3, at, 0.5, 0.5f });
        at += 0.6;
    }
    hexsignals::Pickup pickup;
    for (size_t k = 0; k < 6; ++k)
        pickup.levelDb[k] = levels[k];
    return hexsignals::render (notes, seconds, rate, pickup);
}

// n stretches of silence.
void feedSilence (StringCalibration& c, int n)
{
    const std::array<float, 6> none {};
    for (int i = 0; i < n; ++i)
        c.feed (none.data(), 6, tick);
}
} // namespace

TEST (StringCalibration, OnePluckPerStringSpreadOverTwentyDecibelsIsBalancedAndEndsByItself)
{
    const auto r = plucks (spreadDb);
    StringCalibration c;
    c.start ({ 3.0f, -5.0f, 0.0f, 0.0f, 12.0f, -1.0f }); // earlier trims are replaced, not added to
    feedRecording (c, r);

    ASSERT_EQ (c.phase(), StringCalibration::Phase::finished);
    const auto trims = c.trims();
    std::vector<float> trimmed;
    for (size_t k = 0; k < 6; ++k)
    {
        SCOPED_TRACE ("string " + std::to_string (k + 1));
        EXPECT_TRUE (c.heard ((int) k + 1));
        trimmed.push_back (trimmedPeakDb (r, k, trims[k]));
        // The median reference (0.5 dB here): the louder strings cut, the
        // weaker lifted; those within 3 dB of it may go either way.
        if (std::abs (spreadDb[k] - 0.5) > 3.0)
        {
            EXPECT_EQ (trims[k] < 0.0f, spreadDb[k] > 0.5);
        }
    }
    const auto [low, high] = std::minmax_element (trimmed.begin(), trimmed.end());
    EXPECT_LT (*high - *low, 0.3f) << "every string's pluck at the same level once trimmed";
    // The reference is the heard levels' median: trims spread around 0 dB.
    std::vector<float> sortedTrims (trims.begin(), trims.end());
    std::sort (sortedTrims.begin(), sortedTrims.end());
    EXPECT_NEAR (sortedTrims[2] + sortedTrims[3], 0.0f, 0.2f);
}

TEST (StringCalibration, EndsOnlyOnceEveryStringIsHeardAndTheSettleHasPassed)
{
    StringCalibration c;
    c.start ({});
    std::array<float, 6> peaks {};
    for (size_t k = 0; k < 6; ++k)
    {
        peaks.fill (0.0f);
        peaks[k] = 0.3f;
        c.feed (peaks.data(), 6, tick);
        EXPECT_EQ (c.numHeard(), (int) k + 1);
    }
    // Heard all six: listening goes on for the settle, and a pluck's peak
    // arriving then still counts.
    EXPECT_TRUE (c.isListening());
    peaks.fill (0.0f);
    peaks[5] = 0.6f;
    c.feed (peaks.data(), 6, tick);
    EXPECT_FLOAT_EQ (c.levelDb (6), 20.0f * std::log10 (0.6f));
    feedSilence (c, (int) (StringCalibration::settleSeconds / tick) - 2);
    EXPECT_TRUE (c.isListening());
    feedSilence (c, 2);
    EXPECT_EQ (c.phase(), StringCalibration::Phase::finished);

    // Once ended, nothing more is heard.
    peaks.fill (0.9f);
    c.feed (peaks.data(), 6, tick);
    EXPECT_FLOAT_EQ (c.levelDb (1), 20.0f * std::log10 (0.3f));
}

TEST (StringCalibration, OnATimeoutOnlyTheStringsPluckedChange)
{
    // Strings 2, 3 and 5 plucked; 1, 4 and 6 never.
    const auto r = plucks (spreadDb, { 2, 3, 5 }, 2.4);
    const StringTrims::Set before { 1.5f, -2.0f, 3.0f, -4.5f, 0.0f, 6.0f };
    StringCalibration c;
    c.start (before);
    feedRecording (c, r);
    EXPECT_TRUE (c.isListening());
    feedSilence (c, (int) (StringCalibration::timeoutSeconds / tick) + 1);

    ASSERT_EQ (c.phase(), StringCalibration::Phase::timedOut);
    const auto trims = c.trims();
    for (const int s : { 1, 4, 6 })
    {
        EXPECT_FALSE (c.heard (s)) << s;
        EXPECT_EQ (trims[(size_t) s - 1], before[(size_t) s - 1]) << s;
    }
    // The three plucked match each other (median: string 5's level, -2 dB).
    for (const int s : { 2, 3, 5 })
        EXPECT_TRUE (c.heard (s)) << s;
    EXPECT_NEAR (trimmedPeakDb (r, 1, trims[1]), trimmedPeakDb (r, 4, trims[4]), 0.3f);
    EXPECT_NEAR (trimmedPeakDb (r, 2, trims[2]), trimmedPeakDb (r, 4, trims[4]), 0.3f);
    EXPECT_EQ (trims[4], 0.0f);
}

TEST (StringCalibration, QuietSoundsAndBleedAreNoPluck)
{
    struct Case
    {
        const char* what;
        std::array<float, 6> peaks;
        int heard; // the string heard, 0 for none
    };
    const float floorGain = std::pow (10.0f, StringCalibration::floorDb / 20.0f);
    const Case cases[] = {
        { "just under the floor", { 0.0f, 0.0f, floorGain * 0.9f, 0.0f, 0.0f, 0.0f }, 0 },
        { "at the floor", { 0.0f, 0.0f, floorGain * 1.01f, 0.0f, 0.0f, 0.0f }, 3 },
        { "silence", { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }, 0 },
        { "not a number", { NAN, INFINITY, -INFINITY, 0.0f, 0.0f, 0.0f }, 0 },
        // A pluck on string 4 with its neighbours' bleed over the floor: string 4 alone.
        { "bleed", { 0.0f, 0.0f, 0.05f, 0.5f, 0.05f, 0.016f }, 4 },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        StringCalibration c;
        const StringTrims::Set before { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f };
        c.start (before);
        c.feed (k.peaks.data(), 6, tick);
        EXPECT_EQ (c.numHeard(), k.heard > 0 ? 1 : 0);
        for (int s = 1; s <= 6; ++s)
            EXPECT_EQ (c.heard (s), s == k.heard) << s;
        // A single string heard is its own median: 0 dB, the others as before.
        for (size_t s = 0; s < 6; ++s)
            EXPECT_EQ (c.trims()[s], (int) s + 1 == k.heard ? 0.0f : before[s]) << s;
    }
}

TEST (StringCalibration, TrimsStayInTheirRangeAndOnTheirStep)
{
    // String 6 a dead coil, just over the floor and some 37 dB under the
    // others: held at the largest boost.
    StringCalibration c;
    c.start ({});
    const float levels[6] = { 0.9f, 0.85f, 0.8f, 0.75f, 0.7f, 0.0105f };
    for (size_t k = 0; k < 6; ++k)
    {
        std::array<float, 6> peaks {};
        peaks[k] = levels[k];
        c.feed (peaks.data(), 6, tick);
    }
    feedSilence (c, (int) (StringCalibration::settleSeconds / tick) + 1);
    ASSERT_EQ (c.phase(), StringCalibration::Phase::finished);
    const auto trims = c.trims();
    EXPECT_EQ (trims[5], StringTrims::maxDb);
    for (const auto t : trims)
    {
        EXPECT_LE (std::abs (t), StringTrims::maxDb);
        EXPECT_NEAR (t / StringCalibration::stepDb, std::round (t / StringCalibration::stepDb), 1.0e-3f) << t;
    }

    // Cancelled: the trims as they were given.
    c.start ({ 2.0f, 0.0f, 0.0f, 0.0f, 0.0f, -2.0f });
    std::array<float, 6> peaks { 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    c.feed (peaks.data(), 6, tick);
    c.cancel();
    EXPECT_EQ (c.phase(), StringCalibration::Phase::idle);
    EXPECT_EQ (c.trims(), (StringTrims::Set { 2.0f, 0.0f, 0.0f, 0.0f, 0.0f, -2.0f }));
}
