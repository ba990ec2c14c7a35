/*
 * Checks the note list the tool derives from a Transcription: pairNotes turns note-on and note-off
 * events into notes, and notesCsv, notesJson and noteTraceCsv write those notes, bends and traces
 * as text. Every case builds its Transcription with make, then compares fields, exact CSV text or
 * parsed JSON values. Notes still sounding are expected to close at lengthInSamples. Hexaphonic
 * output is expected to add a string column or key, filled from stringOfChannel.
 */
#include "NoteList.h"

#include <gtest/gtest.h>

using namespace transcribe;

namespace
{
// Velocity 100 is the default, and it is the velocity the expected notes below assume when a case
// gives none.
TimedEvent on (int64_t at, int note, int velocity = 100, int channel = 1)
{
    return { at, juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity) };
}

// A true note-off with velocity 0; a velocity-0 note-on is tested separately as another way to end
// a note.
TimedEvent off (int64_t at, int note, int channel = 1)
{
    return { at, juce::MidiMessage::noteOff (channel, note, (juce::uint8) 0) };
}

// The defaults give 1000 samples at 1000 Hz, so one sample is one millisecond. A note left on then
// closes at sample 1000, which is 1.000000 s in the CSV.
Transcription make (std::vector<TimedEvent> events, int64_t length = 1000, double rate = 1000.0)
{
    Transcription t;
    t.sampleRate = rate;
    t.lengthInSamples = length;
    t.events = std::move (events);
    return t;
}
} // namespace

TEST (NoteList, PairsNoteOnsWithNoteOffsPerKey)
{
    // Compared field by field, in order, against what pairNotes returns, so both the pairing and
    // the sort order are checked.
    struct Expected
    {
        int64_t onset, offset;
        int channel, note, velocity;
    };
    struct Case
    {
        const char* name;
        std::vector<TimedEvent> events;
        std::vector<Expected> notes;
    };

    // In "channels are separate keys", channel 1's note never gets a note-off and closes at the
    // length 1000, while channel 2's note ends at 20. In the sorted case, the equal onsets at 10
    // come out as note 65 before note 70.
    const Case cases[] = {
        { "plain note", { on (10, 60, 80), off (50, 60) }, { { 10, 50, 1, 60, 80 } } },
        { "note-on for a sounding key ends the note before it",
          { on (10, 60, 80), on (30, 60, 90), off (70, 60) },
          { { 10, 30, 1, 60, 80 }, { 30, 70, 1, 60, 90 } } },
        { "note-off without a note is ignored", { off (5, 60), on (10, 60), off (20, 60), off (30, 60) }, { { 10, 20, 1, 60, 100 } } },
        { "velocity-0 note-on ends a note", { on (10, 60), { 40, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0) } }, { { 10, 40, 1, 60, 100 } } },
        { "overlapping keys are independent",
          { on (10, 60), on (20, 64), off (30, 60), off (40, 64) },
          { { 10, 30, 1, 60, 100 }, { 20, 40, 1, 64, 100 } } },
        { "channels are separate keys",
          { on (10, 60, 100, 1), on (10, 60, 100, 2), off (20, 60, 2) },
          { { 10, 1000, 1, 60, 100 }, { 10, 20, 2, 60, 100 } } },
        { "a note still on closes at the end of the audio", { on (900, 72) }, { { 900, 1000, 1, 72, 100 } } },
        { "zero-length note at one sample", { on (10, 60), off (10, 60) }, { { 10, 10, 1, 60, 100 } } },
        { "sorted by onset, then note",
          { on (50, 40), on (10, 70), on (10, 65) },
          { { 10, 1000, 1, 65, 100 }, { 10, 1000, 1, 70, 100 }, { 50, 1000, 1, 40, 100 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto notes = pairNotes (make (c.events));
        // Asserting the count first stops the case before the loop could index past the shorter
        // list.
        ASSERT_EQ (notes.size(), c.notes.size());
        for (size_t i = 0; i < notes.size(); ++i)
        {
            SCOPED_TRACE (i);
            EXPECT_EQ (notes[i].onset, c.notes[i].onset);
            EXPECT_EQ (notes[i].offset, c.notes[i].offset);
            EXPECT_EQ (notes[i].channel, c.notes[i].channel);
            EXPECT_EQ (notes[i].note, c.notes[i].note);
            EXPECT_EQ (notes[i].velocity, c.notes[i].velocity);
        }
    }
}

TEST (NoteList, CsvHasTheHeaderAndSampleExactSeconds)
{
    // At 44.1 kHz one sample is 22.68 us; six decimals keep every sample apart.
    const auto t = make ({ on (1, 40, 7), off (44101, 40), on (44101, 88, 127) }, 88200, 44100.0);
    // 1 / 44100 = 0.0000226757 s, which rounds to 0.000023. Sample 44101 gives 1.000023. Note 88
    // is never turned off, so it closes at the length 88200, which is 2.000000 s.
    EXPECT_EQ (notesCsv (t), "onset_s,offset_s,note,velocity\n"
                             "0.000023,1.000023,40,7\n"
                             "1.000023,2.000000,88,127\n");

    // With no events, only the header line remains.
    EXPECT_EQ (notesCsv (make ({})), "onset_s,offset_s,note,velocity\n");
}

TEST (NoteList, JsonCarriesNotesAndPitchBends)
{
    // 10240 is 2048 above the centre 8192, a quarter of the 8192-value half swing. With bendRange
    // 2 that reads as 0.5 semitones. The length of 100 samples at 1000 Hz gives duration_s 0.1.
    auto t = make ({ on (10, 60, 82), { 20, juce::MidiMessage::pitchWheel (1, 10240) }, { 30, juce::MidiMessage::pitchWheel (1, 1) },
                     off (40, 60), { 40, juce::MidiMessage::pitchWheel (1, 8192) } },
                   100, 1000.0);
    t.bendRange = 2;

    const auto parsed = juce::JSON::parse (notesJson (t));
    ASSERT_TRUE (parsed.isObject()) << notesJson (t);
    EXPECT_DOUBLE_EQ ((double) parsed["sampleRate"], 1000.0);
    EXPECT_DOUBLE_EQ ((double) parsed["duration_s"], 0.1);
    EXPECT_EQ ((int) parsed["bendRange"], 2);

    const auto* notes = parsed["notes"].getArray();
    ASSERT_NE (notes, nullptr);
    ASSERT_EQ (notes->size(), 1);
    EXPECT_DOUBLE_EQ ((double) (*notes)[0]["onset_s"], 0.01);
    EXPECT_DOUBLE_EQ ((double) (*notes)[0]["offset_s"], 0.04);
    EXPECT_EQ ((int) (*notes)[0]["note"], 60);
    EXPECT_EQ ((int) (*notes)[0]["velocity"], 82);
    EXPECT_EQ ((int) (*notes)[0]["channel"], 1);

    const auto* bends = parsed["pitchBends"].getArray();
    ASSERT_NE (bends, nullptr);
    // All three bends are listed, including the centring one at sample 40 that shares its time
    // with the note-off.
    ASSERT_EQ (bends->size(), 3);
    EXPECT_DOUBLE_EQ ((double) (*bends)[0]["time_s"], 0.02);
    EXPECT_EQ ((int) (*bends)[0]["value"], 10240);
    EXPECT_NEAR ((double) (*bends)[0]["semitones"], 0.5, 1.0e-3);
    EXPECT_NEAR ((double) (*bends)[1]["semitones"], -2.0, 1.0e-3); // value 1 is the full swing down
    EXPECT_NEAR ((double) (*bends)[2]["semitones"], 0.0, 1.0e-9);

    // Empty lists are still valid JSON.
    const auto empty = juce::JSON::parse (notesJson (make ({})));
    ASSERT_TRUE (empty.isObject());
    EXPECT_EQ (empty["notes"].getArray()->size(), 0);
    EXPECT_EQ (empty["pitchBends"].getArray()->size(), 0);
}

TEST (NoteList, HexaphonicNotesCarryTheirStringAndOtherFilesDoNot)
{
    // Strings 1 ... 6 on channels 15, 16, 1, 2, 3, 4 (MIDI Channel 15, wrapping);
    // a note on channel 9 came from no string.
    auto hex = make ({ on (10, 64, 90, 15), on (20, 40, 80, 4), on (30, 59, 70, 16), on (40, 60, 60, 9) });
    hex.hex = true;
    // stringOfChannel is indexed by channel minus one, so channel 15 sits at index 14 and maps to
    // string 1. Channel 9 is left unset, so its CSV cell stays empty and its JSON note has no
    // string key.
    const int channelOf[] = { 15, 16, 1, 2, 3, 4 };
    for (int string = 1; string <= 6; ++string)
        hex.stringOfChannel[(size_t) channelOf[string - 1] - 1] = string;

    // None of these notes gets a note-off, so all of them close at the length 1000, which is
    // 1.000000 s.
    EXPECT_EQ (notesCsv (hex), "onset_s,offset_s,note,velocity,string\n"
                               "0.010000,1.000000,64,90,1\n"
                               "0.020000,1.000000,40,80,6\n"
                               "0.030000,1.000000,59,70,2\n"
                               "0.040000,1.000000,60,60,\n");

    const auto parsed = juce::JSON::parse (notesJson (hex));
    ASSERT_TRUE (parsed.isObject()) << notesJson (hex);
    EXPECT_TRUE ((bool) parsed["hexaphonic"]);
    const auto* notes = parsed["notes"].getArray();
    ASSERT_NE (notes, nullptr);
    ASSERT_EQ (notes->size(), 4);
    const int strings[] = { 1, 6, 2, 0 }; // 0: no "string" key
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        const auto& n = (*notes)[i];
        EXPECT_EQ (n.hasProperty ("string"), strings[i] > 0);
        if (strings[i] > 0)
        {
            EXPECT_EQ ((int) n["string"], strings[i]);
        }
    }

    // The same events from a mono or stereo file: four columns, no strings.
    auto plain = hex;
    plain.hex = false;
    // With both the flag and the map cleared, the same events must drop the fifth column and the
    // key.
    plain.stringOfChannel = {};
    EXPECT_TRUE (notesCsv (plain).startsWith ("onset_s,offset_s,note,velocity\n0.010000,1.000000,64,90\n"));
    const auto plainParsed = juce::JSON::parse (notesJson (plain));
    EXPECT_FALSE ((bool) plainParsed["hexaphonic"]);
    for (const auto& n : *plainParsed["notes"].getArray())
        EXPECT_FALSE (n.hasProperty ("string"));
}

TEST (NoteList, NoteTraceCsvGivesEveryStampInItsColumnAndLeavesMissingStagesEmpty)
{
    // The stamps are set in the order the CSV columns list them, so any shifted column shows up as
    // a mismatch.
    NoteTrace picked;
    picked.note = 52;
    picked.attack = 100;
    picked.detected = 164;
    picked.gate = 196;
    picked.firstEstimate = 292;
    picked.clear = 612;
    picked.confirmed = 644;
    picked.periodic = 900;
    picked.octave = 932;
    picked.decided = 964;
    picked.written = 996;
    picked.stampedAt = 960;

    // A legato change: no pick to detect, no Gate to wait for.
    NoteTrace legato;
    legato.start = NoteTrace::Start::finger;
    legato.note = 54;
    legato.attack = 2000;
    legato.decided = 2600;
    legato.written = 2700;
    legato.stampedAt = 2048;

    auto t = make ({});
    // Each entry holds a lane, a trace and a final value. The final value appears in the heard
    // column: 1024 and 2752.
    t.traces = { { 0, picked, 1024 }, { 2, legato, 2752 } };
    const juce::String header ("lane,string,start,note,attack,detected,gate,first_estimate,clear,confirmed,periodic,octave,"
                               "decided,written,stamped_at,heard\n");
    EXPECT_EQ (noteTraceCsv (t), header + "0,0,pick,52,100,164,196,292,612,644,900,932,964,996,960,1024\n"
                                          "2,0,finger,54,2000,,,,,,,,2600,2700,2048,2752\n");

    // A hexaphonic file names each lane's string (lane 0 = string 1, high E).
    t.hex = true;
    // With hex set, lane 2's string column changes from 0 to 3 (lane plus one). The rest of the
    // row is unchanged.
    EXPECT_TRUE (noteTraceCsv (t).endsWith ("\n2,3,finger,54,2000,,,,,,,,2600,2700,2048,2752\n"));

    // With no traces, only the header line is written.
    EXPECT_EQ (noteTraceCsv (make ({})), header);
}
