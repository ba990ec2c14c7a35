#pragma once

#include "dsp/midi/OutputStage.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

// "MPE": every note gets its own member channel of an MPE lower zone (master
// channel 1, members 2 ... 16), so that a synth following MPE bends each
// note alone.
//
// A note keeps the channel it started on until its note-off. A pitch bend the
// trackers send on their channel goes to every channel sounding a note of
// theirs, and is carried to the next note that starts on a fresh member
// channel, so each note sounds at the pitch the tracker meant. A member
// channel whose last note ends is centred, so no channel is left bent.
//
// Zone announcements (MPE Configuration Message RPN 6 on the master channel,
// pitch-bend sensitivity RPN 0 on the master and on each member channel) come
// from JUCE's MPEMessages and MidiRPNGenerator; they are made once in the
// constructor for every bend range, so the audio thread only copies them.
// Thread: constructor on any thread; everything else on the audio thread.
class MpeOutput final : public OutputStage
{
public:
    static constexpr int masterChannel = 1;
    static constexpr int firstMemberChannel = 2;
    static constexpr int numMemberChannels = 15;
    // Pitch-bend sensitivity of the master channel, semitones (MPE's default;
    // nothing is bent on the master channel).
    static constexpr int masterBendRange = 2;

    MpeOutput();

    // MPE takes over with no note sounding: every route and bend forgotten,
    // the zone announced at the next beginBlock.
    void start() noexcept;

    // MPE ends (after its notes have ended through it): the zone is withdrawn.
    void withdraw (juce::MidiBuffer& out);

    // Start of a block in MPE, with the per-note bend range (Bend Range,
    // limited to MidiOut::maxBendRange): announces the zone at position 0
    // after start(), after reannounce(), or when the bend range changed.
    // `keepChannels`: a note the trackers send on a member channel stays there
    // (the strings of a divided pickup, each on its own member channel)
    // instead of taking the least recently used one.
    void beginBlock (juce::MidiBuffer& out, int bendRange, bool keepChannels);

    // The next beginBlock announces the zone again (after a prepare: the
    // synth may have been reset with the host).
    void reannounce() noexcept { announced = false; }

    // The block's events on their member channels. Never allocates once
    // `out` has room.
    void write (const MidiEvents& events, juce::MidiBuffer& out) override;

    // The bytes of the announcement for one bend range (for tests and the
    // transcriber's summary).
    const juce::MidiBuffer& announcement (int bendRange) const;

private:
    void noteOn (juce::MidiBuffer& out, int channel, int note, int velocity, int position);
    void noteOff (juce::MidiBuffer& out, int channel, int note, int position);
    void pitchBend (juce::MidiBuffer& out, int channel, int value, int position);
    int chooseMemberChannel() const noexcept;
    void sendBend (juce::MidiBuffer& out, int channel, int value, int position);

    struct OutputChannel
    {
        int notes = 0;            // notes sounding on it
        int source = 0;           // the tracker channel (1 ... 16) of its notes
        int bend = 8192;          // its latest pitch bend value
        uint64_t lastUse = 0;     // when a note last started or ended on it
    };

    std::array<OutputChannel, 17> outputs {};          // index = channel 1 ... 16
    std::array<int, 17> sourceBend {};                 // the trackers' latest bend per their channel
    std::array<std::array<uint8_t, 128>, 17> routed {}; // tracker channel, note -> output channel (0: none)
    uint64_t clock = 0;

    bool keep = false;
    bool announced = false;
    int announcedRange = 0;

    std::array<juce::MidiBuffer, MidiOut::maxBendRange + 1> announcements; // index = bend range
    juce::MidiBuffer withdrawal;
};
