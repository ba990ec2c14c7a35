#include "Transcriber.h"

#include "plugin/PluginProcessor.h"
#include "plugin/StateBlob.h"

namespace transcribe
{
namespace
{
// Our state files are a few hundred bytes; anything far larger is not one.
constexpr juce::int64 maxPresetBytes = 1 << 20;
} // namespace

juce::String loadPreset (const juce::File& file, juce::MemoryBlock& blob)
{
    const auto name = file.getFullPathName();
    if (! file.existsAsFile())
        return name + ": no such preset file";
    if (file.getSize() > maxPresetBytes || ! file.loadFileAsData (blob))
        return name + ": cannot read this preset file";

    // The processor ignores what it cannot use without a word; here the user
    // asked for this state, so anything short of a whole one is refused.
    CordivoxProcessor reference;
    const auto tree = StateBlob::parse (blob.getData(), (int) blob.getSize());
    bool ours = tree.hasType (reference.apvts.state.getType()) && tree.getNumChildren() > 0;
    for (const auto& child : tree)
        ours = ours && child.hasType ("PARAM") && reference.apvts.getParameter (child["id"].toString()) != nullptr
               && child.hasProperty ("value");
    if (! ours)
    {
        blob.reset();
        return name + ": not a Cordivox state file (save one with Options > Save current state...)";
    }
    return {};
}

juce::String run (AudioInput& input, const RunSettings& settings, Transcription& result, const BlockCallback& onBlock)
{
    // The input checked the channels (1 or 2) and the rate when it opened.
    const int channels = input.numChannels();
    const double sampleRate = input.sampleRate();

    if (settings.blockSize < 1)
        return "block size must be at least 1";

    result = {};
    result.sampleRate = sampleRate;
    result.numChannels = channels;
    const int64_t length = input.length();

    CordivoxProcessor processor;
    if (! settings.preset.isEmpty())
        processor.setStateInformation (settings.preset.getData(), (int) settings.preset.getSize());
    // A state saved while the tuner was on would transcribe to nothing: the
    // tuner starts off here, and only an explicit --tuner on switches it on.
    processor.apvts.getParameter ("tuner")->setValueNotifyingHost (0.0f);
    applyParameters (processor, settings.parameters);
    result.bendRange = (int) processor.apvts.getRawParameterValue ("bendRange")->load();

    // The buses follow the file: a mono file must reach the analysis as it is,
    // not averaged with a second channel.
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! processor.setBusesLayout (layout))
        return "the processor refused a " + set.getDescription() + " layout";

    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRate, settings.blockSize);
    processor.prepareToPlay (sampleRate, settings.blockSize);

    juce::AudioBuffer<float> buffer (channels, settings.blockSize);
    juce::MidiBuffer midi;

    // A tracker that looks ahead writes every message that much after the
    // sound it describes and reports it as the processor's latency; the file
    // lines the events up with the audio, as a DAW compensates a plug-in's
    // latency. With --live every event stays where a player hears it.
    const int64_t lookAhead = settings.live ? 0 : juce::jmax (0, processor.getLatencySamples());
    result.latencySamples = lookAhead;
    auto stampOf = [&settings, lookAhead] (int64_t blockStart, int blockLength, int position)
    {
        const int64_t heard = settings.live ? blockStart + blockLength : blockStart + position;
        return juce::jmax ((int64_t) 0, heard - lookAhead);
    };

    for (int64_t start = 0; start < length; start += settings.blockSize)
    {
        const int n = (int) juce::jmin ((int64_t) settings.blockSize, length - start);

        // The last block is shorter; a view on the same memory keeps the
        // processor's buffer exactly as long as the audio read.
        juce::AudioBuffer<float> request (buffer.getArrayOfWritePointers(), channels, n);
        const int got = input.read (request, start);
        if (got == 0)
        {
            if (start == 0)
                return "no audio could be read";
            break;
        }
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, got);

        if (onBlock)
            onBlock (block, start);

        processor.processBlock (block, midi);

        for (const auto meta : midi)
            result.events.push_back ({ stampOf (start, got, meta.samplePosition), meta.getMessage() });
        result.lengthInSamples = start + got;

        if (got < n) // the data ended inside this block
            break;
    }

    // The audio is followed by the tracker's look-ahead of silence, so that
    // the notes of its last stretch are decided and written too.
    for (int64_t flushed = 0; flushed < lookAhead; flushed += settings.blockSize)
    {
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, settings.blockSize);
        block.clear();
        processor.processBlock (block, midi);

        for (const auto meta : midi)
            result.events.push_back ({ stampOf (result.lengthInSamples + flushed, settings.blockSize, meta.samplePosition), meta.getMessage() });
    }

    processor.releaseResources();
    return {};
}
} // namespace transcribe
