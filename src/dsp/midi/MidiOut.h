#pragma once

#include "dsp/math/Rounding.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

// What every MIDI message of the trackers is: note-on, note-off (always a
// note-off, never a note-on with velocity 0) and 14-bit pitch bend on a
// channel 1 ... 16, stamped at a sample of the block. The trackers hand
// these events to their MidiWriter; an output stage turns them into bytes
// once, in the block's buffer.
struct MidiEvent
{
    enum class Type : uint8_t
    {
        noteOn,
        noteOff,
        pitchBend
    };

    int32_t position = 0; // sample index into the block
    Type type = Type::noteOn;
    int32_t channel = 1;  // 1 ... 16
    int32_t value = 0;    // note (0 ... 127), or bend (0 ... 16383)
    int32_t velocity = 0; // note-on only, 1 ... 127
};

namespace MidiOut
{
inline int limitChannel (int channel) noexcept { return std::clamp (channel, 1, 16); }

inline MidiEvent noteOn (int channel, int note, int velocity, int position) noexcept
{
    return { position, MidiEvent::Type::noteOn, channel, note & 0x7f, velocity & 0x7f };
}

inline MidiEvent noteOff (int channel, int note, int position) noexcept
{
    return { position, MidiEvent::Type::noteOff, channel, note & 0x7f, 0 };
}

inline MidiEvent pitchBend (int channel, int value, int position) noexcept
{
    return { position, MidiEvent::Type::pitchBend, channel, value & 0x3fff, 0 };
}

// A message's three bytes: status (type | channel - 1) and two data bytes.
struct Bytes
{
    uint8_t data[3];
};

inline Bytes bytesOf (const MidiEvent& e) noexcept
{
    const auto channelBits = (uint8_t) ((e.channel - 1) & 0x0f);
    switch (e.type)
    {
        case MidiEvent::Type::noteOn:
            return { { (uint8_t) (0x90 | channelBits), (uint8_t) (e.value & 0x7f), (uint8_t) (e.velocity & 0x7f) } };
        case MidiEvent::Type::noteOff:
            return { { (uint8_t) (0x80 | channelBits), (uint8_t) (e.value & 0x7f), 0 } };
        case MidiEvent::Type::pitchBend:
        default:
            return { { (uint8_t) (0xE0 | channelBits), (uint8_t) (e.value & 0x7f), (uint8_t) ((e.value >> 7) & 0x7f) } };
    }
}

constexpr int bendCentre = 8192;

// Bend moves under 8 steps (about 0.1 % of the range) are jitter, not bends.
constexpr int minBendStep = 8;
// Widest bend range a tracker takes and an MPE zone announces: two octaves,
// wider than the host parameter offers, for settings made elsewhere.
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
