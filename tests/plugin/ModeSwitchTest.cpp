#include "plugin/PluginProcessor.h"
#include "support/NoteLedger.h"
#include "support/ProcessorRunner.h"
#include "support/Signals.h"

#include "support/Probes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

// Switching the tracking mode while notes sound, through the real processor:
// the old tracker's notes end at the first frame of the new mode, before the
// new tracker says anything. The mode switches are the Classic trackers'
// (their frames complete every `hop`); switching the tracker is the last test.

namespace
{
constexpr double rate = 44100.0;
constexpr int hop = 256;       // frames complete every 256 samples at 44.1 kHz
constexpr int blockSize = 300; // not a multiple of the hop, so positions vary

const std::vector<float> partials { 1.0f, 0.5f, 0.33f, 0.25f, 0.2f, 0.17f, 0.14f, 0.125f };

std::vector<float> tone (double midiNote, double seconds)
{
    return signals::harmonicTone (signals::midiToHz (midiNote), partials, seconds, rate, 0.2f);
}

std::vector<float> slice (const std::vector<float>& s, size_t from, size_t to)
{
    return { s.begin() + (std::ptrdiff_t) from, s.begin() + (std::ptrdiff_t) to };
}

runner::RunResult play (CordivoxProcessor& p, const std::vector<float>& signal, int block = blockSize)
{
    return runner::process (p, { signal, signal }, { block });
}

using noteledger::describe;

// Notes left on at the end of a run: note-ons without a later note-off.
std::set<int> soundingAtEnd (const std::vector<runner::MidiEvent>& events)
{
    std::set<int> on;
    for (const auto& e : events)
    {
        if (e.isNoteOn())
            on.insert (e.data1());
        else if (e.isNoteOff())
            on.erase (e.data1());
    }
    return on;
}

int lastBend (const std::vector<runner::MidiEvent>& events)
{
    int value = 8192;
    for (const auto& e : events)
        if (e.isPitchBend())
            value = e.bendValue();
    return value;
}

// Index within the next run of the sample completing its first frame, after
// `processed` samples since prepareToPlay.
int64_t firstFrameAfter (size_t processed)
{
    return (int64_t) (hop - (int) (processed % hop)) - 1;
}
} // namespace

TEST (ModeSwitch, MonoToPolyEndsTheMonoNoteFirstAtTheFramePosition)
{
    struct Case
    {
        const char* name;
        bool bendOn;
        int bendRange;
        double detune; // semitones, to leave the bend off-centre
        int channel;
        std::vector<std::string> expected;
    };

    const Case cases[] = {
        { "bend off", false, 2, 0.3, 1, { "off 57 ch1" } },
        { "bend on and off-centre", true, 2, 0.3, 16, { "off 57 ch16", "bend 8192 ch16" } },
        // In tune at the widest range: no bend ever moves by 8 steps.
        { "bend on but centred", true, 12, 0.0, 5, { "off 57 ch5" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CordivoxProcessor p;
        runner::setParameter (p, "tracker", 0.0f); // "Classic"
        runner::setParameter (p, "bendOn", c.bendOn ? 1.0f : 0.0f);
        runner::setParameter (p, "bendRange", (float) c.bendRange);
        runner::setParameter (p, "midiChannel", (float) c.channel);
        p.prepareToPlay (rate, blockSize);

        const auto signal = tone (57.0 + c.detune, 2.0);
        const size_t monoPart = 44100;

        const auto mono = play (p, slice (signal, 0, monoPart));
        ASSERT_EQ (soundingAtEnd (mono.events), std::set<int> { 57 });
        ASSERT_EQ (p.displayNote.load(), 57);
        if (c.bendOn)
        {
            ASSERT_EQ (lastBend (mono.events) != 8192, c.expected.size() > 1);
        }

        runner::setParameter (p, "mode", 1.0f);
        const auto firstBlock = play (p, slice (signal, monoPart, monoPart + blockSize));
        EXPECT_EQ (p.displayNote.load(), -1);
        EXPECT_EQ (p.displayClarity.load(), 0.0f);
        EXPECT_TRUE (p.displayPoly.load());

        auto events = firstBlock.events;
        const auto rest = play (p, slice (signal, monoPart + blockSize, signal.size()));
        for (auto e : rest.events)
        {
            e.time += blockSize;
            events.push_back (e);
        }

        const auto at = firstFrameAfter (monoPart);
        ASSERT_GE (events.size(), c.expected.size());

        std::vector<std::string> atSwitch;
        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            EXPECT_EQ (events[i].time, at);
            EXPECT_EQ (events[i].position, at);
            atSwitch.push_back (describe (events[i]));
        }
        EXPECT_EQ (atSwitch, c.expected);

        // After the switch only the polyphonic tracker speaks: note-ons and
        // note-offs, never a bend, and the held tone becomes a poly note.
        bool polyNoteOn = false;
        for (size_t i = c.expected.size(); i < events.size(); ++i)
        {
            SCOPED_TRACE (describe (events[i]));
            EXPECT_GT (events[i].time, at);
            EXPECT_FALSE (events[i].isPitchBend());
            EXPECT_EQ (events[i].channel(), c.channel);
            polyNoteOn = polyNoteOn || (events[i].isNoteOn() && events[i].data1() == 57);
        }
        EXPECT_TRUE (polyNoteOn);
    }
}

TEST (ModeSwitch, PolyToMonoEndsEveryPolyNoteAscendingBeforeAnyMonoMessage)
{
    CordivoxProcessor p;
    runner::setParameter (p, "tracker", 0.0f); // "Classic"
    runner::setParameter (p, "mode", 1.0f);
    p.prepareToPlay (rate, blockSize);

    auto chord = tone (64, 2.0);
    signals::mixInto (chord, tone (60, 2.0), 0);
    signals::mixInto (chord, tone (67, 2.0), 0);

    const size_t polyPart = 30000;
    const auto poly = play (p, slice (chord, 0, polyPart));
    const auto sounding = soundingAtEnd (poly.events);
    ASSERT_GE (sounding.size(), 3u);
    for (const int note : { 60, 64, 67 })
        ASSERT_EQ (sounding.count (note), 1u) << note;
    EXPECT_EQ (p.displayNote.load(), -1);

    runner::setParameter (p, "mode", 0.0f);
    const auto mono = play (p, slice (chord, polyPart, chord.size()));

    const auto at = firstFrameAfter (polyPart);
    ASSERT_GE (mono.events.size(), sounding.size());

    std::vector<std::string> expected, first;
    for (const int note : sounding) // std::set: ascending
        expected.push_back ("off " + std::to_string (note) + " ch1");
    for (size_t i = 0; i < sounding.size(); ++i)
    {
        EXPECT_EQ (mono.events[i].time, at);
        first.push_back (describe (mono.events[i]));
    }
    EXPECT_EQ (first, expected);

    // Whatever follows is the monophonic engine's: one note at a time.
    int monoOn = 0, on = 0;
    for (size_t i = sounding.size(); i < mono.events.size(); ++i)
    {
        EXPECT_GE (mono.events[i].time, at);
        monoOn += mono.events[i].isNoteOn() ? 1 : 0;
        on += mono.events[i].isNoteOn() ? 1 : (mono.events[i].isNoteOff() ? -1 : 0);
        EXPECT_LE (on, 1);
    }
    EXPECT_GE (monoOn, 1);
}

TEST (ModeSwitch, ChangingTheModeAndBackBetweenFramesSendsNothing)
{
    CordivoxProcessor p;
    runner::setParameter (p, "tracker", 0.0f); // "Classic"
    p.prepareToPlay (rate, blockSize);

    const auto signal = tone (52.0, 1.5);
    const size_t monoPart = 256 * 150; // the next frame completes 255 samples later
    const auto mono = play (p, slice (signal, 0, monoPart));
    ASSERT_EQ (soundingAtEnd (mono.events), std::set<int> { 52 });

    runner::setParameter (p, "mode", 1.0f);
    const auto polyBlock = play (p, slice (signal, monoPart, monoPart + 200), 200);
    EXPECT_TRUE (polyBlock.events.empty());

    runner::setParameter (p, "mode", 0.0f);
    const auto back = play (p, slice (signal, monoPart + 200, monoPart + 200 + 0.3 * rate));
    EXPECT_TRUE (back.events.empty()); // the mono note just goes on
    EXPECT_EQ (p.displayNote.load(), 52);
    EXPECT_FALSE (AnalyzerProbe::polyActive (p.analyzer));
}

// Switching the tracker ends the old tracker's notes like a mode switch: at
// the first hop the new tracker completes, before it says anything, each note
// on its own channel, and a bend left off-centre goes back to centre.
TEST (ModeSwitch, TrackerSwitchEndsTheOldTrackersNotesFirst)
{
    struct Case
    {
        const char* name;
        bool poly;
        bool fromRefined;
        bool bendOn;
        double detune;
        std::vector<double> notes;
    };

    const Case cases[] = {
        { "Classic to Refined, mono, bent", false, false, true, 0.3, { 57 } },
        { "Refined to Classic, mono, bent", false, true, true, 0.3, { 57 } },
        { "Classic to Refined, poly chord", true, false, false, 0.0, { 60, 64, 67 } },
        { "Refined to Classic, poly chord", true, true, false, 0.0, { 60, 64, 67 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CordivoxProcessor p;
        runner::setParameter (p, "mode", c.poly ? 1.0f : 0.0f);
        runner::setParameter (p, "tracker", c.fromRefined ? 1.0f : 0.0f);
        runner::setParameter (p, "bendOn", c.bendOn ? 1.0f : 0.0f);
        runner::setParameter (p, "midiChannel", 7.0f);
        p.prepareToPlay (rate, blockSize);

        auto signal = signals::silence (0.3, rate);
        std::vector<float> held;
        for (const double note : c.notes)
        {
            const auto t = tone (note + c.detune, 2.0);
            if (held.empty())
                held = t;
            else
                signals::mixInto (held, t, 0);
        }
        signals::append (signal, held);

        const size_t before = 44100;
        const auto first = play (p, slice (signal, 0, before));
        const auto sounding = soundingAtEnd (first.events);
        ASSERT_FALSE (sounding.empty());
        const bool bent = lastBend (first.events) != 8192;
        if (c.bendOn)
        {
            ASSERT_TRUE (bent);
        }

        // The old tracker's messages come first, all at the new tracker's first hop.
        runner::setParameter (p, "midiChannel", 2.0f);
        runner::setParameter (p, "tracker", c.fromRefined ? 0.0f : 1.0f);
        const auto after = play (p, slice (signal, before, signal.size()));
        const int newHop = p.analyzer.hopSize();
        const auto at = (int64_t) (newHop - (int) (before % (size_t) newHop)) - 1;

        std::vector<std::string> expected, got;
        for (const int note : sounding)
            expected.push_back ("off " + std::to_string (note) + " ch7");
        if (bent)
            expected.push_back ("bend 8192 ch7");

        ASSERT_GE (after.events.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_EQ (after.events[i].time, at);
            got.push_back (describe (after.events[i]));
        }
        EXPECT_EQ (got, expected);

        // Nothing of the old tracker's afterwards: the rest is on the new channel.
        for (size_t i = expected.size(); i < after.events.size(); ++i)
            EXPECT_EQ (after.events[i].channel(), 2) << describe (after.events[i]);
    }
}
