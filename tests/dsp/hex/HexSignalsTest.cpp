// The six-channel material must model what it claims, or tests of hex
// tracking built on it prove nothing: bleed at the stated level on the
// neighbours only, per-string levels, one note at a time per string, bends
// that move the pitch, strums in order, and a truth that matches the audio.

#include "support/HexSignals.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
constexpr double rate = 48000.0;

double rms (const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min (to, x.size());
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return to > from ? std::sqrt (sum / (double) (to - from)) : 0.0;
}

double db (double ratio) { return 20.0 * std::log10 (ratio); }

// Magnitude of x's component at hz over [from, from + n), by direct correlation.
double magnitudeAt (const std::vector<float>& x, size_t from, size_t n, double hz)
{
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / (double) n);
        const double phase = 2.0 * M_PI * hz * (double) i / rate;
        re += w * x[from + i] * std::cos (phase);
        im += w * x[from + i] * std::sin (phase);
    }
    return std::hypot (re, im);
}

// The frequency, within +-1.5 semitones of `nearHz`, where x is strongest.
double strongestNear (const std::vector<float>& x, size_t from, size_t n, double nearHz)
{
    double best = nearHz, bestMag = -1.0;
    for (double cents = -150.0; cents <= 150.0; cents += 5.0)
    {
        const double hz = nearHz * std::pow (2.0, cents / 1200.0);
        const double m = magnitudeAt (x, from, n, hz);
        if (m > bestMag)
        {
            bestMag = m;
            best = hz;
        }
    }
    return best;
}
} // namespace

// A pluck on each string, at two bleed levels: its own coil carries it, the
// neighbours hear it exactly `bleedDb` down, the next ones 10 dB further
// down, the rest nothing; the truth holds that one note on that string.
TEST (HexSignals, APluckBleedsIntoTheNeighbouringCoilsAtTheStatedLevel)
{
    for (const double bleedDb : { -15.0, -30.0 })
    for (int string = 1; string <= hexsignals::numStrings; ++string)
    {
        SCOPED_TRACE ("string " + std::to_string (string) + ", bleed " + std::to_string ((int) bleedDb) + " dB");
        hexsignals::Pickup pickup;
        pickup.bleedDb = bleedDb;
        const auto r = hexsignals::render ({ { string, 5, 0.1, 0.6 } }, 1.0, rate, pickup);

        ASSERT_EQ (r.truth.size(), 1u);
        EXPECT_EQ (r.truth[0].string, string);
        EXPECT_EQ (r.truth[0].note, hexsignals::openNotes[string - 1] + 5);
        EXPECT_DOUBLE_EQ (r.truth[0].onset, 0.1);
        EXPECT_DOUBLE_EQ (r.truth[0].offset, 0.7);

        const double own = rms (r.channels[(size_t) string - 1]);
        EXPECT_GT (own, 0.01);
        for (int other = 1; other <= hexsignals::numStrings; ++other)
        {
            const int distance = std::abs (other - string);
            const double level = rms (r.channels[(size_t) other - 1]);
            if (distance == 1)
            {
                EXPECT_NEAR (db (level / own), bleedDb, 0.05) << "string " << other;
            }
            else if (distance == 2)
            {
                EXPECT_NEAR (db (level / own), bleedDb - 10.0, 0.05) << "string " << other;
            }
            else if (distance > 2)
            {
                EXPECT_EQ (level, 0.0) << "string " << other;
            }
        }
    }
}

// Per-string levels scale each coil alone.
TEST (HexSignals, PerStringLevelsScaleTheirCoil)
{
    hexsignals::Pickup quiet;
    quiet.levelDb = { 0.0, 0.0, -6.0, 0.0, 0.0, 3.0 };
    const std::vector<hexsignals::StringNote> notes = { { 3, 2, 0.1, 0.5 }, { 6, 0, 0.1, 0.5 } };
    const auto plain = hexsignals::render (notes, 0.8, rate);
    const auto levelled = hexsignals::render (notes, 0.8, rate, quiet);

    for (int k = 0; k < hexsignals::numStrings; ++k)
    {
        if (rms (plain.channels[(size_t) k]) == 0.0)
            continue;
        EXPECT_NEAR (db (rms (levelled.channels[(size_t) k]) / rms (plain.channels[(size_t) k])), quiet.levelDb[(size_t) k], 0.01)
            << "string " << k + 1;
    }
}

// A string sounds one note at a time: a later pluck cuts the earlier note in
// the audio (after a short fade, the coil carries exactly what the later
// note alone gives) and in the truth.
TEST (HexSignals, ALaterPluckOnTheSameStringCutsTheEarlierNote)
{
    const auto both = hexsignals::render ({ { 3, 0, 0.1, 1.0 }, { 3, 4, 0.4, 0.5 } }, 1.2, rate);
    const auto later = hexsignals::render ({ { 3, 4, 0.4, 0.5 } }, 1.2, rate);

    ASSERT_EQ (both.truth.size(), 2u);
    EXPECT_DOUBLE_EQ (both.truth[0].offset, 0.4);
    EXPECT_EQ (both.truth[1].note, 59);

    // The high-pass's memory of the earlier note fades within a few ms.
    const auto from = (size_t) (0.45 * rate);
    double worst = 0.0;
    for (size_t i = from; i < both.channels[2].size(); ++i)
        worst = std::max (worst, (double) std::abs (both.channels[2][i] - later.channels[2][i]));
    EXPECT_LT (worst, 1.0e-4);
}

// A bend moves the string's pitch by its amount; the truth keeps the fretted note.
TEST (HexSignals, ABendRaisesThePitchAndKeepsTheFrettedNoteInTheTruth)
{
    for (const double semitones : { 1.0, 2.0 })
    {
        SCOPED_TRACE (std::to_string (semitones) + " semitones");
        hexsignals::StringNote n { 2, 5, 0.0, 1.2 };
        n.bendSemitones = semitones;
        n.bendStart = 0.3;
        n.bendSeconds = 0.1;
        const auto r = hexsignals::render ({ n }, 1.2, rate);
        ASSERT_EQ (r.truth.size(), 1u);
        EXPECT_EQ (r.truth[0].note, 64);

        // The third harmonic is strong at the bridge; measure it before and after.
        const double f3 = 3.0 * signals::midiToHz (64);
        const double before = strongestNear (r.channels[1], (size_t) (0.05 * rate), 8192, f3);
        const double after = strongestNear (r.channels[1], (size_t) (0.6 * rate), 8192, f3 * std::pow (2.0, semitones / 12.0));
        EXPECT_NEAR (1200.0 * std::log2 (before / f3), 0.0, 10.0);
        EXPECT_NEAR (1200.0 * std::log2 (after / before), 100.0 * semitones, 10.0);
    }
}

// Strums start on the low strings going down and on the high strings going
// up, `gap` apart, and skip the strings not played.
TEST (HexSignals, StrumsPluckTheStringsInOrder)
{
    const std::array<int, hexsignals::numStrings> frets = { 0, 1, 0, 2, 3, -1 }; // C major, string 6 not played
    const auto down = hexsignals::strum (frets, 1.0, 1.0, 0.01, true);
    const auto up = hexsignals::strum (frets, 1.0, 1.0, 0.01, false);

    ASSERT_EQ (down.size(), 5u);
    ASSERT_EQ (up.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ (down[i].string, 5 - (int) i);
        EXPECT_EQ (up[i].string, 1 + (int) i);
        EXPECT_NEAR (down[i].start, 1.0 + 0.01 * (double) i, 1.0e-12);
        EXPECT_NEAR (down[i].start + down[i].length, 2.0, 1.0e-12);
    }
    EXPECT_EQ (hexsignals::noteOf (down[0].string, down[0].fret), 48);
}

// Filtered bleed: the played string's own coil is untouched; its neighbours
// hear it later by the wave's travel between the two sensing points, near
// the stated level, and no longer as a scaled copy (what a least-squares
// scale of the own coil leaves of a neighbour's coil: nothing for plain
// bleed, much for filtered bleed).
TEST (HexSignals, FilteredBleedIsDelayedAndNoLongerAScaledCopy)
{
    for (int string = 2; string <= 5; ++string)
    {
        SCOPED_TRACE ("string " + std::to_string (string));
        const std::vector<hexsignals::StringNote> notes = { { string, 3, 0.1, 0.6 } };
        hexsignals::Pickup plainPickup, filteredPickup;
        plainPickup.bleedDb = filteredPickup.bleedDb = -15.0;
        filteredPickup.filteredBleed = true;
        const auto plain = hexsignals::render (notes, 0.8, rate, plainPickup);
        const auto filtered = hexsignals::render (notes, 0.8, rate, filteredPickup);

        const auto& own = filtered.channels[(size_t) string - 1];
        EXPECT_EQ (own, plain.channels[(size_t) string - 1]);
        EXPECT_EQ (filtered.truth.size(), plain.truth.size());

        const auto& neighbour = filtered.channels[(size_t) string - 2];
        EXPECT_NEAR (db (rms (neighbour) / rms (own)), -15.0, 4.0);

        // The lag where the neighbour's coil best matches the own coil.
        using namespace hexsignals::filteredBleed;
        const double v = 2.0 * scaleLengthM * signals::midiToHz (hexsignals::openNotes[string - 1]);
        const int expectedLag = (int) std::lround ((bleedSensingM - ownSensingM) / v * rate);
        int bestLag = 0;
        double best = -1.0;
        for (int lag = 0; lag < 100; ++lag)
        {
            double c = 0.0;
            for (size_t i = 0; i + (size_t) lag < own.size(); ++i)
                c += (double) own[i] * neighbour[i + (size_t) lag];
            if (c > best)
            {
                best = c;
                bestLag = lag;
            }
        }
        EXPECT_GT (expectedLag, 2);
        EXPECT_NEAR (bestLag, expectedLag, 3);

        const auto residualDb = [&own] (const std::vector<float>& x)
        {
            double xo = 0.0, oo = 0.0, xx = 0.0;
            for (size_t i = 0; i < own.size(); ++i)
            {
                xo += (double) x[i] * own[i];
                oo += (double) own[i] * own[i];
                xx += (double) x[i] * x[i];
            }
            return 10.0 * std::log10 (std::max (xx - xo * xo / oo, 1.0e-30) / xx);
        };
        EXPECT_LT (residualDb (plain.channels[(size_t) string - 2]), -60.0);
        EXPECT_GT (residualDb (neighbour), -6.0);
    }
}

// Sympathy: an open string rings where a played string's partial meets one
// of its harmonics (A3 on string 4 against the open A string's second), far
// under the played string and only while it is free; a semitone off, it
// barely stirs; the truth holds only the played note.
TEST (HexSignals, AnOpenStringRingsInSympathyWithAPartialAtItsOwnHarmonic)
{
    hexsignals::Pickup plainPickup, sympatheticPickup;
    sympatheticPickup.sympathetic = true;
    const auto a5 = (size_t) (0.5 * rate);
    const size_t n = 16384;

    // The sympathetic part of string 5's coil at its second harmonic, and the played partial on string 4.
    const auto ringing = [&] (const std::vector<hexsignals::StringNote>& notes, double hz)
    {
        const auto plain = hexsignals::render (notes, 1.0, rate, plainPickup);
        const auto sympathetic = hexsignals::render (notes, 1.0, rate, sympatheticPickup);
        EXPECT_EQ (sympathetic.truth.size(), notes.size());
        std::vector<float> difference (plain.channels[4].size());
        for (size_t i = 0; i < difference.size(); ++i)
            difference[i] = sympathetic.channels[4][i] - plain.channels[4][i];
        return std::pair<double, double> { magnitudeAt (difference, a5, n, hz), magnitudeAt (plain.channels[3], a5, n, hz) };
    };

    const auto unison = ringing ({ { 4, 7, 0.05, 0.95 } }, 220.0);
    const auto semitone = ringing ({ { 4, 8, 0.05, 0.95 } }, signals::midiToHz (58));
    const auto held = ringing ({ { 4, 7, 0.05, 0.95 }, { 5, 2, 0.0, 1.0 } }, 220.0);

    EXPECT_GT (unison.first, 0.0);
    EXPECT_LT (db (unison.first / unison.second), -20.0);
    EXPECT_GT (db (unison.first / unison.second), -60.0);
    EXPECT_LT (db (semitone.first / unison.first), -20.0);
    EXPECT_LT (db (held.first / unison.first), -60.0);
}
