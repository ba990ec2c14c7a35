// The transcriber on six-channel files: a divided pickup's strings, generated
// here with the six coils' bleed, heard as six strings by default (with seven
// or eight channels, the guitar's own output after them is not tracked), or
// summed into one signal on request; and the channel counts it refuses.

#include "ToolTestSupport.h"
#include "support/HexSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

using namespace tooltest;

namespace
{
constexpr double rate = 48000.0;

// One note per string, low E first, then an E major strum.
std::vector<hexsignals::StringNote> hexPhrase()
{
    std::vector<hexsignals::StringNote> notes = {
        { 6, 0, 0.20, 0.35 }, { 5, 2, 0.60, 0.35 }, { 4, 2, 1.00, 0.35 },
        { 3, 1, 1.40, 0.35 }, { 2, 0, 1.80, 0.35 }, { 1, 0, 2.20, 0.35 },
    };
    for (const auto& n : hexsignals::strum ({ 0, 0, 1, 2, 2, 0 }, 2.70, 0.9, 0.012, true))
        notes.push_back (n);
    return notes;
}
constexpr double hexSeconds = 3.9;

// The six coils on the 16-bit grid the file holds, string 1 first.
Channels hexAudio()
{
    const auto recording = hexsignals::render (hexPhrase(), hexSeconds, rate);
    Channels audio;
    for (const auto& channel : recording.channels)
        audio.push_back (channel);
    return onGrid (audio, 16);
}

struct CsvRow
{
    int note = 0;
    juce::String string; // empty when the column is
};

// The rows of a notes CSV; `columns` is what its header must list.
std::vector<CsvRow> readNotes (const juce::File& f, const juce::String& header)
{
    const auto lines = juce::StringArray::fromLines (f.loadFileAsString().trimEnd());
    EXPECT_EQ (lines[0], header);
    const int columns = juce::StringArray::fromTokens (header, ",", "").size();
    std::vector<CsvRow> rows;
    for (int i = 1; i < lines.size(); ++i)
    {
        const auto cells = juce::StringArray::fromTokens (lines[i], ",", "");
        EXPECT_EQ (cells.size(), columns) << lines[i];
        rows.push_back ({ cells[2].getIntValue(), columns > 4 ? cells[4] : juce::String() });
    }
    return rows;
}

std::vector<Event> sorted (std::vector<Event> events)
{
    sortLikeMidiFileReader (events);
    return events;
}
} // namespace

TEST (TranscribeHex, SixChannelsAreHeardAsStringsOnTheirOwnChannels)
{
    TempDir dir;
    const auto audio = hexAudio();
    const auto wav = dir.file ("hex.wav");
    writeAudio (wav, audio, rate);

    // MIDI Channel 14: strings 1 ... 6 on 14, 15, 16, 1, 2, 3.
    const int channelOfString[] = { 14, 15, 16, 1, 2, 3 };
    const auto r = runTool ({ "--midiChannel", "14", "--notes", dir.file ("n.csv").getFullPathName(), "--plot",
                              dir.file ("n.png").getFullPathName(), wav.getFullPathName(), dir.file ("hex.mid").getFullPathName() });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // The same run's JSON, for the channel of each note.
    ASSERT_EQ (runTool ({ "--midiChannel", "14", "--notes", dir.file ("n.json").getFullPathName(), wav.getFullPathName(),
                          dir.file ("again.mid").getFullPathName() })
                   .exitCode,
               0);

    // Exactly what the processor sends with six inputs: channel order kept.
    bool exact = false;
    const auto events = readMidi (dir.file ("hex.mid"), rate, exact);
    EXPECT_TRUE (exact);
    EXPECT_EQ (events, sorted (referenceEvents (audio, rate, 256, { { "midiChannel", 14.0f } })));

    // Each pluck comes on its string's channel: the channels reach the
    // processor in string order. (Whether a coil's bleed also gives a note is
    // the trackers' matter, tested with the processor.)
    auto channelOf = [] (const Event& e) { return (e.bytes[0] & 0x0f) + 1; };
    int noteOns = 0;
    for (const auto& e : events)
        noteOns += (e.bytes[0] & 0xf0) == 0x90 && e.bytes[2] > 0 ? 1 : 0;
    const auto phrase = hexPhrase();
    for (size_t i = 0; i < 6; ++i)
    {
        const auto& pluck = phrase[i];
        const int pitch = hexsignals::noteOf (pluck.string, pluck.fret);
        SCOPED_TRACE ("string " + std::to_string (pluck.string));
        EXPECT_TRUE (std::any_of (events.begin(), events.end(), [&] (const Event& e)
                                  { return (e.bytes[0] & 0xf0) == 0x90 && e.bytes[1] == pitch && channelOf (e) == channelOfString[pluck.string - 1]; }));
    }

    // The CSV names the string whose channel each note came on.
    std::map<int, juce::String> stringOfChannel;
    for (int string = 1; string <= 6; ++string)
        stringOfChannel[channelOfString[string - 1]] = juce::String (string);
    const auto rows = readNotes (dir.file ("n.csv"), "onset_s,offset_s,note,velocity,string");
    EXPECT_EQ ((int) rows.size(), noteOns);
    const auto json = juce::JSON::parse (dir.file ("n.json").loadFileAsString());
    ASSERT_NE (json["notes"].getArray(), nullptr);
    ASSERT_EQ (json["notes"].getArray()->size(), (int) rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& n = (*json["notes"].getArray())[(int) i];
        EXPECT_EQ ((int) n["note"], rows[i].note);
        EXPECT_EQ (rows[i].string, stringOfChannel[(int) n["channel"]]) << rows[i].note;
        EXPECT_EQ (juce::String ((int) n["string"]), rows[i].string);
    }

    const auto png = juce::ImageFileFormat::loadFrom (dir.file ("n.png"));
    ASSERT_TRUE (png.isValid());
}

TEST (TranscribeHex, InputChoiceDecidesHowTheChannelsAreHeard)
{
    TempDir dir;
    const auto hex = hexAudio();

    // The six coils summed, as one pickup under all strings hears them.
    std::vector<float> sum (hex[0].size(), 0.0f);
    for (const auto& channel : hex)
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] += channel[i];

    const Channels three (hex.begin(), hex.begin() + 3);
    std::vector<float> sumOfThree (hex[0].size(), 0.0f);
    for (const auto& channel : three)
        for (size_t i = 0; i < sum.size(); ++i)
            sumOfThree[i] += channel[i];

    // After the strings, the guitar's own output and an eighth channel: loud
    // tones of notes the phrase does not play.
    auto tone = [n = hex[0].size()] (double hz)
    {
        std::vector<float> x (n);
        for (size_t i = 0; i < n; ++i)
            x[i] = 0.6f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) i / rate);
        return x;
    };
    auto seven = hex;
    seven.push_back (tone (233.08)); // A#3
    auto eight = seven;
    eight.push_back (tone (392.0)); // G4
    auto nine = eight;
    nine.push_back (tone (233.08));

    writeAudio (dir.file ("six.wav"), hex, rate);
    writeAudio (dir.file ("seven.wav"), seven, rate);
    writeAudio (dir.file ("eight.wav"), eight, rate);
    writeAudio (dir.file ("nine.wav"), nine, rate);
    writeAudio (dir.file ("three.wav"), three, rate);
    writeAudio (dir.file ("two.wav"), { hex[5], hex[4] }, rate);

    struct Case
    {
        const char* name;
        const char* file;
        const char* input; // nullptr: not given
        int exitCode;
        const char* message;             // in stderr when failing
        std::vector<std::vector<float>> reference; // the processor's input when it succeeds
        bool hexNotes;
    };
    const Case cases[] = {
        { "six channels by default", "six.wav", nullptr, 0, "", hex, true },
        { "six channels asked for as strings", "six.wav", "hex", 0, "", hex, true },
        { "seven channels: the strings and the guitar's own output, untracked", "seven.wav", nullptr, 0, "", hex, true },
        { "seven channels asked for as strings", "seven.wav", "hex", 0, "", hex, true },
        { "eight channels by default", "eight.wav", nullptr, 0, "", hex, true },
        { "six channels summed", "six.wav", "mix", 0, "", { sum }, false },
        { "three channels summed", "three.wav", "mix", 0, "", { sumOfThree }, false },
        { "a stereo file under mix stays stereo", "two.wav", "mix", 0, "", { hex[5], hex[4] }, false },
        { "three channels are refused without mix", "three.wav", nullptr, 1,
          "three.wav: has 3 channels; mono, stereo and hexaphonic (6 to 8 channel) files are heard as they are, --input mix", {}, false },
        { "nine channels are refused without mix", "nine.wav", nullptr, 1, "nine.wav: has 9 channels", {}, false },
        { "hex needs six to eight channels", "two.wav", "hex", 1,
          "two.wav: --input hex needs 6 to 8 channels, one per string then the guitar's own output; this file has 2", {}, false },
        { "hex refuses nine channels", "nine.wav", "hex", 1, "this file has 9", {}, false },
        { "an unknown choice", "six.wav", "strings", 2, "--input: 'strings' is not one of auto, hex, mix", {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto out = dir.file ("out.mid"), notes = dir.file ("out.json");
        out.deleteFile();
        notes.deleteFile();

        juce::StringArray args { "--notes", notes.getFullPathName() };
        if (c.input != nullptr)
            args.addArray ({ "--input", c.input });
        args.addArray ({ dir.file (c.file).getFullPathName(), out.getFullPathName() });
        const auto r = runTool (args);

        EXPECT_EQ (r.exitCode, c.exitCode) << r.err;
        if (r.exitCode != c.exitCode)
            continue;
        if (c.exitCode != 0)
        {
            EXPECT_NE (r.err.find (c.message), std::string::npos) << r.err;
            EXPECT_FALSE (out.exists());
            continue;
        }

        bool exact = false;
        EXPECT_EQ (readMidi (out, rate, exact), sorted (referenceEvents (c.reference, rate, 256)));

        const auto json = juce::JSON::parse (notes.loadFileAsString());
        EXPECT_EQ ((bool) json["hexaphonic"], c.hexNotes);
        ASSERT_NE (json["notes"].getArray(), nullptr);
        EXPECT_GT (json["notes"].getArray()->size(), 0);
        for (const auto& n : *json["notes"].getArray())
            EXPECT_EQ (n.hasProperty ("string"), c.hexNotes);
    }
}

TEST (TranscribeHex, MpeKeepsEachStringOnItsMemberChannelAndNamesIt)
{
    TempDir dir;
    const auto audio = hexAudio();
    writeAudio (dir.file ("hex.wav"), audio, rate);
    const auto r = runTool ({ "--mpe", "--notes", dir.file ("n.csv").getFullPathName(), dir.file ("hex.wav").getFullPathName(),
                              dir.file ("hex.mid").getFullPathName() });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    ASSERT_EQ (runTool ({ "--mpe", "--notes", dir.file ("n.json").getFullPathName(), dir.file ("hex.wav").getFullPathName(),
                          dir.file ("again.mid").getFullPathName() })
                   .exitCode,
               0);

    bool exact = false;
    const auto events = readMidi (dir.file ("hex.mid"), rate, exact);
    EXPECT_EQ (events, sorted (referenceEvents (audio, rate, 256, { { "midiOutput", 1.0f } })));

    // The zone is announced on the master channel (RPN 6); strings 1 ... 6
    // sound on member channels 2 ... 7.
    ASSERT_GE (events.size(), 3u);
    EXPECT_EQ (events[0].bytes, (std::vector<uint8_t> { 0xb0, 0x64, 0x06 }));
    EXPECT_EQ (events[1].bytes, (std::vector<uint8_t> { 0xb0, 0x65, 0x00 }));
    int noteOns = 0;
    for (const auto& e : events)
        if ((e.bytes[0] & 0xf0) == 0x90 && e.bytes[2] > 0)
        {
            ++noteOns;
            EXPECT_GE ((e.bytes[0] & 0x0f) + 1, 2);
            EXPECT_LE ((e.bytes[0] & 0x0f) + 1, 7);
        }
    EXPECT_GE (noteOns, 6);

    // The CSV names the string of each member channel, string 1 on channel 2.
    const auto rows = readNotes (dir.file ("n.csv"), "onset_s,offset_s,note,velocity,string");
    const auto json = juce::JSON::parse (dir.file ("n.json").loadFileAsString());
    ASSERT_NE (json["notes"].getArray(), nullptr);
    ASSERT_EQ ((int) rows.size(), noteOns);
    ASSERT_EQ (json["notes"].getArray()->size(), noteOns);
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& n = (*json["notes"].getArray())[(int) i];
        EXPECT_EQ (rows[i].string, juce::String ((int) n["channel"] - 1)) << rows[i].note;
    }
}

// --tuning tunes the strings: G4 at the low string's 27th fret lies in
// standard's range, not in drop C's; the tablature is written for the
// tuning unless --tab-tuning names another. The low string's E (MIDI 40,
// E2 in scientific pitch) is heard in each.
TEST (TranscribeHex, TuningMovesTheStringsRangesAndTheTablaturesTuning)
{
    TempDir dir;
    const auto recording = hexsignals::render ({ { 6, 27, 0.2, 0.5 }, { 6, 0, 0.9, 0.5 } }, 1.6, rate);
    const auto wav = dir.file ("low.wav");
    writeAudio (wav, onGrid (Channels (recording.channels.begin(), recording.channels.end()), 16), rate);

    struct Case
    {
        std::vector<const char*> options;
        bool hearsG4;
        const char* tabTuning;
    };
    const Case cases[] = {
        { {}, true, "tuning standard (E A D G B E)" },
        { { "--tuning", "drop-c" }, false, "tuning drop C (C G C F A D)" },
        { { "--tuning", "drop-c", "--tab-tuning", "standard" }, false, "tuning standard (E A D G B E)" },
        { { "--tab-tuning", "drop-c" }, true, "tuning drop C (C G C F A D)" },
    };

    for (const auto& c : cases)
    {
        juce::StringArray args;
        for (auto* o : c.options)
            args.add (o);
        SCOPED_TRACE (args.joinIntoString (" ").toStdString());
        args.addArray ({ "--tab", dir.file ("t.txt").getFullPathName(), wav.getFullPathName(), dir.file ("t.mid").getFullPathName() });
        const auto r = runTool (args);
        ASSERT_EQ (r.exitCode, 0) << r.err;

        bool exact = false;
        std::vector<int> notes;
        for (const auto& e : readMidi (dir.file ("t.mid"), rate, exact))
            if ((e.bytes[0] & 0xf0) == 0x90 && e.bytes[2] > 0)
                notes.push_back (e.bytes[1]);
        const std::vector<int> expected = c.hearsG4 ? std::vector<int> { 67, 40 } : std::vector<int> { 40 };
        EXPECT_EQ (notes, expected);
        EXPECT_TRUE (dir.file ("t.txt").loadFileAsString().contains (c.tabTuning)) << dir.file ("t.txt").loadFileAsString();
    }
}

// --string-trims trims each string before it is tracked, and so does a
// --preset state that carries trims; an explicit --string-trims wins over the
// preset's. String 1 is played far softer than string 4: untrimmed only
// string 4 writes notes, with string 1 lifted and string 4 cut only string 1.
TEST (TranscribeHex, StringTrimsFromTheCommandLineOrAStateFileDecideWhichStringsWrite)
{
    TempDir dir;
    // String 1 played 26 dB under string 4; Gate between them.
    const auto recording = hexsignals::render ({ { 1, 3, 0.2, 0.5, 0.02f }, { 4, 2, 0.8, 0.5, 0.4f },
                                                 { 1, 5, 1.4, 0.5, 0.02f }, { 4, 4, 2.0, 0.5, 0.4f } },
                                               2.8, rate);
    const auto wav = dir.file ("uneven.wav");
    writeAudio (wav, onGrid (Channels (recording.channels.begin(), recording.channels.end()), 16), rate);

    // The state the app would save after "Calibrate" balanced the two coils.
    const auto state = dir.file ("balanced.cordivox");
    {
        CordivoxProcessor p;
        p.setStringTrims ({ 24.0f, 0.0f, 0.0f, -24.0f, 0.0f, 0.0f });
        p.apvts.getParameter ("gate")->setValueNotifyingHost (p.apvts.getParameterRange ("gate").convertTo0to1 (-24.0f));
        p.apvts.getParameter ("inputGain")->setValueNotifyingHost (p.apvts.getParameterRange ("inputGain").convertTo0to1 (6.0f));
        juce::MemoryBlock blob;
        p.getStateInformation (blob);
        ASSERT_TRUE (state.replaceWithData (blob.getData(), blob.getSize()));
    }

    struct Case
    {
        std::vector<juce::String> options;
        std::vector<int> stringsWriting; // channel = string with MIDI Channel 1
    };
    const juce::String levels[] = { "--gate", "-24", "--inputGain", "6" };
    const Case cases[] = {
        { { levels[0], levels[1], levels[2], levels[3] }, { 4, 4 } },
        { { levels[0], levels[1], levels[2], levels[3], "--string-trims", "24,0,0,-24,0,0" }, { 1, 1 } },
        { { "--preset", state.getFullPathName() }, { 1, 1 } },
        { { "--preset", state.getFullPathName(), "--string-trims", "0,0,0,0,0,0" }, { 4, 4 } },
    };
    for (const auto& c : cases)
    {
        juce::StringArray args;
        for (const auto& o : c.options)
            args.add (o);
        SCOPED_TRACE (args.joinIntoString (" ").toStdString());
        args.addArray ({ wav.getFullPathName(), dir.file ("t.mid").getFullPathName() });
        const auto r = runTool (args);
        ASSERT_EQ (r.exitCode, 0) << r.err;

        bool exact = false;
        std::vector<int> strings;
        for (const auto& e : sorted (readMidi (dir.file ("t.mid"), rate, exact)))
            if ((e.bytes[0] & 0xf0) == 0x90 && e.bytes[2] > 0)
                strings.push_back ((e.bytes[0] & 0x0f) + 1);
        EXPECT_EQ (strings, c.stringsWriting);
    }
}
