/*
 * Turns a transcription's timed MIDI events into note and bend lists and the text reports built on
 * them. pairNotes walks the events once, holding for each key the index of its sounding note, and
 * both notesCsv and notesJson call it for their sorted notes; notesJson also takes the bend list
 * from pitchBends. noteTraceCsv reads the transcription's traces directly instead of its events.
 * Every time in these reports goes through seconds(), as seconds with six decimals.
 */
#include "NoteList.h"

#include <algorithm>
#include <cstdio>

namespace transcribe
{
namespace
{
juce::String seconds (int64_t sample, double sampleRate)
{
    char text[40];
    // For example, sample 66150 at 44100 Hz prints as "1.500000".
    std::snprintf (text, sizeof (text), "%.6f", (double) sample / sampleRate);
    return text;
}
} // namespace

std::vector<Note> pairNotes (const Transcription& transcription)
{
    std::vector<Note> notes;
    // The fill treats the 16 by 128 array as one run of 2048 ints, so every key starts with no
    // open note.
    int open[16][128]; // index into notes of the sounding note per key, -1 when none
    std::fill (&open[0][0], &open[0][0] + 16 * 128, -1);

    // Channels arrive 1-based, as MIDI messages report them. Closing a key that has no open note
    // only clears its slot, which is how a stray note-off is ignored.
    auto close = [&] (int channel, int note, int64_t at)
    {
        auto& slot = open[channel - 1][note];
        if (slot >= 0)
            notes[(size_t) slot].offset = at;
        slot = -1;
    };

    for (const auto& e : transcription.events)
    {
        const auto& m = e.message;
        if (m.isNoteOn())
        {
            // A repeated note-on first ends the earlier note on that key at this sample, so notes
            // of one key never overlap; the new note's offset equals its onset until something
            // closes it.
            close (m.getChannel(), m.getNoteNumber(), e.sample);
            open[m.getChannel() - 1][m.getNoteNumber()] = (int) notes.size();
            notes.push_back ({ e.sample, e.sample, m.getChannel(), m.getNoteNumber(), m.getVelocity(),
                               transcription.stringOf (m.getChannel()) });
        }
        else if (m.isNoteOff())
            close (m.getChannel(), m.getNoteNumber(), e.sample);
    }

    // Only keys still open have a slot other than -1, so this gives each hanging note the end of
    // the audio as its offset and leaves the others alone.
    for (int c = 1; c <= 16; ++c)
        for (int n = 0; n < 128; ++n)
            close (c, n, transcription.lengthInSamples);

    // A stable sort keeps the event order among notes of equal onset and note, such as the same
    // key sounding on two channels.
    std::stable_sort (notes.begin(), notes.end(), [] (const Note& a, const Note& b)
                      { return a.onset != b.onset ? a.onset < b.onset : a.note < b.note; });
    return notes;
}

std::vector<PitchBend> pitchBends (const Transcription& transcription)
{
    std::vector<PitchBend> bends;
    for (const auto& e : transcription.events)
        if (e.message.isPitchWheel())
            bends.push_back ({ e.sample, e.message.getChannel(), e.message.getPitchWheelValue() });
    return bends;
}

juce::String notesCsv (const Transcription& transcription)
{
    // The same flag picks the header and the extra column, so every row has as many fields as the
    // header names.
    const bool hex = transcription.hex;
    juce::String text (hex ? "onset_s,offset_s,note,velocity,string\n" : "onset_s,offset_s,note,velocity\n");
    for (const auto& n : pairNotes (transcription))
    {
        text << seconds (n.onset, transcription.sampleRate) << "," << seconds (n.offset, transcription.sampleRate) << ","
             << n.note << "," << n.velocity;
        // Empty where a note came on a channel no string uses (none should).
        if (hex)
            text << "," << (n.string > 0 ? juce::String (n.string) : juce::String());
        text << "\n";
    }
    return text;
}

juce::String notesJson (const Transcription& transcription)
{
    const auto sr = transcription.sampleRate;
    juce::String text;
    text << "{\n"
         << "  \"sampleRate\": " << juce::String (sr) << ",\n"
         << "  \"duration_s\": " << seconds (transcription.lengthInSamples, sr) << ",\n"
         << "  \"bendRange\": " << transcription.bendRange << ",\n"
         << "  \"latencySamples\": " << juce::String (transcription.latencySamples) << ",\n"
         << "  \"hexaphonic\": " << (transcription.hex ? "true" : "false") << ",\n"
         << "  \"notes\": [";

    const auto notes = pairNotes (transcription);
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto& n = notes[i];
        text << (i == 0 ? "\n" : ",\n") << "    {\"onset_s\": " << seconds (n.onset, sr) << ", \"offset_s\": "
             << seconds (n.offset, sr) << ", \"channel\": " << n.channel << ", \"note\": " << n.note
             << ", \"velocity\": " << n.velocity;
        if (n.string > 0)
            text << ", \"string\": " << n.string;
        text << "}";
    }
    // An empty array closes on its own line as "[]"; a filled one puts its closing bracket on an
    // indented line of its own.
    text << (notes.empty() ? "],\n" : "\n  ],\n") << "  \"pitchBends\": [";

    const auto bends = pitchBends (transcription);
    for (size_t i = 0; i < bends.size(); ++i)
    {
        const auto& b = bends[i];
        // The engine maps a full swing of bendRange semitones to 8191 steps each way.
        const double semis = (b.value - 8192) / 8191.0 * transcription.bendRange;
        text << (i == 0 ? "\n" : ",\n") << "    {\"time_s\": " << seconds (b.sample, sr) << ", \"channel\": " << b.channel
             << ", \"value\": " << b.value << ", \"semitones\": " << juce::String (semis, 4) << "}";
    }
    text << (bends.empty() ? "]\n" : "\n  ]\n") << "}\n";
    return text;
}
} // namespace transcribe

namespace transcribe
{
juce::String noteTraceCsv (const Transcription& transcription)
{
    // A negative stamp marks a stage the note never reached and prints as an empty field.
    auto stamp = [] (int64_t sample) { return sample >= 0 ? juce::String (sample) : juce::String(); };
    auto startName = [] (NoteTrace::Start s)
    {
        switch (s)
        {
            case NoteTrace::Start::finger: return "finger";
            case NoteTrace::Start::swell: return "swell";
            case NoteTrace::Start::pick: break;
        }
        // Pick is also what any value the switch does not name falls back to.
        return "pick";
    };

    juce::String text ("lane,string,start,note,attack,detected,gate,first_estimate,clear,confirmed,periodic,octave,"
                       "decided,written,stamped_at,heard\n");
    for (const auto& n : transcription.traces)
    {
        const auto& t = n.trace;
        // Lanes count from 0 and strings from 1, so lane 0 is string 1; files that are not
        // hexaphonic print 0 in this column.
        const int string = transcription.hex ? n.lane + 1 : 0;
        text << n.lane << "," << string << "," << startName (t.start) << "," << t.note;
        // These eleven stamps sit between the four leading fields and heard, in the header's
        // order; changing one list without the other shifts every column after it.
        for (const auto s : { t.attack, t.detected, t.gate, t.firstEstimate, t.clear, t.confirmed, t.periodic, t.octave,
                              t.decided, t.written, t.stampedAt })
            text << "," << stamp (s);
        text << "," << n.heard << "\n";
    }
    return text;
}
} // namespace transcribe
