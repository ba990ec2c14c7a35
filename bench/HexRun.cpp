// Runs the processor over a six-channel recording with a six-channel input,
// as a host with a divided pickup would, and writes the MIDI it sends (each
// string on its own channel) to a standard MIDI file. For bench/hex-score.py
// --hex; the events carry the time of the block position they were stamped at.
//
//   cordivox_hexrun [--block-size N] [--tracker NAME (a "Tracker" choice)] [--midiChannel N]
//                   [--midiOutput mpe] IN.wav OUT.mid

#include "plugin/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
// 960 ticks per quarter at 120 bpm: 1920 ticks a second.
constexpr int ticksPerQuarter = 960;
constexpr double ticksPerSecond = 1920.0;

void setPlain (CordivoxProcessor& p, const params::Definition& d, float value)
{
    auto* param = p.apvts.getParameter (d.id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// The "Tracker" choice whose name is `name`, whatever its case; -1 for none.
int trackerChoice (const CordivoxProcessor& p, const std::string& name)
{
    const auto& choices = p.analyzer.trackerTable().trackerChoices();
    for (size_t i = 0; i < choices.size(); ++i)
        if (juce::String (choices[i]).equalsIgnoreCase (juce::String (name)))
            return (int) i;
    return -1;
}

int usage()
{
    std::fprintf (stderr, "usage: cordivox_hexrun [--block-size N] [--tracker classic|refined|...] [--midiChannel N] [--midiOutput mpe] IN.wav OUT.mid\n");
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    int blockSize = 64;
    std::string tracker = "refined";
    int midiChannel = 1;
    bool mpe = false;
    std::string in, out;

    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--block-size" && i + 1 < argc)
            blockSize = std::atoi (argv[++i]);
        else if (a == "--tracker" && i + 1 < argc)
            tracker = argv[++i];
        else if (a == "--midiChannel" && i + 1 < argc)
            midiChannel = std::atoi (argv[++i]);
        else if (a == "--midiOutput" && i + 1 < argc)
            mpe = std::string (argv[++i]) == "mpe";
        else if (in.empty())
            in = a;
        else if (out.empty())
            out = a;
        else
            return usage();
    }
    CordivoxProcessor p;
    const int choice = trackerChoice (p, tracker);
    if (in.empty() || out.empty() || blockSize < 1 || choice < 0)
        return usage();

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (juce::String (in))));
    if (reader == nullptr || reader->numChannels != (unsigned int) GuitarStrings::count)
    {
        std::fprintf (stderr, "%s: not a six-channel audio file\n", in.c_str());
        return 1;
    }

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::discreteChannels (GuitarStrings::count));
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    if (! p.setBusesLayout (layout))
        return 1;

    setPlain (p, params::tracker, (float) choice);
    setPlain (p, params::midiChannel, (float) midiChannel);
    setPlain (p, params::midiOutput, mpe ? 1.0f : 0.0f);
    setPlain (p, params::audioThru, 0.0f);

    const double rate = reader->sampleRate;
    p.prepareToPlay (rate, blockSize);

    juce::MidiMessageSequence sequence;
    juce::AudioBuffer<float> buffer (GuitarStrings::count, blockSize);
    juce::MidiBuffer midi;
    const auto length = (juce::int64) reader->lengthInSamples;

    for (juce::int64 start = 0; start < length; start += blockSize)
    {
        const int n = (int) juce::jmin ((juce::int64) blockSize, length - start);
        buffer.setSize (GuitarStrings::count, n, false, false, true);
        reader->read (&buffer, 0, n, start, true, true);
        midi.clear();
        p.processBlock (buffer, midi);

        for (const auto m : midi)
        {
            auto message = m.getMessage();
            message.setTimeStamp ((double) (start + m.samplePosition) / rate * ticksPerSecond);
            sequence.addEvent (message);
        }
    }

    sequence.updateMatchedPairs();
    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarter);
    juce::MidiMessageSequence tempo;
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent (500000));
    file.addTrack (tempo);
    file.addTrack (sequence);

    juce::File target ((juce::String (out)));
    target.deleteFile();
    juce::FileOutputStream stream (target);
    if (! stream.openedOk() || ! file.writeTo (stream))
    {
        std::fprintf (stderr, "%s: cannot write\n", out.c_str());
        return 1;
    }
    return 0;
}
