#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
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
} // namespace MidiOut
