// No heap allocation inside processBlock once prepareToPlay has run: for
// every tracker, across mode and tracker switches, the tuner and parameter changes made
// while notes sound, at the rates and block sizes hosts use. The parameters change between blocks,
// as a host or the editor would change them from another thread.

#include "plugin/PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorRunner.h"
#include "support/Signals.h"
#include "support/Trackers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace
{
// Seconds into the scenario at which the host changes something.
constexpr double modeSwitch = 1.1;  // a single note is sounding
constexpr double chordEdits = 2.0;  // the chord is sounding
constexpr double switchBack = 2.6;  // the chord is still sounding
constexpr double scenarioEnd = 3.8;

struct Change
{
    double at;
    std::function<void (CordivoxProcessor&)> apply;
};

// Plucked E3, A3 (in the first mode), then in the other mode an A major
// chord ("Poly (exp.)") or a held C4 ("Mono": a chord is no single note and
// need not hold one), then E4 (in the first mode again).
std::vector<float> scenarioSignal (double rate, const trackers::Choice& first)
{
    auto x = signals::pluck (signals::midiToHz (52), 0.8, rate, 0.5f, 0.8);
    signals::append (x, signals::pluck (signals::midiToHz (57), 0.6, rate, 0.5f, 0.8));
    signals::append (x, first.poly ? signals::pluck (signals::midiToHz (60), 1.6, rate, 0.5f, 1.5)
                                   : signals::chord ({ 45, 52, 57, 61 }, 1.6, rate, 0.2f));
    signals::append (x, signals::pluck (signals::midiToHz (64), scenarioEnd - 3.0, rate, 0.5f, 0.8));
    return x;
}

// The tracker flips while E4 sounds: its note ends, the other tracker takes over.
constexpr double trackerFlip = 3.3;
// Then the tuner is on for a while: its pitch analysis runs instead.
constexpr double tunerOn = 3.45;
constexpr double tunerOff = 3.65;

std::vector<Change> scenarioChanges (const trackers::Choice& first)
{
    auto set = [] (const char* id, float value) { return [id, value] (CordivoxProcessor& p) { runner::setParameter (p, id, value); }; };
    // Another mode and another tracker than the first's.
    const auto table = productTrackers();
    const auto otherMode = (float) ((first.mode + 1) % (int) table.modeChoices().size());
    const auto otherTracker = (float) ((first.tracker + 1) % (int) table.trackerChoices().size());

    return {
        { 0.3, set ("inputGain", 6.0f) }, // starts a gain ramp
        { 0.4, set ("midiChannel", 2.0f) },
        { 0.4, set ("velFixed", 100.0f) },
        { 0.5, set ("gate", -60.0f) },
        { 0.5, set ("audioThru", 0.0f) },
        { 0.6, set ("bendRange", 7.0f) },
        { modeSwitch, set ("mode", otherMode) },
        { chordEdits, set ("polyVoices", 4.0f) },
        { chordEdits, set ("sensitivity", 0.8f) },
        { chordEdits, set ("midiChannel", 3.0f) },
        { switchBack, set ("mode", (float) first.mode) },
        { 3.0, set ("inputGain", -3.0f) },
        { 3.0, set ("release", 40.0f) },
        { trackerFlip, set ("tracker", otherTracker) },
        { tunerOn, set ("tuner", 1.0f) },
        { tunerOff, set ("tuner", 0.0f) },
    };
}

struct Outcome
{
    int64_t allocations = 0;
    std::vector<runner::MidiEvent> events;
    std::set<int> soundingBeforeModeSwitch, soundingBeforeSwitchBack;
};

Outcome runScenario (double rate, int blockSize, const trackers::Choice& first)
{
    CordivoxProcessor p;
    runner::setParameter (p, "bendOn", 1.0f);
    trackers::use (p, first);
    p.prepareToPlay (rate, blockSize);

    const auto x = scenarioSignal (rate, first);
    const auto changes = scenarioChanges (first);
    size_t nextChange = 0;

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (4096); // as a host sizes its buffer once

    Outcome out;
    std::set<std::pair<int, int>> sounding; // (channel, note)

    auto notesNow = [&sounding]
    {
        std::set<int> notes;
        for (const auto& s : sounding)
            notes.insert (s.second);
        return notes;
    };

    for (size_t start = 0; start + (size_t) blockSize <= x.size(); start += (size_t) blockSize)
    {
        for (; nextChange < changes.size() && changes[nextChange].at * rate <= (double) start; ++nextChange)
        {
            if (changes[nextChange].at == modeSwitch)
                out.soundingBeforeModeSwitch = notesNow();
            if (changes[nextChange].at == switchBack)
                out.soundingBeforeSwitchBack = notesNow();

            changes[nextChange].apply (p);
        }

        buffer.copyFrom (0, 0, x.data() + start, blockSize);
        buffer.copyFrom (1, 0, x.data() + start, blockSize);

        {
            ScopedAllocationCounter counter;
            p.processBlock (buffer, midi);
            out.allocations += counter.allocations();
        }

        for (const auto m : midi)
        {
            runner::MidiEvent e;
            e.time = (int64_t) start + m.samplePosition;
            e.bytes.assign (m.data, m.data + m.numBytes);

            if (e.isNoteOn())
                sounding.insert ({ e.channel(), e.data1() });
            else if (e.isNoteOff())
                sounding.erase ({ e.channel(), e.data1() });

            out.events.push_back (std::move (e));
        }
    }

    return out;
}

int countBetween (const std::vector<runner::MidiEvent>& events, double from, double to, double rate,
                  bool (runner::MidiEvent::*kind) () const)
{
    int n = 0;
    for (const auto& e : events)
        n += (e.*kind)() && (double) e.time >= from * rate && (double) e.time < to * rate ? 1 : 0;
    return n;
}
} // namespace

TEST (RealtimeAllocation, CounterSeesOperatorNewAndMalloc)
{
    // The zero counts below mean something only if the counter counts.
    // Through volatile pointers, which the compiler may not optimise away.
    ScopedAllocationCounter counter;
    int* volatile object = new int (1);
    delete object;
    void* volatile block = std::malloc (64);
    std::free (block);
    EXPECT_EQ (counter.allocations(), 2);
}

class RealtimeAllocationFrom : public testing::TestWithParam<trackers::Choice>
{
};

// The scenario starts with the tracker of the parameter, switches to the
// other mode and back, then to the other tracker.
TEST_P (RealtimeAllocationFrom, ProcessBlockNeverAllocatesAcrossModeAndTrackerSwitchesAndParameterChanges)
{
    const auto& first = GetParam();

    struct Case
    {
        double rate;
        int blockSize;
    };

    // 96 kHz doubles every frame and transform: a 2^15-point spectrum in "Classic" "Poly (exp.)".
    const Case cases[] = { { 48000.0, 64 }, { 44100.0, 256 }, { 96000.0, 1024 }, { 48000.0, 37 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string ((int) c.rate) + " Hz, blocks of " + std::to_string (c.blockSize));
        const auto out = runScenario (c.rate, c.blockSize, first);

        EXPECT_EQ (out.allocations, 0);

        // The scenario did what it claims: notes sounded when the mode
        // switched, both modes produced notes (several in "Poly (exp.)" over
        // the chord), the channel changes arrived, and the tracker switch
        // ended the sounding note.
        using E = runner::MidiEvent;
        EXPECT_FALSE (out.soundingBeforeModeSwitch.empty());
        EXPECT_FALSE (out.soundingBeforeSwitchBack.empty());
        EXPECT_GT (countBetween (out.events, 0.0, modeSwitch, c.rate, &E::isNoteOn), 0);
        EXPECT_GT (countBetween (out.events, modeSwitch, switchBack, c.rate, &E::isNoteOn), first.poly ? 0 : 1);
        EXPECT_GT (countBetween (out.events, switchBack, scenarioEnd, c.rate, &E::isNoteOn), 0);
        EXPECT_GT (countBetween (out.events, modeSwitch, modeSwitch + 0.05, c.rate, &E::isNoteOff), 0);
        EXPECT_GT (countBetween (out.events, switchBack, switchBack + 0.05, c.rate, &E::isNoteOff), 0);
        EXPECT_GT (countBetween (out.events, trackerFlip, trackerFlip + 0.05, c.rate, &E::isNoteOff), 0);
        EXPECT_EQ (countBetween (out.events, tunerOn + 0.03, tunerOff, c.rate, &E::isNoteOn), 0);

        std::set<int> channels;
        for (const auto& e : out.events)
            if (e.isNoteOn())
                channels.insert (e.channel());
        EXPECT_EQ (channels, (std::set<int> { 1, 2, 3 }));
    }
}

INSTANTIATE_OVER_EVERY_TRACKER (RealtimeAllocationFrom);
