// On the way back from "Poly (exp.)", a monophonic note-on stamped back at an
// onset from an earlier block (position 0) must come after the note-offs of
// the polyphonic notes released at the same frame: a synth seeing on(60) ...
// off(60) would cut the new note at once.

#include "dsp/core/Analyzer.h"
#include "dsp/product/ProductTrackers.h"
#include "support/Probes.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (MonoEngineOrdering, NoteOnAfterPolyReleaseNeverPrecedesItsNoteOffs)
{
    Analyzer analyzer (productTrackers());
    ParamSnapshot s;
    s.tracker = 0; // the Classic engines, mono after poly
    analyzer.prepare (44100.0, 256, s);

    MidiEvents out;
    analyzer.beginBlock (out);

    // Polyphonic notes still sounding, among them the note about to be played.
    auto& poly = AnalyzerProbe::classicPoly (analyzer);
    AnalyzerProbe::makeActive (analyzer, TrackerKind::classicPoly);
    for (int note : { 52, 60, 64 })
        PolyMidiEngineProbe::track (poly.polyEngine(), note).sounding = true;

    // The frame: a clear middle C, loud, with an onset that fired in the previous block.
    auto& history = AnalyzerProbe::history (analyzer);
    for (int32_t i = 0; i < analysisFrameSize (44100.0); ++i)
        history.push (0.0f, 0.5f * (float) std::sin (2.0 * 3.14159265358979 * 261.6256 * (double) i / 44100.0));
    OnsetDetectorProbe::level (AnalyzerProbe::onsetDetector (analyzer)) = 0.5f;
    OnsetDetectorProbe::peak (AnalyzerProbe::onsetDetector (analyzer)) = 0.5f;
    AnalyzerProbe::setOnset (analyzer, 0);

    const int frameAt = 50;
    AnalyzerProbe::dispatchFrame (analyzer, frameAt);
    ASSERT_EQ (analyzer.displayNote(), 60);

    juce::MidiBuffer midi;
    OneChannelOutput().write (out, midi);
    std::vector<std::pair<int, int>> events; // position, status and note
    for (const auto m : midi)
        events.emplace_back (m.samplePosition, (m.data[0] & 0xf0) << 8 | m.data[1]);

    const std::vector<std::pair<int, int>> expected = {
        { frameAt, 0x8000 | 52 }, { frameAt, 0x8000 | 60 }, { frameAt, 0x8000 | 64 }, { frameAt, 0x9000 | 60 }
    };
    EXPECT_EQ (events, expected);
}
