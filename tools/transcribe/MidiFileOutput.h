#pragma once

#include "Transcriber.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace transcribe
{
// The MIDI file's clock: one tempo for the whole file and a division (ticks
// per quarter note) chosen so that ticks per second equal the sample rate,
// i.e. one tick is one sample and every event lands on its exact sample. For
// 44.1 and 48 kHz this is 120 bpm (500000 us per quarter) with 22050 and 24000
// ticks per quarter. Only where no such pair fits the file format's limits
// (division up to 32767, tempo up to 2^24 - 1 us, ticks up to 2^31 - 1) does it
// fall back to 960 ticks per quarter at 120 bpm and round to the nearest tick.
struct MidiTimeBase
{
    int ticksPerQuarter = 960;
    int microsPerQuarter = 500000;
    bool samplesAreTicks = false;
    double sampleRate = 44100.0;

    int64_t toTicks (int64_t sample) const;
    double ticksPerSecond() const { return ticksPerQuarter * 1.0e6 / microsPerQuarter; }
};

MidiTimeBase chooseTimeBase (double sampleRate, int64_t lengthInSamples);

// The events as a format-1 file: track 0 holds the tempo and time signature,
// track 1 the processor's messages in their order, and ends at the end of the
// audio. A note still on when the audio ends gets its note-off there, so no
// note hangs in a player.
juce::MidiFile makeMidiFile (const Transcription& transcription);

// The note-offs that close every note still sounding at the end, in key order.
std::vector<TimedEvent> closingNoteOffs (const Transcription& transcription);
} // namespace transcribe
