#pragma once

// The audio the benchmarks and the profile driver play: a plucked two-octave
// line over the guitar's whole range for "Mono", strummed four-note chords for
// "Poly (exp.)". Both keep the trackers busy (onsets, note changes, several
// picks per frame) instead of idling on silence.

#include "dsp/ParameterTable.h"
#include "plugin/PluginProcessor.h"
#include "support/Signals.h"

#include <vector>

namespace bench
{
inline std::vector<float> guitarSignal (bool poly, double sampleRate)
{
    if (poly)
    {
        std::vector<float> out;
        const std::vector<std::vector<int>> chords = { { 40, 47, 52, 56 }, { 45, 52, 57, 61 }, { 43, 50, 55, 59 }, { 48, 52, 55, 60 } };
        for (const auto& c : chords)
            signals::append (out, signals::chord (c, 2.0, sampleRate, 0.2f));
        return out;
    }

    std::vector<signals::PhraseNote> notes;
    const int line[] = { 40, 43, 45, 47, 50, 52, 55, 57, 59, 62, 64, 67, 69, 71, 74, 76, 79, 81, 84, 88 };
    double t = 0.1;
    for (int i = 0; i < 40; ++i, t += 0.2)
        notes.push_back ({ line[i % 20], t, 0.18, 0.3f });
    return signals::phrase (notes, t + 0.5, sampleRate);
}

// A processor prepared in the mode and tracker, fed that audio in a loop on both input
// channels, one block at a time.
struct GuitarPlayer
{
    GuitarPlayer (bool poly, bool refined, double sampleRate, int blockSizeToUse)
        : signal (guitarSignal (poly, sampleRate)), blockSize (blockSizeToUse), buffer (2, blockSizeToUse)
    {
        processor.apvts.getParameter (params::mode.id)->setValueNotifyingHost (poly ? 1.0f : 0.0f);
        processor.apvts.getParameter (params::tracker.id)->setValueNotifyingHost (refined ? 1.0f : 0.0f);
        processor.prepareToPlay (sampleRate, blockSize);
        midi.ensureSize (4096);
    }

    // Copies the next block of the loop into the buffer.
    void nextBlock()
    {
        if (position + (size_t) blockSize > signal.size())
            position = 0;
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, signal.data() + position, blockSize);
        position += (size_t) blockSize;
    }

    void process() { processor.processBlock (buffer, midi); }

    CordivoxProcessor processor;
    std::vector<float> signal;
    int blockSize;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    size_t position = 0;
};
} // namespace bench
