// No heap allocation inside processBlock once prepareToPlay has run: in both
// modes, across mode switches, the tuner and parameter changes made while notes sound,
// at the rates and block sizes hosts use. The parameters change between blocks,
// as a host or the editor would change them from another thread.

#include "plugin/PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorRunner.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace
{
// Seconds into the scenario at which the host changes something.
constexpr double toPoly = 1.1;     // a mono note is sounding
constexpr double polyEdits = 2.0;  // the chord is sounding
constexpr double toMono = 2.6;     // the chord is still sounding
constexpr double scenarioEnd = 3.8;

struct Change
{
    double at;
    std::function<void (CordivoxProcessor&)> apply;
};

// Plucked E3, A3 (mono), an A major chord (poly), then E4 (mono again).
std::vector<float> scenarioSignal (double rate)
{
    auto x = signals::pluck (signals::midiToHz (52), 0.8, rate, 0.5f, 0.8);
    signals::append (x, signals::pluck (signals::midiToHz (57), 0.6, rate, 0.5f, 0.8));
    signals::append (x, signals::chord ({ 45, 52, 57, 61 }, 1.6, rate, 0.2f));
    signals::append (x, signals::pluck (signals::midiToHz (64), scenarioEnd - 3.0, rate, 0.5f, 0.8));
    return x;
}

// The tracker flips while E4 sounds: its note ends, the other tracker takes over.
constexpr double trackerFlip = 3.3;
// Then the tuner is on for a while: its pitch analysis runs instead.
constexpr double tunerOn = 3.45;
constexpr double tunerOff = 3.65;

std::vector<Change> scenarioChanges (bool refined)
{
    auto set = [] (const char* id, float value) { return [id, value] (CordivoxProcessor& p) { runner::setParameter (p, id, value); }; };

    return {
        { 0.3, set ("inputGain", 6.0f) }, // starts a gain ramp
        { 0.4, set ("midiChannel", 2.0f) },
        { 0.4, set ("velFixed", 100.0f) },
        { 0.5, set ("gate", -60.0f) },
        { 0.5, set ("audioThru", 0.0f) },
        { 0.6, set ("bendRange", 7.0f) },
        { toPoly, set ("mode", 1.0f) },
        { polyEdits, set ("polyVoices", 4.0f) },
        { polyEdits, set ("sensitivity", 0.8f) },
        { polyEdits, set ("midiChannel", 3.0f) },
        { toMono, set ("mode", 0.0f) },
        { 3.0, set ("inputGain", -3.0f) },
        { 3.0, set ("release", 40.0f) },
        { trackerFlip, set ("tracker", refined ? 0.0f : 1.0f) },
        { tunerOn, set ("tuner", 1.0f) },
        { tunerOff, set ("tuner", 0.0f) },
    };
}

struct Outcome
{
    int64_t allocations = 0;
    std::vector<runner::MidiEvent> events;
    std::set<int> soundingBeforeToPoly, soundingBeforeToMono;
};

Outcome runScenario (double rate, int blockSize, bool refined)
{
    CordivoxProcessor p;
    runner::setParameter (p, "bendOn", 1.0f);
    runner::setParameter (p, "tracker", refined ? 1.0f : 0.0f);
    p.prepareToPlay (rate, blockSize);

    const auto x = scenarioSignal (rate);
    const auto changes = scenarioChanges (refined);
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
            if (changes[nextChange].at == toPoly)
                out.soundingBeforeToPoly = notesNow();
            if (changes[nextChange].at == toMono)
                out.soundingBeforeToMono = notesNow();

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

TEST (RealtimeAllocation, ProcessBlockNeverAllocatesAcrossModeAndTrackerSwitchesAndParameterChanges)
{
    struct Case
    {
        double rate;
        int blockSize;
    };

    // 96 kHz doubles every frame and transform: a 2^15-point spectrum in "Poly (exp.)".
    const Case cases[] = { { 48000.0, 64 }, { 44100.0, 256 }, { 96000.0, 1024 }, { 48000.0, 37 } };

    for (const bool refined : { false, true })
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string ((int) c.rate) + " Hz, blocks of " + std::to_string (c.blockSize) + (refined ? ", Refined first" : ", Classic first"));
        const auto out = runScenario (c.rate, c.blockSize, refined);

        EXPECT_EQ (out.allocations, 0);

        // The scenario did what it claims: notes sounded when the mode
        // switched, both modes produced notes, the channel changes arrived,
        // and the tracker switch ended the sounding note.
        EXPECT_FALSE (out.soundingBeforeToPoly.empty());
        EXPECT_FALSE (out.soundingBeforeToMono.empty());
        EXPECT_GT (countBetween (out.events, 0.0, toPoly, c.rate, &runner::MidiEvent::isNoteOn), 0);
        EXPECT_GT (countBetween (out.events, toPoly, toMono, c.rate, &runner::MidiEvent::isNoteOn), 1);
        EXPECT_GT (countBetween (out.events, toMono, scenarioEnd, c.rate, &runner::MidiEvent::isNoteOn), 0);
        EXPECT_GT (countBetween (out.events, toPoly, toPoly + 0.05, c.rate, &runner::MidiEvent::isNoteOff), 0);
        EXPECT_GT (countBetween (out.events, toMono, toMono + 0.05, c.rate, &runner::MidiEvent::isNoteOff), 0);
        EXPECT_GT (countBetween (out.events, trackerFlip, trackerFlip + 0.05, c.rate, &runner::MidiEvent::isNoteOff), 0);
        EXPECT_EQ (countBetween (out.events, tunerOn + 0.03, tunerOff, c.rate, &runner::MidiEvent::isNoteOn), 0);

        std::set<int> channels;
        for (const auto& e : out.events)
            if (e.isNoteOn())
                channels.insert (e.channel());
        EXPECT_EQ (channels, (std::set<int> { 1, 2, 3 }));
    }
}
