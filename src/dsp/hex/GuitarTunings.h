#pragma once

#include "dsp/hex/GuitarStrings.h"

#include <cstdint>
#include <string_view>

// The tunings of a six-string guitar Cordivox knows, standard first: each
// string's open note, string 1 (high E in standard) first. A divided pickup's
// string is tracked around its open note in the tuning chosen
// (GuitarStrings::lowestNoteOf / highestNoteOf); the names are what the
// editor lists, the saved state stores and the transcriber's options take.
// The "Refined" string tracker searches down to a semitone below its string's
// open note (RefinedMonoTracker::searchFloorHz), so drop C's low C (MIDI 36,
// 65 Hz, under the whole-instrument tracker's 72 Hz) gives its note too.
namespace GuitarTunings
{
struct Tuning
{
    const char* name;
    int32_t openNote[GuitarStrings::count]; // MIDI, index = string - 1
};

inline constexpr Tuning all[] = {
    { "standard", { 64, 59, 55, 50, 45, 40 } },        // E A D G B E
    { "drop D", { 64, 59, 55, 50, 45, 38 } },          // D A D G B E
    { "half step down", { 63, 58, 54, 49, 44, 39 } },  // Eb Ab Db Gb Bb Eb
    { "whole step down", { 62, 57, 53, 48, 43, 38 } }, // D G C F A D
    { "drop C", { 62, 57, 53, 48, 43, 36 } },          // C G C F A D
    { "open G", { 62, 59, 55, 50, 43, 38 } },          // D G D G B D
    { "open D", { 62, 57, 54, 50, 45, 38 } },          // D A D F# A D
    { "DADGAD", { 62, 57, 55, 50, 45, 38 } },          // D A D G A D
};

inline constexpr int32_t count = (int32_t) (sizeof (all) / sizeof (all[0]));

// The index of the tuning named exactly `name` in `all`, -1 for none.
constexpr int32_t indexOf (std::string_view name) noexcept
{
    for (int32_t i = 0; i < count; ++i)
        if (name == all[i].name)
            return i;
    return -1;
}

// Standard first (what a state without a tuning plays), and no string moved
// further than GuitarStrings::tuningRoom from standard: a set of strings is
// made for about that much.
constexpr bool withinTheStringsReach()
{
    for (const auto& t : all)
        for (int32_t s = 1; s <= GuitarStrings::count; ++s)
            if (t.openNote[s - 1] < GuitarStrings::openNote[s - 1] - GuitarStrings::tuningRoom
                || t.openNote[s - 1] > GuitarStrings::openNote[s - 1] + GuitarStrings::tuningRoom
                || t.openNote[s - 1] < GuitarStrings::lowestOpenNote || t.openNote[s - 1] > GuitarStrings::highestOpenNote)
                return false;
    for (int32_t s = 0; s < GuitarStrings::count; ++s)
        if (all[0].openNote[s] != GuitarStrings::openNote[s])
            return false;
    return true;
}

static_assert (withinTheStringsReach(), "standard comes first, and every tuning stays within the strings' reach");
} // namespace GuitarTunings
