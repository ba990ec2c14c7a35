// A divided pickup's strings follow the tuning they are given: each lane's
// range (its trackers' settings) and its start check's range.

#include "dsp/core/Tracker.h"
#include "dsp/hex/GuitarTunings.h"
#include "dsp/hex/StringsInput.h"

#include <gtest/gtest.h>

#include <string>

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
