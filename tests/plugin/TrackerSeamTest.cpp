// The processor's side of the tracker seam: the latency it reports follows
// the look-ahead of the tracker the parameters select, and a switch between
// trackers ends the old tracker's notes by the bend rule the two state.

#include "dsp/learned/LearnedPolyTracker.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "support/NoteLedger.h"
#include "support/ProcessorRunner.h"
#include "support/Signals.h"
#include "support/StubTracker.h"
#include "support/Trackers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Counts the host notifications of a latency change.
struct LatencyListener final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++changes;
    }
    int changes = 0;
};

void oneBlock (CordivoxProcessor& p, int blockSize)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}
} // namespace

// The learned "Poly (exp.)" / "Refined" tracker looks ahead; the others do not.
TEST (TrackerSeam, EveryProductTrackerReportsItsLookAhead)
{
    LearnedPolyTracker learned;
    const int32_t learnedLookAhead = learned.prepare (TrackerContext { 48000.0 }).lookAheadSamples;
    ASSERT_GT (learnedLookAhead, 0);

    for (const float mode : { 0.0f, 1.0f })
    {
        for (const float tracker : { 0.0f, 1.0f })
        {
            CordivoxProcessor p;
            runner::setParameter (p, "mode", mode);
            runner::setParameter (p, "tracker", tracker);
            p.prepareToPlay (48000.0, 256);
            oneBlock (p, 256);
            const bool learnedSelected = mode > 0.5f && tracker > 0.5f;
            EXPECT_EQ (p.getLatencySamples(), learnedSelected ? learnedLookAhead : 0) << "mode " << mode << ", tracker " << tracker;
        }
    }
}

// A tracker with 5 ms of look-ahead under "Mono" / "Refined": the latency
// follows the selection at the next block and the rate at the next prepare,
// and the host hears of every change once.
TEST (TrackerSeam, ReportedLatencyFollowsTheSelectedTrackersLookAhead)
{
    struct Step
    {
        const char* parameter; // nullptr: none changes
        float value;
        double prepareRate;    // 0: a block is processed instead
        int latency;
        int notifications;     // so far
    };

    LearnedPolyTracker learned;
    const int learnedAt96k = learned.prepare (TrackerContext { 96000.0 }).lookAheadSamples;
    const Step steps[] = {
        { "tracker", 0.0f, 48000.0, 0, 0 },   // "Classic" chosen
        { "tracker", 1.0f, 0.0, 240, 1 },     // the stub, at the next block
        { nullptr, 0.0f, 0.0, 240, 1 },       // no change, no notification
        { nullptr, 0.0f, 96000.0, 480, 2 },   // its look-ahead restated for the rate
        { "mode", 1.0f, 0.0, learnedAt96k, 3 }, // "Poly" / "Refined": the learned tracker
        { "mode", 0.0f, 0.0, 480, 4 },
        { "tracker", 0.0f, 44100.0, 0, 5 },   // a prepare reports the selection at once
    };

    CordivoxProcessor p (productTrackers().with (StubTracker::entry ({ 0.1, 256, 0.005, false }, "Mono", "Refined")));
    LatencyListener listener;
    p.addListener (&listener);

    for (const auto& step : steps)
    {
        SCOPED_TRACE (testing::Message() << (step.parameter != nullptr ? step.parameter : "-") << " " << step.value
                                         << ", prepare " << step.prepareRate);
        if (step.parameter != nullptr)
            runner::setParameter (p, step.parameter, step.value);

        if (step.prepareRate > 0.0)
            p.prepareToPlay (step.prepareRate, 256);
        else
            oneBlock (p, 256);

        EXPECT_EQ (p.getLatencySamples(), step.latency);
        EXPECT_EQ (listener.changes, step.notifications);
    }

    p.removeListener (&listener);
}

// Leaving a bent Classic mono note with "Pitch Bend" switched off: a tracker
// that shares the Classic bend rule leaves the bend as it is (as the switch
// to Classic poly does); any other tracker gets it back to centre.
TEST (TrackerSeam, SwitchEndsTheOldNotesByTheBendRuleBothTrackersState)
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 256;

    struct Case
    {
        bool stubShares;
        std::vector<std::string> expected;
    };

    const Case cases[] = {
        { true, { "off 57 ch1", "on 99 ch1" } },
        { false, { "off 57 ch1", "bend 8192 ch1", "on 99 ch1" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stubShares ? "shares the bend rule" : "keeps no shared rule");
        CordivoxProcessor p (productTrackers().with (StubTracker::entry ({ 0.1, 300, 0.0, c.stubShares }, "Mono", "Refined")));
        runner::setParameter (p, "tracker", 0.0f); // a Classic mono note first
        runner::setParameter (p, "bendOn", 1.0f);
        p.prepareToPlay (rate, blockSize);

        const auto signal = noteledger::heldNotes ({ 57 }, 0.3, 1.5, rate);
        const auto lead = (size_t) rate;
        const std::vector<float> head (signal.begin(), signal.begin() + (std::ptrdiff_t) lead);
        const std::vector<float> tail (signal.begin() + (std::ptrdiff_t) lead, signal.end());
        const auto before = runner::process (p, { head, head }, { blockSize });

        int lastBend = 8192;
        for (const auto& e : before.events)
            if (e.isPitchBend())
                lastBend = e.bendValue();
        ASSERT_NE (lastBend, 8192) << "the held note must be bent before the switch";

        runner::setParameter (p, "bendOn", 0.0f);
        runner::setParameter (p, "tracker", 1.0f);
        const auto after = runner::process (p, { tail, tail }, { blockSize });

        std::vector<std::string> described;
        for (const auto& e : after.events)
            described.push_back (noteledger::describe (e));
        EXPECT_EQ (described, c.expected);
    }
}

// A fifth tracker is one table entry: the every-tracker suites list it, the
// host parameter offers its choice, selecting it as a host does runs it, and
// the editor's caption names it, with no other edit.
TEST (TrackerSeam, AFifthTrackerIsOneEntryThatTheSuitesTheParametersAndTheCaptionPickUp)
{
    const auto table = productTrackers().with (StubTracker::entry ({ 0.1, 256, 0.0, false }, "Mono", "Stub"));

    const auto every = trackers::every (table);
    ASSERT_EQ (every.size(), trackers::all().size() + 1);
    const auto& stub = every.back();
    EXPECT_EQ (stub.name, "Stub");
    EXPECT_EQ (stub.mode, 0);
    EXPECT_EQ (stub.tracker, 2);

    CordivoxProcessor p (table);
    const auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p.apvts.getParameter ("tracker"));
    ASSERT_NE (choice, nullptr);
    EXPECT_EQ (choice->choices, juce::StringArray ({ "Classic", "Refined", "Stub" }));

    trackers::use (p, stub);
    p.prepareToPlay (44100.0, 256);
    const auto loud = signals::pluck (signals::midiToHz (57), 0.5, 44100.0, 0.5f);
    const auto out = runner::process (p, { loud, loud }, { 256 });
    ASSERT_FALSE (out.events.empty());
    EXPECT_TRUE (out.events.front().isNoteOn());
    EXPECT_EQ (out.events.front().data1(), StubTracker::stubNote);
    EXPECT_EQ (CordivoxEditor::captionOf (p, p.shownTracker()), juce::String (juce::CharPointer_UTF8 (StubTracker::caption)));
}
