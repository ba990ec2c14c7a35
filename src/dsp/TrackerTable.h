#pragma once

#include "Tracker.h"
#include "TrackerKind.h"

#include <functional>
#include <memory>
#include <vector>

// One tracker as the processor knows it: its kind, its name, the choices of
// "Mode" and "Tracker" that select it, and how to make one.
struct TrackerEntry
{
    TrackerKind kind = TrackerKind::classicMono;
    const char* name = "";  // for people reading logs and test output
    int modeChoice = 0;     // index of the "Mode" choice that selects it
    int trackerChoice = 0;  // index of the "Tracker" choice that selects it
    std::function<std::unique_ptr<Tracker>()> make;
    // Tracks one string of a divided pickup: only stringKindFor picks it
    // (under its "Tracker" choice), never "Mode" x "Tracker" for a whole instrument.
    bool forStrings = false;
};

// The trackers as data: every tracker the processor makes, dispatches to and
// selects by parameter comes from one entry here. Adding a tracker is one
// entry (product(), or with() for a tracker outside the product).
// Thread: built and read on the message thread, before the analysis is prepared;
// kindFor is also called on the audio thread (never allocates).
class TrackerTable
{
public:
    // Classic mono and poly, Refined mono and poly, and Refined for a string.
    static TrackerTable product();

    // This table with `entry` added; it takes the place of an entry of the
    // same kind, or of the same two choices for the same kind of signal.
    TrackerTable with (TrackerEntry entry) const;

    const std::vector<TrackerEntry>& entries() const noexcept { return list; }

    // The kind the two choices select. Choices no entry holds select the
    // mode's first entry, and a mode no entry holds the table's first.
    TrackerKind kindFor (int modeChoice, int trackerChoice) const noexcept;

    // The kind each string of a divided pickup tracks with: the string
    // entry of the "Tracker" choice, or without one its mono entry, whatever
    // "Mode" says, since a string sounds one note at a time. The one place
    // that decides it.
    TrackerKind stringKindFor (int trackerChoice) const noexcept;

    // The entry of `kind`; nullptr when the table has none.
    const TrackerEntry* find (TrackerKind kind) const noexcept;

private:
    std::vector<TrackerEntry> list;
};
