// Regression: a note-on stamped back at a pending onset landed before the
// note-off that ended the previous note in the same block, so a synth saw
// on(60) ... off(60) and cut the new note at once.

#include "dsp/MonoMidiEngine.h"

#include <gtest/gtest.h>

namespace
{
MonoMidiEngine::Frame frameAt (int sample, float pitch, float levelDb, bool voiced)
{
    MonoMidiEngine::Frame f;
    f.frequency = voiced ? 440.0f : 0.0f;
    f.midiPitch = voiced ? pitch : -1.0f;
    f.clarity = voiced ? 0.96f : 0.0f;
    f.voiced = voiced;
    f.levelDb = levelDb;
    f.sample = sample;
    f.onsetSample = sample;
    f.peak = 0.25f;
    return f;
}
} // namespace

TEST (MonoEngineOrdering, NoteOnNeverPrecedesTheNoteOffOfTheSameBlock)
{
    MonoMidiEngine engine;
    engine.prepare (44100.0, 256);
    engine.updateSettings (ParamSnapshot {});
    engine.beginBlock();

    // One long block: every frame below lands in the same MidiBuffer.
    juce::MidiBuffer midi;
    int sample = 100;
    auto next = [&] { return sample += 256; };

    auto first = frameAt (sample, 60.0f, -12.0f, true);
    first.onset = true;
    engine.processFrame (first, midi);

    // An onset 6 ms into the note: too early to retrigger, so it stays pending.
    auto early = frameAt (next(), 60.0f, -12.0f, true);
    early.onset = true;
    early.onsetSample = sample - 10;
    engine.processFrame (early, midi);
    const int pendingOnset = early.onsetSample;

    while (engine.note >= 0)
        engine.processFrame (frameAt (next(), -1.0f, -80.0f, false), midi);
    const int noteOffAt = sample;

    engine.processFrame (frameAt (next(), 60.0f, -12.0f, true), midi);
    ASSERT_EQ (engine.note, 60);

    std::vector<std::pair<int, int>> events; // position, status
    for (const auto m : midi)
        events.emplace_back (m.samplePosition, m.data[0] & 0xf0);

    ASSERT_EQ (events.size(), 3u);
    EXPECT_EQ (events[0], std::make_pair (100, 0x90));
    EXPECT_EQ (events[1], std::make_pair (noteOffAt, 0x80));
    EXPECT_EQ (events[2].second, 0x90);
    EXPECT_GE (events[2].first, noteOffAt);
    EXPECT_GT (noteOffAt, pendingOnset);
}
