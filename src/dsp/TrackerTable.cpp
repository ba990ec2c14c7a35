/*
 * Holds the tracker kinds, each with the Mode and Tracker choice it answers to and a factory, and
 * maps those choices to a kind. product builds the shipped list; with returns a copy in which one
 * entry replaces any sharing its kind or slot.
 */
#include "TrackerTable.h"

#include "ClassicMonoTracker.h"
#include "ClassicPolyTracker.h"
#include "refined/RefinedMonoTracker.h"
#include "learned/LearnedPolyTracker.h"

#include <algorithm>

namespace
{
template <typename T>
std::unique_ptr<Tracker> make()
{
    return std::make_unique<T>();
}

// The string entry builds a RefinedMonoTracker from RefinedMonoTracker::oneString().
std::unique_ptr<Tracker> makeStringTracker()
{
    return std::make_unique<RefinedMonoTracker> (RefinedMonoTracker::oneString());
}

// "Mode" choices.
constexpr int mono = 0;
constexpr int poly = 1;
// "Tracker" choices.
constexpr int classic = 0;
constexpr int refined = 1;
} // namespace

TrackerTable TrackerTable::product()
{
    TrackerTable t;
    t.list = {
        { TrackerKind::classicMono, "Classic mono", mono, classic, make<ClassicMonoTracker> },
        { TrackerKind::classicPoly, "Classic poly", poly, classic, make<ClassicPolyTracker> },
        { TrackerKind::refinedMono, "Refined mono", mono, refined, make<RefinedMonoTracker> },
        { TrackerKind::refinedPoly, "Refined poly", poly, refined, make<LearnedPolyTracker> },
        { TrackerKind::refinedString, "Refined string", mono, refined, makeStringTracker, true },
    };
    return t;
}

TrackerTable TrackerTable::with (TrackerEntry entry) const
{
    TrackerTable t = *this;
    auto& l = t.list;
    // Drops entries with the same kind, and those with the same Mode choice, Tracker choice and
    // forStrings, then appends, so the new entry is the only one in its slot.
    l.erase (std::remove_if (l.begin(), l.end(),
                             [&entry] (const TrackerEntry& e)
                             {
                                 return e.kind == entry.kind
                                        || (e.modeChoice == entry.modeChoice && e.trackerChoice == entry.trackerChoice
                                            && e.forStrings == entry.forStrings);
                             }),
             l.end());
    l.push_back (std::move (entry));
    return t;
}

// Falls back in steps over entries not for strings: exact match, else the first entry of that
// mode, else the first entry at all, else classicMono. In the product table, Poly with an unknown
// Tracker choice gives classicPoly.
TrackerKind TrackerTable::kindFor (int modeChoice, int trackerChoice) const noexcept
{
    const TrackerEntry* firstOfMode = nullptr;

    for (const auto& e : list)
    {
        if (e.modeChoice != modeChoice || e.forStrings)
            continue;
        if (e.trackerChoice == trackerChoice)
            return e.kind;
        if (firstOfMode == nullptr)
            firstOfMode = &e;
    }

    if (firstOfMode != nullptr)
        return firstOfMode->kind;
    for (const auto& e : list)
        if (! e.forStrings)
            return e.kind;
    return TrackerKind::classicMono;
}

// With the product table, Refined gives refinedString; Classic has no string entry and falls back
// to kindFor (Mono, Classic), which is classicMono.
TrackerKind TrackerTable::stringKindFor (int trackerChoice) const noexcept
{
    for (const auto& e : list)
        if (e.forStrings && e.trackerChoice == trackerChoice)
            return e.kind;
    return kindFor (mono, trackerChoice);
}

const TrackerEntry* TrackerTable::find (TrackerKind kind) const noexcept
{
    for (const auto& e : list)
        if (e.kind == kind)
            return &e;
    return nullptr;
}
