#pragma once

#include "Rounding.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>

// Raw 3-byte MIDI 1.0 channel messages, as the trackers send them. Note-off is
// always 0x80 with velocity 0, never a note-on with velocity 0.
namespace MidiOut
{
inline int limitChannel (int channel) noexcept { return channel <= 0 ? 1 : std::min (channel, 16); }

inline void add3 (juce::MidiBuffer& midi, int status, int data1, int data2, int position)
{
    const uint8_t bytes[3] = { (uint8_t) (status & 0xff), (uint8_t) (data1 & 0x7f), (uint8_t) (data2 & 0x7f) };
    midi.addEvent (bytes, 3, position);
}

inline void noteOn (juce::MidiBuffer& midi, int channel, int note, int velocity, int position)
{
    add3 (midi, 0x90 | (channel - 1), note, velocity, position);
}

inline void noteOff (juce::MidiBuffer& midi, int channel, int note, int position)
{
    add3 (midi, 0x80 | (channel - 1), note, 0, position);
}

inline void pitchBend (juce::MidiBuffer& midi, int channel, int value, int position)
{
    add3 (midi, 0xE0 | (channel - 1), value & 0x7f, (value >> 7) & 0x7f, position);
}

constexpr int bendCentre = 8192;

// Bend moves under 8 steps (about 0.1 % of the range) are jitter, not bends.
constexpr int minBendStep = 8;
// Widest bend range a tracker takes: two octaves, wider than the host
// parameter offers, for snapshots made elsewhere.
constexpr int maxBendRange = 24;

inline int limitBendRange (int semitones) noexcept { return std::clamp (semitones, 1, maxBendRange); }

// The bend value that puts a note `deviation` semitones off, for a synth
// bending +-`range` semitones; a deviation beyond the range bends fully.
inline int bendValue (float deviation, int range) noexcept
{
    const float amount = std::clamp (deviation / (float) range, -1.0f, 1.0f);
    return bendCentre + roundHalfAway (8191.0 * (double) amount);
}

// Whether `value` differs enough from the bend last sent to be sent.
inline bool bendMoved (int value, int lastSent) noexcept { return std::abs (value - lastSent) >= minBendStep; }
} // namespace MidiOut
