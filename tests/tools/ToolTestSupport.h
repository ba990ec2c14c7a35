#pragma once

// Helpers of the transcriber tests: audio files written with JUCE's own
// writers, MIDI files read back with juce::MidiFile, the tool run in-process
// or as the real binary, and the reference run of the processor itself.

#include "support/ProcessorRunner.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tooltest
{
using Channels = std::vector<std::vector<float>>;

// A fresh folder under the system temp folder, deleted with everything in it.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    juce::File file (const juce::String& name) const { return dir.getChildFile (name); }
    const juce::File& folder() const { return dir; }
    juce::StringArray listing() const; // file names, sorted, hidden ones included

private:
    juce::File dir;
};

enum class Format { wav, aiff, flac, ogg };

// Writes the channels (equal lengths) with JUCE's writer of that format.
// bits: 16 or 24 for integer PCM; 32 writes floating-point WAV.
void writeAudio (const juce::File& f, const Channels& channels, double sampleRate, Format format = Format::wav, int bits = 16);

// The samples a lossless file of `bits` bits holds: each value on the grid of
// 2^(bits - 1) steps per unit full scale, so writing them and reading them back
// loses nothing (32 bits: floating point, unchanged). Tests generate their
// audio on this grid and feed it to the reference run as it is, so a decoding
// fault of the tool (scaling, channel order, a lost tail) cannot hide on both sides.
Channels onGrid (Channels audio, int bits);

// A lossy file (OGG) decoded by JUCE's reader of its format, not by the tool's opener.
Channels decodeWithJuce (const juce::File& f, double& sampleRate);

// The samples exactly as the tool's own opener decodes them; only for MP3, whose
// decoded samples nothing else here can give (the opener mends JUCE's MPEG-2 lengths).
Channels readAudio (const juce::File& f, double& sampleRate);

struct Event
{
    int64_t sample = 0;
    std::vector<uint8_t> bytes;
    double time = 0.0; // as read from a MIDI file, in samples before rounding; not compared
    bool operator== (const Event& o) const { return sample == o.sample && bytes == o.bytes; }
};

// Every channel message of a Standard MIDI File, at its time converted back to
// samples through the file's own tempo map; `exact` is cleared when a time does
// not land on a whole sample (`time` keeps the unrounded one).
std::vector<Event> readMidi (const juce::File& f, double sampleRate, bool& exact);

// The processor run directly on the decoded audio (default stereo buses: a
// mono file goes to both inputs, which the mixdown leaves unchanged; six
// channels go to six discrete inputs, a divided pickup's strings), its events
// in file order, plus the note-offs the tool adds for notes sounding at the end.
std::vector<Event> referenceEvents (const Channels& audio, double sampleRate, int blockSize,
                                    const std::vector<std::pair<const char*, float>>& parameters = {},
                                    bool live = false);

// juce::MidiFile puts note-offs before note-ons of the same time when it reads.
void sortLikeMidiFileReader (std::vector<Event>& events);

struct ToolResult
{
    int exitCode = -1;
    std::string out, err;
};

// The command line in-process, without the program name; not a terminal.
ToolResult runTool (const juce::StringArray& args);

// The real executable, through the shell, with stdout and stderr apart.
ToolResult runBinary (const juce::StringArray& args);

int countLines (const std::string& text);

// The first executable of that name on PATH; juce::File() when there is none.
juce::File findProgram (const juce::String& name);

// CORDIVOX_REQUIRE_ALL_TESTS=1 (the README's test command and CI): a test
// that lacks a tool fails instead of skipping.
bool allTestsRequired();
} // namespace tooltest
