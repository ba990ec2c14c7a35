// A host calling prepareToPlay while notes sound (a new sample rate or block
// size, a restarted device): the engines start afresh, and the notes they were
// holding must still be ended on the synth. The next block begins with their
// note-offs, on the channel each note went out on, and the bend centre when
// the bend was off-centre; tracking then goes on at the new settings.

#include "plugin/PluginProcessor.h"
#include "support/NoteLedger.h"
#include "support/ProcessorRunner.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using noteledger::describe;
using noteledger::NoteLedger;

TEST (PrepareWhileSounding, NextBlockEndsTheHeldNotesFirstAndTrackingGoesOn)
{
    struct Case
    {
        const char* name;
        bool poly;
        bool bendOn;
        double detune;        // semitones; 0.3 leaves the bend off-centre
        int channel;          // at the note-on
        int channelAtPrepare; // midiChannel changed meanwhile
        int prepares;         // in a row, without a block between them
        double newRate;
        int newBlockSize;
        std::vector<int> notes; // empty: silence
        std::vector<std::string> owed;
    };

    const Case cases[] = {
        { "mono note, same settings", false, false, 0.0, 1, 1, 1, 44100.0, 300, { 57 }, { "off 57 ch1" } },
        { "mono note bent off-centre, new rate and block size", false, true, 0.3, 1, 1, 1, 48000.0, 128, { 57 },
          { "off 57 ch1", "bend 8192 ch1" } },
        { "mono note, channel changed since", false, true, 0.3, 16, 4, 1, 96000.0, 1024, { 52 },
          { "off 52 ch16", "bend 8192 ch16" } },
        { "poly chord, ascending, channel changed since", true, false, 0.0, 5, 9, 1, 48000.0, 64, { 60, 64, 67 },
          { "off 60 ch5", "off 64 ch5", "off 67 ch5" } },
        { "two prepares in a row owe each note once", false, true, 0.3, 2, 2, 2, 22050.0, 512, { 57 },
          { "off 57 ch2", "bend 8192 ch2" } },
        { "nothing sounding", false, true, 0.0, 1, 1, 1, 48000.0, 256, {}, {} },
    };

    constexpr double rate = 44100.0;
    constexpr int blockSize = 300;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CordivoxProcessor p;
        runner::setParameter (p, "mode", c.poly ? 1.0f : 0.0f);
        runner::setParameter (p, "bendOn", c.bendOn ? 1.0f : 0.0f);
        runner::setParameter (p, "midiChannel", (float) c.channel);
        p.prepareToPlay (rate, blockSize);

        // The notes start, the channel changes while they sound and a few
        // more blocks run, then the host prepares again.
        NoteLedger ledger;
        const auto before = noteledger::heldNotes (c.notes, c.detune, 1.0, rate);
        const auto split = before.begin() + (std::ptrdiff_t) (0.8 * rate);
        const std::vector<float> start (before.begin(), split), more (split, before.end());
        ledger.add (runner::process (p, { start, start }, { blockSize }).events);
        runner::setParameter (p, "midiChannel", (float) c.channelAtPrepare);
        ledger.add (runner::process (p, { more, more }, { blockSize }).events);
        ASSERT_EQ (ledger.sounding(), (int) c.notes.size());

        for (int i = 0; i < c.prepares; ++i)
            p.prepareToPlay (c.newRate, c.newBlockSize);

        // The notes keep sounding at the new rate for a second, then stop.
        auto after = noteledger::heldNotes (c.notes, c.detune, 1.0, c.newRate);
        signals::append (after, signals::silence (1.0, c.newRate));
        const auto run = runner::process (p, { after, after }, { c.newBlockSize });
        ledger.add (run.events);

        // The owed messages open the first block, before anything else.
        std::vector<std::string> first;
        for (size_t i = 0; i < c.owed.size() && i < run.events.size(); ++i)
        {
            EXPECT_EQ (run.events[i].time, 0) << describe (run.events[i]);
            first.push_back (describe (run.events[i]));
        }
        EXPECT_EQ (first, c.owed);
        for (size_t i = c.owed.size(); i < run.events.size(); ++i)
            EXPECT_GT (run.events[i].time, 0) << "only the owed messages sit at the very start: " << describe (run.events[i]);

        // Tracking goes on: the held notes come back on the new channel, and
        // everything ends in the silence without a second note-off.
        std::vector<int> retracked;
        for (const auto& e : run.events)
            if (e.isNoteOn())
            {
                EXPECT_EQ (e.channel(), c.channelAtPrepare);
                retracked.push_back (e.data1());
            }
        if (c.poly)
        {
            // The chord comes back; the tone's abrupt restart may add short
            // guesses of its own, as any attack does in "Poly (exp.)".
            for (const int note : c.notes)
                EXPECT_NE (std::find (retracked.begin(), retracked.end(), note), retracked.end()) << note;
        }
        else
        {
            EXPECT_EQ (retracked, c.notes);
        }
        EXPECT_EQ (ledger.faults, std::vector<std::string> {});
        EXPECT_EQ (ledger.repeatedOns, std::vector<std::string> {});
        EXPECT_EQ (ledger.sounding(), 0);
    }
}
