#pragma once

#include "AudioInput.h"
#include "Options.h"
#include "dsp/core/NoteTrace.h"
#include "dsp/product/ProductTrackers.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace transcribe
{
// One MIDI message the processor sent, at its time in samples from the start of the audio.
struct TimedEvent
{
    int64_t sample = 0;
    juce::MidiMessage message;
};

// One note-on's trace (see NoteTrace), with the lane that wrote it and the
// end of the block it was written in: when a live player hears it.
struct TracedNote
{
    int32_t lane = 0;
    NoteTrace trace;
    int64_t heard = 0;
};

struct Transcription
{
    std::vector<TimedEvent> events; // in the order the processor made them; times never decrease
    double sampleRate = 0.0;
    int64_t lengthInSamples = 0;
    int numChannels = 0;
    int bendRange = 2; // semitones of a full pitch-bend swing, as the processor was set
    int64_t latencySamples = 0; // the processor's reported latency, taken off every event's time
    // The first six channels were heard as a hexaphonic pickup's strings, one
    // tracker each (a seventh, the guitar's own output, and an eighth untracked).
    bool hex = false;
    // Hex only: the string (1 = high E ... 6 = low E) whose notes went out on
    // MIDI channel index + 1; 0 where no string's did.
    std::array<int, 16> stringOfChannel {};
    // With RunSettings::traceNotes: every note-on of a tracker that keeps a trace, in order.
    std::vector<TracedNote> traces;

    // The string of a note on that MIDI channel (1 ... 16); 0 when none.
    int stringOf (int midiChannel) const
    {
        return midiChannel >= 1 && midiChannel <= 16 ? stringOfChannel[(size_t) midiChannel - 1] : 0;
    }
};

// How a file of `fileChannels` channels reaches the processor under `choice`:
// as six strings, perhaps with the guitar's own output after them (hex),
// summed into one signal (mixDown) or as it is (mono,
// stereo); `error` says why a file cannot be heard at all.
struct InputPlan
{
    bool hex = false;
    bool mixDown = false;
    juce::String error;
};
InputPlan planInput (int fileChannels, InputChoice choice);

struct RunSettings
{
    TrackerTable trackers = productTrackers(); // what "Mode" and "Tracker" select from
    int program = -1;         // a factory preset, chosen before `parameters`; -1 for none
    juce::MemoryBlock preset; // a state blob, set before `parameters`; empty for none
    std::vector<ParameterSetting> parameters;
    int tuning = -1;          // a divided pickup's tuning (GuitarTunings index), set after the preset; -1: the preset's
    std::optional<StringTrims::Set> stringTrims; // a divided pickup's trims, set after the preset; none: the preset's
    int blockSize = 256;
    // Stamp each event at the end of its block (when a live player hears it)
    // instead of at the sample the processor gave it.
    bool live = false;
    // Collect each note-on's trace into Transcription::traces.
    bool traceNotes = false;
    InputChoice input = InputChoice::byChannels;
};

// Reads a state file that the app saved ("Save current state...") into
// `blob`; returns one line saying why when the file is unreadable, not
// Cordivox's or damaged, so that no run starts from a state it cannot use.
juce::String loadPreset (const juce::File& file, juce::MemoryBlock& blob);

// Called after every block with the block's input audio (before the processor
// touches it) and its start; for progress and the plot.
using BlockCallback = std::function<void (const juce::AudioBuffer<float>& input, int64_t blockStart)>;

// Streams the input through a fresh CordivoxProcessor block by block, exactly
// as a host would: the preset and then the parameters set first, buses as planInput says,
// prepareToPlay (rate, block size), then processBlock. Stops where the data
// ends; result.lengthInSamples is what was read. Returns an error text when
// nothing could be processed.
juce::String run (AudioInput& input, const RunSettings& settings, Transcription& result, const BlockCallback& onBlock = {});
} // namespace transcribe
