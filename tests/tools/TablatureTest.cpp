// Tablature from a transcription: the fingering rule on phrases whose right
// answer a guitarist knows, the rhythm grid, bends, the MusicXML and ASCII
// writers, and the transcriber's --tab end to end on a six-string file and a
// single-signal lick, read back by MuseScore where it is installed.

#include "Tablature.h"
#include "ToolTestSupport.h"
#include "support/HexSignals.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace transcribe;
using namespace tooltest;

namespace
{
const auto& standard = GuitarTunings::all[0];

int fretOf (int note, int string, const GuitarTunings::Tuning& t = standard) { return note - t.openNote[string - 1]; }

// One note per group, each sounding until the next, a sixteenth apart at 120 bpm.
std::vector<FingeringGroup> line (const std::vector<int>& notes, double start = 0.0)
{
    std::vector<FingeringGroup> groups;
    for (size_t i = 0; i < notes.size(); ++i)
    {
        FingeringGroup g;
        g.notes = { notes[i] };
        g.strings = { 0 };
        g.onsetSeconds = start + 0.125 * (double) i;
        g.endSeconds = g.onsetSeconds + 0.12;
        groups.push_back (g);
    }
    return groups;
}

// The fretted frets of a fingering's notes.
std::vector<int> frettedFrets (const std::vector<FingeringGroup>& groups, const std::vector<std::vector<int>>& strings)
{
    std::vector<int> frets;
    for (size_t i = 0; i < groups.size(); ++i)
        for (size_t k = 0; k < groups[i].notes.size(); ++k)
        {
            EXPECT_GE (strings[i][k], 1);
            const int f = fretOf (groups[i].notes[k], strings[i][k]);
            EXPECT_GE (f, 0);
            if (f > 0)
                frets.push_back (f);
        }
    return frets;
}

Transcription transcriptionOf (const std::vector<std::tuple<double, double, int, int>>& notes, double rate = 48000.0)
{
    Transcription t;
    t.sampleRate = rate;
    for (const auto& [on, off, note, channel] : notes)
    {
        t.events.push_back ({ (int64_t) (on * rate), juce::MidiMessage::noteOn (channel, note, (juce::uint8) 100) });
        t.events.push_back ({ (int64_t) (off * rate), juce::MidiMessage::noteOff (channel, note) });
        t.lengthInSamples = std::max (t.lengthInSamples, (int64_t) (off * rate) + 1);
    }
    std::stable_sort (t.events.begin(), t.events.end(), [] (const TimedEvent& a, const TimedEvent& b) { return a.sample < b.sample; });
    return t;
}
} // namespace

TEST (TabFingering, PhrasesGoWhereAGuitaristsHandKeepsThem)
{
    struct Case
    {
        const char* what;
        std::vector<int> notes;
        int lowestFret, highestFret; // every fretted note within
    };
    const Case cases[] = {
        // E minor pentatonic up from the low E: the first position, open strings.
        { "a lick of the first position", { 40, 43, 45, 47, 50, 52, 55, 57, 59, 62, 64 }, 1, 3 },
        // Down from C5 through A minor pentatonic: the box at the fifth fret
        // holds it all; no shift down to the first position for its low end.
        { "a phrase from high up stays in its box", { 72, 69, 67, 64, 62, 60, 57, 60, 62, 64 }, 5, 8 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto groups = line (c.notes);
        const auto frets = frettedFrets (groups, fingerGroups (groups, standard, 0.5));
        ASSERT_FALSE (frets.empty());
        EXPECT_GE (*std::min_element (frets.begin(), frets.end()), c.lowestFret);
        EXPECT_LE (*std::max_element (frets.begin(), frets.end()), c.highestFret);
    }
}

TEST (TabFingering, ARestLetsTheHandMoveAndEachPhraseTakesItsLowestPlace)
{
    // The high phrase, a rest of a second, then a phrase that fits the first position.
    auto groups = line ({ 72, 69, 67, 69, 72 });
    for (const auto& g : line ({ 45, 48, 50, 52, 50 }, 2.0))
        groups.push_back (g);
    const auto strings = fingerGroups (groups, standard, 0.5);
    for (size_t i = 5; i < groups.size(); ++i)
        EXPECT_LE (fretOf (groups[i].notes[0], strings[i][0]), 3) << "note " << i;
}

TEST (TabFingering, ChordsTakeDistinctStringsAndGivenStringsAreKept)
{
    // Open C major, low to high: C3 E3 G3 C4 E4.
    FingeringGroup c;
    c.notes = { 48, 52, 55, 60, 64 };
    c.strings = { 0, 0, 0, 0, 0 };
    c.endSeconds = 1.0;
    const auto open = fingerGroups ({ c }, standard, 0.5);
    EXPECT_EQ (open[0], (std::vector<int> { 5, 4, 3, 2, 1 }));

    // A divided pickup said where each note was: A3 on the low E string.
    FingeringGroup given;
    given.notes = { 57, 64 };
    given.strings = { 6, 0 };
    given.endSeconds = 1.0;
    const auto kept = fingerGroups ({ given }, standard, 0.5);
    EXPECT_EQ (kept[0][0], 6);
    EXPECT_NE (kept[0][1], 6);

    // E2 and F2 only the low E string can sound: no fingering holds both.
    FingeringGroup impossible;
    impossible.notes = { 40, 41 };
    impossible.strings = { 0, 0 };
    const auto none = fingerGroups ({ impossible }, standard, 0.5);
    EXPECT_TRUE (std::find (none[0].begin(), none[0].end(), 0) != none[0].end());
}

TEST (TabRhythm, GroupsLandOnTheGridInOrderAndNeverOverlap)
{
    // 120 bpm, sixteenths: 125 ms a step. A chord strummed over 30 ms, a note
    // 10 ms late, two notes closer than a step, a long note cut by the next.
    const auto t = transcriptionOf ({
        { 0.010, 0.240, 48, 1 }, { 0.025, 0.240, 52, 1 }, { 0.040, 0.240, 55, 1 }, // step 0, two steps long
        { 0.510, 0.600, 60, 1 },                                                   // step 4
        { 0.750, 0.790, 62, 1 }, { 0.800, 1.500, 64, 1 },                           // steps 6 and 7 (not 6 twice)
        { 1.000, 1.200, 67, 1 },                                                   // step 8: cuts the one before at 8
    });
    TabSettings s;
    const auto tab = makeTab (t, s);
    ASSERT_EQ (tab.groups.size(), 5u);
    const int64_t steps[] = { 0, 4, 6, 7, 8 };
    const int64_t lengths[] = { 2, 1, 1, 1, 2 };
    for (size_t i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (tab.groups[i].step, steps[i]);
        EXPECT_EQ (tab.groups[i].length, lengths[i]);
    }
    EXPECT_EQ (tab.groups[0].notes.size(), 3u);
    EXPECT_EQ (tab.dropped, 0);
}

TEST (TabBends, ABendAndItsReleaseAreMarkedVibratoIsNot)
{
    auto t = transcriptionOf ({ { 0.0, 1.0, 57, 1 }, { 1.0, 2.0, 59, 1 } });
    t.bendRange = 2;
    const double rate = t.sampleRate;
    auto bend = [&] (double at, double semitones)
    {
        const int value = 8192 + (int) std::lround (semitones / 2.0 * 8191.0);
        t.events.push_back ({ (int64_t) (at * rate), juce::MidiMessage::pitchWheel (1, value) });
    };
    // A whole-step bend up and back down on the first note; vibrato of a
    // third of a semitone on the second.
    bend (0.2, 1.0);
    bend (0.3, 2.0);
    bend (0.6, 0.2);
    bend (1.3, 0.33);
    bend (1.4, -0.33);
    std::stable_sort (t.events.begin(), t.events.end(), [] (const TimedEvent& a, const TimedEvent& b) { return a.sample < b.sample; });

    const auto tab = makeTab (t, TabSettings {});
    ASSERT_EQ (tab.groups.size(), 2u);
    EXPECT_EQ (tab.groups[0].notes[0].bend, 2);
    EXPECT_TRUE (tab.groups[0].notes[0].release);
    EXPECT_EQ (tab.groups[1].notes[0].bend, 0);

    const auto ascii = tabAscii (tab, TabSettings {});
    const auto& n = tab.groups[0].notes[0];
    EXPECT_TRUE (ascii.contains (juce::String (n.fret) + "b" + juce::String (n.fret + 2) + "r" + juce::String (n.fret))) << ascii;
    const auto xml = tabMusicXml (tab, TabSettings {});
    EXPECT_TRUE (xml.contains ("<bend><bend-alter>2</bend-alter></bend><bend><bend-alter>-2</bend-alter><release/></bend>"));
}

TEST (TabWriters, MusicXmlHoldsTheTuningFullBarsTiesAndEveryNotesStringAndFret)
{
    // Drop D; D2 on the low string, a chord held across the first bar line.
    const auto& dropD = *findTuning ("drop-d");
    ASSERT_STREQ (dropD.name, "drop D");
    const auto t = transcriptionOf ({ { 0.0, 0.5, 38, 1 }, { 1.5, 2.5, 50, 1 }, { 1.5, 2.5, 57, 1 } });
    TabSettings s;
    s.tuning = &dropD;
    s.title = "take <1>.wav";
    const auto tab = makeTab (t, s);
    const auto xml = juce::parseXML (tabMusicXml (tab, s));
    ASSERT_NE (xml, nullptr);
    ASSERT_EQ (xml->getTagName(), "score-partwise");
    EXPECT_EQ (xml->getChildByName ("work")->getChildElementAllSubText ("work-title", {}), "take <1>.wav");

    const auto* part = xml->getChildByName ("part");
    ASSERT_NE (part, nullptr);
    const auto* details = part->getChildByName ("measure")->getChildByName ("attributes")->getChildByName ("staff-details");
    ASSERT_NE (details, nullptr);
    std::map<int, int> openByLine; // line -> MIDI note
    const std::map<juce::String, int> steps { { "C", 0 }, { "D", 2 }, { "E", 4 }, { "F", 5 }, { "G", 7 }, { "A", 9 }, { "B", 11 } };
    for (const auto* st : details->getChildWithTagNameIterator ("staff-tuning"))
        openByLine[st->getIntAttribute ("line")] = steps.at (st->getChildElementAllSubText ("tuning-step", {}))
                                                  + st->getChildElementAllSubText ("tuning-alter", "0").getIntValue()
                                                  + 12 * (st->getChildElementAllSubText ("tuning-octave", {}).getIntValue() + 1);
    EXPECT_EQ (openByLine, (std::map<int, int> { { 1, 38 }, { 2, 45 }, { 3, 50 }, { 4, 55 }, { 5, 59 }, { 6, 64 } }));

    int bars = 0, ties = 0;
    std::vector<int> written;
    for (const auto* m : part->getChildWithTagNameIterator ("measure"))
    {
        ++bars;
        int steps16 = 0;
        for (const auto* n : m->getChildWithTagNameIterator ("note"))
        {
            if (n->getChildByName ("chord") == nullptr)
                steps16 += n->getChildElementAllSubText ("duration", {}).getIntValue();
            ties += n->getChildByName ("tie") != nullptr ? 1 : 0;
            const auto* pitch = n->getChildByName ("pitch");
            if (pitch == nullptr)
                continue;
            const int note = steps.at (pitch->getChildElementAllSubText ("step", {})) + pitch->getChildElementAllSubText ("alter", "0").getIntValue()
                             + 12 * (pitch->getChildElementAllSubText ("octave", {}).getIntValue() + 1);
            const auto* tech = n->getChildByName ("notations")->getChildByName ("technical");
            const int string = tech->getChildElementAllSubText ("string", {}).getIntValue();
            const int fret = tech->getChildElementAllSubText ("fret", {}).getIntValue();
            EXPECT_EQ (dropD.openNote[string - 1] + fret, note);
            if (n->getChildByName ("tie") == nullptr || n->getChildByName ("tie")->getStringAttribute ("type") == "start")
                written.push_back (note);
        }
        EXPECT_EQ (steps16, 16) << "bar " << bars << " is a whole 4/4 bar";
    }
    EXPECT_EQ (bars, 2);
    EXPECT_GT (ties, 0) << "the chord across the bar line is tied";
    std::sort (written.begin(), written.end());
    EXPECT_EQ (written, (std::vector<int> { 38, 50, 57 }));
}

TEST (TabWriters, AsciiTabIsAColumnPerStepWithTheStringsNamed)
{
    // E2 open, then A2 and D3 together two steps later, 120 bpm.
    const auto t = transcriptionOf ({ { 0.0, 0.2, 40, 1 }, { 0.25, 0.4, 45, 1 }, { 0.25, 0.4, 50, 1 } });
    TabSettings s;
    s.title = "lick.wav";
    const auto text = tabAscii (makeTab (t, s), s);
    // Sixteen steps of two characters each: the fret (or a dash) and a dash.
    auto row = [] (const char* label, const juce::String& start)
    { return juce::String (label) + "|" + start.paddedRight ('-', 32) + "|\n"; };
    const auto expected = "lick.wav: 120 bpm, 4/4, tuning standard (E A D G B E), a column per sixteenth note\n\n" + row ("e", "")
                          + row ("B", "") + row ("G", "") + row ("D", "----0") + row ("A", "----0") + row ("E", "0");
    EXPECT_EQ (text, expected);
}

namespace
{
constexpr double rate = 48000.0;

// A six-string phrase played where a guitarist's hand would be in the fifth
// position, on strings the fingering rule would not choose by itself: the
// tab must name the strings the pickup heard.
std::vector<hexsignals::StringNote> sixStringPhrase()
{
    return { { 5, 7, 0.20, 0.40 }, { 4, 7, 0.70, 0.40 }, { 3, 7, 1.20, 0.40 },
             { 2, 8, 1.70, 0.40 }, { 1, 7, 2.20, 0.40 }, { 6, 5, 2.70, 0.60 } };
}

// A single-signal lick of the first position (E minor pentatonic).
const int lickNotes[] = { 52, 55, 57, 59, 62, 59, 57, 55 };

struct TabRead
{
    int note, string, fret;
};

// Every note of a MusicXML file (ties' continuations left out), in order.
std::vector<TabRead> readTabNotes (const juce::File& f, const GuitarTunings::Tuning& tuning, bool requireStrings)
{
    std::vector<TabRead> notes;
    const auto xml = juce::parseXML (f);
    EXPECT_NE (xml, nullptr) << f.getFullPathName();
    if (xml == nullptr)
        return notes;
    const std::map<juce::String, int> steps { { "C", 0 }, { "D", 2 }, { "E", 4 }, { "F", 5 }, { "G", 7 }, { "A", 9 }, { "B", 11 } };
    for (const auto* part : xml->getChildWithTagNameIterator ("part"))
        for (const auto* m : part->getChildWithTagNameIterator ("measure"))
            for (const auto* n : m->getChildWithTagNameIterator ("note"))
            {
                const auto* pitch = n->getChildByName ("pitch");
                const auto* tie = n->getChildByName ("tie");
                if (pitch == nullptr || (tie != nullptr && tie->getStringAttribute ("type") == "stop"))
                    continue;
                TabRead r {};
                r.note = steps.at (pitch->getChildElementAllSubText ("step", {}))
                         + pitch->getChildElementAllSubText ("alter", "0").getIntValue()
                         + 12 * (pitch->getChildElementAllSubText ("octave", {}).getIntValue() + 1);
                if (const auto* notations = n->getChildByName ("notations"))
                    if (const auto* tech = notations->getChildByName ("technical"))
                    {
                        r.string = tech->getChildElementAllSubText ("string", "0").getIntValue();
                        r.fret = tech->getChildElementAllSubText ("fret", "-1").getIntValue();
                    }
                if (requireStrings)
                {
                    EXPECT_GE (r.string, 1);
                    EXPECT_EQ (tuning.openNote[std::max (1, r.string) - 1] + r.fret, r.note);
                }
                notes.push_back (r);
            }
    return notes;
}

struct Written
{
    juce::File musicXml, ascii;
    std::vector<int> played; // the notes the tab should hold, in order
};

Written writeSixStringTab (const TempDir& dir)
{
    const auto recording = hexsignals::render (sixStringPhrase(), 3.6, rate);
    Channels audio (recording.channels.begin(), recording.channels.end());
    writeAudio (dir.file ("six.wav"), onGrid (audio, 16), rate);
    Written w { dir.file ("six.musicxml"), dir.file ("six.txt"), {} };
    for (const auto& n : sixStringPhrase())
        w.played.push_back (hexsignals::noteOf (n.string, n.fret));
    for (const auto& out : { w.musicXml, w.ascii })
    {
        const auto r = runTool ({ "--tab", out.getFullPathName(), dir.file ("six.wav").getFullPathName(), dir.file ("six.mid").getFullPathName() });
        EXPECT_EQ (r.exitCode, 0) << r.err;
    }
    return w;
}

Written writeLickTab (const TempDir& dir)
{
    std::vector<signals::PhraseNote> lick;
    for (size_t i = 0; i < std::size (lickNotes); ++i)
        lick.push_back ({ lickNotes[i], 0.2 + 0.3 * (double) i, 0.28, 0.5f });
    writeAudio (dir.file ("lick.wav"), onGrid ({ signals::phrase (lick, 3.0, rate) }, 16), rate);
    Written w { dir.file ("lick.musicxml"), dir.file ("lick.txt"), { std::begin (lickNotes), std::end (lickNotes) } };
    for (const auto& out : { w.musicXml, w.ascii })
    {
        const auto r = runTool ({ "--tab", out.getFullPathName(), dir.file ("lick.wav").getFullPathName(), dir.file ("lick.mid").getFullPathName() });
        EXPECT_EQ (r.exitCode, 0) << r.err;
    }
    return w;
}
} // namespace

TEST (TranscribeTab, ASixStringPhraseKeepsItsStringsAndALickIsFingeredInTheFirstPosition)
{
    TempDir dir;
    const auto six = writeSixStringTab (dir);
    const auto sixNotes = readTabNotes (six.musicXml, standard, true);
    ASSERT_EQ (sixNotes.size(), six.played.size());
    const auto phrase = sixStringPhrase();
    for (size_t i = 0; i < sixNotes.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (sixNotes[i].note, six.played[i]);
        EXPECT_EQ (sixNotes[i].string, phrase[i].string);
        EXPECT_EQ (sixNotes[i].fret, phrase[i].fret);
    }
    // The ASCII tab shows the same frets on the same strings' lines.
    const auto lines = juce::StringArray::fromLines (six.ascii.loadFileAsString());
    ASSERT_GE (lines.size(), 8);
    EXPECT_TRUE (lines[2].startsWith ("e|") && lines[2].contains ("7")) << lines[2];
    EXPECT_TRUE (lines[7].startsWith ("E|") && lines[7].contains ("5")) << lines[7];

    const auto lick = writeLickTab (dir);
    const auto lickNotesRead = readTabNotes (lick.musicXml, standard, true);
    ASSERT_EQ (lickNotesRead.size(), lick.played.size());
    for (size_t i = 0; i < lickNotesRead.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (lickNotesRead[i].note, lick.played[i]);
        EXPECT_LE (lickNotesRead[i].fret, 3) << "the first position";
    }
}

// MuseScore (Debian's musescore3) opens the files, renders a page and writes
// the notes back as its own MusicXML: the same notes in the same order on a
// six-line staff of the same tuning. Its strings and frets are its own:
// MuseScore 3.2.3 takes only a note's fret from MusicXML, drops its string
// and fingers the note afresh (see docs/CONTROLS.md, "Tablature").
TEST (TranscribeTab, MuseScoreOpensRendersAndReadsBackTheNotes)
{
    const auto mscore = findProgram ("mscore3");
    if (mscore == juce::File())
    {
        if (allTestsRequired())
            FAIL() << "mscore3 is not installed (Debian package musescore3)";
        GTEST_SKIP() << "mscore3 is not installed (Debian package musescore3)";
    }

    TempDir dir;
    for (const auto& written : { writeSixStringTab (dir), writeLickTab (dir) })
    {
        SCOPED_TRACE (written.musicXml.getFileName());
        const auto back = dir.file ("back-" + written.musicXml.getFileName());
        const auto page = dir.file ("page-" + written.musicXml.getFileNameWithoutExtension() + ".png");
        for (const auto& out : { back, page })
        {
            juce::ChildProcess ms;
            ASSERT_TRUE (ms.start (juce::StringArray { "env", "QT_QPA_PLATFORM=offscreen", "HOME=" + dir.folder().getFullPathName(),
                                                       mscore.getFullPathName(), "-o", out.getFullPathName(), written.musicXml.getFullPathName() }));
            const auto log = ms.readAllProcessOutput();
            EXPECT_EQ (ms.getExitCode(), 0u) << log;
            EXPECT_FALSE (log.contains ("Error")) << log;
        }
        // MuseScore names the page's picture NAME-1.png.
        const auto picture = juce::ImageFileFormat::loadFrom (page.getSiblingFile (page.getFileNameWithoutExtension() + "-1.png"));
        ASSERT_TRUE (picture.isValid());
        EXPECT_GT (picture.getWidth(), 500);

        const auto ours = readTabNotes (written.musicXml, standard, true);
        const auto theirs = readTabNotes (back, standard, false);
        ASSERT_EQ (theirs.size(), ours.size());
        for (size_t i = 0; i < ours.size(); ++i)
            EXPECT_EQ (theirs[i].note, ours[i].note) << i;

        const auto xml = juce::parseXML (back);
        ASSERT_NE (xml, nullptr);
        const auto* attributes = xml->getChildByName ("part")->getChildByName ("measure")->getChildByName ("attributes");
        ASSERT_NE (attributes, nullptr);
        EXPECT_EQ (attributes->getChildByName ("clef")->getChildElementAllSubText ("sign", {}), "TAB");
        EXPECT_EQ (attributes->getChildByName ("staff-details")->getChildElementAllSubText ("staff-lines", {}), "6");
    }
}
