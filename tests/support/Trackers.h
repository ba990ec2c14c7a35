#pragma once

// The trackers a player can choose, as "Mode" x "Tracker", set through the
// processor's parameters the way a host sets them. Processor-level tests run
// over this one table, so every tracker meets the same host behaviour
// (block sizes, hostile audio, prepare, bypass, allocation) whatever the
// analysis holds inside.

#include "plugin/PluginProcessor.h"
#include "support/ProcessorRunner.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace trackers
{
struct Choice
{
    const char* name;
    bool poly;    // "Poly (exp.)" rather than "Mono"
    bool refined; // "Refined" rather than "Classic"
};

inline constexpr Choice all[] = {
    { "ClassicMono", false, false },
    { "ClassicPoly", true, false },
    { "RefinedMono", false, true },
    { "RefinedPoly", true, true },
};

inline void use (CordivoxProcessor& p, const Choice& c)
{
    runner::setParameter (p, "mode", c.poly ? 1.0f : 0.0f);
    runner::setParameter (p, "tracker", c.refined ? 1.0f : 0.0f);
}

// Samples between two analyses of the tracker the processor's latest block
// selected: no event can be stamped after the last one its block completed.
inline int64_t hopOf (const CordivoxProcessor& p) { return p.analyzer.hopSize(); }

inline std::string nameOf (const testing::TestParamInfo<Choice>& info) { return info.param.name; }

inline std::ostream& operator<< (std::ostream& out, const Choice& c) { return out << c.name; }
} // namespace trackers

// One line per test suite: INSTANTIATE_OVER_EVERY_TRACKER (Bypass);
#define INSTANTIATE_OVER_EVERY_TRACKER(suite) \
    INSTANTIATE_TEST_SUITE_P (EveryTracker, suite, testing::ValuesIn (trackers::all), trackers::nameOf)
