// A host calling prepareToPlay while notes sound (a new sample rate or block
// size, a restarted device): the trackers start afresh, and the notes they
// were holding must still be ended on the synth. The next block begins with
// their note-offs, on the channel each note went out on, and the bend centre
// when the bend was off-centre; tracking then goes on at the new settings.
// Every tracker: a single note in "Mono", a chord in "Poly (exp.)".

#include "plugin/PluginProcessor.h"
#include "support/NoteLedger.h"
#include "support/ProcessorRunner.h"
#include "support/Signals.h"
#include "support/Trackers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using noteledger::describe;
using noteledger::NoteLedger;

namespace
{
// What a tracker of this mode holds when the host prepares.
std::vector<int> heldBy (const trackers::Choice& tracker) { return tracker.poly ? std::vector<int> { 60, 64, 67 } : std::vector<int> { 57 }; }
} // namespace

class PrepareWhileSounding : public testing::TestWithParam<trackers::Choice>
{
};

TEST_P (PrepareWhileSounding, NextBlockEndsTheHeldNotesFirstAndTrackingGoesOn)
{
    const auto& tracker = GetParam();

    struct Case
    {
        const char* name;
        bool bendOn;
        double detune;        // semitones; 0.3 leaves a "Mono" bend off-centre
        int channel;          // at the note-on
        int channelAtPrepare; // midiChannel changed meanwhile
        int prepares;         // in a row, without a block between them
        double newRate;
        int newBlockSize;
        bool sounding;        // false: silence
    };

    const Case cases[] = {
        { "same settings", false, 0.0, 1, 1, 1, 44100.0, 300, true },
        { "bent off-centre, new rate and block size", true, 0.3, 1, 1, 1, 48000.0, 128, true },
        { "channel changed since", true, 0.3, 16, 4, 1, 96000.0, 1024, true },
        { "channel changed since, no bend", false, 0.0, 5, 9, 1, 48000.0, 64, true },
        { "two prepares in a row owe each note once", true, 0.3, 2, 2, 2, 22050.0, 512, true },
        { "nothing sounding", true, 0.0, 1, 1, 1, 48000.0, 256, false },
    };

    constexpr double rate = 44100.0;
    constexpr int blockSize = 300;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto notes = c.sounding ? heldBy (tracker) : std::vector<int> {};
        const double detune = tracker.poly ? 0.0 : c.detune; // "Poly (exp.)" sends no bend: the chord in tune

        CordivoxProcessor p;
        trackers::use (p, tracker);
        runner::setParameter (p, "bendOn", c.bendOn ? 1.0f : 0.0f);
        runner::setParameter (p, "midiChannel", (float) c.channel);
        p.prepareToPlay (rate, blockSize);

        // The notes start, the channel changes while they sound and a few
        // more blocks run, then the host prepares again.
        NoteLedger ledger;
        const auto before = noteledger::heldNotes (notes, detune, 1.0, rate);
        const auto split = before.begin() + (std::ptrdiff_t) (0.8 * rate);
        const std::vector<float> start (before.begin(), split), more (split, before.end());
        ledger.add (runner::process (p, { start, start }, { blockSize }).events);
        runner::setParameter (p, "midiChannel", (float) c.channelAtPrepare);
        ledger.add (runner::process (p, { more, more }, { blockSize }).events);
        ASSERT_EQ (ledger.sounding(), (int) notes.size());

        // The note-offs of the notes sounding now, ascending, on the channel of
        // their note-on; a bend left off-centre (only "Mono" bends) goes back
        // to centre.
        auto owed = ledger.owedNoteOffs();
        if (c.sounding && ! tracker.poly && c.bendOn && detune != 0.0)
            owed.push_back ("bend 8192 ch" + std::to_string (c.channel));
        std::vector<int> held;
        for (const auto& [key, sounds] : ledger.on)
            if (sounds)
                held.push_back (key.second);

        for (int i = 0; i < c.prepares; ++i)
            p.prepareToPlay (c.newRate, c.newBlockSize);

        // The notes keep sounding at the new rate for a second, then stop.
        auto after = noteledger::heldNotes (notes, detune, 1.0, c.newRate);
        signals::append (after, signals::silence (1.0, c.newRate));
        const auto run = runner::process (p, { after, after }, { c.newBlockSize });
        ledger.add (run.events);

        // The owed messages open the first block, before anything else.
        std::vector<std::string> first;
        for (size_t i = 0; i < owed.size() && i < run.events.size(); ++i)
        {
            EXPECT_EQ (run.events[i].time, 0) << describe (run.events[i]);
            first.push_back (describe (run.events[i]));
        }
        EXPECT_EQ (first, owed);
        for (size_t i = owed.size(); i < run.events.size(); ++i)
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
        if (tracker.poly)
        {
            // What sounded comes back; the tone's abrupt restart may add short
            // guesses of its own, as any attack can in "Poly (exp.)".
            for (const int note : held)
                EXPECT_NE (std::find (retracked.begin(), retracked.end(), note), retracked.end()) << note;
        }
        else
        {
            EXPECT_EQ (retracked, notes);
        }
        EXPECT_EQ (ledger.faults, std::vector<std::string> {});
        EXPECT_EQ (ledger.repeatedOns, std::vector<std::string> {});
        EXPECT_EQ (ledger.sounding(), 0);
        EXPECT_EQ (ledger.bentChannels(), std::vector<int> {});
    }
}

INSTANTIATE_OVER_EVERY_TRACKER (PrepareWhileSounding);
