// Regression: on the way back from "Poly (exp.)", a monophonic note-on stamped
// back at an onset from an earlier block (position 0) landed before the
// note-offs of the polyphonic notes released at the same frame. A synth then
// saw on(60) ... off(60) and cut the new note at once.

#include "dsp/Analyzer.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (MonoEngineOrdering, NoteOnAfterPolyReleaseNeverPrecedesItsNoteOffs)
{
    Analyzer analyzer;
    ParamSnapshot s;
    analyzer.prepare (44100.0, s);

    juce::MidiBuffer midi;
    analyzer.beginBlock (midi);

    // Polyphonic notes still sounding, among them the note about to be played.
    analyzer.polyActive = true;
    for (int note : { 52, 60, 64 })
        analyzer.polyEngine.notes[note].sounding = true;

    // The frame: a clear middle C, loud, with an onset that fired in the previous block.
    for (size_t i = 0; i < analyzer.frameLow.size(); ++i)
        analyzer.frameLow[i] = 0.5f * (float) std::sin (2.0 * 3.14159265358979 * 261.6256 * (double) i / 44100.0);
    analyzer.onsetDetector.level = 0.5f;
    analyzer.onsetDetector.peak = 0.5f;
    analyzer.onsetFlag = true;
    analyzer.onsetSample = 0;

    const int frameAt = 50;
    analyzer.dispatchFrame (frameAt, midi);
    ASSERT_EQ (analyzer.monoEngine.note, 60);

    std::vector<std::pair<int, int>> events; // position, status and note
    for (const auto m : midi)
        events.emplace_back (m.samplePosition, (m.data[0] & 0xf0) << 8 | m.data[1]);

    const std::vector<std::pair<int, int>> expected = {
        { frameAt, 0x8000 | 52 }, { frameAt, 0x8000 | 60 }, { frameAt, 0x8000 | 64 }, { frameAt, 0x9000 | 60 }
    };
    EXPECT_EQ (events, expected);
}
