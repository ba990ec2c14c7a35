#pragma once

// Drives a CordivoxProcessor over a whole signal the way a host would, block
// by block, and collects every MIDI event with its absolute sample time.

#include "plugin/PluginProcessor.h"

#include <cstdint>
#include <vector>

namespace runner
{
struct MidiEvent
{
    int64_t time = 0;       // absolute sample index from the start of the run
    int64_t blockStart = 0; // absolute index of the first sample of its block
    int position = 0;       // index inside its block, as the processor stamped it
    int blockLength = 0;
    std::vector<uint8_t> bytes;

    int status() const { return bytes.empty() ? 0 : bytes[0]; }
    int type() const { return status() & 0xf0; } // 0x80, 0x90, 0xE0 ...
    int channel() const { return (status() & 0x0f) + 1; }
    int data1() const { return bytes.size() > 1 ? bytes[1] : -1; }
    int data2() const { return bytes.size() > 2 ? bytes[2] : -1; }
    bool isNoteOn() const { return type() == 0x90; }
    bool isNoteOff() const { return type() == 0x80; }
    bool isPitchBend() const { return type() == 0xE0; }
    int bendValue() const { return data1() | (data2() << 7); }
};

struct RunResult
{
    std::vector<MidiEvent> events;
    std::vector<std::vector<float>> output; // every buffer channel after processBlock, whole run
};

// Sets a parameter to a plain (unnormalised) value, as a host or the editor would.
void setParameter (CordivoxProcessor& p, const char* id, float plainValue);

// Feeds `input` (one vector per input channel, equal lengths) through p. Block
// sizes are taken from `blockSizes` in turn and repeated; a 0 in the list
// makes an empty block. p must already be prepared.
RunResult process (CordivoxProcessor& p, const std::vector<std::vector<float>>& input,
                   const std::vector<int>& blockSizes);

// prepareToPlay at sampleRate with blockSize, then the same signal on every
// input channel (for the default stereo input this analyses exactly like mono)
// in blocks of blockSize.
RunResult run (CordivoxProcessor& p, const std::vector<float>& signal, double sampleRate, int blockSize);

// A note-on with its matching note-off (offTime -1 when it never ended).
struct Note
{
    int note = -1;
    int velocity = 0;
    int channel = 1;
    int64_t onTime = 0;
    int64_t offTime = -1;
};

// Pairs note-ons with the next note-off of the same channel and note number.
std::vector<Note> notes (const std::vector<MidiEvent>& events);
} // namespace runner
