#pragma once

#include "dsp/midi/MidiEvents.h"

#include <juce_audio_basics/juce_audio_basics.h>

// The last stage of the MIDI road: a block's events become bytes in the
// block's MIDI buffer, here and nowhere else. "One channel" writes them as the
// trackers sent them; "MPE" (MpeOutput) gives every note a member channel.
// A switch between stages is made with no note sounding (the trackers end
// their notes through the old stage first), so no stage ever holds a note
// another stage started.
// Thread: audio thread only.
class OutputStage
{
public:
    virtual ~OutputStage() = default;

    // Appends the events' bytes to `out`, in order, each at its position.
    virtual void write (const MidiEvents& events, juce::MidiBuffer& out) = 0;

    // The one place a message's bytes are added to a buffer.
    static void writeEvent (const MidiEvent& e, juce::MidiBuffer& out)
    {
        const auto bytes = MidiOut::bytesOf (e);
        out.addEvent (bytes.data, 3, e.position);
    }
};

// "One channel": every message as the tracker sent it, on the tracker's channel.
class OneChannelOutput final : public OutputStage
{
public:
    void write (const MidiEvents& events, juce::MidiBuffer& out) override
    {
        for (const auto& e : events)
            writeEvent (e, out);
    }
};
