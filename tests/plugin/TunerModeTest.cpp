// The tuner switched on while notes sound: its first block ends each of them
// on the channel it went out on (a bend back at centre), then no MIDI at all
// goes out while the strings ring and the tuner reads them; switched off, the
// trackers take over again and every note still ends exactly once.

#include "plugin/PluginProcessor.h"
#include "support/NoteLedger.h"
#include "support/ProcessorRunner.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 300;

std::vector<float> slice (const std::vector<float>& s, size_t from, size_t length)
{
    return { s.begin() + (std::ptrdiff_t) from, s.begin() + (std::ptrdiff_t) (from + length) };
}

std::vector<std::string> described (const std::vector<runner::MidiEvent>& events)
{
    std::vector<std::string> out;
    for (const auto& e : events)
        out.push_back (noteledger::describe (e));
    return out;
}
} // namespace

TEST (TunerMode, EndsTheSoundingNotesThenSendsNothingUntilSwitchedOff)
{
    struct Case
    {
        const char* name;
        bool poly;
        bool refined;
        bool bendOn;
        double detune;       // semitones; 0.3 leaves the bend off-centre
        int channel;         // at the note-on
        int channelAtTuner;  // midiChannel changed meanwhile
        std::vector<int> notes; // empty: silence
        std::vector<std::string> expected;
    };

    const Case cases[] = {
        { "Classic mono note", false, false, false, 0.0, 1, 1, { 45 }, { "off 45 ch1" } },
        { "Classic mono note bent off-centre, channel changed since", false, false, true, 0.3, 16, 3, { 57 },
          { "off 57 ch16", "bend 8192 ch16" } },
        { "Refined mono note", false, true, false, 0.0, 2, 2, { 52 }, { "off 52 ch2" } },
        { "Classic poly chord, channel changed since", true, false, false, 0.0, 5, 9, { 60, 64, 67 },
          { "off 60 ch5", "off 64 ch5", "off 67 ch5" } },
        { "nothing sounding", false, false, false, 0.0, 1, 1, {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CordivoxProcessor p;
        runner::setParameter (p, "mode", c.poly ? 1.0f : 0.0f);
        runner::setParameter (p, "tracker", c.refined ? 1.0f : 0.0f);
        runner::setParameter (p, "bendOn", c.bendOn ? 1.0f : 0.0f);
        runner::setParameter (p, "midiChannel", (float) c.channel);
        p.prepareToPlay (rate, blockSize);

        const auto signal = noteledger::heldNotes (c.notes, c.detune, 3.0, rate);
        noteledger::NoteLedger ledger;
        const size_t leadIn = 44100;
        ledger.add (runner::process (p, { slice (signal, 0, leadIn), slice (signal, 0, leadIn) }, { blockSize }).events);
        ASSERT_EQ (ledger.sounding(), (int) c.notes.size());

        runner::setParameter (p, "midiChannel", (float) c.channelAtTuner);
        runner::setParameter (p, "tuner", 1.0f);
        const auto first = slice (signal, leadIn, blockSize);
        const auto switched = runner::process (p, { first, first }, { blockSize });
        EXPECT_EQ (described (switched.events), c.expected);
        for (const auto& e : switched.events)
            EXPECT_EQ (e.position, 0);
        ledger.add (switched.events);
        EXPECT_EQ (ledger.sounding(), 0);

        // The strings ring on under the tuner: no MIDI, and the one string is read.
        const auto ringing = slice (signal, leadIn + blockSize, 44100);
        EXPECT_TRUE (runner::process (p, { ringing, ringing }, { blockSize }).events.empty());
        if (c.notes.size() == 1)
        {
            EXPECT_NEAR (1200.0 * std::log2 (p.tunerPitch.frequency() / signals::midiToHz (c.notes[0] + c.detune)), 0.0, 1.0);
        }
        else if (c.notes.empty())
        {
            EXPECT_EQ (p.tunerPitch.frequency(), 0.0f);
        }

        // Off again: a new note is tracked, and every note ends once.
        runner::setParameter (p, "tuner", 0.0f);
        auto next = signals::pluck (signals::midiToHz (64), 1.0, rate, 0.4f);
        signals::append (next, signals::silence (1.0, rate));
        const auto after = runner::process (p, { next, next }, { blockSize });
        ledger.add (after.events);
        const auto notes = runner::notes (after.events);
        ASSERT_FALSE (notes.empty());
        EXPECT_EQ (notes.front().note, 64);
        EXPECT_EQ (ledger.faults, std::vector<std::string> {});
        EXPECT_EQ (ledger.sounding(), 0);
    }
}
