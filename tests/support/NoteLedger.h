#pragma once

// Follows a run's note-ons and note-offs across blocks, prepares and
// bypasses, for tests that end notes outside the normal tracking: which notes
// still sound, and which messages a synth would find wrong.

#include "support/ProcessorRunner.h"
#include "support/Signals.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace noteledger
{
// "on 57 ch1", "off 60 ch5", "bend 8192 ch16".
inline std::string describe (int status, int data1, int data2)
{
    const int type = status & 0xf0;
    std::string s = type == 0x90 ? "on " : type == 0x80 ? "off " : type == 0xE0 ? "bend " : "other ";
    s += type == 0xE0 ? std::to_string (data1 | (data2 << 7)) : std::to_string (data1);
    return s + " ch" + std::to_string ((status & 0x0f) + 1);
}

inline std::string describe (const runner::MidiEvent& e) { return describe (e.status(), e.data1(), e.data2()); }

struct NoteLedger
{
    std::map<std::pair<int, int>, bool> on; // (channel nibble, note)
    std::vector<std::string> faults;        // note-offs for silent notes
    std::vector<std::string> repeatedOns;   // note-ons for notes already sounding
    std::map<int, int> bend;                // channel (1 ... 16) -> its latest pitch bend

    void add (int status, int data1, int data2)
    {
        const auto key = std::make_pair (status & 0x0f, data1);
        if ((status & 0xf0) == 0x90)
        {
            if (on[key])
                repeatedOns.push_back (describe (status, data1, data2));
            on[key] = true;
        }
        else if ((status & 0xf0) == 0x80)
        {
            if (! on[key])
                faults.push_back ("note-off for a silent note: " + describe (status, data1, data2));
            on[key] = false;
        }
        else if ((status & 0xf0) == 0xE0)
        {
            bend[(status & 0x0f) + 1] = data1 | (data2 << 7);
        }
    }

    void add (const std::vector<runner::MidiEvent>& events)
    {
        for (const auto& e : events)
            add (e.status(), e.data1(), e.data2());
    }

    int sounding() const
    {
        int n = 0;
        for (const auto& entry : on)
            n += entry.second ? 1 : 0;
        return n;
    }

    // "off NOTE chCHANNEL" for every note still sounding, ascending by note:
    // the note-offs a synth is owed when they all end at once.
    std::vector<std::string> owedNoteOffs() const
    {
        std::vector<std::pair<int, int>> notes; // (note, channel nibble)
        for (const auto& [key, sounds] : on)
            if (sounds)
                notes.push_back ({ key.second, key.first });
        std::sort (notes.begin(), notes.end());
        std::vector<std::string> offs;
        for (const auto& [note, channel] : notes)
            offs.push_back (describe (0x80 | channel, note, 0));
        return offs;
    }

    // Channels a synth would still play bent: their latest bend is off centre.
    std::vector<int> bentChannels() const
    {
        std::vector<int> channels;
        for (const auto& [channel, value] : bend)
            if (value != 8192)
                channels.push_back (channel);
        return channels;
    }
};

// Steady harmonic tones of the given MIDI notes (shifted by `detune`
// semitones) sounding together for `seconds`.
inline std::vector<float> heldNotes (const std::vector<int>& notes, double detune, double seconds, double rate)
{
    static const std::vector<float> partials { 1.0f, 0.5f, 0.33f, 0.25f, 0.2f, 0.17f, 0.14f, 0.125f };
    auto signal = signals::silence (seconds, rate);
    for (const int note : notes)
        signals::mixInto (signal, signals::harmonicTone (signals::midiToHz (note + detune), partials, seconds, rate, 0.2f), 0);
    return signal;
}
} // namespace noteledger
