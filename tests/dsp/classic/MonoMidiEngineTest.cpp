/*
 * Unit tests for the monophonic MIDI engine. Each test builds analysis frames by hand, feeds them
 * one at a time through processFrame, and compares the MIDI messages it writes with exact bytes
 * and sample positions. The fixture rebuilds the engine for each setting under test, and probes
 * read internal state such as the state machine, the candidate history and the pending onset.
 * Together the cases pin down velocity, note starts, retriggers, releases, pitch bend, settings
 * limits, frame counts and the absence of allocation in processFrame.
 */
#include "dsp/classic/MonoMidiEngine.h"

#include "support/AllocationCounter.h"
#include "support/Probes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace
{
using Frame = MonoMidiEngine::Frame;

// One captured MIDI message: its sample position in the buffer and every raw byte, so status, data
// and running channel are all compared.
struct Message
{
    int position;
    std::vector<int> bytes;

    // Position and bytes must both match, so a message that is right but stamped at the wrong
    // sample fails the comparison.
    bool operator== (const Message& o) const { return position == o.position && bytes == o.bytes; }
};

// Lets gtest print mismatching messages readably, with each byte in hex.
std::ostream& operator<< (std::ostream& os, const Message& m)
{
    os << "@" << m.position << " [";
    for (auto b : m.bytes)
        os << " 0x" << std::hex << b << std::dec;
    return os << " ]";
}

// Decibels to linear amplitude: -6.02 dB is about 0.5 and -12.04 dB about 0.25.
float dbToLinear (float db) { return std::pow (10.0f, db / 20.0f); }

// A voiced frame at the given pitch, well above the default gate.
Frame voiced (float pitch, float clarity = 0.9f, int sample = 255)
{
    // Frequency follows equal temperament from A4 at MIDI 69 = 440 Hz, so pitch 60 gives about
    // 261.6 Hz; midiPitch carries the same pitch unrounded.
    Frame f;
    f.frequency = 440.0f * std::pow (2.0f, (pitch - 69.0f) / 12.0f);
    f.midiPitch = pitch;
    f.clarity = clarity;
    f.voiced = true;
    f.levelDb = -20.0f;
    // The onset position defaults to the frame's own sample, and the peak of -12.04 dB maps to
    // velocity 82 under default settings (see the velocity test).
    f.sample = sample;
    f.onsetSample = sample;
    f.peak = dbToLinear (-12.04f);
    return f;
}

// Only level, positions and peak are set, so voiced keeps the Frame default; a level of -60 dB
// counts as below the gate throughout these tests.
Frame unvoiced (float levelDb, int sample = 255)
{
    Frame f;
    f.levelDb = levelDb;
    f.sample = sample;
    f.onsetSample = sample;
    f.peak = dbToLinear (-12.04f);
    return f;
}

// Takes the frame by value and returns a modified copy, so it can wrap voiced or unvoiced calls
// directly; the peak sets the velocity of the note the onset starts.
Frame withOnset (Frame f, int onsetSample, float peakDb = -12.04f)
{
    f.onset = true;
    f.onsetSample = onsetSample;
    f.peak = dbToLinear (peakDb);
    return f;
}

// Channel is one-based: channel 1 yields status 0x90, channel 10 yields 0x99.
Message noteOn (int note, int velocity, int position, int channel = 1) { return { position, { 0x90 | (channel - 1), note, velocity } }; }
// Note-offs are expected with velocity 0, not as note-ons with velocity 0.
Message noteOff (int note, int position, int channel = 1) { return { position, { 0x80 | (channel - 1), note, 0 } }; }
// Splits a 14-bit bend value into the low seven bits then the high seven; 10240 becomes data bytes
// 0x00 and 0x50, and 8192 is centre.
Message bend (int value, int position, int channel = 1) { return { position, { 0xE0 | (channel - 1), value & 0x7f, (value >> 7) & 0x7f } }; }

class MonoEngine : public testing::Test
{
protected:
    void SetUp() override { reset (ParamSnapshot {}); }

    // Each call gives the test an engine with no note, no history and no pending onset, then
    // applies the settings; ensureSize gives the capture buffer room up front.
    void reset (const ParamSnapshot& s)
    {
        // emplace destroys the old engine and builds the new one inside the optional, so the
        // engine reference keeps naming it.
        storage.emplace(); // a new engine: prepare alone keeps the history and a pending onset
        engine.prepare (44100.0, 256);
        engine.updateSettings (s);
        midi.ensureSize (1024);
    }

    std::vector<Message> step (const Frame& f)
    {
        // Each step reads a fresh buffer, so messages of earlier steps set no
        // lower bound on positions; pending onsets keep their index as within one block.
        midi.clear();
        // The capture supplies the writer that processFrame fills; writeTo then copies the result
        // into the JUCE buffer so positions and bytes can be read back.
        MidiCapture capture;
        engine.processFrame (f, capture.writer);
        capture.writeTo (midi);

        std::vector<Message> out;
        for (const auto m : midi)
            out.push_back ({ m.samplePosition, std::vector<int> (m.data, m.data + m.numBytes) });
        return out;
    }

    // Starts `note` with a clear, accepted onset and holds it for `frames` more frames.
    void holdNote (float pitch, int frames)
    {
        // Clarity 0.96 with an onset is enough to start a note on the first frame; clarity 0.9 is
        // not (see the next-frame test), so the note-on comes at onset position 100.
        const auto started = step (withOnset (voiced (pitch, 0.96f), 100));
        ASSERT_EQ (started.size(), 1u);
        ASSERT_EQ (MonoMidiEngineProbe::state (engine), MonoMidiEngine::Sounding);
        for (int i = 0; i < frames; ++i)
            ASSERT_TRUE (step (voiced (pitch)).empty());
    }

    // Declared before the reference so the engine exists when the reference is bound; member order
    // matters here.
    std::optional<MonoMidiEngine> storage { std::in_place };
    MonoMidiEngine& engine = *storage;
    juce::MidiBuffer midi;
};
} // namespace

TEST_F (MonoEngine, NoteOnVelocityFollowsTheOnsetPeak)
{
    struct Case
    {
        float peakDb;
        int velocity;
    };

    // Peak in dB and the expected velocity under default sensitivity; each halving of the peak
    // drops the velocity by roughly 20.
    const Case cases[] = { { -6.02f, 104 }, { -12.04f, 82 }, { -20.0f, 57 }, { -30.0f, 29 }, { -40.0f, 9 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.peakDb);
        // Every case and setting gets a fresh engine, so no earlier note or onset can turn the
        // note-on into a retrigger.
        reset ({});
        EXPECT_EQ (step (withOnset (voiced (60.0f, 0.96f, 255), 100, c.peakDb)),
                   (std::vector<Message> { noteOn (60, c.velocity, 100) }));

        // Less velocity sensitivity flattens the curve: every level plays louder.
        ParamSnapshot flat;
        flat.velSens = 0.0f;
        reset (flat);
        const auto soft = step (withOnset (voiced (60.0f, 0.96f), 100, c.peakDb));
        ASSERT_EQ (soft.size(), 1u);
        EXPECT_GT (soft[0].bytes[2], c.velocity);

        ParamSnapshot fixed;
        // A fixed velocity overrides the peak entirely: every case expects 100.
        fixed.velFixed = 100;
        reset (fixed);
        EXPECT_EQ (step (withOnset (voiced (60.0f, 0.96f), 100, c.peakDb)),
                   (std::vector<Message> { noteOn (60, 100, 100) }));
    }
}

TEST_F (MonoEngine, UnclearFirstFrameStartsTheNoteOnTheSecondStillAtTheOnset)
{
    // At clarity 0.9 the onset only enters Attack and no message is written yet.
    EXPECT_TRUE (step (withOnset (voiced (64.2f, 0.9f, 255), 130)).empty());
    EXPECT_EQ (MonoMidiEngineProbe::state (engine), MonoMidiEngine::Attack);
    // 63.8 rounds to 64, and the note-on is stamped at the remembered onset 130, not at the
    // frame's sample 511.
    EXPECT_EQ (step (voiced (63.8f, 0.9f, 511)), (std::vector<Message> { noteOn (64, 82, 130) }));
}

// An onset remembered from an earlier block would index into that block; in
// this block it can only be stamped at its start, never after the frame.
TEST_F (MonoEngine, PendingOnsetFromAnEarlierBlockIsStampedAtPositionZero)
{
    // The onset at 200 stays pending because the first frame is not clear enough to start the
    // note.
    EXPECT_TRUE (step (withOnset (voiced (55.0f, 0.9f, 255), 200)).empty());
    // beginBlock starts a new block, so the pending onset can no longer use its old index.
    engine.beginBlock();
    // The note-on lands at 0 even though the frame itself is at sample 55.
    EXPECT_EQ (step (voiced (55.0f, 0.9f, 55)), (std::vector<Message> { noteOn (55, 82, 0) }));
}

TEST_F (MonoEngine, OneFrameOctaveJumpIsOutvotedByTheMedian)
{
    // Eight settled frames of 60 fill the history, so a single 72 is the odd one out in any window
    // of three.
    holdNote (60.0f, 8);
    EXPECT_TRUE (step (voiced (72.0f, 0.99f)).empty());
    // The median of 60, 72 and 60 is 60, so the held note never changes and no message is written
    // for the jump.
    EXPECT_TRUE (step (voiced (60.0f, 0.99f)).empty());
    EXPECT_EQ (MonoMidiEngineProbe::note (engine), 60);
}

TEST_F (MonoEngine, TwoFramesFromAFreshHistoryGiveTheSmallerCandidate)
{
    // Level below the gate, so no note starts and only the candidate moves.
    auto quiet = [] (float pitch)
    {
        auto f = voiced (pitch, 0.9f);
        f.levelDb = -60.0f;
        return f;
    };

    // With only one value in the history the candidate is that value.
    step (quiet (62.0f));
    EXPECT_EQ (MonoMidiEngineProbe::stableNote (engine), 62);
    // With two values, 62 and 60, the smaller one wins. The count of 1 shows that 60 has only just
    // become the candidate.
    step (quiet (60.0f));
    EXPECT_EQ (MonoMidiEngineProbe::stableNote (engine), 60);
    EXPECT_EQ (MonoMidiEngineProbe::stableCount (engine), 1);

    // The third agrees (median of 60, 60, 62): stable, and above the gate a
    // note starts without an onset, at the frame's own position.
    EXPECT_EQ (step (voiced (60.0f, 0.9f, 77)), (std::vector<Message> { noteOn (60, 82, 77) }));
}

TEST_F (MonoEngine, ReleaseEndsTheNoteFifteenFramesBelowTheGate)
{
    // Three frames of holding make the note old enough to be Sounding before the level drops.
    holdNote (60.0f, 3);

    // Back above the gate in time: the note goes on without any message.
    for (int i = 0; i < 14; ++i)
        ASSERT_TRUE (step (unvoiced (-60.0f)).empty()) << i;
    EXPECT_EQ (MonoMidiEngineProbe::state (engine), MonoMidiEngine::Releasing);
    // A voiced frame above the gate returns the note to Sounding. No message is sent, and the
    // release count starts again.
    EXPECT_TRUE (step (voiced (60.0f)).empty());
    EXPECT_EQ (MonoMidiEngineProbe::state (engine), MonoMidiEngine::Sounding);

    // The first frame below enters the release; 15 frames later the note ends.
    ASSERT_TRUE (step (unvoiced (-60.0f)).empty());
    // The quiet frames here take their positions from the loop index, and none of them writes a
    // message.
    for (int i = 1; i < 15; ++i)
        ASSERT_TRUE (step (unvoiced (-60.0f, i)).empty()) << i;
    // The fifteenth frame after the release began ends the note, stamped at that frame's own
    // sample 99.
    EXPECT_EQ (step (unvoiced (-60.0f, 99)), (std::vector<Message> { noteOff (60, 99) }));
    EXPECT_EQ (MonoMidiEngineProbe::state (engine), MonoMidiEngine::Idle);
    EXPECT_EQ (MonoMidiEngineProbe::note (engine), -1);
}

TEST_F (MonoEngine, OnsetRetriggersOnlyAfterTheMinimumNoteLength)
{
    struct Case
    {
        // At 44100 Hz and hop 256 one frame is about 5.8 ms, so 7 frames make about 40.6 ms.
        int framesIntoNote; // 7 frames = 40.6 ms, the first count at or over 45 ms truncated
        bool releasing;
        bool retriggers;
    };

    // Sounding notes retrigger from 7 frames on. A releasing note follows the same 7-frame limit:
    // at 6 it still holds, at 10 it retriggers.
    const Case cases[] = { { 3, false, false }, { 6, false, false }, { 7, false, true }, { 10, false, true }, { 6, true, false }, { 10, true, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.framesIntoNote << (c.releasing ? " releasing" : " sounding"));
        reset ({});
        // In a releasing case one held frame is swapped for a quiet frame, so the note has the
        // same age but is in release when the onset arrives.
        holdNote (60.0f, c.framesIntoNote - (c.releasing ? 1 : 0));
        if (c.releasing)
        {
            ASSERT_TRUE (step (unvoiced (-60.0f)).empty());
        }
        // Checks that the setup reached the intended note age before the onset frame.
        ASSERT_EQ (MonoMidiEngineProbe::noteFrames (engine), c.framesIntoNote);

        // The onset at sample 40 with a -6.02 dB peak should give velocity 104, distinct from the
        // 82 of the held note.
        const auto out = step (withOnset (voiced (60.0f, 0.96f, 255), 40, -6.02f));

        if (c.retriggers)
        {
            // A retrigger only ends the old note, at the onset position; the new note waits for a
            // candidate of its own.
            EXPECT_EQ (out, (std::vector<Message> { noteOff (60, 40) }));
            EXPECT_EQ (MonoMidiEngineProbe::state (engine), MonoMidiEngine::Attack);
            // The pitch history is emptied, so frames of the old note cannot vote in the new one.
            EXPECT_EQ (MonoMidiEngineProbe::historyCount (engine), 0);

            // The new note starts from a fresh candidate, at the onset, louder now.
            EXPECT_EQ (step (voiced (60.0f, 0.96f, 511)), (std::vector<Message> { noteOn (60, 104, 40) }));
        }
        else
        {
            // A too-young note ignores the onset for now but keeps it pending, with its position
            // and its velocity stored as a fraction of 127.
            EXPECT_TRUE (out.empty());
            EXPECT_TRUE (MonoMidiEngineProbe::onsetPending (engine));
            EXPECT_EQ (MonoMidiEngineProbe::onsetSample (engine), 40);
            EXPECT_NEAR (MonoMidiEngineProbe::velocity (engine), 104.0f / 127.0f, 0.005f);
            EXPECT_EQ (MonoMidiEngineProbe::note (engine), 60);
        }
    }
}

TEST_F (MonoEngine, PitchBendFollowsTheDeviationWithinTheRange)
{
    struct Case
    {
        float pitch;
        int value;
    };

    // With a range of 2 semitones the bend is 8192 plus the deviation over the range times 8191.
    // For 60.5 that is 8192 + 0.25 × 8191 ≈ 10240, and for 60.25 it is about 9216. Deviations of 2
    // semitones or more clamp to 16383 or 1.
    const Case cases[] = { { 60.5f, 10240 }, { 59.5f, 6144 }, { 62.0f, 16383 }, { 62.4f, 16383 }, { 58.0f, 1 }, { 57.6f, 1 }, { 60.25f, 9216 } };

    ParamSnapshot s;
    s.bendOn = true;
    s.bendRange = 2;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pitch);
        reset (s);
        // Each case bends from a freshly held note 60, so the one bend message reflects that
        // case's deviation alone.
        holdNote (60.0f, 2);
        EXPECT_EQ (step (voiced (c.pitch, 0.9f, 300)), (std::vector<Message> { bend (c.value, 300) }));
        EXPECT_EQ (MonoMidiEngineProbe::lastBend (engine), c.value);
    }

    // 10240 -> 10244 is under 8 steps: nothing; 10248 is sent.
    reset (s);
    holdNote (60.0f, 2);
    // Sets the last sent bend to 10240, the reference for the threshold below.
    step (voiced (60.5f));
    // Four bend steps above 10240 is under the threshold of 8, so nothing is sent.
    EXPECT_TRUE (step (voiced (60.5f + 4.0f * 2.0f / 8191.0f)).empty());
    // Eight steps reaches the threshold and is sent, at this frame's sample 10.
    EXPECT_EQ (step (voiced (60.5f + 8.0f * 2.0f / 8191.0f, 0.9f, 10)), (std::vector<Message> { bend (10248, 10) }));
}

TEST_F (MonoEngine, WithBendOnOnlyAMoveBeyondTheRangeBecomesANewNote)
{
    ParamSnapshot s;
    s.bendOn = true;
    s.bendRange = 2;
    reset (s);
    holdNote (60.0f, 7);

    // 62.6 is 2.6 semitones away, past range + 0.5, but the median still yields 60, so the frame
    // only bends, clamped to 16383.
    EXPECT_EQ (step (voiced (62.6f, 0.9f, 10)), (std::vector<Message> { bend (16383, 10) })); // candidate still 60
    // The median of 60, 63 and 63 gives candidate 63 for the first time. It is not yet stable, so
    // no message is written.
    EXPECT_TRUE (step (voiced (62.6f, 0.9f, 20)).empty());                                   // 63 once
    // On the third frame 63 is stable and the move exceeds range + 0.5, so the old note ends and
    // the new one starts at the same position.
    EXPECT_EQ (step (voiced (62.6f, 0.9f, 30)), (std::vector<Message> { noteOff (60, 30), noteOn (63, 90, 30) }));
    EXPECT_EQ (MonoMidiEngineProbe::note (engine), 63);
    EXPECT_EQ (MonoMidiEngineProbe::lastBend (engine), 16383); // the bend measured from 60 stays until the next bend step

    // Moved to another channel meanwhile: the old channel is centred, the new one starts unbent.
    reset (s);
    holdNote (60.0f, 7);
    step (voiced (62.6f, 0.9f, 10));
    step (voiced (62.6f, 0.9f, 20));
    ParamSnapshot moved = s;
    moved.midiChannel = 3;
    // The channel changes while the note on channel 1 is still sounding.
    engine.updateSettings (moved);
    // The old channel's off and centring bend come before the new note-on on channel 3, and all
    // three share position 30.
    EXPECT_EQ (step (voiced (62.6f, 0.9f, 30)), (std::vector<Message> { noteOff (60, 30), bend (8192, 30), noteOn (63, 90, 30, 3) }));
    EXPECT_EQ (MonoMidiEngineProbe::lastBend (engine), 8192);
    // The next bend is measured from the new note 63 and sent on channel 3: half a semitone gives
    // 10240.
    EXPECT_EQ (step (voiced (63.5f, 0.9f, 40)), (std::vector<Message> { bend (10240, 40, 3) }));

    // Within range + 0.5 the pitch is only bent, however long it holds.
    reset (s);
    holdNote (60.0f, 7);
    // 62.4 stays within range + 0.5 of 60, so every message these frames produce is a bend.
    for (int i = 0; i < 10; ++i)
        for (const auto& m : step (voiced (62.4f)))
            EXPECT_EQ (m.bytes[0], 0xE0);
    EXPECT_EQ (MonoMidiEngineProbe::note (engine), 60);
}

TEST_F (MonoEngine, NoteChangeWithoutBendNeedsStabilityAgeAndClarity)
{
    struct Case
    {
        float to;
        float clarity;
        int framesHeld;
        bool changes;
    };

    // Each case gives the target pitch, the clarity of its three frames, the note's age on the
    // stable frame, and whether the note changes. An octave needs clarity 0.93, and a smaller step
    // needs 0.85 or less.
    const Case cases[] = {
        { 62.0f, 0.85f, 7, true },
        { 62.0f, 0.79f, 7, false }, // not clear enough
        { 62.0f, 0.85f, 6, false }, // note too young when the candidate is stable
        { 72.0f, 0.92f, 7, false }, // an octave needs more
        { 72.0f, 0.93f, 7, true },
        { 48.0f, 0.93f, 7, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.to << " clarity " << c.clarity << " after " << c.framesHeld);
        reset ({});
        holdNote (60.0f, c.framesHeld - 3); // the three frames below age the note too

        // Two frames make the candidate (60 60 x -> 60, then 60 x x -> x)...
        EXPECT_TRUE (step (voiced (c.to, c.clarity, 5)).empty());
        EXPECT_TRUE (step (voiced (c.to, c.clarity, 6)).empty());
        // ...and the third makes it stable.
        const auto out = step (voiced (c.to, c.clarity, 7));

        // A note change is an off then an on, both at the stable frame's sample 7, with velocity
        // 90.
        const auto expected = c.changes ? std::vector<Message> { noteOff (60, 7), noteOn ((int) c.to, 90, 7) }
                                        : std::vector<Message> {};
        EXPECT_EQ (out, expected);
    }
}

TEST_F (MonoEngine, NoteEndCentresTheBendOnlyWhileBendIsOn)
{
    ParamSnapshot s;
    s.bendOn = true;
    reset (s);
    holdNote (60.0f, 2);
    // Here the default bend range also puts a half-semitone deviation at 10240.
    ASSERT_EQ (step (voiced (60.5f)), (std::vector<Message> { bend (10240, 255) }));

    std::vector<Message> out;
    // Sixteen quiet frames are more than the 15-frame release, so the note ends within the loop.
    for (int i = 0; i < 16; ++i)
        for (const auto& m : step (unvoiced (-60.0f, 42)))
            out.push_back (m);
    // Ending a bent note sends the off first, then centres the bend at the same position.
    EXPECT_EQ (out, (std::vector<Message> { noteOff (60, 42), bend (8192, 42) }));
    EXPECT_EQ (MonoMidiEngineProbe::lastBend (engine), 8192);

    // Bend switched off while off-centre: no bend message of any kind.
    reset (s);
    holdNote (60.0f, 2);
    step (voiced (60.5f));
    s.bendOn = false;
    // Bend is turned off after 10240 was sent, so the channel is left off-centre.
    engine.updateSettings (s);

    out.clear();
    for (int i = 0; i < 16; ++i)
        for (const auto& m : step (unvoiced (-60.0f, 42)))
            out.push_back (m);
    EXPECT_EQ (out, (std::vector<Message> { noteOff (60, 42) }));
}

TEST_F (MonoEngine, NextNoteCentresALeftoverBendBeforeItsNoteOn)
{
    ParamSnapshot s;
    s.bendOn = true;
    reset (s);
    holdNote (60.0f, 7);
    step (voiced (60.5f));

    // Retrigger, then the new note: centre and note-on share the onset position.
    EXPECT_EQ (step (withOnset (voiced (60.5f, 0.96f), 50)), (std::vector<Message> { noteOff (60, 50) }));
    // The centring bend goes before the new note's note-on, and both share the onset position 50.
    // The emptied history lets 64 start at once.
    EXPECT_EQ (step (voiced (64.0f, 0.96f, 511)), (std::vector<Message> { bend (8192, 50), noteOn (64, 82, 50) }));
}

TEST_F (MonoEngine, AttackWithoutStableCandidateTimesOutAfterTenFrames)
{
    // Unvoiced frames between the voiced ones keep resetting the candidate.
    for (bool lastVoiced : { true, false })
    {
        SCOPED_TRACE (lastVoiced);
        reset ({});
        // An onset on an unvoiced frame above the gate still enters Attack, with nothing to play
        // yet.
        ASSERT_TRUE (step (withOnset (unvoiced (-20.0f), 60)).empty());
        ASSERT_EQ (MonoMidiEngineProbe::state (engine), MonoMidiEngine::Attack);

        for (int i = 1; i <= 8; ++i)
            ASSERT_TRUE (step (i % 2 == 1 ? voiced (50.0f + (float) i) : unvoiced (-20.0f)).empty()) << i;
        EXPECT_EQ (MonoMidiEngineProbe::state (engine), MonoMidiEngine::Attack);

        // This is the tenth frame of the attack, the last one it allows.
        const auto out = step (lastVoiced ? voiced (66.7f) : unvoiced (-20.0f));
        if (lastVoiced)
        {
            // A voiced final frame starts its note anyway: 66.7 rounds to 67, and the note-on is
            // stamped at the onset 60.
            EXPECT_EQ (out, (std::vector<Message> { noteOn (67, 82, 60) }));
            EXPECT_EQ (MonoMidiEngineProbe::state (engine), MonoMidiEngine::Sounding);
        }
        else
        {
            EXPECT_TRUE (out.empty());
            EXPECT_EQ (MonoMidiEngineProbe::state (engine), MonoMidiEngine::Idle);
        }
    }
}

TEST_F (MonoEngine, AttackFallingBelowTheGateGivesUpFromTheThirdFrame)
{
    ASSERT_TRUE (step (withOnset (unvoiced (-20.0f), 60)).empty());
    // These quiet frames are at -60 dB, below the gate, unlike the -20 dB onset frame.
    step (unvoiced (-60.0f)); // attackCount was 1
    step (unvoiced (-60.0f)); // was 2
    EXPECT_EQ (MonoMidiEngineProbe::state (engine), MonoMidiEngine::Attack);
    // The third frame below the gate makes the attack give up and return to Idle with no message.
    step (unvoiced (-60.0f)); // was 3
    EXPECT_EQ (MonoMidiEngineProbe::state (engine), MonoMidiEngine::Idle);
}

TEST_F (MonoEngine, OnsetBelowTheGateIsIgnored)
{
    auto f = withOnset (voiced (60.0f, 0.96f), 10);
    // The onset and clear pitch are both present, but a -50 dB level keeps the frame below the
    // gate.
    f.levelDb = -50.0f;
    EXPECT_TRUE (step (f).empty());
    EXPECT_EQ (MonoMidiEngineProbe::state (engine), MonoMidiEngine::Idle);
    // The onset is discarded outright, not kept pending for a later frame.
    EXPECT_FALSE (MonoMidiEngineProbe::onsetPending (engine));
}

TEST_F (MonoEngine, SwellWithoutOnsetIsNeverSofterThanThePreviousNote)
{
    holdNote (60.0f, 2); // velocity from a -12.04 dB peak: 82
    for (int i = 0; i < 16; ++i)
        step (unvoiced (-60.0f));
    ASSERT_EQ (MonoMidiEngineProbe::state (engine), MonoMidiEngine::Idle);

    // Taken alone, this frame's -30 dB peak would give velocity 29.
    auto quieter = voiced (62.0f, 0.96f, 33);
    quieter.peak = dbToLinear (-30.0f);
    // With no onset the note starts at the frame's sample 33 and reuses the previous note's 82,
    // not the softer value.
    EXPECT_EQ (step (quieter), (std::vector<Message> { noteOn (62, 82, 33) }));
}

TEST_F (MonoEngine, ChannelTenUsesItsStatusBytes)
{
    ParamSnapshot s;
    s.midiChannel = 10;
    s.bendOn = true;
    reset (s);

    std::vector<int> statuses;
    auto collect = [&] (const std::vector<Message>& out)
    {
        for (const auto& m : out)
            statuses.push_back (m.bytes[0]);
    };

    // One sequence covers all three statuses: note-on at once from the clear onset, a bend at
    // 60.5, then the note-off and centring during release.
    collect (step (withOnset (voiced (60.0f, 0.96f), 0)));
    collect (step (voiced (60.5f)));
    for (int i = 0; i < 16; ++i)
        collect (step (unvoiced (-60.0f)));

    // Channel 10 puts 9 in the low nibble of every status byte.
    EXPECT_EQ (statuses, (std::vector<int> { 0x99, 0xE9, 0x89, 0xE9 }));
}

TEST_F (MonoEngine, SettingsAreLimited)
{
    struct Case
    {
        ParamSnapshot s;
        int channel, bendRange;
        float releaseMs, minNoteMs, velSens;
    };

    auto snapshot = [] (int channel, int bendRange, float release, float minNote, float velSens)
    {
        ParamSnapshot s;
        s.midiChannel = channel;
        s.bendRange = bendRange;
        s.release = release;
        s.minNote = minNote;
        s.velSens = velSens;
        return s;
    };

    // Each case gives settings in, then the expected limits: channel 1 to 16, bend range 1 to 24,
    // release 10 to 200 ms, minimum note 10 to 100 ms, velocity sensitivity 0 to 1. In-range
    // values pass through unchanged.
    const Case cases[] = {
        { snapshot (0, 0, 5.0f, 5.0f, -0.5f), 1, 1, 10.0f, 10.0f, 0.0f },
        { snapshot (-3, 30, 200.0f, 100.0f, 1.5f), 1, 24, 200.0f, 100.0f, 1.0f },
        { snapshot (16, 12, 90.0f, 45.0f, 0.6f), 16, 12, 90.0f, 45.0f, 0.6f },
        { snapshot (17, 24, 10.0f, 10.0f, 1.0f), 16, 24, 10.0f, 10.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.s.midiChannel);
        // Settings are applied to one engine in turn; each case sets every limited field, so
        // earlier cases leave nothing behind.
        engine.updateSettings (c.s);
        EXPECT_EQ (MonoMidiEngineProbe::channel (engine), c.channel);
        EXPECT_EQ (MonoMidiEngineProbe::bendRange (engine), c.bendRange);
        EXPECT_EQ (MonoMidiEngineProbe::releaseMs (engine), c.releaseMs);
        EXPECT_EQ (MonoMidiEngineProbe::minNoteMs (engine), c.minNoteMs);
        EXPECT_FLOAT_EQ (MonoMidiEngineProbe::velSens (engine), c.velSens);
    }
}

TEST_F (MonoEngine, FrameCountsFollowRateAndHop)
{
    struct Case
    {
        double rate;
        int hop;
        int minFrames, releaseFrames, attackFrames;
    };

    // Frame counts follow milliseconds times rate over hop, truncated. For example, 45 ms at 48000
    // Hz and hop 256 is 8.4 frames, giving 8 minimum frames.
    const Case cases[] = { { 44100.0, 256, 7, 15, 10 }, { 48000.0, 256, 8, 16, 11 }, { 8000.0, 128, 2, 5, 3 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        // Prepare then updateSettings, so the counts are worked out for the new rate and hop.
        engine.prepare (c.rate, c.hop);
        engine.updateSettings ({});
        EXPECT_EQ (engine.minFrames(), c.minFrames);
        EXPECT_EQ (engine.releaseFrames(), c.releaseFrames);
        EXPECT_EQ (engine.attackFrames(), c.attackFrames);
    }

    // Very short settings still count at least one frame (two for the attack).
    ParamSnapshot s;
    s.minNote = 10.0f;
    s.release = 10.0f;
    // At 8000 Hz with hop 1024 one frame is 128 ms, so 10 ms truncates to zero frames before the
    // minimums apply.
    engine.prepare (8000.0, 1024);
    engine.updateSettings (s);
    EXPECT_EQ (engine.minFrames(), 1);
    EXPECT_EQ (engine.releaseFrames(), 1);
    EXPECT_EQ (engine.attackFrames(), 2);
}

TEST_F (MonoEngine, PrepareForgetsTheNoteWithoutSendingAnything)
{
    ParamSnapshot s;
    s.bendOn = true;
    reset (s);
    holdNote (60.0f, 2);
    step (voiced (60.5f));

    // prepare takes no writer, so the note and the off-centre bend are dropped with no note-off or
    // centring.
    engine.prepare (48000.0, 256);
    EXPECT_EQ (MonoMidiEngineProbe::state (engine), MonoMidiEngine::Idle);
    EXPECT_EQ (MonoMidiEngineProbe::note (engine), -1);
    EXPECT_EQ (MonoMidiEngineProbe::lastBend (engine), 8192);
}

TEST_F (MonoEngine, ProcessFrameDoesNotAllocate)
{
    ParamSnapshot s;
    s.bendOn = true;
    reset (s);

    // One cycle covers an onset start, holding, a bend, a change of note, a quiet frame and a new
    // onset, so the note-on, off, bend and retrigger paths all run.
    const Frame frames[] = { withOnset (voiced (60.0f, 0.9f), 3), voiced (60.0f), voiced (60.6f), voiced (63.0f, 0.99f),
                             voiced (63.0f, 0.99f), unvoiced (-60.0f), withOnset (voiced (40.0f, 0.96f), 1) };

    MidiEvents events;
    // Room for the events is reserved before counting begins, so only allocations inside the loop
    // are counted.
    events.reserve (1024);
    ScopedAllocationCounter counter;
    for (int round = 0; round < 20; ++round)
    {
        for (const auto& f : frames)
        {
            events.clear();
            // A writer is bound to the cleared events for each frame, as the engine would see at
            // the start of each call.
            MidiWriter out;
            out.begin (events);
            engine.processFrame (f, out);
        }
    }
    // Twenty rounds repeat every path many times, and not one of them may allocate.
    EXPECT_EQ (counter.allocations(), 0);
}
