// libFuzzer harness of the transcriber's audio input: any byte string opened
// as each of the five formats must either be refused or give 1 or 2 channels
// at a rate the tracker takes, and stream to its end with every read
// delivering what it says. The audio read is bounded by what the input's size
// can hold at the format's densest encoding: a header that makes the reader
// produce more (silence past the real end) is a finding, not a slow run.

#include "AudioInput.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

namespace
{
[[noreturn]] void fail (const juce::String& format, const juce::String& what)
{
    std::fprintf (stderr, "audio fuzzer: %s: %s\n", format.toRawUTF8(), what.toRawUTF8());
    std::abort();
}

// Samples per channel the densest valid stream of `size` bytes can carry.
int64_t mostSamples (const juce::String& format, size_t size)
{
    const auto n = (int64_t) size;
    if (format == juce::WavAudioFormat().getFormatName() || format == juce::AiffAudioFormat().getFormatName())
        return n; // 8-bit mono: a byte per sample
    if (format == juce::FlacAudioFormat().getFormatName())
        return (n / 10 + 1) * 65536; // a constant subframe of 65536 samples in a frame of about 12 bytes
    if (format == juce::OggVorbisAudioFormat().getFormatName())
        return n * 2048 + 8192; // a one-byte packet and its lacing value give at most 4096 samples
    return n * 24 + 4 * 1152; // MPEG-2 layer II at 8 kbit/s, 24 kHz: 1152 samples in 48 bytes
}

struct Fixture
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioFormatManager formats;
    Fixture() { formats.registerBasicFormats(); }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// How many samples a read asks for: the transcriber's default block.
constexpr int blockSize = 256;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    for (auto* format : fixture().formats)
    {
        const auto name = format->getFormatName();
        const transcribe::AudioInput::StreamFactory bytes = [data, size]
        { return std::make_unique<juce::MemoryInputStream> (data, size, false); };

        juce::String error;
        auto input = transcribe::AudioInput::open (*format, bytes, error);
        if (input == nullptr)
        {
            if (error.isNotEmpty() && error.containsAnyOf ("\r\n"))
                fail (name, "a refusal of more than one line: " + error);
            continue;
        }

        if (input->numChannels() < 1 || input->numChannels() > transcribe::maxChannels)
            fail (name, "opened with " + juce::String (input->numChannels()) + " channels");
        if (! (input->sampleRate() >= transcribe::minSampleRate && input->sampleRate() <= transcribe::maxSampleRate))
            fail (name, "opened at " + juce::String (input->sampleRate()) + " Hz");
        if (input->length() < 0 || input->length() > input->claimedLength())
            fail (name, "length " + juce::String (input->length()) + " of a claimed " + juce::String (input->claimedLength()));

        const auto bound = mostSamples (input->formatName(), size);
        if (input->length() > bound)
            fail (name, juce::String (input->length()) + " samples from " + juce::String ((juce::int64) size) + " bytes (at most "
                            + juce::String (bound) + ")");

        juce::AudioBuffer<float> buffer (input->numChannels(), blockSize);
        int64_t read = 0;
        while (read < input->length())
        {
            const int n = (int) std::min<int64_t> (blockSize, input->length() - read);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), input->numChannels(), n);
            const int got = input->read (block, read);
            if (got < 0 || got > n)
                fail (name, "a read of " + juce::String (n) + " samples delivered " + juce::String (got));
            read += got;
            if (got < n)
                break;
        }
        (void) input->shortfall (read);
    }
    return 0;
}
