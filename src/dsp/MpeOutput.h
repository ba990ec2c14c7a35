#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

// The last stage of the MIDI road: passes the trackers' messages on as they
// are ("One channel"), or gives every note its own member channel of an MPE
// lower zone ("MPE": master channel 1, members 2 ... 16), so that a synth
// following MPE bends each note alone.
//
// A note keeps the channel it started on until its note-off; a switch
// between the two outputs ends every sounding note first, so none is
// stranded and no channel mixes notes of both layouts. A pitch bend the trackers send on their channel goes to
// every channel sounding a note of theirs, and is carried to the next note
// that starts on a fresh member channel, so each note sounds at the pitch the
// tracker meant. A member channel whose last note ends is centred, so no
// channel is left bent. In "One channel" the messages pass unchanged, byte
// for byte (a switch of the setting adds its note endings before them).
//
// Zone announcements (MPE Configuration Message RPN 6 on the master channel,
// pitch-bend sensitivity RPN 0 on the master and on each member channel) come
// from JUCE's MPEMessages and MidiRPNGenerator; they are made once in the
// constructor for every bend range, so the audio thread only copies them.
// Thread: constructor on any thread; everything else on the audio thread.
class MpeOutput
{
public:
    static constexpr int masterChannel = 1;
    static constexpr int firstMemberChannel = 2;
    static constexpr int numMemberChannels = 15;
    // Largest per-note bend range announced, semitones; larger ones are limited to it.
    static constexpr int maxBendRange = 24;
    // Pitch-bend sensitivity of the master channel, semitones (MPE's default;
    // nothing is bent on the master channel).
    static constexpr int masterBendRange = 2;

    MpeOutput();

    // Start of a block: whether MPE is wanted and the per-note bend range
    // (the Bend Range parameter). Announces the zone, at position 0, after a
    // reannounce request, when MPE is switched on or its bend range changes;
    // withdraws it when MPE is switched off. `keepChannels`: a note the
    // trackers send on a member channel stays there (the strings of a divided
    // pickup, each on its own member channel) instead of taking the least
    // recently used one.
    void beginBlock (juce::MidiBuffer& out, bool mpe, int bendRange, bool keepChannels = false);

    // The next beginBlock with MPE on announces the zone again (after a
    // prepare: the synth may have been reset with the host).
    void reannounce() noexcept { announced = false; }

    // Rewrites one block's messages, in order, from `in` into `out` (appended;
    // `in` and `out` must differ). Never allocates once `out` has room.
    void process (const juce::MidiBuffer& in, juce::MidiBuffer& out);

    bool isMpe() const noexcept { return mpeOn; }

    // The bytes of the announcement for one bend range (for tests and the
    // transcriber's summary).
    const juce::MidiBuffer& announcement (int bendRange) const;

private:
    void noteOn (juce::MidiBuffer& out, int channel, int note, int velocity, int position);
    void noteOff (juce::MidiBuffer& out, int type, int channel, int note, int velocity, int position);
    void pitchBend (juce::MidiBuffer& out, int channel, int value, int position);
    int chooseMemberChannel() const noexcept;
    void sendBend (juce::MidiBuffer& out, int channel, int value, int position);
    // Ends every note on its output channel and centres every channel left bent.
    void endEverything (juce::MidiBuffer& out, int position);

    // A route whose note a switch already ended: its note-off is dropped.
    static constexpr uint8_t endedEarly = 0xff;

    static int limitBendRange (int semitones) noexcept;

    struct OutputChannel
    {
        int notes = 0;            // notes sounding on it
        int source = 0;           // the tracker channel (1 ... 16) of its notes
        int bend = 8192;          // its latest pitch bend value
        uint64_t lastUse = 0;     // when a note last started or ended on it
    };

    std::array<OutputChannel, 17> outputs {};          // index = channel 1 ... 16
    std::array<int, 17> sourceBend {};                 // the trackers' latest bend per their channel
    std::array<std::array<uint8_t, 128>, 17> routed {}; // tracker channel, note -> output channel (0: none, or endedEarly)
    uint64_t clock = 0;

    bool mpeOn = false;
    bool keep = false;
    bool announced = false;
    int announcedRange = 0;

    std::array<juce::MidiBuffer, maxBendRange + 1> announcements; // index = bend range
    juce::MidiBuffer withdrawal;
};
