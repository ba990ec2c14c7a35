#pragma once

#include "dsp/midi/MidiOut.h"

#include <algorithm>
#include <cstddef>
#include <vector>

// One block's MIDI events in time order, as the trackers send them: an event
// goes after every event at or before its position, so events at one sample
// keep the order they were sent in (a note-off before the note-on that
// follows it). Sized once; adding never allocates while there is room.
// Thread: audio thread only (reserve inside prepare).
class MidiEvents
{
public:
    // Room for this many events a block, so adding never allocates.
    void reserve (size_t events) { list.reserve (events); }

    void clear() noexcept { list.clear(); }

    void add (const MidiEvent& e)
    {
        const auto at = std::upper_bound (list.begin(), list.end(), e.position,
                                          [] (int32_t position, const MidiEvent& other) { return position < other.position; });
        list.insert (at, e);
    }

    // Every event of `other`, each in its place.
    void addAll (const MidiEvents& other)
    {
        for (const auto& e : other)
            add (e);
    }

    bool empty() const noexcept { return list.empty(); }
    size_t size() const noexcept { return list.size(); }
    const MidiEvent& operator[] (size_t i) const noexcept { return list[i]; }
    std::vector<MidiEvent>::const_iterator begin() const noexcept { return list.begin(); }
    std::vector<MidiEvent>::const_iterator end() const noexcept { return list.end(); }

private:
    std::vector<MidiEvent> list;
};
