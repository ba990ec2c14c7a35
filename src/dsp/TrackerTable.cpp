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
    };
    return t;
}

TrackerTable TrackerTable::with (TrackerEntry entry) const
{
    TrackerTable t = *this;
    auto& l = t.list;
    l.erase (std::remove_if (l.begin(), l.end(),
                             [&entry] (const TrackerEntry& e)
                             {
                                 return e.kind == entry.kind
                                        || (e.modeChoice == entry.modeChoice && e.trackerChoice == entry.trackerChoice);
                             }),
             l.end());
    l.push_back (std::move (entry));
    return t;
}

TrackerKind TrackerTable::kindFor (int modeChoice, int trackerChoice) const noexcept
{
    const TrackerEntry* firstOfMode = nullptr;

    for (const auto& e : list)
    {
        if (e.modeChoice != modeChoice)
            continue;
        if (e.trackerChoice == trackerChoice)
            return e.kind;
        if (firstOfMode == nullptr)
            firstOfMode = &e;
    }

    if (firstOfMode != nullptr)
        return firstOfMode->kind;
    return list.empty() ? TrackerKind::classicMono : list.front().kind;
}

TrackerKind TrackerTable::stringKindFor (int trackerChoice) const noexcept
{
    return kindFor (mono, trackerChoice);
}

const TrackerEntry* TrackerTable::find (TrackerKind kind) const noexcept
{
    for (const auto& e : list)
        if (e.kind == kind)
            return &e;
    return nullptr;
}
