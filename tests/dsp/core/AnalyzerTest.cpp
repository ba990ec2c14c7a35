// The tracker seam: trackers made and selected from one table, a tracker's
// stated needs sizing the input stage, and one lane per signal of the input
// layout, each with its own tracker and writer, merged into one block of MIDI.

#include "dsp/core/Analyzer.h"
#include "dsp/core/MixInput.h"
#include "dsp/product/ProductTrackers.h"

#include "support/Probes.h"
#include "support/Signals.h"
#include "support/StubTracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace
{
TrackerKind kindOf (const TrackerTable& t, SignalKind signal, int mode, int tracker)
{
    return t.entries()[t.select (signal, mode, tracker)].kind;
}

std::vector<std::string> names (const std::vector<const char*>& list)
{
    return { list.begin(), list.end() };
}
} // namespace

TEST (TrackerTable, ModeAndTrackerChoicesSelectOneEntryWithFallbacks)
{
    struct Case
    {
        int mode, tracker;
        TrackerKind expected;
    };

    const auto table = productTrackers();
    const Case cases[] = {
        { 0, 0, TrackerKind::classicMono }, { 1, 0, TrackerKind::classicPoly }, { 0, 1, TrackerKind::refinedMono },
        { 1, 1, TrackerKind::learnedPoly },
        { 0, 2, TrackerKind::classicMono },  // a tracker choice no entry holds: the mode's first
        { 1, -1, TrackerKind::classicPoly },
        { 2, 1, TrackerKind::classicMono },  // a mode no entry holds: the table's first
    };

    for (const auto& c : cases)
        EXPECT_EQ (kindOf (table, SignalKind::instrument, c.mode, c.tracker), c.expected) << c.mode << ", " << c.tracker;

    // A string of a divided pickup: the string entry of the "Tracker"
    // choice, whatever "Mode" says; a whole instrument never gets one.
    for (int mode : { 0, 1 })
    {
        EXPECT_EQ (kindOf (table, SignalKind::string, mode, 0), TrackerKind::classicString);
        EXPECT_EQ (kindOf (table, SignalKind::string, mode, 1), TrackerKind::refinedString);
    }
    for (int mode : { 0, 1, 2 })
        for (int tracker : { 0, 1, 2 })
            EXPECT_EQ (table.entries()[table.select (SignalKind::instrument, mode, tracker)].signal, SignalKind::instrument);

    // A lane makes only what its signal can be given.
    std::vector<TrackerKind> strings;
    for (const auto i : table.selectable (SignalKind::string))
        strings.push_back (table.entries()[i].kind);
    EXPECT_EQ (strings, (std::vector<TrackerKind> { TrackerKind::classicString, TrackerKind::refinedString }));
    EXPECT_EQ (table.selectable (SignalKind::instrument).size(), 4u);
}

// The host parameters' choices are the table's: the product's are the
// names every stored state and automation lane refers to, in their order.
TEST (TrackerTable, ChoicesAreTheEntriesChoicesInTheOrderTheyAreFirstNamed)
{
    const auto table = productTrackers();
    EXPECT_EQ (names (table.modeChoices()), (std::vector<std::string> { "Mono", "Poly (exp.)" }));
    EXPECT_EQ (names (table.trackerChoices()), (std::vector<std::string> { "Classic", "Refined" }));

    // One entry adds a tracker under a new choice, leaving the others in place.
    const auto more = table.with (StubTracker::entry ({}, "Mono", "Stub"));
    EXPECT_EQ (more.entries().size(), table.entries().size() + 1);
    EXPECT_EQ (names (more.trackerChoices()), (std::vector<std::string> { "Classic", "Refined", "Stub" }));
    EXPECT_EQ (kindOf (more, SignalKind::instrument, 0, 2), StubTracker::kind);
    EXPECT_EQ (kindOf (more, SignalKind::instrument, 0, 1), TrackerKind::refinedMono);
    // A string under the new choice, which has no string entry, gets its mono entry.
    EXPECT_EQ (kindOf (more, SignalKind::string, 1, 2), StubTracker::kind);
    ASSERT_NE (more.find (StubTracker::kind), nullptr);
    EXPECT_STREQ (more.find (StubTracker::kind)->name, "Stub");
    EXPECT_EQ (table.find (StubTracker::kind), nullptr);

    // An entry under choices another holds takes its place.
    const auto instead = table.with (StubTracker::entry ({}, "Mono", "Refined"));
    EXPECT_EQ (instead.entries().size(), table.entries().size());
    EXPECT_EQ (kindOf (instead, SignalKind::instrument, 0, 1), StubTracker::kind);
    EXPECT_EQ (instead.find (TrackerKind::refinedMono), nullptr);
    EXPECT_EQ (kindOf (instead, SignalKind::string, 0, 1), TrackerKind::refinedString); // strings keep their own entry

    // And an entry of a kind already listed replaces that one.
    auto moved = StubTracker::entry ({}, "Poly (exp.)", "Other");
    moved.kind = TrackerKind::classicPoly;
    const auto replaced = table.with (moved);
    EXPECT_EQ (replaced.entries().size(), table.entries().size());
    EXPECT_EQ (kindOf (replaced, SignalKind::instrument, 1, 2), TrackerKind::classicPoly);
    EXPECT_EQ (kindOf (replaced, SignalKind::instrument, 1, 0), TrackerKind::learnedPoly); // the mode's first left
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
        Analyzer a (productTrackers().with (StubTracker::entry ({ c.historySeconds, c.hop, 0.0, false }, "Mono", "Stub", &made)));
        ASSERT_EQ (made.size(), 1u);

        ParamSnapshot s;
        s.tracker = 2;
        a.prepare (c.rate, c.blockSize, s, std::make_unique<MixInput>());
        ASSERT_EQ (made.size(), 2u); // the lane made anew for the layout
        EXPECT_EQ (a.hopSize(), c.hop);

        const auto x = signals::noise (0.4, c.rate, 0.1f, 3);
        MidiEvents events;
        int64_t start = 0;
        for (; start + c.blockSize <= (int64_t) x.size(); start += c.blockSize)
        {
            events.clear();
            a.updateSettings (s);
            a.beginBlock (events);
            const float* signal[] = { x.data() + start };
            AnalyzerProbe::takeInput (a, signal, 1, c.blockSize);
            a.processBlock (c.blockSize);
        }

        const auto& hops = made.back()->received();
        ASSERT_EQ ((int64_t) hops.size(), start / c.hop);
        const int32_t wanted = std::max (made.back()->needs().historySamples, analysisFrameSize (c.rate));
        for (size_t i = 0; i < hops.size(); ++i)
        {
            const int64_t at = (int64_t) hops[i].block * c.blockSize + hops[i].sample;
            ASSERT_EQ (at, (int64_t) (i + 1) * c.hop - 1) << "hop " << i;
            ASSERT_GE (hops[i].historyCapacity, wanted);
        }
    }
}

namespace
{
// An input of two guitars on one stereo bus, each its own whole instrument:
// a layout the product does not ship, written as a new input is.
class TwoGuitars final : public InputLayout
{
public:
    int32_t numLanes() const noexcept override { return 2; }
    SignalKind signalOf (int32_t) const noexcept override { return SignalKind::instrument; }
    int32_t prepare (double, int32_t maxBlock) override
    {
        for (auto& s : signals)
            s.assign ((size_t) maxBlock, 0.0f);
        return 0;
    }
    void take (const float* const* channels, int32_t numChannels, int32_t n, GainRamp&) override
    {
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t i = 0; i < n; ++i)
                signals[(size_t) c][(size_t) i] = c < numChannels ? channels[c][i] : 0.0f;
    }
    const float* lane (int32_t lane) const noexcept override { return signals[(size_t) lane].data(); }
    const float* instrument() const noexcept override { return signals[0].data(); }
    // The second guitar on the next channel.
    TrackerSettings settingsFor (int32_t lane, TrackerSettings s, bool) const noexcept override
    {
        s.channel = s.channel % 16 + lane;
        return s;
    }

private:
    std::vector<float> signals[2];
};
} // namespace

// Two signals, two lanes: each lane's tracker writes through its own
// writer, so the second signal's note-on, stamped back at its pluck, lands
// before the first signal's later note-on; the block's events stay in time
// order, each lane's on its own channel.
TEST (Analyzer, EachLaneFeedsItsOwnTrackerAndTheirEventsMergeInTimeOrder)
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 16384;

    struct Input
    {
        int note;
        int pluckAt;
        int channel;
    };
    const Input inputs[] = { { 45, 6000, 1 }, { 52, 1500, 2 } }; // the later pluck on the first input

    for (const int tracker : { 0, 1 })
    {
        SCOPED_TRACE (tracker == 1 ? "Refined mono" : "Classic mono");
        Analyzer a (productTrackers());
        ParamSnapshot s;
        s.tracker = tracker;
        a.prepare (rate, blockSize, s, std::make_unique<TwoGuitars>());
        ASSERT_EQ (a.numLanes(), 2);

        std::vector<std::vector<float>> x;
        for (const auto& in : inputs)
        {
            auto signal = signals::silence ((double) blockSize / rate, rate);
            signals::mixInto (signal, signals::pluck (signals::midiToHz (in.note), 0.2, rate, 0.6f), (size_t) in.pluckAt);
            x.push_back (signal);
        }

        MidiEvents events;
        a.updateSettings (s);
        a.beginBlock (events);
        const float* signal[] = { x[0].data(), x[1].data() };
        AnalyzerProbe::takeInput (a, signal, 2, blockSize);
        a.processBlock (blockSize);

        std::map<int, std::pair<int, int>> onAt; // note -> position, channel
        int last = 0;
        for (const auto& e : events)
        {
            EXPECT_GE (e.position, last) << "out of time order";
            last = e.position;
            if (e.type == MidiEvent::Type::noteOn)
                onAt[e.value] = { e.position, e.channel };
        }

        for (const auto& in : inputs)
        {
            ASSERT_EQ (onAt.count (in.note), 1u) << "note " << in.note;
            // Stamped at the pluck, to the tracker's own grain (the Refined hop).
            EXPECT_NEAR (onAt[in.note].first, in.pluckAt, 0.01 * rate) << "note " << in.note;
            EXPECT_EQ (onAt[in.note].second, in.channel) << "note " << in.note;
        }
    }
}
