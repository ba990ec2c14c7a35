// A host bypassing the processor while notes sound: the bypassed block ends
// every note on the channel it went out on, the audio passes as the framework
// bypasses it, and processing picks up cleanly afterwards, without hearing
// the audio from before the bypass as if it had just been played.

#include "plugin/PluginProcessor.h"
#include "support/NoteLedger.h"
#include "support/ProcessorRunner.h"
#include "support/Signals.h"

#include "support/Probes.h"

#include <gtest/gtest.h>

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

using noteledger::NoteLedger;

// One bypassed block of `signal` on both channels, with a host MIDI event the
// processor must not pass on. Returns its MIDI, described; checks the audio.
std::vector<std::string> bypassBlock (CordivoxProcessor& p, const std::vector<float>& signal, NoteLedger& ledger)
{
    juce::AudioBuffer<float> buffer (2, (int) signal.size());
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom (c, 0, signal.data(), (int) signal.size());

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 90), 7);

    p.processBlockBypassed (buffer, midi);

    int changed = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            changed += buffer.getSample (c, i) != signal[(size_t) i] ? 1 : 0;
    EXPECT_EQ (changed, 0) << "bypassed audio must pass unchanged";

    std::vector<std::string> out;
    for (const auto m : midi)
    {
        EXPECT_EQ (m.samplePosition, 0);
        EXPECT_EQ (m.numBytes, 3);
        out.push_back (noteledger::describe (m.data[0], m.data[1], m.data[2]));
        ledger.add (m.data[0], m.data[1], m.data[2]);
    }
    return out;
}
} // namespace

TEST (Bypass, EndsEverySoundingNoteOnItsOwnChannelAndResumesCleanly)
{
    struct Case
    {
        const char* name;
        bool poly;
        bool bendOn;
        double detune;       // semitones; 0.3 leaves the bend off-centre
        int channel;         // at the note-on
        int channelAtBypass; // midiChannel changed meanwhile
        bool prepareBeforeBypass;
        std::vector<int> notes; // empty: silence
        std::vector<std::string> expected;
    };

    const Case cases[] = {
        { "mono note", false, false, 0.0, 1, 1, false, { 57 }, { "off 57 ch1" } },
        { "mono note bent off-centre, channel changed since", false, true, 0.3, 16, 3, false, { 57 },
          { "off 57 ch16", "bend 8192 ch16" } },
        { "poly chord, channel changed since", true, false, 0.0, 5, 9, false, { 60, 64, 67 },
          { "off 60 ch5", "off 64 ch5", "off 67 ch5" } },
        { "notes owed since a prepare", false, true, 0.3, 2, 2, true, { 57 }, { "off 57 ch2", "bend 8192 ch2" } },
        { "nothing sounding", false, false, 0.0, 1, 1, false, {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CordivoxProcessor p;
        runner::setParameter (p, "mode", c.poly ? 1.0f : 0.0f);
        runner::setParameter (p, "bendOn", c.bendOn ? 1.0f : 0.0f);
        runner::setParameter (p, "midiChannel", (float) c.channel);
        p.prepareToPlay (rate, blockSize);

        const auto signal = noteledger::heldNotes (c.notes, c.detune, 3.0, rate);

        NoteLedger ledger;
        const size_t leadIn = 44100;
        const auto before = runner::process (p, { slice (signal, 0, leadIn), slice (signal, 0, leadIn) }, { blockSize });
        ledger.add (before.events);
        ASSERT_EQ (ledger.sounding(), (int) c.notes.size());

        runner::setParameter (p, "midiChannel", (float) c.channelAtBypass);
        if (c.prepareBeforeBypass)
            p.prepareToPlay (rate, blockSize);

        EXPECT_EQ (bypassBlock (p, slice (signal, leadIn, blockSize), ledger), c.expected);
        EXPECT_EQ (ledger.sounding(), 0);
        EXPECT_EQ (p.analyzer.displayNote(), -1);
        EXPECT_EQ (MonoMidiEngineProbe::lastBend (AnalyzerProbe::classicMono (p.analyzer).monoEngine()), 8192);
        EXPECT_FALSE (AnalyzerProbe::classicPoly (p.analyzer).anySounding());
        EXPECT_EQ (p.displayNote.load(), -1);
        EXPECT_EQ (p.displayClarity.load(), 0.0f);
        EXPECT_EQ (p.displayLevelDb.load(), -120.0f);

        // Nothing is left to end on the next bypassed block.
        EXPECT_TRUE (bypassBlock (p, slice (signal, leadIn + blockSize, blockSize), ledger).empty());

        // Back from bypass: the tone goes on, then silence; every note ends
        // once and no old note gets a second note-off.
        const size_t resume = leadIn + 2 * blockSize;
        auto rest = slice (signal, resume, signal.size() - resume);
        signals::append (rest, signals::silence (1.0, rate));
        const auto after = runner::process (p, { rest, rest }, { blockSize });
        ledger.add (after.events);
        EXPECT_EQ (ledger.faults, std::vector<std::string> {});
        EXPECT_EQ (ledger.sounding(), 0);
    }
}

TEST (Bypass, TrackerWorksAgainAfterTheBypass)
{
    CordivoxProcessor p;
    p.prepareToPlay (rate, blockSize);

    auto first = noteledger::heldNotes ({ 57 }, 0.0, 1.0, rate);
    runner::process (p, { first, first }, { blockSize });
    ASSERT_EQ (p.analyzer.displayNote(), 57);

    NoteLedger ledger;
    bypassBlock (p, slice (first, 0, blockSize), ledger);

    auto next = signals::pluck (signals::midiToHz (64), 1.0, rate, 0.4f);
    const auto after = runner::process (p, { next, next }, { blockSize });
    const auto notes = runner::notes (after.events);
    ASSERT_FALSE (notes.empty());
    EXPECT_EQ (notes.front().note, 64);
    EXPECT_LT (notes.front().onTime, (int64_t) (0.1 * rate));
}
