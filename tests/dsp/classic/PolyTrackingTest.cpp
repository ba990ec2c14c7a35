/*
 * Drives PolyMidiEngine frame by frame and checks the MIDI it writes. A picked note starts on its
 * second consecutive frame. It ends after three missing frames, or at once when the frame level is
 * under the gate. Each frame's messages come out in ascending note order. The fixture's frame
 * helper feeds one candidate list through updateNotes and turns each message into a short string
 * via describe, so cases compare readable lists. Further tests pin velocity from salience, the
 * clamping of the channel setting, note-offs keeping their note-on's channel, the saturating
 * present count, releaseAll, prepare, and that analysis and note updates allocate nothing.
 */
#include "dsp/classic/PolyMidiEngine.h"
#include "support/AllocationCounter.h"
#include "support/Signals.h"

#include "support/Probes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
// 44100 Hz with a 2048-sample frame, the size analysisFrameSize gives for this rate in the
// front-end tests.
constexpr double rate = 44100.0;
constexpr int frameLength = 2048;
constexpr float above = -20.0f; // frame level above the default gate of -48 dB
// -60 dB sits under the default -48 dB gate, so a frame at this level ends every sounding note.
constexpr float below = -60.0f;

using Pick = std::pair<int, float>; // note, salience

// Copies the picks into a candidate list in the given order, keeping duplicates; the
// duplicate-pick case relies on the engine, not this helper, merging them.
PolyCandidateList listOf (const std::vector<Pick>& picks)
{
    PolyCandidateList list;
    for (const auto& p : picks)
        list.entries[list.count++] = { p.first, p.second };
    return list;
}

// "on 69 43" / "off 69" with channel, "@position".
std::string describe (const juce::MidiMessageMetadata& m)
{
    const auto* d = m.data;
    // The high nibble is the message type; the low nibble is the zero-based channel, shown
    // one-based in the text.
    const int type = d[0] & 0xf0;
    const int channel = (d[0] & 0x0f) + 1;
    // A note-off carrying a nonzero velocity is marked " vel!" so it can never match an
    // expectation, and any other status prints its raw byte.
    std::string s = type == 0x90 ? "on " + std::to_string (d[1]) + " " + std::to_string (d[2])
                  : type == 0x80 ? "off " + std::to_string (d[1]) + (d[2] != 0 ? " vel!" : "")
                                 : "other " + std::to_string (d[0]);
    // Channel 1 gets no suffix, so most expectations read as a bare "on 69 43".
    if (channel != 1)
        s += " ch" + std::to_string (channel);
    return s;
}

class PolyTracking : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine.prepare (rate, frameLength);
        engine.updateSettings (ParamSnapshot {});
    }

    // One frame through updateNotes; its messages, in order.
    std::vector<std::string> frame (const std::vector<Pick>& picks, float levelDb = above, int position = 100)
    {
        // A fresh buffer per call, so only this frame's messages are read back.
        juce::MidiBuffer midi;
        engine.updateNotes (listOf (picks), levelDb, WriterFor (midi), position);

        std::vector<std::string> out;
        for (const auto m : midi)
        {
            // Every message of a frame must be stamped at the frame's position and be a three-byte
            // channel message.
            EXPECT_EQ (m.samplePosition, position);
            EXPECT_EQ (m.numBytes, 3);
            out.push_back (describe (m));
        }
        return out;
    }

    PolyMidiEngine engine;
};

using Messages = std::vector<std::string>;
} // namespace

TEST_F (PolyTracking, StateMachineOverFrameSequences)
{
    struct Frame
    {
        std::vector<Pick> picks;
        float levelDb;
        Messages expected;
    };

    struct Case
    {
        const char* name;
        std::vector<Frame> frames;
    };

    // Each case is a run of frames, each with its picks, its level and the exact messages it must
    // produce. Worked velocities: salience 1.0 gives 56, 1.5 gives 74 and 2.0 gives 91. In the
    // duplicate case the later pick, 0.5535, gives 40, where 3.69 would have given 127. In the
    // last frame of the ordering case, the gate ends 40 and 88 while 65, on its second frame,
    // still starts. All three are merged by note number.
    const Case cases[] = {
        { "a candidate in one frame only never sounds",
          { { { { 69, 1.5f } }, above, {} }, { {}, above, {} }, { { { 69, 1.5f } }, above, {} }, { {}, above, {} } } },
        { "two consecutive frames start the note with the second frame's salience",
          { { { { 69, 3.0f } }, above, {} }, { { { 69, 1.5f } }, above, { "on 69 74" } }, { { { 69, 0.65f } }, above, {} } } },
        { "missing for one or two frames sends nothing, for three ends the note",
          { { { { 64, 1.0f } }, above, {} },
            { { { 64, 1.0f } }, above, { "on 64 56" } },
            { {}, above, {} },
            { { { 64, 1.0f } }, above, {} },
            { {}, above, {} },
            { {}, above, {} },
            { { { 64, 1.0f } }, above, {} },
            { {}, above, {} },
            { {}, above, {} },
            { {}, above, { "off 64" } },
            { {}, above, {} } } },
        { "a note that ended starts again after two frames",
          { { { { 50, 1.0f } }, above, {} },
            { { { 50, 1.0f } }, above, { "on 50 56" } },
            { {}, below, { "off 50" } },
            { { { 50, 2.0f } }, above, {} },
            { { { 50, 2.0f } }, above, { "on 50 91" } } } },
        { "one voice moving from A to B: both sound for one frame",
          { { { { 57, 1.0f } }, above, {} },
            { { { 57, 1.0f } }, above, { "on 57 56" } },
            { { { 59, 1.0f } }, above, {} },
            { { { 59, 1.0f } }, above, { "on 59 56" } },
            { { { 59, 1.0f } }, above, { "off 57" } } } },
        { "a level below the gate ends every sounding note at once, ascending",
          { { { { 76, 1.0f }, { 52, 1.0f }, { 64, 1.0f } }, above, {} },
            { { { 64, 1.0f }, { 76, 1.0f }, { 52, 1.0f } }, above, { "on 52 56", "on 64 56", "on 76 56" } },
            { {}, below, { "off 52", "off 64", "off 76" } },
            { {}, below, {} } } },
        { "ons and offs of one frame come out in ascending note order",
          { { { { 72, 1.0f } }, above, {} },
            { { { 72, 1.0f }, { 40, 1.0f } }, above, { "on 72 56" } },
            { { { 88, 1.0f }, { 40, 1.0f } }, above, { "on 40 56" } },
            { { { 88, 1.0f }, { 40, 1.0f } }, above, { "on 88 56" } },
            { { { 40, 1.0f } }, above, { "off 72" } },
            { { { 65, 1.0f } }, above, {} },
            { { { 65, 1.0f } }, below, { "off 40", "on 65 56", "off 88" } } } },
        { "a note picked twice counts once, with the salience of its later pick",
          { { { { 69, 3.69f }, { 69, 0.5535f } }, above, {} },
            { { { 69, 3.69f }, { 69, 0.5535f } }, above, { "on 69 40" } },
            { { { 69, 3.69f }, { 69, 0.5535f } }, above, {} } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Re-preparing drops every track, so no note from the previous case carries into the next.
        engine.prepare (rate, frameLength);

        for (size_t i = 0; i < c.frames.size(); ++i)
        {
            // Failures name the case and the one-based frame within it.
            SCOPED_TRACE ("frame " + std::to_string (i + 1));
            EXPECT_EQ (frame (c.frames[i].picks, c.frames[i].levelDb), c.frames[i].expected);
        }
    }
}

TEST_F (PolyTracking, VelocityFromSalience)
{
    // Traced values: 0.65 gives 43, 0.35 gives 32 and 1.5 gives 74. 3.0 and anything above
    // saturates at 127, and tiny, zero or negative salience floors at 20.
    const std::pair<float, int> cases[] = {
        { 0.65f, 43 }, { 1.5f, 74 }, { 3.0f, 127 }, { 3.69f, 127 }, { 50.0f, 127 },
        { 0.35f, 32 }, { 0.01f, 20 }, { 0.0f, 20 }, { -1.0f, 20 },
    };

    for (const auto& [salience, velocity] : cases)
        EXPECT_EQ (PolyMidiEngine::velocityForSalience (salience), velocity) << "salience " << salience;
}

TEST_F (PolyTracking, ChannelOfTheStatusBytes)
{
    // midiChannel is one-based: 1 to 16 become nibbles 0 to 15, values under 1 clamp to the first
    // channel and values over 16 to the last.
    const std::pair<int, int> cases[] = { { 1, 0 }, { 10, 9 }, { 16, 15 }, { 0, 0 }, { -3, 0 }, { 17, 15 }, { 99, 15 } };

    for (const auto& [parameter, nibble] : cases)
    {
        SCOPED_TRACE ("midiChannel " + std::to_string (parameter));
        ParamSnapshot s;
        s.midiChannel = parameter;
        // Each channel value gets a freshly prepared engine. Two frames start note 60 and one
        // empty frame under the gate ends it, so exactly one on and one off are expected.
        engine.prepare (rate, frameLength);
        engine.updateSettings (s);

        juce::MidiBuffer midi;
        for (int i = 0; i < 2; ++i)
            engine.updateNotes (listOf ({ { 60, 1.0f } }), above, WriterFor (midi), 0);
        engine.updateNotes ({}, below, WriterFor (midi), 0);

        std::vector<int> status;
        for (const auto m : midi)
            status.push_back (m.data[0]);
        EXPECT_EQ (status, (std::vector<int> { 0x90 | nibble, 0x80 | nibble }));
    }
}

TEST_F (PolyTracking, NoteOffGoesToTheChannelOfItsNoteOnWhenTheChannelChanges)
{
    ParamSnapshot s;
    s.midiChannel = 3;
    engine.updateSettings (s);
    // The first frame only arms note 60; the second starts it on channel 3.
    frame ({ { 60, 1.0f } });
    EXPECT_EQ (frame ({ { 60, 1.0f } }), Messages { "on 60 56 ch3" });

    s.midiChannel = 5;
    engine.updateSettings (s);
    // After the switch only the new note 67 starts, on channel 5, while 60 keeps sounding from
    // channel 3.
    frame ({ { 60, 1.0f }, { 67, 1.0f } });
    EXPECT_EQ (frame ({ { 60, 1.0f }, { 67, 1.0f } }), Messages { "on 67 56 ch5" });
    // The gate ends both, ascending, each on the channel its note-on used.
    EXPECT_EQ (frame ({}, below), (Messages { "off 60 ch3", "off 67 ch5" }));

    frame ({ { 62, 1.0f } });
    frame ({ { 62, 1.0f } });
    // 62 started on channel 5; moving to channel 7 before releaseAll must not move its note-off.
    s.midiChannel = 7;
    engine.updateSettings (s);
    juce::MidiBuffer midi;
    engine.releaseAll (WriterFor (midi), 0);
    ASSERT_EQ (midi.getNumEvents(), 1);
    EXPECT_EQ (describe (*midi.begin()), "off 62 ch5");
}

TEST_F (PolyTracking, PresentCountSaturatesAndTheNoteStillEnds)
{
    frame ({ { 45, 2.0f } });
    EXPECT_EQ (frame ({ { 45, 2.0f } }), Messages { "on 45 91" });

    // 1500 more present frames send nothing, and the present count stops at 1000 instead of
    // growing.
    for (int i = 0; i < 1500; ++i)
        ASSERT_TRUE (frame ({ { 45, 2.0f } }).empty()) << "frame " << i;

    EXPECT_EQ (PolyMidiEngineProbe::track (engine, 45).presentFrames, 1000);
    EXPECT_TRUE (PolyMidiEngineProbe::track (engine, 45).sounding);

    // Three absent frames still end the note, the same as for a note seen only twice.
    EXPECT_TRUE (frame ({}).empty());
    EXPECT_TRUE (frame ({}).empty());
    EXPECT_EQ (frame ({}), Messages { "off 45" });
}

TEST_F (PolyTracking, ReleaseAllEndsSoundingNotesAscendingAndKeepsOtherCounts)
{
    frame ({ { 76, 1.0f }, { 52, 1.0f }, { 64, 1.0f } });
    frame ({ { 76, 1.0f }, { 52, 1.0f }, { 64, 1.0f } });
    frame ({ { 76, 1.0f }, { 64, 1.0f }, { 71, 1.0f } });                // 52 missing once, 71 seen once

    juce::MidiBuffer midi;
    // releaseAll stamps every note-off at the position it is given, here 37.
    engine.releaseAll (WriterFor (midi), 37);

    std::vector<std::string> messages;
    for (const auto m : midi)
    {
        EXPECT_EQ (m.samplePosition, 37);
        messages.push_back (describe (m));
    }
    EXPECT_EQ (messages, (Messages { "off 52", "off 64", "off 76" }));

    // Released notes lose both counts, so each would need two fresh frames to sound again.
    for (const int note : { 52, 64, 76 })
    {
        EXPECT_FALSE (PolyMidiEngineProbe::track (engine, note).sounding);
        EXPECT_EQ (PolyMidiEngineProbe::track (engine, note).presentFrames, 0);
        EXPECT_EQ (PolyMidiEngineProbe::track (engine, note).absentFrames, 0);
    }
    // 71, seen once and not yet sounding, keeps its single present frame.
    EXPECT_EQ (PolyMidiEngineProbe::track (engine, 71).presentFrames, 1);

    // Nothing left to end; 71 keeps its count and starts at its next frame.
    juce::MidiBuffer again;
    engine.releaseAll (WriterFor (again), 0);
    EXPECT_TRUE (again.isEmpty());
    // This frame is 71's second, so it starts at once.
    EXPECT_EQ (frame ({ { 71, 1.0f } }), Messages { "on 71 56" });
}

TEST_F (PolyTracking, PrepareForgetsSoundingNotesWithoutMessages)
{
    frame ({ { 60, 1.0f } });
    const auto started = frame ({ { 60, 1.0f } });
    ASSERT_EQ (started.size(), 1u);
    // Only the prefix is checked; the velocity does not matter here.
    ASSERT_EQ (started[0].rfind ("on 60 ", 0), 0u) << started[0];

    // prepare drops note 60 without writing a note-off for it.
    engine.prepare (rate, frameLength);

    // Nothing left sounding to end: neither a release nor a frame under the gate sends anything.
    juce::MidiBuffer ended;
    engine.releaseAll (WriterFor (ended), 0);
    EXPECT_TRUE (ended.isEmpty());
    EXPECT_TRUE (frame ({}, below).empty());
}

TEST (PolyEngine, FindCandidatesAndUpdateNotesAllocateNothing)
{
    PolyMidiEngine engine;
    engine.prepare (rate, frameLength);
    ParamSnapshot s;
    s.sensitivity = 1.0f;
    s.polyVoices = 4;
    // Settings are applied before counting starts, with four poly voices for the four-note chord.
    engine.updateSettings (s);

    const auto chord = signals::chord ({ 52, 56, 59, 64 }, 0.5, rate);
    const auto silent = signals::silence (0.1, rate);
    juce::MidiBuffer midi;
    midi.ensureSize (8192); // the host's buffer; its growth is not the engine's

    int messages = 0;
    MidiCapture out; // its room made before counting
    {
        // Only allocations inside this scope count: candidate search, note updates and the final
        // release.
        ScopedAllocationCounter counter;

        // Full frameLength windows slide over the chord 256 samples at a time.
        for (size_t start = 0; start + frameLength <= chord.size(); start += 256)
        {
            const auto list = engine.findCandidates (chord.data() + start, -20.0f);
            engine.updateNotes (list, -20.0f, out.writer, 0);
            out.writeTo (midi);
        }

        // A silent frame at -120 dB goes through the same path and ends notes under the gate.
        const auto none = engine.findCandidates (silent.data(), -120.0f);
        engine.updateNotes (none, -120.0f, out.writer, 0);
        out.writeTo (midi);
        // Counted before releaseAll, so the check below shows that the chord itself produced
        // notes.
        messages = midi.getNumEvents();
        engine.releaseAll (out.writer, 0);
        out.writeTo (midi);

        EXPECT_EQ (counter.allocations(), 0);
    }

    EXPECT_GT (messages, 0); // the loop did send notes
}
