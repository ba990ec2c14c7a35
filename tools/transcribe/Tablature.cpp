/*
 * Turns a transcription into guitar tablature and writes it out. makeTab pairs the notes, gathers
 * strummed notes into groups and trims each group to six notes. It then lets fingerGroups choose a
 * string for every note along one lowest-cost path over all groups, quantizes each group onto a
 * grid of steps and reads bends from the pitch-bend events. tabMusicXml and tabAscii render that
 * Tab; both expect the TabSettings it was made with, whose tuning pointer they dereference.
 * findTuning and tuningKeywords share one normalized spelling of the tunings' names.
 */
#include "Tablature.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace transcribe
{
namespace
{
constexpr int strings = GuitarStrings::count;
// A note that starts within this of a group's first onset, while the group
// sounds, belongs to it: the spread of a strum.
constexpr double strumSeconds = 0.050;
// A bend is written from this deviation up, in semitones (vibrato stays under it).
constexpr double smallestBend = 0.75;
// Back within this of the note's own pitch, the bend was released.
constexpr double releasedWithin = 0.5;

// The fingering's costs (see the header).
constexpr int costPerPositionFret = 8;
constexpr int costPerFret = 1;
constexpr int costOfStretch = 32;
constexpr int costOfRingingString = 64;
constexpr int costOfShift = 256;
constexpr int costPerFretShifted = 16;
// Frets the hand covers from its index finger without a stretch, and with one.
constexpr int handFrets = 3;
constexpr int stretchFrets = 4;
// A fingering wider than a stretch is kept only when nothing narrower
// exists (a divided pickup's notes, whose strings are given).
constexpr int costOfTooWide = 512; // per fret beyond the stretch

// One candidate string per note of a group. lowest and highest ignore open strings, so a fingering
// of open strings only is not tied to any hand position.
struct Fingering
{
    std::array<int, 8> stringOf {}; // per note of the group
    int lowest = 0, highest = 0;     // fretted frets' range; 0 when all are open
    int fretSum = 0;
    bool anyFretted = false;
};

// Every way to put the group's notes on distinct strings.
void enumerate (const FingeringGroup& g, const GuitarTunings::Tuning& tuning, size_t i, Fingering& f, int used,
                std::vector<Fingering>& out)
{
    if (i == g.notes.size())
    {
        out.push_back (f);
        return;
    }
    // Searches depth-first over the notes: note i tries each string not yet set in the used
    // bitmask (bit s for string s), or only its given string if it has one. A string is skipped
    // when the note lies below its open pitch or past tabMaxFret. The saved state is restored
    // after each branch, so sibling branches start alike. A note that fits no free string leaves
    // out empty; six notes give at most 720 fingerings.
    for (int s = 1; s <= strings; ++s)
    {
        if ((used & (1 << s)) != 0 || (g.strings[i] != 0 && g.strings[i] != s))
            continue;
        const int fret = g.notes[i] - tuning.openNote[s - 1];
        if (fret < 0 || fret > tabMaxFret)
            continue;
        const auto saved = f;
        f.stringOf[i] = s;
        f.fretSum += fret;
        if (fret > 0)
        {
            f.lowest = f.anyFretted ? std::min (f.lowest, fret) : fret;
            f.highest = f.anyFretted ? std::max (f.highest, fret) : fret;
            f.anyFretted = true;
        }
        enumerate (g, tuning, i + 1, f, used | (1 << s), out);
        f = saved;
    }
}

// The hand positions a fingering can be played at, and what each costs.
void positions (const Fingering& f, std::vector<std::pair<int, int>>& out)
{
    // A hand position h is the fret under the index finger; out holds each allowed h with its
    // cost.
    out.clear();
    if (! f.anyFretted)
    {
        // With only open strings every position is allowed at 8 per fret of height, so the
        // neighbouring groups decide where the hand stays.
        for (int h = 1; h <= tabMaxFret; ++h)
            out.push_back ({ h, costPerPositionFret * h });
        return;
    }
    // Too wide for the hand, the fingering gets a single position at its lowest fret plus 512 per
    // fret beyond the stretch. Frets 2 and 9 cost 16 + 512 * 3 = 1552.
    if (f.highest - f.lowest > stretchFrets)
    {
        const int h = f.lowest;
        out.push_back ({ h, costPerPositionFret * h + costOfTooWide * (f.highest - f.lowest - stretchFrets) });
        return;
    }
    // For example, frets 5 and 8 allow h = 4 and h = 5. h = 4 costs 32 plus 32 for the stretch (8
    // - 4 > 3), while h = 5 costs 40.
    for (int h = std::max (1, f.highest - stretchFrets); h <= f.lowest; ++h)
        out.push_back ({ h, costPerPositionFret * h + (f.highest - h > handFrets ? costOfStretch : 0) });
}
} // namespace

// A dynamic program over the groups. A state is one of a group's fingerings together with a hand
// position, indexed c * hs + h with h from 1 to tabMaxFret (slot 0 stays unreachable). Each state
// keeps the least total cost of reaching it and the state before it on that path. The result
// lists, for each group in the order of its notes, the chosen string, or 0 for a note no fingering
// placed.
std::vector<std::vector<int>> fingerGroups (const std::vector<FingeringGroup>& groups, const GuitarTunings::Tuning& tuning,
                                            double beatSeconds)
{
    // Loses every comparison, yet it stays far enough below the maximum that costs added to
    // reachable states cannot overflow.
    constexpr int64_t unreachable = std::numeric_limits<int64_t>::max() / 4;
    const size_t n = groups.size();
    std::vector<std::vector<Fingering>> options (n);
    // cost[i][c * (tabMaxFret + 1) + h]; from[i][...] the state before it.
    std::vector<std::vector<int64_t>> cost (n);
    std::vector<std::vector<int>> from (n);
    const int hs = tabMaxFret + 1;

    std::vector<std::pair<int, int>> hands;
    for (size_t i = 0; i < n; ++i)
    {
        Fingering start;
        enumerate (groups[i], tuning, 0, start, 0, options[i]);
        // Fingerings wider than a stretch stay only when no other exists.
        auto& o = options[i];
        const auto underTheHand = [] (const Fingering& f) { return ! f.anyFretted || f.highest - f.lowest <= stretchFrets; };
        // Too-wide fingerings are removed only when a fitting one exists, so given strings can
        // still force a wide fingering.
        if (std::any_of (o.begin(), o.end(), underTheHand))
            o.erase (std::remove_if (o.begin(), o.end(), [&] (const Fingering& f) { return ! underTheHand (f); }), o.end());
        if (options[i].empty())
            options[i].push_back (Fingering {}); // unplayable: strings 0, carried through
        cost[i].assign (options[i].size() * (size_t) hs, unreachable);
        from[i].assign (options[i].size() * (size_t) hs, -1);

        // Best cost of arriving at hand position h from each earlier fingering.
        const bool rest = i > 0 && groups[i].onsetSeconds - groups[i - 1].endSeconds >= beatSeconds;
        // arrive[p][h] is the cheapest way to stand at h after the previous group's fingering p,
        // over all its earlier positions, and the state it came from. It is computed once per
        // earlier fingering, so the loop below need not scan every earlier position again for each
        // current fingering.
        std::vector<std::vector<std::pair<int64_t, int>>> arrive;
        if (i > 0)
        {
            arrive.resize (options[i - 1].size());
            for (size_t p = 0; p < options[i - 1].size(); ++p)
            {
                arrive[p].assign ((size_t) hs, { unreachable, -1 });
                for (int h = 1; h < hs; ++h)
                    for (int hp = 1; hp < hs; ++hp)
                    {
                        const auto before = cost[i - 1][p * (size_t) hs + (size_t) hp];
                        if (before >= unreachable)
                            continue;
                        // Moving from position 3 to 7 costs 256 + 16 * 4 = 320; staying put costs
                        // nothing.
                        const int64_t shift = h == hp || rest ? 0 : costOfShift + costPerFretShifted * std::abs (h - hp);
                        if (before + shift < arrive[p][(size_t) h].first)
                            arrive[p][(size_t) h] = { before + shift, (int) (p * (size_t) hs + (size_t) hp) };
                    }
            }
        }

        for (size_t c = 0; c < options[i].size(); ++c)
        {
            const auto& f = options[i][c];
            positions (f, hands);
            for (const auto& [h, own] : hands)
            {
                // The position's own cost plus one per fret of every note, so lower frets win
                // otherwise equal choices.
                const int64_t here = own + costPerFret * f.fretSum;
                auto& slot = cost[i][c * (size_t) hs + (size_t) h];
                auto& back = from[i][c * (size_t) hs + (size_t) h];
                if (i == 0)
                {
                    slot = here;
                    continue;
                }
                for (size_t p = 0; p < options[i - 1].size(); ++p)
                {
                    const auto [arrival, state] = arrive[p][(size_t) h];
                    if (arrival >= unreachable)
                        continue;
                    // A string whose note of the group before still sounds.
                    int64_t ringing = 0;
                    // When the previous group still sounds at this onset, each note put on a
                    // string that one of the previous fingering's notes used adds 64.
                    if (groups[i - 1].endSeconds > groups[i].onsetSeconds)
                        for (size_t k = 0; k < groups[i].notes.size(); ++k)
                            for (size_t q = 0; q < groups[i - 1].notes.size(); ++q)
                                if (f.stringOf[k] != 0 && f.stringOf[k] == options[i - 1][p].stringOf[q])
                                    ringing += costOfRingingString;
                    if (arrival + ringing + here < slot)
                    {
                        slot = arrival + ringing + here;
                        back = state;
                    }
                }
            }
        }
    }

    std::vector<std::vector<int>> result (n);
    if (n == 0)
        return result;
    // The traceback starts from the cheapest state of the last group. state / hs recovers the
    // fingering's index, and from[i] steps back one group; group 0's -1 is read but never used.
    int state = (int) std::distance (cost[n - 1].begin(), std::min_element (cost[n - 1].begin(), cost[n - 1].end()));
    for (size_t i = n; i-- > 0;)
    {
        const auto& f = options[i][(size_t) state / (size_t) hs];
        for (size_t k = 0; k < groups[i].notes.size(); ++k)
            result[i].push_back (f.stringOf[k]);
        state = from[i][(size_t) state];
    }
    return result;
}

// Case is ignored, the request is trimmed, and underscores and spaces in the request and spaces in
// the tuning's name all become '-'. A name "Ab Cd" thus matches "ab_cd" or " AB-CD ". Returns a
// pointer into GuitarTunings::all, or nullptr when no name matches.
const GuitarTunings::Tuning* findTuning (const juce::String& name)
{
    const auto wanted = name.trim().toLowerCase().replaceCharacters ("_ ", "--");
    for (const auto& t : GuitarTunings::all)
        if (juce::String (t.name).toLowerCase().replaceCharacter (' ', '-') == wanted)
            return &t;
    return nullptr;
}

// Lists the names in the spelling findTuning accepts.
juce::String tuningKeywords()
{
    juce::StringArray words;
    for (const auto& t : GuitarTunings::all)
        words.add (juce::String (t.name).toLowerCase().replaceCharacter (' ', '-'));
    return words.joinIntoString (", ");
}

Tab makeTab (const Transcription& transcription, const TabSettings& settings)
{
    Tab tab;
    // grid counts notes per whole note: grid 16 gives 4 steps per quarter and 16 per bar of 4/4.
    tab.stepsPerQuarter = settings.grid / 4;
    tab.stepsPerBar = 4 * tab.stepsPerQuarter;
    const auto& tuning = *settings.tuning;
    // A transcription without a positive sample rate is read at 44100 Hz.
    const double rate = transcription.sampleRate > 0.0 ? transcription.sampleRate : 44100.0;
    const double beat = 60.0 / settings.tempoBpm;
    // At 120 bpm a beat is 0.5 s and a sixteenth step 0.125 s.
    const double stepSeconds = beat / tab.stepsPerQuarter;

    const auto notes = pairNotes (transcription);
    const auto bends = pitchBends (transcription);

    // Groups of notes that sound together from (nearly) one onset.
    std::vector<std::vector<Note>> groups;
    // A note joins the latest group while any of its notes still sounds at the note's onset and
    // the note starts at most 50 ms after the group's first onset. Overlapping notes at 0, 20 and
    // 60 ms give a group of two and a new group at 60 ms.
    for (const auto& n : notes)
    {
        if (! groups.empty())
        {
            auto& g = groups.back();
            const auto first = g.front().onset;
            const bool sounding = std::any_of (g.begin(), g.end(), [&n] (const Note& m) { return m.offset > n.onset; });
            if (sounding && (double) (n.onset - first) / rate <= strumSeconds)
            {
                g.push_back (n);
                continue;
            }
        }
        groups.push_back ({ n });
    }

    // More notes than strings: the quietest go.
    for (auto& g : groups)
        while ((int) g.size() > strings)
        {
            // min_element takes the first of equal velocities; each removed note counts in
            // dropped.
            g.erase (std::min_element (g.begin(), g.end(), [] (const Note& a, const Note& b) { return a.velocity < b.velocity; }));
            ++tab.dropped;
        }

    // The strings: a divided pickup's own where its tuning lets it sound the note.
    std::vector<FingeringGroup> fingering;
    for (const auto& g : groups)
    {
        FingeringGroup f;
        f.onsetSeconds = (double) g.front().onset / rate;
        for (const auto& n : g)
        {
            int given = 0;
            // A given string is kept only if the tuning can sound the note there within
            // tabMaxFret. Otherwise the note counts in refingered and its string is left free (0).
            // A note whose string is outside 1 ... 6 is free and is not counted.
            if (n.string >= 1 && n.string <= strings)
            {
                const int fret = n.note - tuning.openNote[n.string - 1];
                if (fret >= 0 && fret <= tabMaxFret)
                    given = n.string;
                else
                    ++tab.refingered;
            }
            f.notes.push_back (n.note);
            f.strings.push_back (given);
            // endSeconds is the group's latest offset, used by the rest and ringing tests in
            // fingerGroups.
            f.endSeconds = std::max (f.endSeconds, (double) n.offset / rate);
        }
        fingering.push_back (f);
    }
    auto chosen = fingerGroups (fingering, tuning, beat);

    // A group with a note no fingering placed (two notes only one string can
    // sound): its quietest notes go until the rest fit, fingered alone.
    for (size_t i = 0; i < groups.size(); ++i)
    {
        // Only groups of two or more notes that hold an unplaced note are retried; a lone
        // unplaceable note stays and is dropped below.
        if (groups[i].size() < 2 || std::find (chosen[i].begin(), chosen[i].end(), 0) == chosen[i].end())
            continue;
        auto g = fingering[i];
        auto members = groups[i];
        // Each pass removes the quietest remaining note from members and from the fingering group
        // at the same index, which keeps them aligned. The rest is then fingered with no
        // neighbouring groups. If even a single note cannot be placed, the group is left as it
        // was, and its unplaced notes are dropped later.
        while (members.size() > 1)
        {
            const auto quietest = std::distance (members.begin(), std::min_element (members.begin(), members.end(), [] (const Note& a, const Note& b)
                                                                                      { return a.velocity < b.velocity; }));
            members.erase (members.begin() + quietest);
            g.notes.erase (g.notes.begin() + quietest);
            g.strings.erase (g.strings.begin() + quietest);
            const auto alone = fingerGroups ({ g }, tuning, beat);
            if (std::find (alone[0].begin(), alone[0].end(), 0) == alone[0].end())
            {
                // The removed notes count as dropped only once a fitting subset is found.
                tab.dropped += (int) (groups[i].size() - members.size());
                groups[i] = members;
                chosen[i] = alone[0];
                break;
            }
        }
    }

    int64_t nextFree = 0;
    for (size_t i = 0; i < groups.size(); ++i)
    {
        const auto& g = groups[i];
        TabGroup out;
        // Onsets round to the nearest step, but each group takes a step after the previous one, so
        // no two groups share a step. At 0.125 s per step, onsets of 1.00 s and 1.05 s round to 8
        // and 8, and the second moves to 9.
        out.step = std::max (nextFree, (int64_t) std::llround (fingering[i].onsetSeconds / stepSeconds));
        nextFree = out.step + 1;

        // end covers only the notes placed on a string.
        double end = 0.0;
        for (size_t k = 0; k < g.size(); ++k)
        {
            const auto& n = g[k];
            const int s = chosen[i][k];
            if (s == 0)
            {
                ++tab.dropped;
                continue;
            }
            end = std::max (end, (double) n.offset / rate);

            TabNote t;
            t.note = n.note;
            t.string = s;
            t.fret = n.note - tuning.openNote[s - 1];

            // The note's largest deviation on its channel while it sounds.
            double peak = 0.0;
            bool released = false;
            for (const auto& b : bends)
            {
                if (b.channel != n.channel || b.sample < n.onset || b.sample >= n.offset)
                    continue;
                // Bend values centre on 8192 for no bend. With a bend range of 2, a value of 12288
                // gives 4096 / 8191 * 2 ≈ 1.0 semitone.
                const double semitones = (b.value - 8192) / 8191.0 * transcription.bendRange;
                // The peak keeps the largest absolute deviation. A return to within 0.5 semitone
                // after a peak of at least 0.75 marks a release, and a later, larger peak clears
                // it again.
                if (std::abs (semitones) > std::abs (peak))
                {
                    peak = semitones;
                    released = false;
                }
                else if (std::abs (peak) >= smallestBend && std::abs (semitones) < releasedWithin)
                    released = true;
            }
            // A string bends up only: a fall is a slide or the end of a note.
            if (peak >= smallestBend)
            {
                // Rounds to whole semitones: a peak of 1.4 is written as a bend of 1, and a peak
                // of 0.8 also as 1.
                t.bend = (int) std::lround (peak);
                t.release = released;
            }
            out.notes.push_back (t);
        }
        if (out.notes.empty())
            continue;

        // Orders each group's notes from string 1 up.
        std::sort (out.notes.begin(), out.notes.end(), [] (const TabNote& a, const TabNote& b) { return a.string < b.string; });
        // The length is at least one step. A group at step 8 ending at 1.3 s, with 0.125 s steps,
        // ends at step 10 (10.4 rounds down), so its length is 2.
        const auto endStep = std::max (out.step + 1, (int64_t) std::llround (end / stepSeconds));
        out.length = endStep - out.step;
        tab.groups.push_back (out);
    }

    // Never past the next group's start.
    for (size_t i = 0; i + 1 < tab.groups.size(); ++i)
        tab.groups[i].length = std::min (tab.groups[i].length, tab.groups[i + 1].step - tab.groups[i].step);
    return tab;
}

namespace
{
// Each pitch class is spelled as a step letter plus alters' sharp, so class 1 is C with alter 1.
const char* const stepNames[] = { "C", "C", "D", "D", "E", "F", "F", "G", "G", "A", "A", "B" };
const int alters[] = { 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0 };
const char* const noteNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

// MusicXML octaves: C4 is MIDI 60.
int octaveOf (int note) { return note / 12 - 1; }

// A length in steps as MusicXML note types: the largest written value
// (whole ... thirty-second, plain or dotted) that fits, then the rest.
struct Piece
{
    int64_t steps;
    const char* type;
    bool dotted;
};

// Works greedily, trying the dotted form before the plain one at each value. A value fits when its
// step count is whole, at least one, and no more than what remains. Seven steps at 4 per quarter
// give a dotted quarter (6) and a sixteenth (1); a dotted sixteenth (1.5) is not whole.
std::vector<Piece> pieces (int64_t steps, int stepsPerQuarter)
{
    struct Value
    {
        double quarters;
        const char* type;
    };
    const Value values[] = { { 4, "whole" }, { 2, "half" }, { 1, "quarter" }, { 0.5, "eighth" }, { 0.25, "16th" }, { 0.125, "32nd" } };
    std::vector<Piece> out;
    while (steps > 0)
    {
        bool placed = false;
        for (const auto& v : values)
        {
            const double plain = v.quarters * stepsPerQuarter;
            for (const bool dotted : { true, false })
            {
                const double s = dotted ? plain * 1.5 : plain;
                if (s < 1.0 || s != std::floor (s) || (int64_t) s > steps)
                    continue;
                out.push_back ({ (int64_t) s, v.type, dotted });
                steps -= (int64_t) s;
                placed = true;
                break;
            }
            if (placed)
                break;
        }
        if (! placed)
            break; // one step is always a written value; never reached
    }
    return out;
}

juce::String escaped (const juce::String& s)
{
    // "&" is replaced first, so the ampersands of the entities added after it are not escaped
    // again.
    return s.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;").replace ("\"", "&quot;");
}

// Whole bars that hold every group, at least one.
int64_t barsOf (const Tab& tab)
{
    int64_t end = 0;
    for (const auto& g : tab.groups)
        end = std::max (end, g.step + g.length);
    // A last group ending at step 37, with 16-step bars, needs (37 + 15) / 16 = 3 bars.
    return std::max ((int64_t) 1, (end + tab.stepsPerBar - 1) / tab.stepsPerBar);
}

juce::String tuningLabel (const GuitarTunings::Tuning& t)
{
    // Open strings are named from string 6 down to string 1, by pitch class only.
    juce::StringArray names;
    for (int s = strings; s >= 1; --s)
        names.add (noteNames[t.openNote[s - 1] % 12]);
    return juce::String (t.name) + " (" + names.joinIntoString (" ") + ")";
}
} // namespace

juce::String tabMusicXml (const Tab& tab, const TabSettings& settings)
{
    const auto& tuning = *settings.tuning;
    const int64_t bar = tab.stepsPerBar;
    const int64_t bars = barsOf (tab);

    juce::String x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
         "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 3.1 Partwise//EN\" "
         "\"http://www.musicxml.org/dtds/partwise.dtd\">\n"
         "<score-partwise version=\"3.1\">\n"
      << "  <work><work-title>" << escaped (settings.title) << "</work-title></work>\n"
      << "  <identification><encoding><software>" << escaped (settings.software) << "</software></encoding></identification>\n"
      << "  <part-list>\n"
         "    <score-part id=\"P1\">\n"
         "      <part-name>Guitar</part-name>\n"
         "      <score-instrument id=\"P1-I1\"><instrument-name>Electric Guitar</instrument-name>"
         "<instrument-sound>pluck.guitar.electric</instrument-sound></score-instrument>\n"
         // General MIDI 28 (counted from 1): Electric Guitar (clean).
         "      <midi-instrument id=\"P1-I1\"><midi-channel>1</midi-channel><midi-program>28</midi-program></midi-instrument>\n"
         "    </score-part>\n"
         "  </part-list>\n"
         "  <part id=\"P1\">\n";

    // next indexes the first group not yet written to its end. Groups have increasing steps and
    // lengths clipped to the next start, so they are written one after another without overlap.
    size_t next = 0;
    for (int64_t m = 0; m < bars; ++m)
    {
        const int64_t barStart = m * bar, barEnd = barStart + bar;
        x << "    <measure number=\"" << (m + 1) << "\">\n";
        if (m == 0)
        {
            // divisions equals steps per quarter, so every duration below is a count of steps.
            x << "      <attributes>\n"
              << "        <divisions>" << tab.stepsPerQuarter << "</divisions>\n"
              << "        <key><fifths>0</fifths></key>\n"
                 "        <time><beats>4</beats><beat-type>4</beat-type></time>\n"
                 "        <clef><sign>TAB</sign><line>5</line></clef>\n"
                 "        <staff-details>\n"
                 "          <staff-lines>6</staff-lines>\n";
            // Line 1 is the lowest: the last string.
            for (int line = 1; line <= strings; ++line)
            {
                const int open = tuning.openNote[strings - line];
                x << "          <staff-tuning line=\"" << line << "\"><tuning-step>" << stepNames[open % 12] << "</tuning-step>"
                  << (alters[open % 12] != 0 ? "<tuning-alter>1</tuning-alter>" : "") << "<tuning-octave>" << octaveOf (open)
                  << "</tuning-octave></staff-tuning>\n";
            }
            // The metronome shows a whole number of beats per minute, while the sound tempo keeps
            // two decimals.
            x << "        </staff-details>\n"
                 "      </attributes>\n"
              << "      <direction placement=\"above\"><direction-type><metronome><beat-unit>quarter</beat-unit><per-minute>"
              << juce::String (settings.tempoBpm, 0) << "</per-minute></metronome></direction-type><sound tempo=\""
              << juce::String (settings.tempoBpm, 2) << "\"/></direction>\n";
        }

        auto rest = [&] (int64_t steps)
        {
            for (const auto& p : pieces (steps, tab.stepsPerQuarter))
                x << "      <note><rest/><duration>" << p.steps << "</duration><voice>1</voice><type>" << p.type << "</type>"
                  << (p.dotted ? "<dot/>" : "") << "</note>\n";
        };

        int64_t at = barStart;
        // A group that began in an earlier bar and goes on into this one.
        auto writeGroup = [&] (const TabGroup& g, int64_t from, int64_t to)
        {
            // Writes a group's notes from step from to step to, split into written values. A
            // 4-step group at step 14 of a 16-step bar writes 2 steps here, tied out, and 2 in the
            // next bar, tied in.
            const auto parts = pieces (to - from, tab.stepsPerQuarter);
            for (size_t pi = 0; pi < parts.size(); ++pi)
            {
                // A piece is tied in when it begins after the group's own step, and tied out when
                // the group goes on after it.
                const bool tiedIn = from > g.step || pi > 0;
                const bool tiedOut = to < g.step + g.length || pi + 1 < parts.size();
                for (size_t k = 0; k < g.notes.size(); ++k)
                {
                    const auto& n = g.notes[k];
                    x << "      <note>" << (k > 0 ? "<chord/>" : "") << "<pitch><step>" << stepNames[n.note % 12] << "</step>"
                      << (alters[n.note % 12] != 0 ? "<alter>1</alter>" : "") << "<octave>" << octaveOf (n.note) << "</octave></pitch>"
                      << "<duration>" << parts[pi].steps << "</duration>" << (tiedIn ? "<tie type=\"stop\"/>" : "")
                      << (tiedOut ? "<tie type=\"start\"/>" : "") << "<voice>1</voice><type>" << parts[pi].type << "</type>"
                      << (parts[pi].dotted ? "<dot/>" : "") << "<notations>" << (tiedIn ? "<tied type=\"stop\"/>" : "")
                      << (tiedOut ? "<tied type=\"start\"/>" : "") << "<technical><string>" << n.string << "</string><fret>"
                      << n.fret << "</fret>";
                    // Bends go on the first piece only; a release adds a second bend back down by
                    // the same amount.
                    if (n.bend != 0 && ! tiedIn)
                    {
                        x << "<bend><bend-alter>" << n.bend << "</bend-alter></bend>";
                        if (n.release)
                            x << "<bend><bend-alter>" << -n.bend << "</bend-alter><release/></bend>";
                    }
                    x << "</technical></notations></note>\n";
                }
            }
        };

        // Groups from earlier bars are carried in `next` until they end.
        while (next < tab.groups.size() && tab.groups[next].step < barEnd)
        {
            const auto& g = tab.groups[next];
            const int64_t from = std::max (g.step, barStart);
            if (from > at)
                rest (from - at);
            const int64_t to = std::min (g.step + g.length, barEnd);
            writeGroup (g, from, to);
            at = to;
            if (g.step + g.length > barEnd)
                break; // it goes on in the next bar
            ++next;
        }
        // Fills the bar's tail, or the whole bar when no group falls in it.
        if (at < barEnd)
            rest (barEnd - at);
        x << "    </measure>\n";
    }
    x << "  </part>\n</score-partwise>\n";
    return x;
}

juce::String tabAscii (const Tab& tab, const TabSettings& settings)
{
    const auto& tuning = *settings.tuning;
    const int64_t bar = tab.stepsPerBar;
    const int64_t bars = barsOf (tab);

    // What each string shows at each step: a fret, with its bend.
    std::vector<std::array<juce::String, strings>> cells ((size_t) (bars * bar));
    for (const auto& g : tab.groups)
        for (const auto& n : g.notes)
        {
            // A cell reads the fret, then b and the target fret, then r and the fret again; fret 7
            // bent by 2 and released reads "7b9r7". Only a group's first step gets text, so later
            // steps of a held note stay empty.
            juce::String text (n.fret);
            if (n.bend != 0)
            {
                text << "b" << (n.fret + n.bend);
                if (n.release)
                    text << "r" << n.fret;
            }
            cells[(size_t) g.step][(size_t) n.string - 1] = text;
        }

    std::array<juce::String, strings> labels;
    int labelWidth = 1;
    for (int s = 1; s <= strings; ++s)
    {
        labels[(size_t) s - 1] = noteNames[tuning.openNote[s - 1] % 12];
        // String 1's label is lower-cased, so the top line differs from the bottom one when both
        // open strings share a name.
        if (s == 1)
            labels[0] = labels[0].toLowerCase();
        labelWidth = std::max (labelWidth, labels[(size_t) s - 1].length());
    }

    // Any grid other than 8 and 32 is named sixteenth.
    const char* const gridName = settings.grid == 8 ? "eighth" : settings.grid == 32 ? "thirty-second" : "sixteenth";
    juce::String text;
    text << settings.title << ": " << juce::String (settings.tempoBpm, 0) << " bpm, 4/4, tuning " << tuningLabel (tuning)
         << ", a column per " << gridName << " note\n";

    // Bars side by side up to a line of 80 characters.
    constexpr int lineWidth = 80;
    int64_t firstBar = 0;
    while (firstBar < bars)
    {
        std::array<juce::String, strings> lines;
        for (int s = 0; s < strings; ++s)
            lines[(size_t) s] = labels[(size_t) s].paddedRight (' ', labelWidth) + "|";
        int64_t b = firstBar;
        for (; b < bars; ++b)
        {
            std::array<juce::String, strings> barText;
            for (int64_t step = b * bar; step < (b + 1) * bar; ++step)
            {
                // Each step is as wide as its widest cell on any string, at least 1. It is padded
                // with '-' and followed by one more '-', so an empty step reads "--".
                int width = 1;
                for (const auto& c : cells[(size_t) step])
                    width = std::max (width, c.length());
                for (int s = 0; s < strings; ++s)
                    barText[(size_t) s] << cells[(size_t) step][(size_t) s].paddedRight ('-', width) << "-";
            }
            // The first bar of a line is always added, even when wider than 80; later bars are
            // added only while the line stays within 80. With one-character labels and 16 empty
            // steps, each bar takes 33 characters with its bar line, so a line holds two bars (2 +
            // 33 + 33 = 68; a third would reach 101).
            if (b > firstBar && lines[0].length() + barText[0].length() + 1 > lineWidth)
                break;
            for (int s = 0; s < strings; ++s)
                lines[(size_t) s] << barText[(size_t) s] << "|";
        }
        text << "\n";
        for (const auto& l : lines)
            text << l << "\n";
        // The next line starts at the first bar that did not fit.
        firstBar = b;
    }
    return text;
}
} // namespace transcribe
