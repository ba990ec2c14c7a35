#pragma once

// The trackers a player can choose for a whole instrument, read from the
// processor's tracker table and selected through "Mode" and "Tracker" the
// way a host sets them. Processor-level tests run over this one list, so
// every tracker of the table meets the same host behaviour (block sizes,
// hostile audio, prepare, bypass, allocation) whatever the analysis holds
// inside, and a tracker added to the table joins every such suite.

#include "plugin/PluginProcessor.h"
#include "support/ProcessorRunner.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace trackers
{
struct Choice
{
    std::string name; // the entry's name as a test name ("LearnedPoly")
    size_t entry = 0; // in the table
    int mode = 0;     // the "Mode" choice that selects it
    int tracker = 0;  // the "Tracker" choice that selects it
    // Selected under a "Mode" past the first: it follows several notes at once.
    bool poly = false;
};

// Every whole-instrument entry of `table`, in table order.
inline std::vector<Choice> every (const TrackerTable& table)
{
    std::vector<Choice> out;
    for (const auto i : table.selectable (SignalKind::instrument))
    {
        const auto& e = table.entries()[i];
        Choice c;
        c.entry = i;
        c.mode = table.modeChoiceOf (e);
        c.tracker = table.trackerChoiceOf (e);
        c.poly = c.mode > 0;
        // Each word capitalised: "Learned poly" -> "LearnedPoly".
        const juce::String words (e.name);
        c.name.clear();
        for (const auto& w : juce::StringArray::fromTokens (words, " ", ""))
            c.name += (w.substring (0, 1).toUpperCase() + w.substring (1)).toStdString();
        out.push_back (c);
    }
    return out;
}

// The product's.
inline const std::vector<Choice>& all()
{
    static const auto list = every (productTrackers());
    return list;
}

inline void use (CordivoxProcessor& p, const Choice& c)
{
    runner::setParameter (p, "mode", (float) c.mode);
    runner::setParameter (p, "tracker", (float) c.tracker);
}

// Samples between two analyses of the tracker the processor's latest block
// selected: no event can be stamped after the last one its block completed.
inline int64_t hopOf (const CordivoxProcessor& p) { return p.analyzer.hopSize(); }

inline std::string nameOf (const testing::TestParamInfo<Choice>& info) { return info.param.name; }

inline std::ostream& operator<< (std::ostream& out, const Choice& c) { return out << c.name; }
} // namespace trackers

// One line per test suite: INSTANTIATE_OVER_EVERY_TRACKER (Bypass);
#define INSTANTIATE_OVER_EVERY_TRACKER(suite) \
    INSTANTIATE_TEST_SUITE_P (EveryTracker, suite, testing::ValuesIn (trackers::all()), trackers::nameOf)
