#include "dsp/hex/StringBleedCheck.h"

#include "support/AllocationCounter.h"
#include "support/HexSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{
constexpr double rate = 48000.0;

// Fills the check's windows with the six coils' signals ending `at` seconds.
void capture (StringBleedCheck& check, const hexsignals::Recording& r, double at)
{
    const auto end = (size_t) (at * rate);
    const auto n = (size_t) check.windowSize();
    for (int s = 1; s <= hexsignals::numStrings; ++s)
        std::copy (r.channels[(size_t) s - 1].begin() + (long) (end - n), r.channels[(size_t) s - 1].begin() + (long) end,
                   check.window (s));
}

// Level spreads between the strings, as uneven pole pieces give them.
const std::array<double, 6> flat { 0, 0, 0, 0, 0, 0 };
const std::array<double, 6> uneven { 3, -6, 2, -4, 0, -3 };
} // namespace

// A table over the six strings, bleed levels and level spreads: a pluck on
// string k is its own note there, and bleed on every string that only hears it.
TEST (StringBleedCheck, APluckIsItsStringsOwnNoteAndBleedOnItsNeighbours)
{
    StringBleedCheck check;
    check.prepare (rate);

    for (const double bleedDb : { -15.0, -20.0, -30.0 })
    for (const auto* levels : { &flat, &uneven })
    for (int string = 1; string <= hexsignals::numStrings; ++string)
    for (const int fret : { 0, 7, 15 })
    {
        SCOPED_TRACE ("string " + std::to_string (string) + " fret " + std::to_string (fret) + ", bleed "
                      + std::to_string ((int) bleedDb) + " dB" + (levels == &flat ? "" : ", uneven levels"));
        hexsignals::Pickup pickup;
        pickup.bleedDb = bleedDb;
        pickup.levelDb = *levels;
        const auto r = hexsignals::render ({ { string, fret, 0.05, 0.5 } }, 0.3, rate, pickup);
        const int note = hexsignals::noteOf (string, fret);

        // Where a tracker would start the note: some 20 to 60 ms after the pluck.
        for (const double at : { 0.08, 0.12 })
        {
            capture (check, r, at);
            EXPECT_FALSE (check.isBleed (string, note)) << check.remainingDb (string, note) << " dB left";
            for (int other = std::max (1, string - 2); other <= std::min (6, string + 2); ++other)
            {
                if (other != string)
                {
                    EXPECT_TRUE (check.isBleed (other, note)) << "on string " << other << ": " << check.remainingDb (other, note)
                                                              << " dB left";
                }
            }
        }
    }
}

// Two neighbours both playing: each keeps its own note, whether the notes are
// the same (a unison), an octave apart, or unrelated; a third string that
// hears both carries neither.
TEST (StringBleedCheck, NeighboursPlayingTogetherKeepTheirOwnNotes)
{
    const struct
    {
        const char* what;
        int stringA, fretA, stringB, fretB;
    } cases[] = {
        { "unison E4 on strings 1 and 2", 1, 0, 2, 5 },
        { "octave A2 / A3 on strings 5 and 4", 5, 0, 4, 7 },
        { "fifth on strings 3 and 4", 3, 2, 4, 2 },
        { "power chord root and octave, strings 6 and 4", 6, 3, 4, 5 },
    };

    StringBleedCheck check;
    check.prepare (rate);

    for (const auto& c : cases)
    for (const auto* levels : { &flat, &uneven })
    {
        SCOPED_TRACE (std::string (c.what) + (levels == &flat ? "" : ", uneven levels"));
        hexsignals::Pickup pickup;
        pickup.bleedDb = -15.0;
        pickup.levelDb = *levels;
        // The second string a strum's 8 ms later.
        const auto r = hexsignals::render ({ { c.stringA, c.fretA, 0.05, 0.5 }, { c.stringB, c.fretB, 0.058, 0.5 } }, 0.3, rate, pickup);
        const int noteA = hexsignals::noteOf (c.stringA, c.fretA);
        const int noteB = hexsignals::noteOf (c.stringB, c.fretB);

        capture (check, r, 0.1);
        EXPECT_FALSE (check.isBleed (c.stringA, noteA)) << check.remainingDb (c.stringA, noteA) << " dB left";
        EXPECT_FALSE (check.isBleed (c.stringB, noteB)) << check.remainingDb (c.stringB, noteB) << " dB left";
    }
}

// A string ringing its own note when a neighbour plucks a louder one: both
// stay their strings' own notes.
TEST (StringBleedCheck, ARingingStringAndANewNoteNextToItAreBothTheirOwn)
{
    StringBleedCheck check;
    check.prepare (rate);
    hexsignals::Pickup pickup;
    pickup.bleedDb = -15.0;
    pickup.levelDb = uneven;
    const auto r = hexsignals::render ({ { 3, 0, 0.05, 0.8 }, { 2, 3, 0.3, 0.5, 0.6f } }, 0.5, rate, pickup);

    capture (check, r, 0.36);
    EXPECT_FALSE (check.isBleed (3, 55)) << check.remainingDb (3, 55) << " dB left";
    EXPECT_FALSE (check.isBleed (2, 62)) << check.remainingDb (2, 62) << " dB left";
}

TEST (StringBleedCheck, AskingAllocatesNothing)
{
    StringBleedCheck check;
    check.prepare (rate);
    const auto r = hexsignals::render ({ { 4, 2, 0.05, 0.5 } }, 0.3, rate);
    capture (check, r, 0.1);

    ScopedAllocationCounter counter;
    bool any = false;
    for (int s = 1; s <= 6; ++s)
        any = check.isBleed (s, 52) || any;
    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_TRUE (any);
}
