#pragma once

// The audio the benchmarks and the profile driver play: a plucked two-octave
// line over the guitar's whole range for a monophonic tracker, strummed
// four-note chords for a polyphonic one. Both keep the trackers busy (onsets,
// note changes, several picks per frame) instead of idling on silence.

#include "plugin/ParameterTable.h"
#include "plugin/PluginProcessor.h"
#include "support/Signals.h"

#include <string>
#include <vector>

namespace bench
{
inline std::vector<float> guitarSignal (bool chords, double sampleRate)
{
    if (chords)
    {
        std::vector<float> out;
        const std::vector<std::vector<int>> shapes = { { 40, 47, 52, 56 }, { 45, 52, 57, 61 }, { 43, 50, 55, 59 }, { 48, 52, 55, 60 } };
        for (const auto& c : shapes)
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

// The product's whole-instrument trackers, as benchmark arguments (indices
// into productTrackers().entries()).
inline std::vector<int64_t> instrumentEntries()
{
    std::vector<int64_t> out;
    const auto table = productTrackers();
    for (const auto i : table.selectable (SignalKind::instrument))
        out.push_back ((int64_t) i);
    return out;
}

// "Learned poly" -> "learned-poly": an entry's name as a benchmark's or a
// command line's word.
inline std::string slugOf (const char* name)
{
    return juce::String (name).toLowerCase().replaceCharacter (' ', '-').toStdString();
}

// The "Mode" / "Tracker" choice whose first word is `word` (case ignored),
// as "--mode poly" or "--tracker refined" name it; -1 for none.
inline int choiceNamed (const std::vector<const char*>& choices, const std::string& word)
{
    for (size_t i = 0; i < choices.size(); ++i)
        if (juce::String (choices[i]).upToFirstOccurrenceOf (" ", false, false).equalsIgnoreCase (juce::String (word)))
            return (int) i;
    return -1;
}

// A processor prepared with the table entry `entry` selected (through its
// "Mode" and "Tracker" choices, as a host selects it), fed the audio of its
// mode in a loop on both input channels, one block at a time.
struct GuitarPlayer
{
    GuitarPlayer (size_t entry, double sampleRate, int blockSizeToUse)
        : blockSize (blockSizeToUse), buffer (2, blockSizeToUse)
    {
        const auto& table = processor.analyzer.trackerTable();
        const auto& e = table.entries()[entry];
        setChoice (params::mode, table.modeChoiceOf (e));
        setChoice (params::tracker, table.trackerChoiceOf (e));
        signal = guitarSignal (table.modeChoiceOf (e) > 0, sampleRate);
        name = e.name;
        processor.prepareToPlay (sampleRate, blockSize);
        midi.ensureSize (4096);
    }

    void setChoice (const params::Definition& d, int index)
    {
        auto* p = processor.apvts.getParameter (d.id);
        p->setValueNotifyingHost (p->convertTo0to1 ((float) index));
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
    const char* name = "";
    int blockSize;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    size_t position = 0;
};
} // namespace bench
