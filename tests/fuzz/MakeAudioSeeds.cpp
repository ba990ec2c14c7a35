// Writes the seed corpus of the audio-file fuzzer (audio-corpus/): short
// plucked phrases from the test signal generators in every format, sample
// size and channel count the transcriber reads, written by JUCE's own writers
// (MP3 by Debian's lame when it is there). Usage: cordivox_audio_seeds DIR.
// Inputs the fuzzer once broke something with are kept beside them.

#include "support/Signals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace
{
// The first executable of that name on PATH; juce::File() when there is none.
juce::File onPath (const juce::String& name)
{
    const char* path = std::getenv ("PATH");
    for (const auto& dir : juce::StringArray::fromTokens (path != nullptr ? path : "", ":", ""))
    {
        if (! juce::File::isAbsolutePath (dir))
            continue;
        const auto candidate = juce::File (dir).getChildFile (name);
        if (candidate.existsAsFile() && candidate.hasReadAccess() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Short and at a low rate, so every seed stays within the fuzzer's input size.
constexpr double seedSeconds = 0.12;

std::vector<float> lick (double rate)
{
    return signals::phrase ({ { 57, 0.005, 0.05, 0.5f }, { 64, 0.06, 0.05, 0.4f } }, seedSeconds, rate);
}

bool write (juce::AudioFormat& format, const juce::File& f, double rate, int channels, int bits, int quality = 0)
{
    f.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (f);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, quality));
    if (writer == nullptr)
        return false;
    stream.release();

    const auto audio = lick (rate);
    const float* channelData[] = { audio.data(), audio.data() };
    return writer->writeFromFloatArrays (channelData, channels, (int) audio.size());
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juceInit;
    const juce::File dir (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    dir.createDirectory();

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    struct Seed
    {
        const char* name;
        juce::AudioFormat& format;
        double rate;
        int channels, bits, quality;
    };
    const Seed seeds[] = {
        { "mono-16.wav", wav, 8000, 1, 16, 0 },     { "stereo-8.wav", wav, 8000, 2, 8, 0 },
        { "mono-24.wav", wav, 11025, 1, 24, 0 },    { "mono-float.wav", wav, 8000, 1, 32, 0 },
        { "mono-16.aiff", aiff, 8000, 1, 16, 0 },   { "stereo-24.aiff", aiff, 8000, 2, 24, 0 },
        { "mono-16.flac", flac, 8000, 1, 16, 0 },   { "stereo-24.flac", flac, 8000, 2, 24, 5 },
        { "mono.ogg", ogg, 8000, 1, 16, 0 },        { "stereo.ogg", ogg, 22050, 2, 16, 2 },
    };
    bool ok = true;
    for (const auto& s : seeds)
        if (! write (s.format, dir.getChildFile (s.name), s.rate, s.channels, s.bits, s.quality))
        {
            std::fprintf (stderr, "cannot write %s\n", s.name);
            ok = false;
        }

    // Headers that claim hours: the lengths the fuzzer's work bound is about.
    auto damaged = [&dir, &ok] (const char* from, const char* to, size_t at, std::initializer_list<uint8_t> bytes, const char* tag)
    {
        juce::MemoryBlock data;
        dir.getChildFile (from).loadFileAsData (data);
        // The offset counts from the chunk named `tag`, or from the file's start for "".
        const auto* begin = static_cast<const char*> (data.getData());
        const auto* end = begin + data.getSize();
        const auto base = std::strlen (tag) == 0 ? 0 : std::search (begin, end, tag, tag + std::strlen (tag)) - begin;
        if (base >= end - begin || (size_t) base + at + bytes.size() > data.getSize())
        {
            std::fprintf (stderr, "cannot damage %s\n", from);
            ok = false;
            return;
        }
        std::copy (bytes.begin(), bytes.end(), static_cast<uint8_t*> (data.getData()) + (size_t) base + at);
        ok = dir.getChildFile (to).replaceWithData (data.getData(), data.getSize()) && ok;
    };
    damaged ("mono-16.wav", "lie-wav-data-size.wav", 4, { 0x10, 0xb1, 0x02, 0xcb }, "data");
    damaged ("mono-16.aiff", "lie-aiff-frames.aiff", 10, { 0x7f, 0xff, 0xff, 0xf0 }, "COMM");
    // STREAMINFO: the 36-bit sample count starts in the low half of byte 21 (16-bit samples: the high half all ones).
    damaged ("mono-16.flac", "lie-flac-total-samples.flac", 21, { 0xff, 0xff, 0xff, 0xff, 0xff }, "");

    // MP3: JUCE decodes it but cannot write it.
    const auto lame = onPath ("lame");
    if (lame != juce::File())
    {
        const auto source = dir.getChildFile ("mp3-source.wav");
        for (auto rate : { 8000, 32000 })
        {
            write (wav, source, rate, 1, 16);
            juce::ChildProcess encoder;
            const auto out = dir.getChildFile ("mono-" + juce::String (rate / 1000) + "k.mp3");
            ok = encoder.start (juce::StringArray { lame.getFullPathName(), "--quiet", "--cbr", "-b", "32", "-m", "m", "--resample",
                                                    juce::String (rate / 1000.0), source.getFullPathName(), out.getFullPathName() })
                 && encoder.waitForProcessToFinish (60000) && encoder.getExitCode() == 0 && ok;
        }
        source.deleteFile();
    }
    else
    {
        std::fprintf (stderr, "no MP3 seeds: lame is not on PATH (Debian package lame)\n");
    }
    return ok ? 0 : 1;
}
