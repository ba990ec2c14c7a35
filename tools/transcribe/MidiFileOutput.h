#pragma once

#include "Transcriber.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace transcribe
{
// The MIDI file's clock: one tempo for the whole file (120 bpm unless asked
// otherwise, so a DAW opens it on its usual grid) and a division (ticks per
// quarter note) as fine as the file format allows. When a quarter note is a
// whole number of samples that fits the division (44.1 and 48 kHz at 120 bpm:
// 22050 and 24000 ticks), one tick is one sample and every event lands on its
// exact sample; otherwise the division is the largest the format allows and
// each event goes to its nearest tick: off by less than one sample while a
// quarter note is under 65534 samples (88.2 and 96 kHz at 120 bpm), by at most
// 0.1 ms at any rate and tempo the tool accepts.
struct MidiTimeBase
{
    int ticksPerQuarter = 960;
    int microsPerQuarter = 500000;
    double sampleRate = 44100.0;

    int64_t toTicks (int64_t sample) const;
    double ticksPerSecond() const { return ticksPerQuarter * 1.0e6 / microsPerQuarter; }
    // True when every sample is a whole number of ticks.
    bool exact() const;
    // The largest distance, in seconds, between a sample and its tick.
    double worstErrorSeconds() const;
};

// Tempo of the MIDI file when none is asked for, and the range accepted.
constexpr double defaultTempoBpm = 120.0;
constexpr double minTempoBpm = 20.0;
constexpr double maxTempoBpm = 400.0;

MidiTimeBase chooseTimeBase (double sampleRate, int64_t lengthInSamples, double tempoBpm = defaultTempoBpm);

// The events as a format-1 file: track 0 holds the tempo and time signature,
// track 1 the processor's messages in their order, and ends at the end of the
// audio. A note still on when the audio ends gets its note-off there and a
// channel still bent is centred there, so no note hangs and no channel stays
// bent in a player.
juce::MidiFile makeMidiFile (const Transcription& transcription, double tempoBpm = defaultTempoBpm);

// What closes the file at the end of the audio: a note-off for every note
// still sounding, in key order, then a centred pitch bend for every channel
// whose last bend was not centred.
std::vector<TimedEvent> closingEvents (const Transcription& transcription);
} // namespace transcribe
