// The transcriber on files it never saw before: generated phrases in every
// container, hostile samples, broken files and destinations, and the real
// binary's exit codes. The processor run directly on the samples the test
// generated (on the file's sample grid, so the file holds them exactly) is the
// reference for every MIDI event time.

#include "App.h"
#include "PianoRoll.h"
#include "ToolTestSupport.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

using namespace tooltest;

namespace
{
// Each entry is a MIDI pitch, a start and a length in seconds, and a level. Starts lie 0.35 s
// apart and each note lasts 0.30 s, so a 50 ms gap separates neighbours, and the last note ends at
// 2.25 s. Every pitch from 45 to 69 lies inside the 40 .. 88 rows the piano-roll test asserts, and
// expectPhraseNotes matches the notes file against this order.
const std::vector<signals::PhraseNote> phraseNotes = {
    { 45, 0.20, 0.30, 0.5f }, { 52, 0.55, 0.30, 0.4f }, { 57, 0.90, 0.30, 0.5f },
    { 60, 1.25, 0.30, 0.3f }, { 64, 1.60, 0.30, 0.5f }, { 69, 1.95, 0.30, 0.4f },
};
constexpr double phraseSeconds = 2.6;

// Renders the phrase at the given sample rate, so every test builds its own copy at the rate it
// needs.
std::vector<float> phrase (double rate) { return signals::phrase (phraseNotes, phraseSeconds, rate); }

// The state blob of a processor with these parameters, as the app saves it.
juce::MemoryBlock savedState (const std::vector<std::pair<const char*, float>>& parameters)
{
    // A fresh processor, so any parameter not in the list keeps the value a new instance starts
    // with.
    CordivoxProcessor p;
    for (const auto& [id, value] : parameters)
        if (auto* param = dynamic_cast<juce::RangedAudioParameter*> (p.apvts.getParameter (id)))
            param->setValueNotifyingHost (param->convertTo0to1 (value));
    juce::MemoryBlock blob;
    // The same bytes serve as a preset file, and the "preset cut short" case writes only their
    // first half.
    p.getStateInformation (blob);
    return blob;
}

// Counts note-ons only, so a test can compare the number of notes-file rows, or a minimum of
// detected notes, against a list of raw events.
int noteOnCount (const std::vector<Event>& events)
{
    int n = 0;
    for (const auto& e : events)
        n += (e.bytes[0] & 0xf0) == 0x90 && e.bytes[2] > 0 ? 1 : 0;
    return n;
}

// One row of the notes file: onset and offset in seconds, MIDI note number and velocity.
struct CsvNote
{
    double onset, offset;
    int note, velocity;
};

std::vector<CsvNote> readCsv (const juce::File& f)
{
    // trimEnd drops the final newline, so the last row is not followed by an empty one. The header
    // must be the first line.
    auto lines = juce::StringArray::fromLines (f.loadFileAsString().trimEnd());
    EXPECT_EQ (lines[0], "onset_s,offset_s,note,velocity");
    std::vector<CsvNote> notes;
    for (int i = 1; i < lines.size(); ++i)
    {
        // Splits on commas with no quote characters, so every row must be exactly four plain
        // cells.
        const auto cells = juce::StringArray::fromTokens (lines[i], ",", "");
        EXPECT_EQ (cells.size(), 4) << lines[i];
        // A short row still yields a note, because StringArray's operator[] returns an empty
        // string past the end and that parses as 0; the cell-count check above is what reports it.
        notes.push_back ({ cells[0].getDoubleValue(), cells[1].getDoubleValue(), cells[2].getIntValue(), cells[3].getIntValue() });
    }
    return notes;
}

// The phrase's notes in order, each with its pitch and its onset from the
// pluck (shifted by a codec's `delay`, known to within `delayError`) to 30 ms
// after: this catches gross shifts; the event times themselves are checked
// sample by sample elsewhere.
void expectPhraseNotes (const std::vector<CsvNote>& notes, double delay = 0.0, double delayError = 0.0)
{
    // Stops here on a missing or extra note, so the indexed loop below never reads past either
    // vector.
    ASSERT_EQ (notes.size(), phraseNotes.size());
    for (size_t i = 0; i < notes.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (notes[i].note, phraseNotes[i].midiNote);
        // The onset window is [start + delay - delayError, start + delay + 0.03). For example, the
        // second note at 0.55 s with a 25 ms codec delay and 2 ms error accepts onsets from 0.573
        // s up to, but not including, 0.605 s.
        EXPECT_GE (notes[i].onset, phraseNotes[i].start + delay - delayError);
        EXPECT_LT (notes[i].onset, phraseNotes[i].start + delay + 0.03);
        // The offset must follow the onset, so a note of zero or negative length fails.
        EXPECT_GT (notes[i].offset, notes[i].onset);
        EXPECT_GE (notes[i].velocity, 1);
    }
}

// The file extension for each container. It goes into the input file name, so the tool sees a name
// that matches what writeAudio wrote.
const char* formatName (Format f)
{
    switch (f)
    {
        case Format::wav:  return "wav";
        case Format::aiff: return "aiff";
        case Format::flac: return "flac";
        case Format::ogg:  return "ogg";
    }
    // Reached only by a value outside the four enumerators.
    return "";
}
} // namespace

// Each case writes the phrase in one container, rate, bit depth and block size, runs the tool
// in-process, and compares every MIDI event with the reference run of the processor on the very
// samples the file holds.
TEST (TranscribeEndToEnd, MidiEventsSitAtTheSamplesTheProcessorStamped)
{
    struct Case
    {
        double rate;
        int channels; // 2: the phrase left, a quieter copy right, so the mixdown differs from either
        Format format;
        int bits;
        int blockSize;
        // Passes --live to the tool, and the reference run gets live = true as well. In that mode
        // each event must sit on a block boundary or at the file's end.
        bool live;
    };

    // Rates from 8 kHz to 192 kHz and block sizes from 1 to 4096 are covered. Several block sizes
    // (100, 333, 777, 1000) do not divide the rate, so events fall at every offset inside a block.
    const Case cases[] = {
        { 44100, 1, Format::wav, 16, 256, false },
        { 48000, 1, Format::wav, 16, 256, false },
        { 44100, 2, Format::wav, 24, 256, false },
        { 48000, 2, Format::flac, 24, 100, false },
        { 44100, 1, Format::aiff, 16, 1000, false },
        { 48000, 1, Format::ogg, 16, 256, false },
        { 44100, 1, Format::wav, 32, 1, false },
        { 22050, 1, Format::wav, 16, 777, false },
        { 96000, 2, Format::flac, 16, 4096, false }, // ticks no longer samples: within one
        { 88200, 1, Format::wav, 16, 256, false },
        { 8000, 1, Format::wav, 16, 64, false },     // the lowest rate the tool takes
        { 192000, 2, Format::wav, 24, 2048, false }, // and the highest
        { 44100, 1, Format::wav, 16, 256, true },
        { 48000, 2, Format::wav, 16, 333, true },
    };

    TempDir dir;
    for (const auto& c : cases)
    {
        // For example "in_48000_2ch.flac". Cases with the same rate, channel count and format
        // reuse the name and overwrite the earlier file.
        const auto name = juce::String ("in_") + juce::String ((int) c.rate) + "_" + juce::String (c.channels) + "ch." + formatName (c.format);
        SCOPED_TRACE ((name + " block " + juce::String (c.blockSize) + (c.live ? " live" : "")).toStdString());

        auto left = phrase (c.rate);
        Channels audio { left };
        // The right channel is the left at half level. left is scaled only after it was copied
        // into audio, so audio[0] keeps the full-level phrase.
        if (c.channels == 2)
        {
            for (auto& x : left)
                x *= 0.5f;
            audio.push_back (left);
        }
        // A lossy codec changes the samples anyway, so OGG audio is not put on the grid and is
        // decoded back by JUCE below.
        const bool lossy = c.format == Format::ogg;
        if (! lossy)
            audio = onGrid (audio, c.bits);

        const auto input = dir.file (name);
        writeAudio (input, audio, c.rate, c.format, c.bits);
        const auto midi = dir.file ("out.mid");
        const auto csv = dir.file ("out.csv");

        // The tool gets the case's block size, so it processes the same blocks as the reference
        // run. Options come before the input and output paths.
        juce::StringArray args { "--block-size", juce::String (c.blockSize), "--notes", csv.getFullPathName() };
        if (c.live)
            args.add ("--live");
        args.addArray ({ input.getFullPathName(), midi.getFullPathName() });

        // Runs in-process and not on a terminal, so no progress bar can appear on stderr.
        const auto r = runTool (args);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        EXPECT_EQ (r.err, ""); // nothing on success
        EXPECT_EQ (r.out, "");

        double rate = c.rate;
        // Lossless files are compared against the generated on-grid samples themselves, so a
        // decoding fault in the tool cannot also show in the reference. OGG has no such samples,
        // so JUCE's own decoder supplies them.
        const auto decoded = lossy ? decodeWithJuce (input, rate) : audio;
        // The rate read back must equal the written one exactly, since the tolerance and all
        // sample times depend on it.
        ASSERT_EQ (rate, c.rate);
        ASSERT_EQ (decoded.size(), audio.size());
        auto expected = referenceEvents (decoded, rate, c.blockSize, {}, c.live);
        // Without notes the comparisons below would pass on two empty lists, so a reference that
        // found almost nothing stops the case.
        ASSERT_GE (noteOnCount (expected), 3) << "the reference run found (almost) no notes";
        // readMidi returns events in juce::MidiFile's order, which puts note-offs first at equal
        // times, so the reference is reordered to match before the index-by-index comparison.
        sortLikeMidiFileReader (expected);

        // At 120 bpm a quarter note is rate / 2 samples: sample-exact where that
        // fits the 15-bit division, within a sample up to 131 kHz, 0.1 ms above.
        const double tolerance = rate / 2 <= 32767 ? 1.0e-6 : (rate / 2 < 65534 ? 0.999 : rate * 1.0e-4);
        bool exact = false;
        const auto got = readMidi (midi, rate, exact);
        // The 1e-3 threshold separates the exact tolerance (1e-6) from the other two, so only
        // sample-exact rates also require every time to land on a whole sample.
        if (tolerance < 1.0e-3)
        {
            EXPECT_TRUE (exact) << "an event time fell between samples";
        }
        // Stops on a differing count, so the loop below stays in range for both vectors.
        ASSERT_EQ (got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i)
        {
            SCOPED_TRACE (i);
            // Compares the unrounded time, so the tolerance works even where ticks do not map to
            // whole samples. The message bytes must match exactly.
            EXPECT_NEAR (got[i].time, (double) expected[i].sample, tolerance);
            EXPECT_EQ (got[i].bytes, expected[i].bytes);
            if (c.live)
            {
                // For example, with blocks of 333 an event may only land at 0, 333, 666 and so on.
                // The one other allowed position is the last sample index plus one, where the tool
                // adds note-offs for notes still sounding.
                EXPECT_TRUE (got[i].sample % c.blockSize == 0 || got[i].sample == (int64_t) decoded[0].size());
            }
        }

        // The notes file holds one row per note-on of the reference, no more and no fewer.
        EXPECT_EQ ((int) readCsv (csv).size(), noteOnCount (expected));
    }
}

// Checks the notes file alone, at three rates, with mono and stereo files, the default block size
// and the default tracker.
TEST (TranscribeEndToEnd, PhraseNotesComeOutWithTheirPitchesAndOnsets)
{
    TempDir dir;
    // (At 8 kHz the 128 ms frame hears successive notes together, so the
    // phrase picks up extra notes there; the event test covers that rate.)
    for (double rate : { 44100.0, 48000.0, 192000.0 })
        for (int channels : { 1, 2 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (channels) + " channels");
            const auto input = dir.file ("phrase.wav");
            // Every channel gets the same phrase. The samples are not put on the grid, since only
            // the pitches and the onset windows are checked.
            writeAudio (input, Channels ((size_t) channels, phrase (rate)), rate);

            // No --block-size is passed, so the tool's default is what gets tested.
            const auto r = runTool ({ "--notes", dir.file ("p.csv").getFullPathName(), input.getFullPathName(), dir.file ("p.mid").getFullPathName() });
            ASSERT_EQ (r.exitCode, 0) << r.err;

            // WAV adds no codec delay, so the default zero delay and error apply.
            expectPhraseNotes (readCsv (dir.file ("p.csv")));
        }
}

// Silence, an empty file and a one-sample file must each still produce a MIDI file and a notes
// file, along with one warning.
TEST (TranscribeEndToEnd, SilenceAndEmptyAudioGiveValidFilesWithoutNotes)
{
    TempDir dir;
    struct Case
    {
        const char* name;
        Channels audio;
    };
    // "no samples" writes a WAV whose only channel is empty, and "one sample" writes a single
    // value of 0.5.
    const Case cases[] = {
        { "silence", { signals::silence (2.0, 44100.0) } },
        { "no samples", { std::vector<float>() } },
        { "one sample", { std::vector<float> { 0.5f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeAudio (dir.file ("in.wav"), c.audio, 44100.0);
        const auto r = runTool ({ "--notes", dir.file ("n.csv").getFullPathName(), dir.file ("in.wav").getFullPathName(),
                                  dir.file ("out.mid").getFullPathName() });
        ASSERT_EQ (r.exitCode, 0) << r.err;

        bool exact = false;
        // The MIDI file must hold no channel events at all.
        EXPECT_TRUE (readMidi (dir.file ("out.mid"), 44100.0, exact).empty());
        // The notes file is the header line with its newline and nothing else.
        EXPECT_EQ (dir.file ("n.csv").loadFileAsString(), "onset_s,offset_s,note,velocity\n");

        // Valid but empty files are worth a word: one warning naming the input.
        const auto lines = juce::StringArray::fromLines (juce::String (r.err).trimEnd());
        // Exactly one line on stderr, so any extra line, even an empty one, fails.
        ASSERT_EQ (lines.size(), 1) << r.err;
        EXPECT_TRUE (lines[0].startsWith ("cordivox-transcribe: warning: ")) << lines[0];
        EXPECT_TRUE (lines[0].contains (dir.file ("in.wav").getFullPathName() + ": no notes found")) << lines[0];
    }
}

// A burst of NaN and infinities just before a note must not stop detection of the notes after it,
// and the tool's events must still equal the processor's on the same samples.
TEST (TranscribeEndToEnd, NonFiniteSamplesDoNotStopTheNotesAfterThem)
{
    // 32-bit float WAV keeps NaN and infinity as they are.
    const double rate = 44100.0;
    auto audio = phrase (rate);
    // 0.88 × 44100 = 38808. The 300-sample burst ends at 39108 (about 0.887 s), before the third
    // note starts at 0.90 s.
    const auto burstAt = (size_t) (0.88 * rate); // just before the third note
    // Samples cycle through NaN, +infinity and −infinity, so every kind of non-finite value
    // appears about a hundred times.
    for (size_t i = 0; i < 300; ++i)
        audio[burstAt + i] = (i % 3 == 0) ? std::numeric_limits<float>::quiet_NaN()
                                          : (i % 3 == 1 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());

    TempDir dir;
    // 32-bit float WAV is the one format here that can hold these values.
    writeAudio (dir.file ("nan.wav"), { audio }, rate, Format::wav, 32);
    double decodedRate = 0.0;
    // If the file had lost the NaN, the test would pass without exercising anything, so the burst
    // is checked first through JUCE's reader.
    ASSERT_TRUE (std::isnan (decodeWithJuce (dir.file ("nan.wav"), decodedRate)[0][burstAt])) << "the file lost its NaN";

    const auto r = runTool ({ "--notes", dir.file ("n.csv").getFullPathName(), dir.file ("nan.wav").getFullPathName(),
                              dir.file ("out.mid").getFullPathName() });
    ASSERT_EQ (r.exitCode, 0) << r.err;

    // The reference gets the same non-finite samples. The tool was run without --block-size, so
    // this equality holds only while its default block matches the 256 used here.
    auto expected = referenceEvents ({ audio }, rate, 256);
    sortLikeMidiFileReader (expected);
    bool exact = false;
    // Event's == compares the rounded sample and the bytes, not the unrounded time.
    EXPECT_EQ (readMidi (dir.file ("out.mid"), rate, exact), expected);

    // The last three notes of the phrase come after the burst.
    const auto notes = readCsv (dir.file ("n.csv"));
    // The notes starting at 1.25, 1.60 and 1.95 s lie well past 0.9 s, so at least three onsets
    // there show detection resumed after the burst.
    int after = 0;
    for (const auto& n : notes)
        after += n.onset > 0.9 ? 1 : 0;
    EXPECT_GE (after, 3);
}

// Every failure must give the expected exit code, exactly one stderr line starting with the tool's
// name, nothing on stdout, and an untouched folder.
TEST (TranscribeEndToEnd, FailuresExitWithOneLineAndLeaveNoOutput)
{
    struct Case
    {
        const char* name;
        // Builds whatever files the case needs in that case's own TempDir and returns the command
        // line.
        std::function<juce::StringArray (TempDir&)> setup; // returns the arguments
        int exitCode;
        const char* message;
    };

    // Writes a valid 44.1 kHz phrase and returns its path, for cases whose failure lies elsewhere.
    auto good = [] (TempDir& d)
    {
        writeAudio (d.file ("good.wav"), { phrase (44100.0) }, 44100.0);
        return d.file ("good.wav").getFullPathName();
    };
    // Only a path: out.mid is never created here.
    auto out = [] (TempDir& d) { return d.file ("out.mid").getFullPathName(); };

    // Exit code 1 marks failures met while reading or writing files. Exit code 2 marks a command
    // line that is wrong in itself, such as a bad value, an unknown option or clashing paths.
    const Case cases[] = {
        { "missing input", [&] (TempDir& d) { return juce::StringArray { d.file ("missing.wav").getFullPathName(), out (d) }; }, 1, "missing.wav: no such file" },
        { "zero-byte file",
          [&] (TempDir& d)
          {
              // create() makes an empty file, so the name exists but holds no header at all.
              d.file ("empty.wav").create();
              return juce::StringArray { d.file ("empty.wav").getFullPathName(), out (d) };
          },
          1, "not a readable audio file" },
        { "random bytes",
          [&] (TempDir& d)
          {
              // 5000 bytes from a fixed seed, so the same junk is used on every run.
              juce::MemoryBlock junk (5000);
              juce::Random rng (7);
              rng.fillBitsRandomly (junk.getData(), junk.getSize());
              d.file ("junk.wav").replaceWithData (junk.getData(), junk.getSize());
              return juce::StringArray { d.file ("junk.wav").getFullPathName(), out (d) };
          },
          1, "junk.wav: not a readable audio file" },
        { "text with an unknown extension",
          [&] (TempDir& d)
          {
              // Text that begins with a WAV header's first four letters, under an extension no
              // audio format claims.
              d.file ("notes.xyz").replaceWithText ("RIFF but not really");
              return juce::StringArray { d.file ("notes.xyz").getFullPathName(), out (d) };
          },
          1, "not a readable audio file" },
        { "input is a folder",
          [&] (TempDir& d)
          {
              // An existing folder given where a file is expected.
              d.file ("sub").createDirectory();
              return juce::StringArray { d.file ("sub").getFullPathName(), out (d) };
          },
          1, "is a folder" },
        { "output under a regular file",
          [&] (TempDir& d)
          {
              d.file ("file.txt").replaceWithText ("x");
              // The output's parent is a regular file, so no folder can hold it.
              return juce::StringArray { good (d), d.file ("file.txt").getChildFile ("out.mid").getFullPathName() };
          },
          1, "no such folder" },
        { "output in /proc", [&] (TempDir& d) { return juce::StringArray { good (d), "/proc/cordivox_test_out.mid" }; }, 1, "cannot write" },
        { "output is a folder",
          [&] (TempDir& d)
          {
              // A folder that carries the output's name and extension.
              d.file ("outdir.mid").createDirectory();
              return juce::StringArray { good (d), d.file ("outdir.mid").getFullPathName() };
          },
          1, "it is a folder" },
        { "notes unwritable, so the MIDI file is not written either",
          [&] (TempDir& d)
          {
              d.file ("file.txt").replaceWithText ("x");
              // Only the notes path is unwritable. The listing check below proves out.mid was not
              // written first and then left behind.
              return juce::StringArray { "--notes", d.file ("file.txt").getChildFile ("n.csv").getFullPathName(), good (d), out (d) };
          },
          1, "cannot write" },
        { "plot unwritable, so nothing is written",
          [&] (TempDir& d)
          {
              // Both the notes file and the MIDI file could be written. Neither may appear when
              // the plot cannot be written.
              return juce::StringArray { "--notes", d.file ("n.csv").getFullPathName(), "--plot", "/proc/cordivox_test.png", good (d), out (d) };
          },
          1, "cannot write" },
        { "three channels",
          [&] (TempDir& d)
          {
              // The expected message lists the channel counts the tool accepts.
              writeAudio (d.file ("three.wav"), Channels (3, phrase (44100.0)), 44100.0);
              return juce::StringArray { d.file ("three.wav").getFullPathName(), out (d) };
          },
          1, "has 3 channels; mono, stereo and hexaphonic (6 to 8 channel) files are heard as they are, --input mix" },
        { "sample rate too low",
          [&] (TempDir& d)
          {
              // 4000 Hz is half the lowest rate the tool takes.
              writeAudio (d.file ("low.wav"), { phrase (4000.0) }, 4000.0);
              return juce::StringArray { d.file ("low.wav").getFullPathName(), out (d) };
          },
          1, "outside 8000 .. 192000 Hz" },
        { "parameter out of range", [&] (TempDir& d) { return juce::StringArray { "--sensitivity", "2", good (d), out (d) }; }, 2, "--sensitivity: 2 is out of range (0 .. 1)" },
        { "unknown option", [&] (TempDir& d) { return juce::StringArray { "--speed", "2", good (d), out (d) }; }, 2, "unknown option '--speed'" },
        { "non-numeric value", [&] (TempDir& d) { return juce::StringArray { "--release", "long", good (d), out (d) }; }, 2, "--release: 'long' is not a number" },
        { "block size zero", [&] (TempDir& d) { return juce::StringArray { "--block-size", "0", good (d), out (d) }; }, 2, "--block-size" },
        { "output would overwrite the input",
          [&] (TempDir& d)
          {
              // Input and output are the same path; exit code 2 means this is caught before
              // anything is read.
              const auto in = good (d);
              return juce::StringArray { in, in };
          },
          2, "the MIDI output would overwrite the input" },
        { "notes on the MIDI output", [&] (TempDir& d) { return juce::StringArray { "--notes", out (d), good (d), out (d) }; }, 2, "--notes names the same file as the MIDI output" },
        { "preset missing",
          [&] (TempDir& d) { return juce::StringArray { "--preset", d.file ("lead.cordivox").getFullPathName(), good (d), out (d) }; },
          1, "lead.cordivox: no such preset file" },
        { "preset of another program (an XML file)",
          [&] (TempDir& d)
          {
              // A plain XML parameter list instead of the processor's binary state blob.
              d.file ("other.xml").replaceWithText ("<?xml version=\"1.0\"?><PARAMS><PARAM id=\"gate\" value=\"-30\"/></PARAMS>");
              return juce::StringArray { "--preset", d.file ("other.xml").getFullPathName(), good (d), out (d) };
          },
          1, "other.xml: not a Cordivox state file" },
        { "preset cut short",
          [&] (TempDir& d)
          {
              // A real saved state truncated to half its bytes.
              const auto blob = savedState ({ { "gate", -30.0f } });
              d.file ("cut.cordivox").replaceWithData (blob.getData(), blob.getSize() / 2);
              return juce::StringArray { "--preset", d.file ("cut.cordivox").getFullPathName(), good (d), out (d) };
          },
          1, "cut.cordivox: not a Cordivox state file" },
        { "preset of a plug-in with other parameters",
          [&] (TempDir& d)
          {
              juce::MemoryBlock blob;
              // JUCE's binary wrapping of XML, as plug-in state usually is, but carrying a
              // parameter id the processor does not have.
              juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<PARAMS><PARAM id=\"drive\" value=\"3\"/></PARAMS>"), blob);
              d.file ("fuzz.state").replaceWithData (blob.getData(), blob.getSize());
              return juce::StringArray { "--preset", d.file ("fuzz.state").getFullPathName(), good (d), out (d) };
          },
          1, "fuzz.state: not a Cordivox state file" },
        { "out-dir that cannot be created", [&] (TempDir& d) { return juce::StringArray { "--out-dir", "/proc/cordivox_test_dir", good (d) }; }, 1, "cannot create the folder /proc/cordivox_test_dir" },
        { "out-dir that exists but takes no files", [&] (TempDir& d) { return juce::StringArray { "--out-dir", "/proc", good (d) }; }, 1, "cannot write /proc/good.mid" },
    };

    // A new TempDir for each case, so the listing comparison sees only that case's files.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempDir dir;
        const auto args = c.setup (dir);

        // A previous result must survive a failed run untouched.
        const auto target = juce::File (args[args.size() - 1]);
        // A file is planted only where the target would sit directly in the temp folder and does
        // not exist yet. This skips the /proc paths, paths under file.txt, the outdir.mid folder,
        // and good.wav when it is both input and output.
        const bool canPlant = target.getParentDirectory() == dir.folder() && ! target.exists();
        if (canPlant)
            target.replaceWithText ("previous result");
        // The listing is taken after planting, so the planted file counts as already there.
        const auto before = dir.listing();

        const auto r = runTool (args);
        EXPECT_EQ (r.exitCode, c.exitCode);
        // Exactly one line, so a failure may not also print a progress bar, a warning or a
        // summary.
        EXPECT_EQ (countLines (r.err), 1) << r.err;
        EXPECT_TRUE (juce::String (r.err).startsWith ("cordivox-transcribe: ")) << r.err;
        EXPECT_TRUE (juce::String (r.err).contains (c.message)) << r.err;
        EXPECT_EQ (r.out, "");

        // Nothing created and nothing deleted, partial outputs included.
        EXPECT_EQ (dir.listing(), before) << "a file appeared or vanished";
        if (canPlant)
        {
            EXPECT_EQ (target.loadFileAsString(), "previous result");
        }
    }
    // These paths lie outside any TempDir, so they are checked once, after all cases.
    EXPECT_FALSE (juce::File ("/proc/cordivox_test_out.mid").exists());
    EXPECT_FALSE (juce::File ("/proc/cordivox_test_dir").exists());
}

// One run with --out-dir takes a folder and loose files together. Bad inputs are reported and the
// others are still transcribed.
TEST (TranscribeEndToEnd, OutDirRunsEveryInputEvenWhenOneFails)
{
    TempDir dir;
    const auto inputs = dir.file ("inputs");
    inputs.createDirectory();
    writeAudio (inputs.getChildFile ("a.wav"), { phrase (44100.0) }, 44100.0);
    // b is put on the grid because its MIDI events are compared exactly below.
    const auto b = onGrid ({ phrase (48000.0) }, 16);
    writeAudio (inputs.getChildFile ("b.flac"), b, 48000.0, Format::flac);
    // An audio extension over text content: counted as an input, and it fails.
    inputs.getChildFile ("broken.wav").replaceWithText ("not audio");
    // Not an audio extension, so the folder scan passes over it without counting it.
    inputs.getChildFile ("readme.txt").replaceWithText ("not an audio file name, skipped");
    writeAudio (dir.file ("c.aiff"), { phrase (44100.0) }, 44100.0, Format::aiff);
    // This second a.wav would write the same a.mid as the one in the folder.
    writeAudio (dir.file ("a.wav"), { phrase (44100.0) }, 44100.0); // same base name as inputs/a.wav

    const auto outs = dir.file ("outs");
    // In out-dir mode the notes and plot options are given as bare extensions, and each output
    // takes its input's base name, as the expected listing below shows.
    const auto r = runTool ({ "--tracker", "classic", "--out-dir", outs.getFullPathName(), "--notes", ".csv", "--plot", "png", inputs.getFullPathName(),
                              dir.file ("c.aiff").getFullPathName(), dir.file ("a.wav").getFullPathName(), dir.file ("nope.wav").getFullPathName() });

    // Exit code 1 because some inputs failed, even though others ran.
    EXPECT_EQ (r.exitCode, 1);
    const auto errors = juce::StringArray::fromLines (juce::String (r.err).trimEnd());
    // Three errors, then the summary. The folder's a.wav is taken first, so the loose a.wav is the
    // one refused.
    ASSERT_EQ (errors.size(), 4) << r.err;
    EXPECT_TRUE (errors[0].contains ("broken.wav: not a readable audio file")) << errors[0];
    EXPECT_TRUE (errors[1].contains ("a.wav: another input already writes a.mid")) << errors[1];
    EXPECT_TRUE (errors[2].contains ("nope.wav: no such file")) << errors[2];

    // Then the summary: six inputs, the notes of the three that ran, three failures.
    int notes = 0;
    // Sums the rows of the three notes files, so the summary's note count can be checked exactly.
    for (auto* csv : { "a.csv", "b.csv", "c.csv" })
        notes += (int) readCsv (outs.getChildFile (csv)).size();
    EXPECT_GT (notes, 0);
    // Six inputs: a.wav, b.flac and broken.wav from the folder, plus c.aiff, the loose a.wav and
    // nope.wav. Three of them fail: broken.wav, the duplicate a.wav and nope.wav.
    EXPECT_EQ (errors[3], "cordivox-transcribe: 6 files, " + juce::String (notes) + " notes, 3 failures");

    juce::StringArray written;
    for (const auto& f : outs.findChildFiles (juce::File::findFiles, false, "*"))
        written.add (f.getFileName());
    // Sorted case-sensitively, so the order is fixed for the comparison.
    written.sort (false);
    EXPECT_EQ (written, juce::StringArray ({ "a.csv", "a.mid", "a.png", "b.csv", "b.mid", "b.png", "c.csv", "c.mid", "c.png" }));

    // Each output is that input's own transcription.
    const double rate = 48000.0;
    // The test pairs "--tracker classic" with the value 0 for the tracker parameter. Block 256
    // matches the tool's default, since --block-size was not given.
    auto expected = referenceEvents (b, rate, 256, { { "tracker", 0.0f } });
    sortLikeMidiFileReader (expected);
    bool exact = false;
    EXPECT_EQ (readMidi (outs.getChildFile ("b.mid"), rate, exact), expected);
    // 48 kHz gives 24000 ticks per quarter note at 120 bpm, which fits, so every time must land on
    // a whole sample.
    EXPECT_TRUE (exact);
}

// Four parameters are set on the command line, and the events must equal a processor run with the
// same four values.
TEST (TranscribeEndToEnd, ParametersReachTheProcessor)
{
    // Channel and fixed velocity show in every note-on; the same run of the
    // processor with those parameters set is the reference.
    TempDir dir;
    // Put on the grid, so the reference can use these samples as they are.
    const auto audio = onGrid ({ phrase (48000.0) }, 16);
    writeAudio (dir.file ("in.wav"), audio, 48000.0);
    // Values are given in the parameters' own units: channel 10, velocity 99, gate −40 dB, lowest
    // note 60.
    const auto r = runTool ({ "--midiChannel", "10", "--velFixed", "99", "--gate", "-40", "--minNote", "60",
                              dir.file ("in.wav").getFullPathName(), dir.file ("out.mid").getFullPathName() });
    ASSERT_EQ (r.exitCode, 0) << r.err;

    const double rate = 48000.0;
    // The same four values as on the command line, so any option that failed to reach the
    // processor shows as a differing event.
    auto expected = referenceEvents (audio, rate, 256, { { "midiChannel", 10.0f }, { "velFixed", 99.0f }, { "gate", -40.0f }, { "minNote", 60.0f } });
    sortLikeMidiFileReader (expected);

    bool exact = false;
    const auto got = readMidi (dir.file ("out.mid"), rate, exact);
    EXPECT_EQ (got, expected);
    ASSERT_GE (noteOnCount (got), 3);
    for (const auto& e : got)
    {
        // The status byte's low nibble counts channels from 0, so channel 10 is 9.
        EXPECT_EQ (e.bytes[0] & 0x0f, 9);
        if ((e.bytes[0] & 0xf0) == 0x90)
        {
            // Only note-ons carry the fixed velocity; note-offs are not checked.
            EXPECT_EQ (e.bytes[2], 99);
        }
    }
}

// Preset files are applied, whether saved states or a factory preset given by name, and
// command-line options then override single values.
TEST (TranscribeEndToEnd, APresetSetsTheProcessorAndOptionsApplyOnTopOfIt)
{
    // A state file as the app's "Save current state..." writes it: the processor's
    // own blob, saved with "Classic" chosen, which the run keeps.
    TempDir dir;
    writeAudio (dir.file ("in.wav"), { phrase (48000.0) }, 48000.0);
    // The preset sets the tracker to 0, channel 5, fixed velocity 77 and lowest note 60.
    const auto blob = savedState ({ { "tracker", 0.0f }, { "midiChannel", 5.0f }, { "velFixed", 77.0f }, { "minNote", 60.0f } });
    dir.file ("lead.cordivox").replaceWithData (blob.getData(), blob.getSize());
    // The same, saved while the app's tuner was on.
    const auto tuning = savedState ({ { "tracker", 0.0f }, { "midiChannel", 5.0f }, { "velFixed", 77.0f }, { "minNote", 60.0f }, { "tuner", 1.0f } });
    dir.file ("tuning.cordivox").replaceWithData (tuning.getData(), tuning.getSize());

    double rate = 0.0;
    // in.wav was written without onGrid, so the reference must use the tool's own decoding of it
    // to match exactly.
    const auto decoded = readAudio (dir.file ("in.wav"), rate);

    struct Case
    {
        juce::StringArray options;
        std::vector<std::pair<const char*, float>> reference; // the parameters the run must have had
        int channel, velocity;
    };
    // The reference column lists only the parameters that differ from a fresh processor. In the
    // tuning case it leaves the tuner at that fresh value.
    const Case cases[] = {
        { { "--preset", dir.file ("lead.cordivox").getFullPathName() },
          { { "tracker", 0.0f }, { "midiChannel", 5.0f }, { "velFixed", 77.0f }, { "minNote", 60.0f } }, 5, 77 },
        // The command line wins over the preset, whatever the order on it.
        { { "--midiChannel", "9", "--preset", dir.file ("lead.cordivox").getFullPathName() },
          { { "tracker", 0.0f }, { "midiChannel", 9.0f }, { "velFixed", 77.0f }, { "minNote", 60.0f } }, 9, 77 },
        // The tuner a preset was saved with does not silence a transcription.
        { { "--preset", dir.file ("tuning.cordivox").getFullPathName() },
          { { "tracker", 0.0f }, { "midiChannel", 5.0f }, { "velFixed", 77.0f }, { "minNote", 60.0f } }, 5, 77 },
        // A factory preset by name: every one of its values, options on top.
        { { "--preset", "bass-line", "--velFixed", "66" },
          { { "gate", -48.0f }, { "sensitivity", 0.5f }, { "release", 140.0f }, { "minNote", 70.0f }, { "velSens", 0.4f },
            { "velFixed", 66.0f } }, 1, 66 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.options.joinIntoString (" ").toStdString());
        // Options first, then input and output, as in the other tests.
        auto args = c.options;
        args.addArray ({ dir.file ("in.wav").getFullPathName(), dir.file ("out.mid").getFullPathName() });
        const auto r = runTool (args);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        // Applying a preset prints nothing.
        EXPECT_EQ (r.err, "");

        auto expected = referenceEvents (decoded, rate, 256, c.reference);
        sortLikeMidiFileReader (expected);
        bool exact = false;
        const auto got = readMidi (dir.file ("out.mid"), rate, exact);
        EXPECT_EQ (got, expected);
        ASSERT_GE (noteOnCount (got), 3);
        for (const auto& e : got)
        {
            // Adding one gives the one-based channel the parameter uses.
            EXPECT_EQ ((e.bytes[0] & 0x0f) + 1, c.channel);
            if ((e.bytes[0] & 0xf0) == 0x90)
            {
                EXPECT_EQ (e.bytes[2], c.velocity);
            }
        }
    }
}

// Changing --tempo rewrites the tempo and the tick grid, but every event must still land within
// one sample of the same audio position.
TEST (TranscribeEndToEnd, TempoChangesTheGridNotTheTimes)
{
    TempDir dir;
    const double rate = 96000.0;
    writeAudio (dir.file ("in.wav"), { phrase (rate) }, rate);
    double decodedRate = 0.0;
    // 96 kHz audio not on the grid, so the reference uses the tool's own decoding of it.
    const auto decoded = readAudio (dir.file ("in.wav"), decodedRate);
    auto expected = referenceEvents (decoded, rate, 256, { { "tracker", 0.0f } });
    sortLikeMidiFileReader (expected);
    // At least six events, so the comparison across tempos has something to compare.
    ASSERT_GE (expected.size(), 6u);

    // The empty string stands for no --tempo option, with 120 bpm expected.
    for (auto* tempo : { "", "90", "137.5" })
    {
        SCOPED_TRACE (tempo);
        juce::StringArray args { "--tracker", "classic" };
        // Tests for a non-empty string, so the default case adds no option.
        if (*tempo != 0)
            args.addArray ({ "--tempo", tempo });
        args.addArray ({ dir.file ("in.wav").getFullPathName(), dir.file ("out.mid").getFullPathName() });
        ASSERT_EQ (runTool (args).exitCode, 0);

        juce::FileInputStream in (dir.file ("out.mid"));
        juce::MidiFile file;
        ASSERT_TRUE (file.readFrom (in, false));
        // Reads the first event of the first track as the tempo event. For example, 137.5 bpm
        // gives 60 / 137.5 ≈ 0.4364 s per quarter note, and dividing 60 by that gives the bpm
        // back.
        const double bpm = 60.0 / file.getTrack (0)->getEventPointer (0)->message.getTempoSecondsPerQuarterNote();
        EXPECT_NEAR (bpm, *tempo != 0 ? juce::String (tempo).getDoubleValue() : 120.0, 1.0e-3);

        bool exact = false;
        const auto got = readMidi (dir.file ("out.mid"), rate, exact);
        ASSERT_EQ (got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR (got[i].time, (double) expected[i].sample, 1.0) << i; // under one sample at 96 kHz
    }
}

// Stderr shows a progress bar only when writing to a terminal, shows nothing with --quiet or
// without a terminal, and shows one statistics line with --verbose.
TEST (TranscribeEndToEnd, ProgressOnlyOnATerminalAndStatisticsOnlyWhenVerbose)
{
    TempDir dir;
    writeAudio (dir.file ("in.wav"), { phrase (44100.0) }, 44100.0);
    const juce::StringArray files { dir.file ("in.wav").getFullPathName(), dir.file ("out.mid").getFullPathName() };

    // Calls runCommandLine directly, so the terminal flag can be set both ways. stdout must stay
    // empty and exit must be 0 in every variant; the function returns what went to stderr.
    auto run = [&] (juce::StringArray args, bool terminal)
    {
        // Classic finds the phrase's notes, so no warning mixes into what is checked.
        args.addArray ({ "--tracker", "classic" });
        args.addArray (files);
        std::ostringstream out, err;
        EXPECT_EQ (transcribe::runCommandLine (args, out, err, terminal), 0);
        EXPECT_EQ (out.str(), "");
        return err.str();
    };

    // A terminal with no options: the bar names the file and reaches 100%.
    const auto bar = run ({}, true);
    EXPECT_NE (bar.find ("in.wav ["), std::string::npos);
    EXPECT_NE (bar.find ("100%"), std::string::npos);
    // The last four characters are a carriage return and the ANSI erase-to-end-of-line sequence,
    // so the bar leaves a clean line behind.
    EXPECT_EQ (bar.substr (bar.size() - 4), "\r\033[K") << "the bar must be erased at the end";

    // --quiet silences the bar even on a terminal.
    EXPECT_EQ (run ({ "--quiet" }, true), "");
    EXPECT_EQ (run ({}, false), "");

    // Verbose without a terminal gives exactly one line, and its audio length matches
    // phraseSeconds printed with three decimals.
    const auto stats = run ({ "--verbose" }, false);
    EXPECT_EQ (countLines (stats), 1) << stats;
    EXPECT_NE (stats.find ("2.600 s audio"), std::string::npos) << stats;
    EXPECT_NE (stats.find ("s CPU, real-time factor"), std::string::npos) << stats;
}

// The PNG covers the whole file: its size comes from the layout, and each note appears as a
// coloured rectangle on its own pitch row.
TEST (TranscribeEndToEnd, PlotIsAPngOfTheWholeFile)
{
    TempDir dir;
    writeAudio (dir.file ("in.wav"), { phrase (48000.0) }, 48000.0);
    // The notes path ends in .json here, and the test reads it back as JSON.
    const auto r = runTool ({ "--plot", dir.file ("roll.png").getFullPathName(), "--notes", dir.file ("n.json").getFullPathName(),
                              dir.file ("in.wav").getFullPathName(), dir.file ("out.mid").getFullPathName() });
    ASSERT_EQ (r.exitCode, 0) << r.err;

    const auto image = juce::ImageFileFormat::loadFrom (dir.file ("roll.png"));
    ASSERT_TRUE (image.isValid());
    // A column per 10 ms of audio (300 at least), plus the margins for names and axis.
    EXPECT_EQ (transcribe::pianoRollColumns (phraseSeconds), 300);
    EXPECT_EQ (transcribe::pianoRollColumns (30.0), 3000);
    EXPECT_EQ (transcribe::pianoRollColumns (600.0), 6000);

    // The phrase lies inside the guitar's range E2 .. E6, which the rows always show.
    const auto layout = transcribe::PianoRollLayout::make (phraseSeconds, 300, {});
    // The rows cover 40 .. 88 even though the phrase only spans 45 .. 69.
    ASSERT_EQ (layout.lowNote, 40);
    ASSERT_EQ (layout.highNote, 88);
    EXPECT_EQ (image.getWidth(), layout.width);
    EXPECT_EQ (image.getHeight(), layout.height);

    const auto json = juce::JSON::parse (dir.file ("n.json"));
    ASSERT_TRUE (json.isObject());
    // The JSON holds one entry under "notes" for each note played.
    EXPECT_EQ (json["notes"].getArray()->size(), (int) phraseNotes.size());

    // Each played note is a rectangle on its own row from its pluck on, with
    // nothing note-coloured just before it or a few rows above or below.
    auto isNote = [&image, &layout] (double seconds, int row)
    {
        // Samples one pixel at the column for a time and the row for a pitch. "Note-coloured"
        // means green above 150 and at least 40 above red.
        const auto c = image.getPixelAt ((int) layout.xForTime (seconds), (int) layout.yForPitch (row));
        return c.getGreen() > 150 && c.getGreen() > c.getRed() + 40;
    };
    for (const auto& n : phraseNotes)
    {
        SCOPED_TRACE (n.midiNote);
        const double middle = n.start + n.length / 2.0;
        // 80 ms after the pluck the rectangle must already be drawn.
        EXPECT_TRUE (isNote (n.start + 0.08, n.midiNote));
        EXPECT_TRUE (isNote (middle, n.midiNote));
        // 40 ms before the pluck the row must still be empty, so a rectangle drawn early fails.
        EXPECT_FALSE (isNote (n.start - 0.04, n.midiNote));
        // Three semitones away must be empty at mid-note, so a note drawn on the wrong row fails.
        EXPECT_FALSE (isNote (middle, n.midiNote + 3));
        EXPECT_FALSE (isNote (middle, n.midiNote - 3));
    }
    // At 2.5 s the last note has been over for 0.25 s, so its rectangle must have ended.
    EXPECT_FALSE (isNote (2.5, phraseNotes.back().midiNote)) << "the last note is long over";
}

// In polyphonic mode the tool must reproduce the processor's events exactly, find every chord
// note, and keep at least three notes sounding together in each chord.
TEST (TranscribeEndToEnd, ChordSequenceInPolyModeKeepsItsOverlappingNotes)
{
    // Six triads in close position, 0.7 s each with a short damping at the
    // end, 0.1 s apart: chords the experimental tracker is made for.
    struct Chord
    {
        std::vector<int> notes;
        double start;
    };
    // Chords start 0.8 s apart and each sounds 0.7 s, leaving 0.1 s of silence between them.
    const std::vector<Chord> chords = {
        { { 48, 52, 55 }, 0.3 },     { { 53, 57, 60 }, 1.1 },     { { 55, 59, 62 }, 1.9 },
        { { 57, 60, 64 }, 2.7 },     { { 52, 55, 59 }, 3.5 },     { { 50, 53, 57 }, 4.3 },
    };
    constexpr double chordSeconds = 0.7;
    const double rate = 44100.0;

    // 5.3 s of silence: the last chord ends at 5.0 s, leaving a 0.3 s tail.
    auto audio = signals::silence (5.3, rate);
    for (const auto& c : chords)
    {
        auto x = signals::chord (c.notes, chordSeconds, rate, 0.2f, 1.5);
        // The fade covers the last 10 ms, which is 441 samples at 44.1 kHz.
        const size_t fade = (size_t) (0.01 * rate);
        for (size_t i = 0; i < fade; ++i)
            x[x.size() - 1 - i] *= (float) i / (float) fade;
        signals::mixInto (audio, x, (size_t) (c.start * rate));
    }

    // Put on the grid after mixing, so the file holds exactly the samples the reference is given.
    audio = onGrid ({ audio }, 16)[0];
    TempDir dir;
    writeAudio (dir.file ("chords.wav"), { audio }, rate);
    // The "Classic" tracker: it finds every note of these chords (the file
    // path is what is tested here, not the tracker).
    const auto r = runTool ({ "--mode", "poly", "--tracker", "classic", "--notes", dir.file ("c.csv").getFullPathName(),
                              dir.file ("chords.wav").getFullPathName(), dir.file ("c.mid").getFullPathName() });
    ASSERT_EQ (r.exitCode, 0) << r.err;

    // Event by event what the processor itself sends in the polyphonic mode.
    auto expected = referenceEvents ({ audio }, rate, 256, { { "mode", 1.0f }, { "tracker", 0.0f } });
    sortLikeMidiFileReader (expected);
    bool exact = false;
    EXPECT_EQ (readMidi (dir.file ("c.mid"), rate, exact), expected);
    // 44.1 kHz gives 22050 ticks per quarter note at 120 bpm, so every time must land on a whole
    // sample.
    EXPECT_TRUE (exact);

    const auto notes = readCsv (dir.file ("c.csv"));
    // One notes-file row per note-on of the reference.
    EXPECT_EQ ((int) notes.size(), noteOnCount (expected));

    for (const auto& c : chords)
    {
        SCOPED_TRACE (c.start);
        const double end = c.start + chordSeconds;

        // The tracker is experimental and adds spurious notes, but every note
        // played is found while its chord sounds...
        for (int played : c.notes)
        {
            bool found = false;
            for (const auto& n : notes)
                found = found || (n.note == played && n.onset >= c.start && n.onset < end);
            EXPECT_TRUE (found) << played;
        }

        // ...and notes overlap in the output: a chord is not cut into a line.
        int most = 0;
        for (const auto& at : notes)
        {
            if (at.onset < c.start || at.onset >= end)
                continue;
            int sounding = 0;
            for (const auto& n : notes)
                sounding += n.onset <= at.onset && n.offset > at.onset ? 1 : 0;
            most = std::max (most, sounding);
        }
        EXPECT_GE (most, 3);
    }
}

TEST (TranscribeEndToEnd, Mp3OfAPhraseGivesItsNotes)
{
    // Checked before any skip, so JUCE's basic formats must cover all five extensions even when no
    // MP3 encoder is installed.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (auto* ext : { ".wav", ".aiff", ".flac", ".ogg", ".mp3" })
        EXPECT_NE (formats.findFormatForFileExtension (ext), nullptr) << ext;

    // JUCE decodes MP3 but cannot write it; the encoder is Debian's lame.
    const auto lame = findProgram ("lame");
    if (lame == juce::File())
    {
        // allTestsRequired turns the skip into a failure.
        if (allTestsRequired())
            FAIL() << "lame is not on PATH: install the Debian package lame";
        GTEST_SKIP() << "lame is not on PATH (Debian package lame): the MP3 case did not run";
    }

    struct Case
    {
        double rate;
        int channels;
    };
    // Below 32 kHz MP3 frames are half as long (MPEG-2 and 2.5).
    const Case cases[] = { { 44100, 1 }, { 48000, 2 }, { 22050, 1 }, { 16000, 2 } };

    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.channels) + " channels");
        const auto wav = dir.file ("phrase.wav");
        const auto mp3 = dir.file ("phrase.mp3");
        const auto original = phrase (c.rate);
        writeAudio (wav, Channels ((size_t) c.channels, original), c.rate);

        // Constant bit rate at the file's own rate: lame would otherwise resample.
        juce::ChildProcess encoder;
        // 160 kbit/s constant bit rate, mono or joint stereo by channel count, with --resample set
        // to the file's own rate in kHz (22.05 for 22050 Hz).
        ASSERT_TRUE (encoder.start (juce::StringArray { lame.getFullPathName(), "--quiet", "--cbr", "-b", "160", "-m",
                                                        c.channels == 1 ? "m" : "j", "--resample", juce::String (c.rate / 1000.0),
                                                        wav.getFullPathName(), mp3.getFullPathName() }));
        // Waits at most 60 s for the encoder to finish.
        ASSERT_TRUE (encoder.waitForProcessToFinish (60000));
        ASSERT_EQ (encoder.getExitCode(), 0u) << encoder.readAllProcessOutput();

        // "Classic" stamps each note at the envelope's onset, which the codec
        // delay shifts by a known amount; that shift is what is checked here.
        const auto r = runTool ({ "--tracker", "classic", "--notes", dir.file ("p.csv").getFullPathName(), mp3.getFullPathName(), dir.file ("p.mid").getFullPathName() });
        ASSERT_EQ (r.exitCode, 0) << r.err;

        // No sample of a decoded MP3 is known beforehand: the events are checked
        // against the tool's own decoding, the notes below against the phrase played.
        double rate = 0.0;
        // The tool's own opener is the only source of these samples, so it supplies the reference
        // input too.
        const auto decoded = readAudio (mp3, rate);
        ASSERT_EQ (rate, c.rate);
        ASSERT_EQ ((int) decoded.size(), c.channels);
        // The whole phrase, plus the codec's delay and padding of a few frames.
        EXPECT_GE (decoded[0].size(), original.size());
        EXPECT_LE (decoded[0].size(), original.size() + 3 * 1152);
        auto expected = referenceEvents (decoded, rate, 256, { { "tracker", 0.0f } });
        sortLikeMidiFileReader (expected);
        bool exact = false;
        EXPECT_EQ (readMidi (dir.file ("p.mid"), rate, exact), expected);

        // The decoded audio starts later than the original by the
        // codec's delay (encoder and decoder), found at the first pluck.
        auto firstLoud = [] (const std::vector<float>& x)
        {
            for (size_t i = 0; i < x.size(); ++i)
                if (std::abs (x[i]) > 0.1f)
                    return (int64_t) i;
            return (int64_t) -1;
        };
        // For example, 2205 samples of difference at 44.1 kHz is a 50 ms delay.
        const auto delay = (double) (firstLoud (decoded[0]) - firstLoud (original)) / c.rate;
        // The delay must be between 0 and 100 ms; a negative or larger value means the first pluck
        // was not matched.
        ASSERT_GE (delay, 0.0);
        ASSERT_LT (delay, 0.1);

        // The delay comes from the first sample above 0.1, within 2 ms of the pluck.
        expectPhraseNotes (readCsv (dir.file ("p.csv")), delay, 0.002);
    }
}

// The built executable, run through the shell: help and version output, silence on success, one
// line with --verbose, and exit codes 2 for usage errors and 1 for file errors.
TEST (TranscribeBinary, ExitCodesStreamsAndOutputs)
{
    TempDir dir;
    writeAudio (dir.file ("in.wav"), { phrase (44100.0) }, 44100.0);
    const auto in = dir.file ("in.wav").getFullPathName();
    const auto out = dir.file ("out.mid").getFullPathName();

    // Help goes to stdout and names every parameter as "--id" followed by a space.
    const auto help = runBinary ({ "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_EQ (help.err, "");
    for (auto* id : { "mode", "inputGain", "gate", "sensitivity", "release", "minNote", "bendOn", "bendRange", "velSens",
                      "velFixed", "midiChannel", "polyVoices", "tracker" })
        EXPECT_NE (help.out.find (std::string ("--") + id + " "), std::string::npos) << id;

    // The version goes to stdout as a single line.
    const auto version = runBinary ({ "--version" });
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_EQ (version.out, "cordivox-transcribe 1.0.0\n");
    EXPECT_EQ (version.err, "");

    // Classic: a phrase gives notes, so nothing is said on success.
    const auto ok = runBinary ({ "--tracker", "classic", in, out });
    EXPECT_EQ (ok.exitCode, 0);
    EXPECT_EQ (ok.out, "");
    EXPECT_EQ (ok.err, ""); // stderr is a file here, so no progress bar either
    EXPECT_TRUE (dir.file ("out.mid").existsAsFile());

    // The short -v works like --verbose.
    const auto verbose = runBinary ({ "-v", "--tracker", "classic", in, out });
    EXPECT_EQ (verbose.exitCode, 0);
    EXPECT_EQ (countLines (verbose.err), 1);
    EXPECT_NE (verbose.err.find ("real-time factor"), std::string::npos) << verbose.err;

    struct Failure
    {
        juce::StringArray args;
        int exitCode;
    };
    // Out-of-range gate, non-numeric gate, an unknown option and a missing output path all give 2.
    // A missing input and an unwritable output give 1.
    const Failure failures[] = {
        { { "--gate", "-90", in, out }, 2 },
        { { "--gate", "x", in, out }, 2 },
        { { "--nonsense", in, out }, 2 },
        { { in }, 2 },
        { { dir.file ("missing.wav").getFullPathName(), out }, 1 },
        { { in, "/proc/out.mid" }, 1 },
    };
    for (const auto& f : failures)
    {
        SCOPED_TRACE (f.args.joinIntoString (" ").toStdString());
        const auto r = runBinary (f.args);
        EXPECT_EQ (r.exitCode, f.exitCode);
        // Each failure prints exactly one line and nothing on stdout.
        EXPECT_EQ (countLines (r.err), 1) << r.err;
        EXPECT_EQ (r.out, "");
    }
}
