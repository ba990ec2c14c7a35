/*
 * Drives a prepared processor the way a host would. process cuts the input into blocks by cycling
 * through a list of sizes and calls processBlock on each block. It stamps each resulting MIDI
 * event with its block and its absolute time, and copies every buffer channel into a whole-run
 * output. run prepares the processor and feeds one signal to all inputs. notes pairs note-ons with
 * note-offs.
 */
#include "ProcessorRunner.h"

#include <algorithm>
#include <cassert>

namespace runner
{
void setParameter (CordivoxProcessor& p, const char* id, float plainValue)
{
    // The id must exist. The assert catches a wrong id only in builds where assert is active.
    auto* param = p.apvts.getParameter (id);
    assert (param != nullptr);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

RunResult process (CordivoxProcessor& p, const std::vector<std::vector<float>>& input,
                   const std::vector<int>& blockSizes)
{
    assert (! blockSizes.empty());

    const size_t length = input.empty() ? 0 : input[0].size();
    const int channels = std::max ({ p.getTotalNumInputChannels(), p.getTotalNumOutputChannels(), 1 });
    // Input vectors beyond the processor's input count are ignored, and missing inputs stay at
    // zero.
    const int inputs = std::min ((int) input.size(), p.getTotalNumInputChannels());

    RunResult result;
    result.output.assign ((size_t) channels, std::vector<float> (length, 0.0f));

    // Allocated once at the largest size. setSize with avoidReallocating then only shrinks or
    // regrows it within that space.
    const int largest = std::max (1, *std::max_element (blockSizes.begin(), blockSizes.end()));
    juce::AudioBuffer<float> buffer (channels, largest);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    size_t start = 0;
    size_t blockIndex = 0;
    // If every size were 0 or negative, start would never advance and the loop would never end.
    bool emptyBlocksOnly = true;
    for (auto b : blockSizes)
        emptyBlocksOnly = emptyBlocksOnly && b <= 0;

    while (start < length && ! emptyBlocksOnly)
    {
        // Sizes cycle and negatives become 0. For example, length 250 with {100, 0} gives 100, an
        // empty block, 100, an empty block, then 50.
        const int wanted = std::max (0, blockSizes[blockIndex++ % blockSizes.size()]);
        const int n = (int) std::min<size_t> ((size_t) wanted, length - start);

        buffer.setSize (channels, n, false, false, true);
        // Cleared so that output-only channels and inputs without data start silent in every
        // block.
        buffer.clear();
        for (int c = 0; c < inputs; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, n);

        p.processBlock (buffer, midi);

        for (const auto metadata : midi)
        {
            MidiEvent e;
            e.position = metadata.samplePosition;
            e.blockStart = (int64_t) start;
            e.blockLength = n;
            // The absolute time is derived from the block start, so later checks do not depend on
            // the block sizes.
            e.time = (int64_t) start + metadata.samplePosition;
            e.bytes.assign (metadata.data, metadata.data + metadata.numBytes);
            result.events.push_back (std::move (e));
        }

        for (int c = 0; c < channels; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, result.output[(size_t) c].begin() + (std::ptrdiff_t) start);

        start += (size_t) n;
    }

    return result;
}

RunResult run (CordivoxProcessor& p, const std::vector<float>& signal, double sampleRate, int blockSize)
{
    p.prepareToPlay (sampleRate, blockSize);
    // The same signal is copied to at least one channel.
    const std::vector<std::vector<float>> input ((size_t) std::max (1, p.getTotalNumInputChannels()), signal);
    return process (p, input, { blockSize });
}

std::vector<Note> notes (const std::vector<MidiEvent>& events)
{
    std::vector<Note> out;
    for (const auto& e : events)
    {
        if (e.isNoteOn())
        {
            out.push_back ({ e.data1(), e.data2(), e.channel(), e.time, -1 });
        }
        else if (e.isNoteOff())
        {
            // Closes the earliest open note with the same number and channel. Two note-ons of 60
            // followed by one note-off end only the first. A note-off with no open match is
            // dropped.
            for (auto& n : out)
            {
                if (n.offTime < 0 && n.note == e.data1() && n.channel == e.channel())
                {
                    n.offTime = e.time;
                    break;
                }
            }
        }
    }
    return out;
}
} // namespace runner
