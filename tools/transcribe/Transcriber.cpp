#include "Transcriber.h"

#include "dsp/hex/GuitarStrings.h"
#include "dsp/product/ProductInputs.h"
#include "plugin/PluginProcessor.h"
#include "plugin/StateBlob.h"

namespace transcribe
{
namespace
{
// Our state files are a few hundred bytes; anything far larger is not one.
constexpr juce::int64 maxPresetBytes = 1 << 20;

// The processor's input that takes a divided pickup's strings (with the
// guitar's own output after them, or not): the channel counts a file of
// strings may have.
const InputEntry& stringsInput()
{
    static const auto inputs = productInputs();
    for (const auto& input : inputs)
        if (input.takes (GuitarStrings::count))
            return input;
    return inputs.front();
}

// Keeps every note-on's trace with the end of the block that wrote it.
struct TraceCollector final : public NoteTraceListener
{
    explicit TraceCollector (std::vector<TracedNote>& t) : traces (t) {}

    void noteTraced (int32_t lane, const NoteTrace& trace) noexcept override
    {
        // Offline: the growth of the list costs the file's run, not a device's deadline.
        traces.push_back ({ lane, trace, blockEnd });
    }

    std::vector<TracedNote>& traces;
    int64_t blockEnd = 0;
};

juce::String stringsChannelCounts()
{
    const auto& strings = stringsInput();
    return juce::String (strings.minChannels) + " to " + juce::String (strings.maxChannels);
}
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

InputPlan planInput (int fileChannels, InputChoice choice)
{
    InputPlan plan;
    const auto count = juce::String (fileChannels);
    if (choice == InputChoice::hex)
    {
        plan.hex = stringsInput().takes (fileChannels);
        if (! plan.hex)
            plan.error = "--input hex needs " + stringsChannelCounts()
                         + " channels, one per string then the guitar's own output; this file has " + count;
        return plan;
    }
    if (fileChannels <= 2)
        return plan;
    if (choice == InputChoice::mix)
    {
        plan.mixDown = true;
        return plan;
    }
    plan.hex = stringsInput().takes (fileChannels);
    if (! plan.hex)
        plan.error = "has " + count + " channels; mono, stereo and hexaphonic (" + stringsChannelCounts()
                     + " channel) files are heard as they are, --input mix sums any other count into one signal";
    return plan;
}

juce::String run (AudioInput& input, const RunSettings& settings, Transcription& result, const BlockCallback& onBlock)
{
    // The input checked the rate when it opened; the channels are planned here.
    const int fileChannels = input.numChannels();
    const double sampleRate = input.sampleRate();

    if (settings.blockSize < 1)
        return "block size must be at least 1";

    const auto plan = planInput (fileChannels, settings.input);
    if (plan.error.isNotEmpty())
        return plan.error;

    result = {};
    result.sampleRate = sampleRate;
    result.numChannels = fileChannels;
    result.hex = plan.hex;
    const int64_t length = input.length();

    CordivoxProcessor processor (settings.trackers);
    if (settings.program >= 0)
        processor.setCurrentProgram (settings.program);
    if (! settings.preset.isEmpty())
        processor.setStateInformation (settings.preset.getData(), (int) settings.preset.getSize());
    // A state saved while the tuner was on would transcribe to nothing: the
    // tuner starts off here, and only an explicit --tuner on switches it on.
    processor.apvts.getParameter (params::tuner.id)->setValueNotifyingHost (0.0f);
    applyParameters (processor, settings.parameters);
    if (settings.tuning >= 0)
        processor.setGuitarTuning (settings.tuning);
    if (settings.stringTrims.has_value())
        processor.setStringTrims (*settings.stringTrims);
    result.bendRange = (int) processor.apvts.getRawParameterValue (params::bendRange.id)->load();

    // The buses follow the file: a mono file must reach the analysis as it is,
    // not averaged with a second channel; six strings (then the guitar's own
    // output, which the processor does not track) come in as discrete
    // channels, the layout by which the processor knows a hexaphonic pickup.
    // The thru output means nothing here: the first layout accepted is taken.
    const int analysedChannels = plan.mixDown ? 1 : fileChannels;
    const auto inputSet = plan.hex ? juce::AudioChannelSet::discreteChannels (fileChannels)
                                   : (analysedChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    const juce::AudioChannelSet outputSets[] = { plan.hex ? juce::AudioChannelSet::stereo() : inputSet,
                                                 juce::AudioChannelSet::mono(), inputSet };
    bool accepted = false;
    for (const auto& outputSet : outputSets)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (inputSet);
        layout.outputBuses.add (outputSet);
        if (processor.setBusesLayout (layout))
        {
            accepted = true;
            break;
        }
    }
    if (! accepted)
        return "the processor refused a " + inputSet.getDescription() + " input";

    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRate, settings.blockSize);
    processor.prepareToPlay (sampleRate, settings.blockSize);
    TraceCollector collector (result.traces);
    if (settings.traceNotes)
        processor.analyzer.setNoteTraceListener (&collector);

    // Each string's channel, by the input's own channel rule.
    if (plan.hex)
        for (int32_t lane = 0; lane < processor.analyzer.numLanes(); ++lane)
            result.stringOfChannel[(size_t) processor.analyzer.channelOf (lane) - 1] = lane + 1;

    // The processor's buffer carries as many channels as its wider bus; a
    // summed file is read into a buffer of its own first.
    const int bufferChannels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (bufferChannels, settings.blockSize);
    juce::AudioBuffer<float> fileBuffer (plan.mixDown ? fileChannels : 0, plan.mixDown ? settings.blockSize : 0);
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
        auto& target = plan.mixDown ? fileBuffer : buffer;
        juce::AudioBuffer<float> request (target.getArrayOfWritePointers(), fileChannels, n);
        const int got = input.read (request, start);
        if (got == 0)
        {
            if (start == 0)
                return "no audio could be read";
            break;
        }
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), bufferChannels, got);
        if (plan.mixDown)
        {
            // Each channel carries its own string or source: their sum is what
            // one pickup under all of them hears (the stereo average exists
            // because both sides carry the same guitar).
            block.copyFrom (0, 0, fileBuffer, 0, 0, got);
            for (int c = 1; c < fileChannels; ++c)
                block.addFrom (0, 0, fileBuffer, c, 0, got);
        }
        // Output channels beyond the input's would hold the last block's thru audio.
        for (int c = analysedChannels; c < bufferChannels; ++c)
            block.clear (c, 0, got);

        if (onBlock)
            onBlock (juce::AudioBuffer<float> (buffer.getArrayOfWritePointers(), analysedChannels, got), start);

        collector.blockEnd = start + got;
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
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), bufferChannels, settings.blockSize);
        block.clear();
        collector.blockEnd = result.lengthInSamples + flushed + settings.blockSize;
        processor.processBlock (block, midi);

        for (const auto meta : midi)
            result.events.push_back ({ stampOf (result.lengthInSamples + flushed, settings.blockSize, meta.samplePosition), meta.getMessage() });
    }

    processor.analyzer.setNoteTraceListener (nullptr);
    processor.releaseResources();
    return {};
}
} // namespace transcribe
