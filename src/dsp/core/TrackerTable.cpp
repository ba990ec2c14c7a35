/*
 * Maps a signal kind and "Mode" and "Tracker" choice indices to an entry of the tracker list. The
 * constructor derives the mode and tracker name lists in the order entries first name them, so
 * choice indices follow entry order. `with` returns a new table, and `select` resolves choices by
 * comparing names as strings, with fallbacks.
 */
#include "dsp/core/TrackerTable.h"

#include <algorithm>
#include <cstring>

namespace
{
bool same (const char* a, const char* b) noexcept { return std::strcmp (a, b) == 0; }
} // namespace

TrackerTable::TrackerTable (std::vector<TrackerEntry> entries)
    : list (std::move (entries))
{
    // The choices in the order the entries first name them; a string entry
    // names no mode.
    for (const auto& e : list)
    {
        // Only instrument entries add modes, and a repeated name is skipped, so each name appears
        // once at its first position.
        if (e.signal == SignalKind::instrument && indexOf (modes, e.modeChoice) < 0)
            modes.push_back (e.modeChoice);
        if (indexOf (trackers, e.trackerChoice) < 0)
            trackers.push_back (e.trackerChoice);
    }
}

int TrackerTable::indexOf (const std::vector<const char*>& names, const char* name) noexcept
{
    for (size_t i = 0; i < names.size(); ++i)
        if (same (names[i], name))
            return (int) i;
    return -1;
}

// Drops any entry of the same kind and any entry the same choices would select: same signal and
// tracker name, and also the same mode for an instrument. The new entry goes last, and the rebuilt
// table re-derives its name lists.
TrackerTable TrackerTable::with (TrackerEntry entry) const
{
    auto l = list;
    l.erase (std::remove_if (l.begin(), l.end(),
                             [&entry] (const TrackerEntry& e)
                             {
                                 return e.kind == entry.kind
                                        || (e.signal == entry.signal && same (e.trackerChoice, entry.trackerChoice)
                                            && (e.signal == SignalKind::string || same (e.modeChoice, entry.modeChoice)));
                             }),
             l.end());
    l.push_back (std::move (entry));
    return TrackerTable (std::move (l));
}

size_t TrackerTable::select (SignalKind signal, int modeChoice, int trackerChoice) const noexcept
{
    // A choice index outside the lists gets an empty name instead of reading past the vector.
    const char* mode = modeChoice >= 0 && (size_t) modeChoice < modes.size() ? modes[(size_t) modeChoice] : "";
    const char* tracker = trackerChoice >= 0 && (size_t) trackerChoice < trackers.size() ? trackers[(size_t) trackerChoice] : "";

    if (signal == SignalKind::string)
    {
        // A string signal takes the first string entry with the tracker name. Otherwise it falls
        // back to the instrument entries under mode 0.
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].signal == SignalKind::string && same (list[i].trackerChoice, tracker))
                return i;
        // No string entry for the choice: its entry of the first mode.
        return select (SignalKind::instrument, 0, trackerChoice);
    }

    // list.size() marks "not found yet" for both searches.
    size_t firstOfMode = list.size(), firstInstrument = list.size();
    for (size_t i = 0; i < list.size(); ++i)
    {
        const auto& e = list[i];
        if (e.signal != SignalKind::instrument)
            continue;
        if (firstInstrument == list.size())
            firstInstrument = i;
        if (! same (e.modeChoice, mode))
            continue;
        if (same (e.trackerChoice, tracker))
            return i;
        if (firstOfMode == list.size())
            firstOfMode = i;
    }

    // The fallback order is an exact mode and tracker match, then the mode's first entry, then the
    // first instrument entry, then 0. For example, a known mode with tracker index 9 yields that
    // mode's first entry.
    if (firstOfMode < list.size())
        return firstOfMode;
    return firstInstrument < list.size() ? firstInstrument : 0;
}

std::vector<size_t> TrackerTable::selectable (SignalKind signal) const
{
    std::vector<size_t> out;
    // At least one pass, so a table whose entries name no mode still tries every tracker choice.
    const int numModes = std::max ((int) modes.size(), 1);
    for (int m = 0; m < numModes; ++m)
    {
        for (int t = 0; t < (int) trackers.size(); ++t)
        {
            const auto i = select (signal, m, t);
            // The bound check drops the 0 that `select` returns for an empty list, and the find
            // keeps each index once.
            if (i < list.size() && std::find (out.begin(), out.end(), i) == out.end())
                out.push_back (i);
        }
    }
    std::sort (out.begin(), out.end());
    return out;
}

const TrackerEntry* TrackerTable::find (TrackerKind kind) const noexcept
{
    // Returns the first entry of the kind. `with` leaves one per kind, but the constructor accepts
    // any list.
    for (const auto& e : list)
        if (e.kind == kind)
            return &e;
    return nullptr;
}
