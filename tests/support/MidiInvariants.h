#pragma once

// One checker for the properties every Cordivox MIDI stream must have,
// whatever the input, the parameters, the block sizes or the host's
// prepare calls: valid 3-byte channel messages, positions inside their block,
// note-offs only for sounding notes, one note at a time in the monophonic
// mode, pitch bends only on a channel with a sounding note, and no note (nor
// bend off centre) left once the input has been silent long enough.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <string>
#include <vector>

class MidiInvariants
{
public:
    // Checks one block's output. `channel` is the block's MIDI channel
    // parameter, `mono` whether the block ran in the monophonic mode, `mpe`
    // whether its MIDI Output was "MPE": note-ons then go to the member
    // channels 2 ... 16, and the zone's RPN controllers are allowed.
    // `strings`: the block ran with a six-string input: note-ons go to the
    // six strings' channels from `channel` on (wrapping within 16; in MPE the
    // member channels 2 ... 7), one note at a time on each, whatever `mono` says.
    void checkBlock (const juce::MidiBuffer& midi, int blockLength, int channel, bool mono, int64_t blockStart, bool mpe = false,
                     bool strings = false);

    int soundingCount() const;
    // Channels whose last pitch bend left them off centre.
    int bentChannels() const;
    int64_t lastNoteOnTime() const { return lastOnTime; }
    int64_t notesStarted() const { return noteOns; }
    int64_t bendsOffCentre() const { return offCentreBends; }

    // Violations found so far, one line each (empty when everything held).
    const std::vector<std::string>& violations() const { return problems; }

private:
    void fail (int64_t time, const std::string& what);

    bool sounding[16][128] = {};
    bool bent[16] = {};
    int64_t lastOnTime = -1;
    int64_t noteOns = 0;
    int64_t offCentreBends = 0;
    std::vector<std::string> problems;
};
