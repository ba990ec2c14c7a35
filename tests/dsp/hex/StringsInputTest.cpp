// A divided pickup's strings follow the tuning they are given: each lane's
// range (its trackers' settings) and its start check's range; and each
// string's trim scales what its lane hears, not what Audio Thru plays.

#include "dsp/core/Tracker.h"
#include "dsp/hex/GuitarTunings.h"
#include "dsp/hex/StringsInput.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace
{
struct Range
{
    int lowest, highest;
};

// The strings' ranges before tunings moved them, string 1 first: what
// standard tuning must keep giving.
constexpr Range standardRanges[GuitarStrings::count] = { { 59, 93 }, { 54, 88 }, { 50, 84 }, { 45, 79 }, { 40, 74 }, { 35, 69 } };

// Lane `lane`'s range as its trackers get it, and as its start check lets notes through.
void expectRange (StringsInput& in, int lane, Range r)
{
    const auto s = in.settingsFor (lane, TrackerSettings {}, false);
    EXPECT_EQ (s.lowestNote, r.lowest);
    EXPECT_EQ (s.highestNote, r.highest);

    // Unbound, the check refuses only by range.
    auto* check = in.startCheck (lane);
    ASSERT_NE (check, nullptr);
    EXPECT_FALSE (check->allows (r.lowest - 1));
    EXPECT_TRUE (check->allows (r.lowest));
    EXPECT_TRUE (check->allows (r.highest));
    EXPECT_FALSE (check->allows (r.highest + 1));
}
} // namespace

TEST (StringsInput, EachStringsRangeFollowsItsOpenNoteAndStandardKeepsTodaysRanges)
{
    StringsInput in;
    in.prepare (48000.0, 64);
    for (int lane = 0; lane < GuitarStrings::count; ++lane)
        expectRange (in, lane, standardRanges[lane]);

    // Every tuning after the one before it, then standard again.
    const GuitarTunings::Tuning* previous = &GuitarTunings::all[0];
    for (int i = 1; i <= GuitarTunings::count; ++i)
    {
        const auto& t = GuitarTunings::all[i % GuitarTunings::count];
        SCOPED_TRACE (t.name);
        bool differs = false;
        for (int s = 0; s < GuitarStrings::count; ++s)
            differs = differs || t.openNote[s] != previous->openNote[s];

        EXPECT_EQ (in.tune (t.openNote, GuitarStrings::count), differs) << "true only when a range moved";
        for (int lane = 0; lane < GuitarStrings::count; ++lane)
        {
            SCOPED_TRACE ("string " + std::to_string (lane + 1));
            const int open = t.openNote[lane];
            expectRange (in, lane, i % GuitarTunings::count == 0 ? standardRanges[lane] : Range { open - 5, open + 29 });
        }
        previous = &t;
    }

    // A prepare (a new rate) keeps the tuning.
    in.tune (GuitarTunings::all[GuitarTunings::indexOf ("drop C")].openNote, GuitarStrings::count);
    in.prepare (44100.0, 128);
    expectRange (in, 5, { 31, 65 });
}

TEST (StringsInput, OpenNotesWhoseRangeWouldLeaveMidiAreHeldInsideIt)
{
    StringsInput in;
    const int32_t extremes[GuitarStrings::count] = { 127, 99, 98, 5, 4, -20 };
    EXPECT_TRUE (in.tune (extremes, GuitarStrings::count));
    const Range expected[] = { { 93, 127 }, { 93, 127 }, { 93, 127 }, { 0, 34 }, { 0, 34 }, { 0, 34 } };
    for (int lane = 0; lane < GuitarStrings::count; ++lane)
    {
        SCOPED_TRACE (lane + 1);
        expectRange (in, lane, expected[lane]);
    }

    // Fewer open notes than strings tune only those given.
    const int32_t two[] = { 64, 59 };
    EXPECT_TRUE (in.tune (two, 2));
    expectRange (in, 0, standardRanges[0]);
    expectRange (in, 1, standardRanges[1]);
    expectRange (in, 2, { 93, 127 });
}

TEST (StringsInput, EachTrimScalesItsStringsLaneAndTheTunersSumButNotAudioThru)
{
    StringsInput in;
    constexpr int n = 8;
    in.prepare (48000.0, n);

    // Each string a constant of its own, so a trim on the wrong lane shows.
    const float values[GuitarStrings::count] = { 0.1f, -0.2f, 0.05f, 0.3f, -0.01f, 0.02f };
    std::array<std::vector<float>, GuitarStrings::count> channels;
    std::array<const float*, GuitarStrings::count> pointers {};
    for (size_t k = 0; k < channels.size(); ++k)
    {
        channels[k].assign (n, values[k]);
        pointers[k] = channels[k].data();
    }
    GainRamp unity (1.0f);

    struct Case
    {
        const char* what;
        std::array<float, GuitarStrings::count> trimsDb;
        std::array<float, GuitarStrings::count> gains; // what each lane must be scaled by
    };
    const Case cases[] = {
        { "0 dB is the signal itself, bit for bit", {}, { 1, 1, 1, 1, 1, 1 } },
        { "each string its own", { 6.0f, -6.0f, 20.0f, -20.0f, 0.0f, 12.0f }, { 1.9953f, 0.50119f, 10.0f, 0.1f, 1.0f, 3.9811f } },
        { "held at the range", { 40.0f, -40.0f, 24.0f, -24.0f, 0.0f, 0.0f }, { 15.849f, 0.063096f, 15.849f, 0.063096f, 1, 1 } },
        { "not a number is 0 dB", { NAN, INFINITY, -INFINITY, 0.0f, 0.0f, 0.0f }, { 1, 1, 1, 1, 1, 1 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        in.trim (c.trimsDb.data(), GuitarStrings::count);
        in.take (pointers.data(), GuitarStrings::count, n, unity);
        float sum = 0.0f;
        for (int lane = 0; lane < GuitarStrings::count; ++lane)
        {
            const float expected = values[lane] * c.gains[(size_t) lane];
            for (int i = 0; i < n; ++i)
                EXPECT_NEAR (in.lane (lane)[i], expected, std::abs (expected) * 1.0e-4f) << "string " << lane + 1;
            if (c.gains[(size_t) lane] == 1.0f)
            {
                EXPECT_EQ (in.lane (lane)[0], values[lane]) << "string " << lane + 1;
            }
            sum += expected;
        }
        EXPECT_NEAR (in.instrument()[0], sum, 1.0e-4f);

        // Audio Thru plays the strings as they came, whatever their trims.
        std::array<std::vector<float>, GuitarStrings::count> bus = channels;
        std::array<float*, GuitarStrings::count> busPointers {};
        for (size_t k = 0; k < bus.size(); ++k)
            busPointers[k] = bus[k].data();
        in.playThru (busPointers.data(), GuitarStrings::count, 2, n);
        float raw = 0.0f;
        for (const auto v : values)
            raw += v;
        EXPECT_FLOAT_EQ (bus[0][n - 1], raw);
        EXPECT_FLOAT_EQ (bus[1][0], raw);
    }

    // Fewer trims than strings set only those given.
    const float one[] = { -6.0f };
    in.trim (one, 1);
    in.take (pointers.data(), GuitarStrings::count, n, unity);
    EXPECT_NEAR (in.lane (0)[0], values[0] * 0.50119f, 1.0e-5f);
    EXPECT_NEAR (in.lane (1)[0], values[1], 1.0e-6f) << "string 2 keeps the last case's 0 dB";
}
