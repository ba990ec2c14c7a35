// The trace of a note-on (NoteTrace): the stages of the Refined trackers'
// decision stamped in order, the note-on stamp where the note-on is written,
// and the delay the editor is given, through the processor as a host runs it.
#include "plugin/PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "support/HexSignals.h"
#include "support/ProcessorRunner.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace
{
constexpr int block = 64;
constexpr float refined = 1.0f; // "Tracker"

// Keeps the traces it is told of in a fixed array: nothing allocates.
struct Traces final : public NoteTraceListener
{
    struct Told
    {
        int32_t lane;
        NoteTrace trace;
        int64_t blockStart;
    };

    void noteTraced (int32_t lane, const NoteTrace& trace) noexcept override
    {
        if (count < told.size())
            told[count] = { lane, trace, blockStart };
        ++count;
    }

    std::array<Told, 8> told {};
    size_t count = 0;
    int64_t blockStart = 0;
};

struct Run
{
    std::vector<runner::MidiEvent> noteOns;
    std::vector<float> delayShownAfter; // displayDelayMs after each block
    int64_t allocations = 0;
};

// Feeds the channels block by block, telling the listener each block's start.
Run play (CordivoxProcessor& p, const std::vector<std::vector<float>>& input, Traces& traces)
{
    Run run;
    const int channels = juce::jmax (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    midi.ensureSize (4096); // as a host sizes its buffer once
    p.analyzer.setNoteTraceListener (&traces);

    const auto length = (int64_t) input.front().size();
    for (int64_t start = 0; start + block <= length; start += block)
    {
        buffer.clear();
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, input[(size_t) std::min<int> (c, (int) input.size() - 1)].data() + start, block);
        midi.clear();
        traces.blockStart = start;
        {
            ScopedAllocationCounter counter;
            p.processBlock (buffer, midi);
            run.allocations += counter.allocations();
        }
        for (const auto m : midi)
        {
            if (! m.getMessage().isNoteOn())
                continue;
            runner::MidiEvent e;
            e.blockStart = start;
            e.position = m.samplePosition;
            e.time = start + m.samplePosition;
            e.blockLength = block;
            e.bytes.assign (m.data, m.data + m.numBytes);
            run.noteOns.push_back (e);
        }
        run.delayShownAfter.push_back (p.displayDelayMs.load());
    }
    p.analyzer.setNoteTraceListener (nullptr);
    return run;
}

// Every stamp a picked note passes, in the order the trace promises.
void expectOrdered (const NoteTrace& t)
{
    const int64_t stamps[] = { t.attack, t.detected, t.gate, t.firstEstimate, t.clear, t.confirmed,
                               t.periodic, t.octave, t.decided, t.written };
    const char* names[] = { "attack", "detected", "gate", "firstEstimate", "clear", "confirmed",
                            "periodic", "octave", "decided", "written" };
    for (size_t i = 0; i < std::size (stamps); ++i)
    {
        EXPECT_GE (stamps[i], 0) << names[i] << " missing for a picked note";
        if (i > 0)
        {
            EXPECT_LE (stamps[i - 1], stamps[i]) << names[i - 1] << " after " << names[i];
        }
    }
}

// One note-on reported once, in the block that wrote it, its stamps matching
// the MIDI and the delay published after that block.
void expectTraceMatchesTheMidi (const Run& run, const Traces& traces, int note, double rate, int64_t onset)
{
    ASSERT_EQ (run.noteOns.size(), 1u);
    ASSERT_EQ (traces.count, 1u);
    const auto& told = traces.told[0];
    const auto& t = told.trace;
    const auto& on = run.noteOns[0];

    EXPECT_EQ (t.start, NoteTrace::Start::pick);
    EXPECT_EQ (t.note, note);
    EXPECT_EQ (on.data1(), note);
    expectOrdered (t);

    // Written in the block that carries the note-on, at the position it carries.
    EXPECT_EQ (told.blockStart, on.blockStart);
    EXPECT_GE (t.written, on.blockStart);
    EXPECT_LT (t.written, on.blockStart + block);
    EXPECT_EQ (t.stampedAt, on.time);

    // The tracker's attack lies at the pluck (its pick click), not at the decision.
    EXPECT_NEAR ((double) (t.attack - onset) / rate, 0.0, 0.003);
    EXPECT_GT (t.written, t.attack);

    // The editor is given attack -> note-on from the block that wrote it on.
    const auto written = (size_t) (on.blockStart / block);
    ASSERT_LT (written, run.delayShownAfter.size());
    EXPECT_FLOAT_EQ (run.delayShownAfter[written], (float) (1000.0 * (double) (t.written - t.attack) / rate));
    EXPECT_EQ (t.delaySamples(), t.written - t.attack);
    if (written > 0)
    {
        EXPECT_EQ (run.delayShownAfter[written - 1], -1.0f) << "a delay shown before any note-on";
    }

    EXPECT_EQ (run.allocations, 0);
}
} // namespace

TEST (NoteTrace, APluckInEachRegisterIsStampedInOrderAndShownAsItsDelay)
{
    struct Case
    {
        int note;
        double rate;
    };
    const Case cases[] = { { 40, 44100.0 }, { 45, 48000.0 }, { 52, 48000.0 }, { 57, 44100.0 },
                           { 64, 44100.0 }, { 71, 48000.0 }, { 79, 48000.0 }, { 88, 44100.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("note " + std::to_string (c.note) + " at " + std::to_string ((int) c.rate) + " Hz");
        CordivoxProcessor p;
        runner::setParameter (p, "tracker", refined);
        p.prepareToPlay (c.rate, block);

        // The pluck starts off the block grid, so the attack lies inside a block.
        const double onsetSeconds = 0.3 + 17.0 / c.rate;
        auto x = signals::silence (onsetSeconds, c.rate);
        const auto onset = (int64_t) x.size();
        signals::append (x, signals::pluck (signals::midiToHz (c.note), 0.6, c.rate, 0.4f, 0.8));
        signals::mixInto (x, signals::noise (0.001, c.rate, 0.3f, 11u), (size_t) onset);

        Traces traces;
        const auto run = play (p, { x }, traces);
        expectTraceMatchesTheMidi (run, traces, c.note, c.rate, onset);
    }
}

TEST (NoteTrace, EachStringOfADividedPickupTracesItsOwnNoteOnItsLane)
{
    constexpr double rate = 48000.0;
    struct Case
    {
        int string, fret;
    };
    const Case cases[] = { { 1, 5 }, { 3, 2 }, { 6, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("string " + std::to_string (c.string) + " fret " + std::to_string (c.fret));
        CordivoxProcessor p;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::discreteChannels (6));
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        ASSERT_TRUE (p.setBusesLayout (layout));
        runner::setParameter (p, "tracker", refined);
        p.prepareToPlay (rate, block);

        const double start = 0.2 + 29.0 / rate;
        const auto rec = hexsignals::render ({ { c.string, c.fret, start, 0.6 } }, 1.0, rate);
        Traces traces;
        const auto run = play (p, { rec.channels.begin(), rec.channels.end() }, traces);

        ASSERT_EQ (traces.count, 1u);
        EXPECT_EQ (traces.told[0].lane, c.string - 1);
        EXPECT_EQ (run.noteOns.size(), 1u);
        expectOrdered (traces.told[0].trace);
        EXPECT_EQ (traces.told[0].trace.note, hexsignals::noteOf (c.string, c.fret));
        EXPECT_EQ (run.allocations, 0);
    }
}
