// A host bypassing the processor while notes sound, for every tracker: the
// bypassed block ends every note on the channel it went out on, the audio
// passes as the framework bypasses it, and processing picks up cleanly
// afterwards, without hearing the audio from before the bypass as if it had
// just been played.

#include "plugin/PluginProcessor.h"
#include "support/NoteLedger.h"
#include "support/ProcessorRunner.h"
#include "support/Signals.h"
#include "support/Trackers.h"

#include <gtest/gtest.h>

#include <algorithm>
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

namespace
{
// What a tracker of this mode holds when the host bypasses it.
std::vector<int> heldBy (const trackers::Choice& tracker) { return tracker.poly ? std::vector<int> { 60, 64, 67 } : std::vector<int> { 57 }; }
} // namespace

class Bypass : public testing::TestWithParam<trackers::Choice>
{
};

TEST_P (Bypass, EndsEverySoundingNoteOnItsOwnChannelAndResumesCleanly)
{
    const auto& tracker = GetParam();

    struct Case
    {
        const char* name;
        bool bendOn;
        double detune;       // semitones; 0.3 leaves a "Mono" bend off-centre
        int channel;         // at the note-on
        int channelAtBypass; // midiChannel changed meanwhile
        bool prepareBeforeBypass;
        bool sounding;       // false: silence
    };

    const Case cases[] = {
        { "held notes", false, 0.0, 1, 1, false, true },
        { "bent off-centre, channel changed since", true, 0.3, 16, 3, false, true },
        { "channel changed since, no bend", false, 0.0, 5, 9, false, true },
        { "notes owed since a prepare", true, 0.3, 2, 2, true, true },
        { "nothing sounding", false, 0.0, 1, 1, false, false },
    };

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

        const auto signal = noteledger::heldNotes (notes, detune, 3.0, rate);

        NoteLedger ledger;
        const size_t leadIn = 44100;
        const auto before = runner::process (p, { slice (signal, 0, leadIn), slice (signal, 0, leadIn) }, { blockSize });
        ledger.add (before.events);
        ASSERT_EQ (ledger.sounding(), (int) notes.size());

        // Note-offs of the notes sounding now, ascending, on the channel of
        // their note-on, then the centre of a bend left off-centre (only
        // "Mono" bends).
        auto expected = ledger.owedNoteOffs();
        if (c.sounding && ! tracker.poly && c.bendOn && detune != 0.0)
            expected.push_back ("bend 8192 ch" + std::to_string (c.channel));

        runner::setParameter (p, "midiChannel", (float) c.channelAtBypass);
        if (c.prepareBeforeBypass)
            p.prepareToPlay (rate, blockSize);

        EXPECT_EQ (bypassBlock (p, slice (signal, leadIn, blockSize), ledger), expected);
        EXPECT_EQ (ledger.sounding(), 0);
        EXPECT_EQ (ledger.bentChannels(), std::vector<int> {});
        EXPECT_EQ (p.displayNote.load(), -1);
        EXPECT_EQ (p.displayClarity.load(), 0.0f);
        EXPECT_EQ (p.displayLevelDb.load(), -120.0f);

        // Nothing is left to end on the next bypassed block.
        EXPECT_TRUE (bypassBlock (p, slice (signal, leadIn + blockSize, blockSize), ledger).empty());

        // Back from bypass: the tone goes on, then silence; every note ends
        // once, no old note gets a second note-off and no channel stays bent.
        const size_t resume = leadIn + 2 * blockSize;
        auto rest = slice (signal, resume, signal.size() - resume);
        signals::append (rest, signals::silence (1.0, rate));
        const auto after = runner::process (p, { rest, rest }, { blockSize });
        ledger.add (after.events);
        EXPECT_EQ (ledger.faults, std::vector<std::string> {});
        EXPECT_EQ (ledger.sounding(), 0);
        EXPECT_EQ (ledger.bentChannels(), std::vector<int> {});
    }
}

// The audio heard before the bypass is forgotten: a new pluck after it is
// tracked from its own onset, at its own pitch.
TEST_P (Bypass, TrackerWorksAgainAfterTheBypass)
{
    const auto& tracker = GetParam();
    CordivoxProcessor p;
    trackers::use (p, tracker);
    p.prepareToPlay (rate, blockSize);

    auto first = noteledger::heldNotes ({ 57 }, 0.0, 1.0, rate);
    // A polyphonic tracker may add short guesses of its own at an attack:
    // there the note must be among those it starts.
    auto firstOf = [&tracker] (const std::vector<runner::Note>& notes, int note)
    {
        if (! tracker.poly)
            return notes.empty() || notes.front().note != note ? notes.end() : notes.begin();
        return std::find_if (notes.begin(), notes.end(), [note] (const runner::Note& n) { return n.note == note; });
    };

    const auto before = runner::notes (runner::process (p, { first, first }, { blockSize }).events);
    ASSERT_NE (firstOf (before, 57), before.end());

    NoteLedger ledger;
    bypassBlock (p, slice (first, 0, blockSize), ledger);

    auto next = signals::pluck (signals::midiToHz (64), 1.0, rate, 0.4f);
    const auto after = runner::process (p, { next, next }, { blockSize });
    const auto notes = runner::notes (after.events);
    const auto next64 = firstOf (notes, 64);
    ASSERT_NE (next64, notes.end());
    EXPECT_LT (next64->onTime, (int64_t) (0.1 * rate));
}

INSTANTIATE_OVER_EVERY_TRACKER (Bypass);
