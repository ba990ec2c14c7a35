#pragma once

#include "dsp/core/Tracker.h"
#include "dsp/core/TrackerKind.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

// One tracker as the processor and its users know it: its kind, what people
// see of it (its name, the editor's caption, the "Mode" and "Tracker" choices
// that select it), the kind of signal it tracks, and how to make one.
struct TrackerEntry
{
    TrackerKind kind = TrackerKind::classicMono;
    const char* name = "";          // for logs, tests and tools: what runs ("Learned poly")
    const char* caption = "";       // the editor's line under the title while it runs
    const char* modeChoice = "";    // the "Mode" choice that selects it (ignored for a string)
    const char* trackerChoice = ""; // the "Tracker" choice that selects it
    SignalKind signal = SignalKind::instrument;
    std::function<std::unique_ptr<Tracker>()> make;
};

// The trackers as data: every tracker the processor makes, dispatches to,
// selects by parameter, captions and lists for a user comes from one entry
// here; the host parameters' "Mode" and "Tracker" choices are the entries'
// choices, in the order the entries first name them. Adding a tracker is one
// entry (productTrackers(), or with() for a tracker outside the product).
// Thread: built and read on the message thread before the analysis is
// prepared, then only read (the audio thread's lookups never allocate).
class TrackerTable
{
public:
    TrackerTable() = default;
    explicit TrackerTable (std::vector<TrackerEntry> entries);

    // This table with `entry` added; it takes the place of an entry of the
    // same kind, or of the same choices for the same kind of signal.
    TrackerTable with (TrackerEntry entry) const;

    const std::vector<TrackerEntry>& entries() const noexcept { return list; }

    // The choices of "Mode" and "Tracker", in order (the index is the
    // parameter's value).
    const std::vector<const char*>& modeChoices() const noexcept { return modes; }
    const std::vector<const char*>& trackerChoices() const noexcept { return trackers; }

    // The entry the choices select for a signal of that kind, as an index
    // into entries(). An instrument: the entry of both choices; without one
    // the mode's first entry, and without that the first instrument entry.
    // A string: the string entry of the "Tracker" choice, or without one that
    // choice's entry of the first mode (a string sounds one note at a time).
    size_t select (SignalKind signal, int modeChoice, int trackerChoice) const noexcept;

    // The entries a signal of that kind can be given, by any choices, as
    // indices into entries(): what a lane makes.
    std::vector<size_t> selectable (SignalKind signal) const;

    // The entry of `kind`; nullptr when the table has none.
    const TrackerEntry* find (TrackerKind kind) const noexcept;

    // The "Mode" and "Tracker" values (choice indices) that select `entry`
    // (a string entry's mode: the first).
    int modeChoiceOf (const TrackerEntry& entry) const noexcept { return std::max (indexOf (modes, entry.modeChoice), 0); }
    int trackerChoiceOf (const TrackerEntry& entry) const noexcept { return std::max (indexOf (trackers, entry.trackerChoice), 0); }

private:
    static int indexOf (const std::vector<const char*>& names, const char* name) noexcept;

    std::vector<TrackerEntry> list;
    std::vector<const char*> modes, trackers;
};
