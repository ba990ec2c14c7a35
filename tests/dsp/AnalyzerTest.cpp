// The tracker seam: trackers made and selected from one table, a tracker's
// stated needs sizing the input stage, and one input stage per signal, each
// with its own tracker and writer, merged into one block of MIDI.

#include "dsp/Analyzer.h"

#include "support/Probes.h"
#include "support/Signals.h"
#include "support/StubTracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

TEST (TrackerTable, ModeAndTrackerChoicesSelectOneKindWithFallbacks)
{
    struct Case
    {
        int mode, tracker;
        TrackerKind expected;
    };

    const auto table = TrackerTable::product();
    const Case cases[] = {
        { 0, 0, TrackerKind::classicMono }, { 1, 0, TrackerKind::classicPoly }, { 0, 1, TrackerKind::refinedMono },
        { 1, 1, TrackerKind::refinedPoly },
        { 0, 2, TrackerKind::classicMono },  // a tracker choice no entry holds: the mode's first
        { 1, -1, TrackerKind::classicPoly },
        { 2, 1, TrackerKind::classicMono },  // a mode no entry holds: the table's first
    };

    for (const auto& c : cases)
        EXPECT_EQ (table.kindFor (c.mode, c.tracker), c.expected) << c.mode << ", " << c.tracker;

    // A string of a divided pickup: the string entry of the "Tracker" choice,
    // else its mono entry; a whole instrument never gets the string entry.
    const std::pair<int, TrackerKind> strings[] = { { 0, TrackerKind::classicMono }, { 1, TrackerKind::refinedString }, { 2, TrackerKind::classicMono } };
    for (const auto& [tracker, expected] : strings)
        EXPECT_EQ (table.stringKindFor (tracker), expected) << tracker;
    for (int mode : { 0, 1, 2 })
        for (int tracker : { 0, 1, 2 })
            EXPECT_NE (table.kindFor (mode, tracker), TrackerKind::refinedString) << mode << ", " << tracker;
    ASSERT_NE (table.find (TrackerKind::refinedString), nullptr);
    EXPECT_TRUE (table.find (TrackerKind::refinedString)->forStrings);

    // One entry adds a tracker under a third choice, leaving the others in place.
    const auto more = table.with (StubTracker::entry ({}, 0, 2));
    EXPECT_EQ (more.entries().size(), 6u);
    EXPECT_EQ (more.kindFor (0, 2), StubTracker::kind);
    EXPECT_EQ (more.kindFor (0, 1), TrackerKind::refinedMono);
    ASSERT_NE (more.find (StubTracker::kind), nullptr);
    EXPECT_STREQ (more.find (StubTracker::kind)->name, "Stub");
    EXPECT_EQ (table.find (StubTracker::kind), nullptr);

    // An entry under choices another holds takes its place.
    const auto instead = table.with (StubTracker::entry ({}, 0, 1));
    EXPECT_EQ (instead.entries().size(), 5u);
    EXPECT_EQ (instead.kindFor (0, 1), StubTracker::kind);
    EXPECT_EQ (instead.find (TrackerKind::refinedMono), nullptr);
    EXPECT_EQ (instead.stringKindFor (1), TrackerKind::refinedString); // strings keep their own entry

    // And an entry of a kind already listed replaces that one.
    auto moved = StubTracker::entry ({}, 1, 3);
    moved.kind = TrackerKind::classicPoly;
    const auto replaced = table.with (moved);
    EXPECT_EQ (replaced.entries().size(), 5u);
    EXPECT_EQ (replaced.kindFor (1, 3), TrackerKind::classicPoly);
    EXPECT_EQ (replaced.kindFor (1, 0), TrackerKind::refinedPoly); // the mode's first left
}

// A tracker outside the product plugs in by one table entry: the analyzer
// makes it, sizes the history for it and hands it every hop at the sample
// that completes it, whatever the block sizes.
TEST (Analyzer, StubTrackerFromOneEntryReceivesEveryHopWithTheHistoryItAskedFor)
{
    struct Case
    {
        double rate;
        int32_t hop;
        double historySeconds;
        int blockSize;
    };

    const Case cases[] = {
        { 44100.0, 300, 0.25, 256 }, // more history than any product tracker asks for
        { 48000.0, 77, 0.01, 1000 },  // less: the product trackers' frames still fit
        { 96000.0, 1, 0.0, 33 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, hop " << c.hop << ", blocks of " << c.blockSize);
        std::vector<StubTracker*> made;
        Analyzer a (TrackerTable::product().with (StubTracker::entry ({ c.historySeconds, c.hop, 0.0, false }, 0, 2, &made)));
        ASSERT_EQ (made.size(), 1u);

        ParamSnapshot s;
        s.tracker = StubTracker::kind;
        a.prepare (c.rate, s);
        EXPECT_EQ (a.hopSize(), c.hop);

        const auto x = signals::noise (0.4, c.rate, 0.1f, 3);
        juce::MidiBuffer midi;
        int64_t start = 0;
        for (; start + c.blockSize <= (int64_t) x.size(); start += c.blockSize)
        {
            midi.clear();
            a.updateSettings (s);
            a.beginBlock (midi);
            const float* signal[] = { x.data() + start };
            a.processBlock (signal, c.blockSize);
        }

        const auto& hops = made.front()->received();
        ASSERT_EQ ((int64_t) hops.size(), start / c.hop);
        const int32_t wanted = std::max (made.front()->needs().historySamples, analysisFrameSize (c.rate));
        for (size_t i = 0; i < hops.size(); ++i)
        {
            const int64_t at = (int64_t) hops[i].block * c.blockSize + hops[i].sample;
            ASSERT_EQ (at, (int64_t) (i + 1) * c.hop - 1) << "hop " << i;
            ASSERT_GE (hops[i].historyCapacity, wanted);
        }
    }
}

// Two signals, two input stages: each stage's tracker writes through its own
// writer, so the second signal's note-on, stamped back at its pluck, lands
// before the first signal's later note-on although the second stage ran after
// the first; the block's MIDI stays in time order.
TEST (Analyzer, EachInputFeedsItsOwnTrackerAndTheirMidiMergesInTimeOrder)
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 16384;

    struct Input
    {
        int note;
        int pluckAt;
    };
    const Input inputs[] = { { 45, 6000 }, { 52, 1500 } }; // the later pluck on the first input

    for (const bool refined : { false, true })
    {
        SCOPED_TRACE (refined ? "Refined mono" : "Classic mono");
        Analyzer a;
        ParamSnapshot s;
        s.tracker = refined ? TrackerKind::refinedMono : TrackerKind::classicMono;
        a.prepare (rate, s, 2);
        ASSERT_EQ (a.numInputs(), 2);

        std::vector<std::vector<float>> x;
        for (const auto& in : inputs)
        {
            auto signal = signals::silence ((double) blockSize / rate, rate);
            signals::mixInto (signal, signals::pluck (signals::midiToHz (in.note), 0.2, rate, 0.6f), (size_t) in.pluckAt);
            x.push_back (signal);
        }

        juce::MidiBuffer midi;
        a.updateSettings (s);
        a.beginBlock (midi);
        const float* signal[] = { x[0].data(), x[1].data() };
        a.processBlock (signal, blockSize);

        std::map<int, int> onAt; // note -> position
        int last = 0;
        for (const auto m : midi)
        {
            EXPECT_GE (m.samplePosition, last) << "out of time order";
            last = m.samplePosition;
            if ((m.data[0] & 0xf0) == 0x90)
                onAt[m.data[1]] = m.samplePosition;
        }

        for (const auto& in : inputs)
        {
            ASSERT_EQ (onAt.count (in.note), 1u) << "note " << in.note;
            // Stamped at the pluck, to the tracker's own grain (the Refined hop).
            EXPECT_NEAR (onAt[in.note], in.pluckAt, 0.01 * rate) << "note " << in.note;
        }
    }
}
