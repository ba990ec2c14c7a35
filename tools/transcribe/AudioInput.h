#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace transcribe
{
// The lowest and highest sample rate the tracker is made for.
constexpr double minSampleRate = 8000.0;
constexpr double maxSampleRate = 192000.0;
// The most channels a file may have: well past a hexaphonic pickup's six,
// and a bound on the memory of a damaged header's count.
constexpr int maxChannels = 32;

// An audio file opened for streaming, with its header checked against what
// the file really holds. A damaged header can claim hours of audio in a file
// of a few seconds, and JUCE's readers fill every sample past the real end
// with silence, so a run would analyse those hours. Opening therefore learns
// the real length: for WAV and AIFF from where the sample data starts and the
// file's size, for FLAC, Ogg Vorbis and MP3 by decoding the stream once
// without keeping the audio. Formats whose samples JUCE's readers would get
// wrong (a floating-point tag on 16-bit samples, a frame size that does not
// match the channels and bits) are refused.
class AudioInput
{
public:
    using StreamFactory = std::function<std::unique_ptr<juce::InputStream>()>;

    // The format is chosen by the file's extension; a file with an unknown
    // extension is tried against every format. Returns null and the reason
    // (one line, without the file name) when the file cannot be read.
    static std::unique_ptr<AudioInput> open (juce::AudioFormatManager& formats, const juce::File& file, juce::String& error);

    // The bytes that `makeStream` hands out (a fresh stream on each call, all
    // with the same content), as one format.
    static std::unique_ptr<AudioInput> open (juce::AudioFormat& format, const StreamFactory& makeStream, juce::String& error);

    ~AudioInput();

    double sampleRate() const { return rate; }
    int numChannels() const { return channels; }
    juce::String formatName() const;

    // Samples per channel as the header states them, and as many of them as
    // the file holds: the audio that will be read.
    int64_t claimedLength() const { return claimed; }
    int64_t length() const { return available; }

    // Reads samples [start, start + block's length) into the block, which has
    // numChannels() channels. Returns how many of them the file delivered:
    // fewer than asked for means the data ended early there.
    int read (juce::AudioBuffer<float>& block, int64_t start);

    // "the header claims 10.7 h, the file holds 2.0 s; read 2.0 s" when the
    // header claims more than `samplesRead`; empty otherwise.
    juce::String shortfall (int64_t samplesRead) const;

    // A length in the unit that suits it: "2.0 s", "12.5 min", "10.7 h".
    static juce::String describeDuration (int64_t samples, double sampleRate);

private:
    class WatchedStream;

    AudioInput() = default;
    juce::String check (juce::AudioFormat& format, const StreamFactory& makeStream);

    std::unique_ptr<juce::AudioFormatReader> reader;
    WatchedStream* stream = nullptr; // owned by the reader
    bool packedSamples = false;      // WAV, AIFF: fixed-size frames read straight from the file
    int bytesPerFrame = 0;
    double rate = 0.0;
    int channels = 0;
    int64_t claimed = 0, available = 0;
};
} // namespace transcribe
