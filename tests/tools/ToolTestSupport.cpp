/*
 * Helpers for the tool tests: self-deleting scratch folders, audio written and read through JUCE
 * or the transcriber's own AudioInput, MIDI files read back as sample-timed events, and the
 * transcriber run either in this process or as a separate binary through the shell.
 * referenceEvents runs CordivoxProcessor directly and returns events in the same Event form that
 * readMidi returns. sortLikeMidiFileReader orders such a list by sample, with note-offs ahead of
 * note-ons at equal samples.
 */
#include "ToolTestSupport.h"

#include "App.h"
#include "AudioInput.h"
#include "FileIO.h"
#include "support/ScratchDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace tooltest
{
TempDir::TempDir()
{
    dir = testsupport::makeScratchDir ("cordivox_tool_test_");
    // A scratch folder that cannot be made is only recorded as a test failure; the TempDir still
    // exists, holding an empty File.
    if (dir == juce::File())
        ADD_FAILURE() << "no scratch folder could be made under " << juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName();
}

// Deletes the whole tree, including everything a tool wrote into it.
TempDir::~TempDir() { dir.deleteRecursively(); }

juce::StringArray TempDir::listing() const
{
    juce::StringArray names;
    for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        names.add (f.getFileName());
    // A case-sensitive sort, so the listing's order does not depend on the order the file system
    // returns.
    names.sort (false);
    return names;
}

void writeAudio (const juce::File& f, const Channels& channels, double sampleRate, Format format, int bits)
{
    std::unique_ptr<juce::AudioFormat> fmt;
    // Only the Ogg writer gets a quality index (6); every other format gets 0.
    int quality = 0;
    switch (format)
    {
        case Format::wav:  fmt = std::make_unique<juce::WavAudioFormat>(); break;
        case Format::aiff: fmt = std::make_unique<juce::AiffAudioFormat>(); break;
        case Format::flac: fmt = std::make_unique<juce::FlacAudioFormat>(); break;
        case Format::ogg:  fmt = std::make_unique<juce::OggVorbisAudioFormat>(); quality = 6; break;
    }

    // A JUCE FileOutputStream on an existing file appends at its end, so any old file is removed
    // first.
    f.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (f);
    ASSERT_TRUE (stream->openedOk()) << f.getFullPathName();

    std::unique_ptr<juce::AudioFormatWriter> writer (
        fmt->createWriterFor (stream.get(), sampleRate, (unsigned int) channels.size(), bits, {}, quality));
    ASSERT_NE (writer, nullptr) << fmt->getFormatName() << " " << bits << " bits";
    // Released only after the writer is known to exist, so a failed createWriterFor still frees
    // the stream through the unique_ptr.
    stream.release(); // the writer owns it now

    // Every channel is taken to be as long as the first.
    const size_t n = channels.empty() ? 0 : channels[0].size();
    std::vector<const float*> pointers;
    for (const auto& c : channels)
        pointers.push_back (c.data());
    if (n > 0)
    {
        ASSERT_TRUE (writer->writeFromFloatArrays (pointers.data(), (int) pointers.size(), (int) n));
    }
}

Channels onGrid (Channels audio, int bits)
{
    // 32 bits or more leaves the samples untouched.
    if (bits >= 32)
        return audio;
    // For 16 bits, steps is 32768: 0.5 becomes 16384/32768, exactly 0.5, and 1.0 is clamped to
    // 32767/32768, so each value is one that a bits-deep integer sample can hold.
    const double steps = std::ldexp (1.0, bits - 1);
    for (auto& channel : audio)
        for (auto& x : channel)
            x = (float) (std::clamp (std::round ((double) x * steps), -steps, steps - 1.0) / steps);
    return audio;
}

Channels decodeWithJuce (const juce::File& f, double& sampleRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (f));
    if (reader == nullptr)
    {
        ADD_FAILURE() << "JUCE cannot read " << f.getFullPathName();
        return {};
    }

    sampleRate = reader->sampleRate;
    // The length is narrowed to int for the JUCE buffer.
    const int n = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, n);
    EXPECT_TRUE (reader->read (&buffer, 0, n, 0, true, true)) << "read error in " << f.getFullPathName();

    Channels out;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        out.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + n);
    return out;
}

Channels readAudio (const juce::File& f, double& sampleRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::String error;
    auto input = transcribe::AudioInput::open (formats, f, error);
    if (input == nullptr)
    {
        ADD_FAILURE() << "cannot read " << f.getFullPathName() << ": " << error;
        return {};
    }

    sampleRate = input->sampleRate();
    const int n = (int) input->length();
    juce::AudioBuffer<float> buffer (input->numChannels(), n);
    // read must report every sample; a shorter count fails the test but the buffer is still
    // returned.
    EXPECT_EQ (input->read (buffer, 0), n) << "read error in " << f.getFullPathName();

    Channels out;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        out.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + n);
    return out;
}

std::vector<Event> readMidi (const juce::File& f, double sampleRate, bool& exact)
{
    exact = true;
    juce::FileInputStream in (f);
    juce::MidiFile file;
    if (! in.openedOk() || ! file.readFrom (in, false)) // as written, no note-offs made up
    {
        ADD_FAILURE() << "not a readable MIDI file: " << f.getFullPathName();
        return {};
    }
    // Once timestamps are in seconds, multiplying by sampleRate gives sample positions.
    file.convertTimestampTicksToSeconds();

    std::vector<Event> events;
    for (int t = 0; t < file.getNumTracks(); ++t)
        for (const auto* holder : *file.getTrack (t))
        {
            const auto& m = holder->message;
            if (m.isMetaEvent() || m.isSysEx())
                continue;

            const double samples = m.getTimeStamp() * sampleRate;
            const double rounded = std::round (samples);
            // exact stays true only while every event lies within 1e-6 of a whole sample: 0.5 s at
            // 48000 Hz gives 24000 exactly.
            exact = exact && std::abs (samples - rounded) < 1.0e-6;
            events.push_back ({ (int64_t) rounded, std::vector<uint8_t> (m.getRawData(), m.getRawData() + m.getRawDataSize()), samples });
        }
    return events;
}

std::vector<Event> referenceEvents (const Channels& audio, double sampleRate, int blockSize,
                                    const std::vector<std::pair<const char*, float>>& parameters, bool live)
{
    CordivoxProcessor p;
    // Parameters are set before the layout and prepareToPlay.
    for (const auto& [id, value] : parameters)
        runner::setParameter (p, id, value);
    // Six channels are a divided pickup's strings: six inputs, the thru output stereo.
    if (audio.size() == 6)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::discreteChannels (6));
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        EXPECT_TRUE (p.setBusesLayout (layout));
    }
    p.prepareToPlay (sampleRate, blockSize);

    // A mono file on both inputs of the default stereo bus analyses exactly as mono.
    const Channels input = audio.size() == 1 ? Channels { audio[0], audio[0] } : audio;
    const auto result = runner::process (p, input, { blockSize });

    std::vector<Event> events;
    bool sounding[16][128] = {};
    for (const auto& e : result.events)
    {
        // In live mode an event is timed at the end of the block that produced it: with 256-sample
        // blocks, an event from the block starting at 512 lands at 768.
        events.push_back ({ live ? e.blockStart + e.blockLength : e.time, e.bytes });
        // A note-on with velocity 0 counts as a note-off; channel c (1 to 16) is stored at index c
        // - 1.
        if (e.isNoteOn() && e.data2() > 0)
            sounding[e.channel() - 1][e.data1()] = true;
        else if (e.isNoteOff() || e.isNoteOn())
            sounding[e.channel() - 1][e.data1()] = false;
    }

    // Each note still sounding when the audio ends gets a velocity-0 note-off (0x80 | channel) at
    // the audio's length.
    const auto length = audio.empty() ? 0 : (int64_t) audio[0].size();
    for (int c = 0; c < 16; ++c)
        for (int n = 0; n < 128; ++n)
            if (sounding[c][n])
                events.push_back ({ length, { (uint8_t) (0x80 | c), (uint8_t) n, 0 } });
    return events;
}

void sortLikeMidiFileReader (std::vector<Event>& events)
{
    // Both a note-off and a note-on with velocity 0 count as an off.
    auto isOff = [] (const Event& e) { return (e.bytes[0] & 0xf0) == 0x80 || ((e.bytes[0] & 0xf0) == 0x90 && e.bytes[2] == 0); };
    auto isOn = [] (const Event& e) { return (e.bytes[0] & 0xf0) == 0x90 && e.bytes[2] > 0; };
    std::stable_sort (events.begin(), events.end(), [&] (const Event& a, const Event& b)
                      {
                          if (a.sample != b.sample)
                              return a.sample < b.sample;
                          // At the same sample an off goes before an on; every other pair keeps
                          // its order because the sort is stable.
                          return isOff (a) && isOn (b);
                      });
}

ToolResult runTool (const juce::StringArray& args)
{
    std::ostringstream out, err;
    ToolResult r;
    r.exitCode = transcribe::runCommandLine (args, out, err, false);
    r.out = out.str();
    r.err = err.str();
    return r;
}

ToolResult runBinary (const juce::StringArray& args)
{
    TempDir capture;
    // Wraps each argument in single quotes for the shell, and an inner quote becomes '\'': it's
    // turns into 'it'\''s'.
    auto quote = [] (const juce::String& s) { return "'" + s.replace ("'", "'\\''") + "'"; };

    juce::String command = quote (CORDIVOX_TRANSCRIBE_BINARY);
    for (const auto& a : args)
        command << " " << quote (a);
    // stdout and stderr go to files in a TempDir, which is deleted when the function returns.
    command << " >" << quote (capture.file ("out").getFullPathName()) << " 2>" << quote (capture.file ("err").getFullPathName());

    ToolResult r;
    const int status = std::system (command.toRawUTF8());
    // A process that did not exit normally, such as one killed by a signal, is reported as -1.
    r.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    r.out = capture.file ("out").loadFileAsString().toStdString();
    r.err = capture.file ("err").loadFileAsString().toStdString();
    return r;
}

int countLines (const std::string& text) { return (int) std::count (text.begin(), text.end(), '\n'); }

juce::File findProgram (const juce::String& name)
{
    const char* path = std::getenv ("PATH");
    for (const auto& dir : juce::StringArray::fromTokens (path != nullptr ? path : "", ":", ""))
    {
        // Relative and empty PATH entries are skipped.
        const auto candidate = juce::File::isAbsolutePath (dir) ? juce::File (dir).getChildFile (name) : juce::File();
        // The first PATH match that is a readable file with execute permission wins.
        if (candidate.existsAsFile() && candidate.hasReadAccess() && access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }
    return {};
}

bool allTestsRequired()
{
    const char* v = std::getenv ("CORDIVOX_REQUIRE_ALL_TESTS");
    // Only the exact value "1" makes every test required.
    return v != nullptr && std::string (v) == "1";
}
} // namespace tooltest
