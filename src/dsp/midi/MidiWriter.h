#pragma once

#include "dsp/midi/MidiEvents.h"

#include <algorithm>

// Every MIDI message a tracker sends goes through here: positions never go
// back within a block, so a note-on stamped back at an earlier onset cannot
// land before a note-off already sent (a synth would cut the new note).
// Thread: audio thread only.
class MidiWriter
{
public:
    // Start of a block: messages go to `events`, from position 0 on.
    void begin (MidiEvents& events) noexcept
    {
        list = &events;
        earliest = 0;
    }

    // The position a message asked for at `position` will carry.
    int positionFor (int position) noexcept
    {
        earliest = std::max (earliest, position);
        return earliest;
    }

    void noteOn (int channel, int note, int velocity, int position) { list->add (MidiOut::noteOn (channel, note, velocity, positionFor (position))); }
    void noteOff (int channel, int note, int position) { list->add (MidiOut::noteOff (channel, note, positionFor (position))); }
    void pitchBend (int channel, int value, int position) { list->add (MidiOut::pitchBend (channel, value, positionFor (position))); }

private:
    MidiEvents* list = nullptr;
    int earliest = 0;
};
