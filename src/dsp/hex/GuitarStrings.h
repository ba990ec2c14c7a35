#pragma once

#include <cstdint>

// The six strings of a divided pickup, numbered as its cable carries them:
// string 1 is the high E, string 6 the low E.
namespace GuitarStrings
{
inline constexpr int32_t count = 6;

// MIDI note of each open string in standard tuning, index = string - 1.
inline constexpr int32_t openNote[count] = { 64, 59, 55, 50, 45, 40 };

// Frets above the open string a string's tracker listens to.
inline constexpr int32_t frets = 24;
// Semitones of room below a string's open note and above its last fret, in
// whichever tuning: a string left a few semitones off its tuning (down to B
// from E, up for a capo or a raised tuning) is still within its range.
inline constexpr int32_t tuningRoom = 5;

// The lowest open note a tuning gives (GuitarTunings): the low string tuned
// down by the whole tuningRoom.
inline constexpr int32_t lowestTunedOpenNote = openNote[count - 1] - tuningRoom;

// The open notes a string can be given so that its range stays within MIDI.
inline constexpr int32_t lowestOpenNote = tuningRoom;
inline constexpr int32_t highestOpenNote = 127 - frets - tuningRoom;

// The notes a string whose open note is `open` can sound.
constexpr int32_t lowestNoteOf (int32_t open) noexcept { return open - tuningRoom; }
constexpr int32_t highestNoteOf (int32_t open) noexcept { return open + frets + tuningRoom; }

// The notes string `string` (1 ... 6) can sound in standard tuning.
constexpr int32_t lowestNote (int32_t string) noexcept { return lowestNoteOf (openNote[string - 1]); }
constexpr int32_t highestNote (int32_t string) noexcept { return highestNoteOf (openNote[string - 1]); }

// The MIDI channel (1 ... 16) string `string` (1 ... 6) plays on: one after
// another from `baseChannel`, wrapping within the sixteen.
constexpr int32_t channel (int32_t baseChannel, int32_t string) noexcept
{
    return (baseChannel - 1 + string - 1) % 16 + 1;
}
} // namespace GuitarStrings
