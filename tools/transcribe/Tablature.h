#pragma once

#include "NoteList.h"
#include "dsp/hex/GuitarTunings.h"

#include <juce_core/juce_core.h>

#include <vector>

// Guitar tablature from a transcription: each note's string and fret, the
// rhythm on the tempo's grid, bends where the notes bent. Written as
// MusicXML (a tablature staff) or as plain ASCII tab.
//
// Rhythm. A note that starts while the notes of the group before it still
// sound, within 50 ms of the group's first onset, joins it (a chord or a
// strum); each group starts on the grid step nearest its first onset (a
// sixteenth note at the file's tempo by default), one step after the group
// before it at the earliest, so no note is lost and the order stays. It
// lasts until its latest note's end, rounded to the nearest step, one step
// at least, and never past the next group's start; what is left is a rest.
// Bars of 4/4 (the MIDI file's signature); a note across a bar line is tied.
//
// Strings and frets. A divided pickup's note keeps its string; its fret is
// its note less the string's open note in the tuning. Any other note gets a
// string by the fingering rule: the lowest hand position that keeps a phrase
// under the hand, one note per string at a time. The hand's index finger at
// fret h covers frets h ... h + 3 (h + 4 as a stretch); open strings are free.
// A dynamic programme over every group's fingerings (distinct strings, frets
// 0 ... 24) and hand positions minimises, per group, 8 per fret of h plus 1
// per fret played (low positions first, then open strings and low frets),
// 32 for a stretch and 64 per note put on a string whose previous note still
// sounds; and per move of the hand 256 plus 16 per fret moved, which a rest
// of a beat or more waives (the hand moves freely between phrases). So a
// phrase stays where it started unless staying costs more than some thirty
// notes played a fret higher; after a rest, it starts as low as it fits.
//
// Bends (where Pitch Bend was on): the note's largest deviation on its
// channel, rounded to whole semitones, when it rises 0.75 of one or more (a
// string bends up only; a fall is a slide or a note's end); a return within
// half a semitone of the note before it ends is a release.
namespace transcribe
{
struct TabSettings
{
    double tempoBpm = 120.0;
    int grid = 16; // the shortest note: 8 (eighths), 16 or 32 (thirty-seconds)
    const GuitarTunings::Tuning* tuning = &GuitarTunings::all[0];
    juce::String title;    // the input file's name
    juce::String software; // the program that wrote it
};

struct TabNote
{
    int note = 0;
    int string = 1; // 1 = the highest-pitched string
    int fret = 0;
    int bend = 0;   // semitones, 0 for none
    bool release = false;
};

struct TabGroup
{
    int64_t step = 0;   // grid steps from the start
    int64_t length = 1; // steps
    std::vector<TabNote> notes; // highest string first
};

struct Tab
{
    std::vector<TabGroup> groups;
    int stepsPerQuarter = 4;
    int stepsPerBar = 16;
    int dropped = 0; // notes no string of the tuning can sound, or a chord with more notes than strings
    int refingered = 0; // a divided pickup's notes whose string could not sound them in this tuning
};

// The strings of a group of simultaneous notes, chosen as the rule above
// says; exposed for tests. `strings[i]` restricts note i to one string (0:
// any). Returns the string of each note (0 for a note no fingering can place).
struct FingeringGroup
{
    std::vector<int> notes;   // MIDI notes
    std::vector<int> strings; // 0 or the string each note must be on
    double onsetSeconds = 0.0;
    double endSeconds = 0.0;  // when the last of its notes ends
};
std::vector<std::vector<int>> fingerGroups (const std::vector<FingeringGroup>& groups,
                                            const GuitarTunings::Tuning& tuning, double beatSeconds);

// The highest fret the fingering uses.
constexpr int tabMaxFret = GuitarStrings::frets;

Tab makeTab (const Transcription& transcription, const TabSettings& settings);

juce::String tabMusicXml (const Tab& tab, const TabSettings& settings);
juce::String tabAscii (const Tab& tab, const TabSettings& settings);

// The tuning of that name (as GuitarTunings spells it, any case, hyphens
// for spaces: "drop-d"), or nullptr.
const GuitarTunings::Tuning* findTuning (const juce::String& name);
juce::String tuningKeywords();
} // namespace transcribe
