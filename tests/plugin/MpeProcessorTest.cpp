// "MIDI Output" set to "MPE" on the real processor: the zone is announced
// after every prepare, each note sounds on a member channel of its own with
// its bends there, and a switch of the setting while notes sound leaves
// nothing hanging or bent. Nothing allocates on the audio thread.

#include "plugin/PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorRunner.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>

namespace
{
constexpr double rate = 48000.0;
constexpr int centre = 8192;

// A plucked tone whose pitch rises by `semitones` over `riseSeconds` after
// `holdSeconds`: a string bend.
std::vector<float> bentPluck (int midiNote, double semitones, double holdSeconds, double riseSeconds, double seconds)
{
    std::vector<float> x ((size_t) (seconds * rate));
    double phase[6] = {};
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double) i / rate;
        const double rise = std::clamp ((t - holdSeconds) / riseSeconds, 0.0, 1.0);
        const double hz = signals::midiToHz (midiNote + semitones * rise);
        const double env = std::min (1.0, t / 0.002) * std::exp (-t / 1.5);
        double v = 0.0;
        for (int h = 1; h <= 6; ++h)
        {
            phase[h - 1] += 2.0 * juce::MathConstants<double>::pi * hz * h / rate;
            v += std::sin (phase[h - 1]) / h;
        }
        x[i] = (float) (0.4 * env * v);
    }
    return x;
}

struct ChannelView
{
    std::array<std::set<int>, 17> sounding;
    std::array<int, 17> bend {};
    std::vector<std::string> problems;

    ChannelView() { bend.fill (centre); }

    void apply (const runner::MidiEvent& e)
    {
        const int ch = e.channel();
        if (e.isNoteOn())
        {
            if (! sounding[(size_t) ch].insert (e.data1()).second)
                problems.push_back ("note " + std::to_string (e.data1()) + " restruck on channel " + std::to_string (ch));
        }
        else if (e.isNoteOff())
        {
            if (sounding[(size_t) ch].erase (e.data1()) == 0)
                problems.push_back ("note-off of a silent note on channel " + std::to_string (ch));
        }
        else if (e.isPitchBend())
        {
            bend[(size_t) ch] = e.bendValue();
        }
    }

    bool quiet() const
    {
        for (int ch = 1; ch <= 16; ++ch)
            if (! sounding[(size_t) ch].empty() || bend[(size_t) ch] != centre)
                return false;
        return true;
    }
};

// Counts RPN 6 (zone layout) announcements on channel 1 in a run.
int zoneAnnouncements (const std::vector<runner::MidiEvent>& events)
{
    juce::MidiRPNDetector detector;
    int n = 0;
    for (const auto& e : events)
    {
        if (e.type() != 0xB0)
            continue;
        juce::MidiRPNMessage rpn;
        if (detector.parseControllerMessage (e.channel(), e.data1(), e.data2(), rpn) && rpn.parameterNumber == 6
            && rpn.channel == 1 && rpn.value == 15)
            ++n;
    }
    return n;
}
} // namespace

// A bent pluck, in each mode and tracker: its note and every bend on one
// member channel, announced first, and all quiet at the end.
TEST (MpeProcessor, ABentPluckSoundsAndBendsOnItsOwnMemberChannel)
{
    const struct
    {
        bool poly;
        bool refined;
        bool expectBends;
    } cases[] = { { false, false, true }, { false, true, true }, { true, false, false }, { true, true, false } };

    auto signal = bentPluck (55, 1.0, 0.4, 0.15, 1.6);
    signals::append (signal, signals::silence (1.0, rate));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.poly ? "poly" : "mono") + (c.refined ? ", Refined" : ", Classic"));
        CordivoxProcessor p;
        runner::setParameter (p, "midiOutput", 1.0f);
        runner::setParameter (p, "mode", c.poly ? 1.0f : 0.0f);
        runner::setParameter (p, "tracker", c.refined ? 1.0f : 0.0f);
        runner::setParameter (p, "bendOn", 1.0f);
        runner::setParameter (p, "bendRange", 2.0f);
        const auto r = runner::run (p, signal, rate, 256);

        ASSERT_FALSE (r.events.empty());
        EXPECT_EQ (zoneAnnouncements (r.events), 1);
        EXPECT_EQ (r.events.front().type(), 0xB0) << "the zone comes before any note";

        ChannelView view;
        std::set<int> noteChannels, bendChannels;
        for (const auto& e : r.events)
        {
            view.apply (e);
            if (e.isNoteOn())
                noteChannels.insert (e.channel());
            if (e.isPitchBend() && e.bendValue() != centre)
                bendChannels.insert (e.channel());
        }

        EXPECT_TRUE (view.problems.empty()) << view.problems.front();
        EXPECT_TRUE (view.quiet());
        ASSERT_FALSE (noteChannels.empty());
        for (int ch : noteChannels)
        {
            EXPECT_GE (ch, 2);
            EXPECT_LE (ch, 16);
        }
        if (c.expectBends)
        {
            ASSERT_EQ (bendChannels.size(), 1u);
            EXPECT_EQ (noteChannels.count (*bendChannels.begin()), 1u);
        }
        else
        {
            EXPECT_TRUE (bendChannels.empty());
        }
    }
}

// A chord in "Poly (exp.)": every note on a member channel of its own.
TEST (MpeProcessor, ChordNotesTakeSeparateMemberChannels)
{
    for (const bool refined : { false, true })
    {
        SCOPED_TRACE (refined ? "Refined" : "Classic");
        CordivoxProcessor p;
        runner::setParameter (p, "midiOutput", 1.0f);
        runner::setParameter (p, "mode", 1.0f);
        runner::setParameter (p, "tracker", refined ? 1.0f : 0.0f);
        auto signal = signals::chord ({ 45, 52, 57, 61 }, 1.5, rate, 0.2f);
        signals::append (signal, signals::silence (1.0, rate));
        const auto r = runner::run (p, signal, rate, 512);

        ChannelView view;
        size_t most = 0;
        for (const auto& e : r.events)
        {
            view.apply (e);
            int busy = 0;
            for (int ch = 1; ch <= 16; ++ch)
            {
                EXPECT_LE (view.sounding[(size_t) ch].size(), 1u) << "two notes share channel " << ch;
                busy += view.sounding[(size_t) ch].empty() ? 0 : 1;
            }
            most = std::max (most, (size_t) busy);
        }
        EXPECT_TRUE (view.problems.empty()) << view.problems.front();
        EXPECT_TRUE (view.quiet());
        EXPECT_GE (most, 2u) << "the chord sounded as several notes at once";
    }
}

// The setting flips while a note sounds, the host prepares again, and the
// block sizes vary: every note ends on its own channel, nothing stays bent,
// the zone is announced after each prepare in "MPE" and withdrawn on the
// switch to "One channel", and processBlock never allocates.
TEST (MpeProcessor, SwitchesAndPreparesLeaveNothingHangingAndAllocateNothing)
{
    CordivoxProcessor p;
    runner::setParameter (p, "bendOn", 1.0f);
    runner::setParameter (p, "tracker", 1.0f);
    runner::setParameter (p, "midiOutput", 1.0f);

    auto signal = bentPluck (52, 1.0, 0.3, 0.1, 1.2);
    signals::append (signal, bentPluck (59, 1.0, 0.3, 0.1, 1.2));
    signals::append (signal, bentPluck (64, 1.0, 0.3, 0.1, 1.2));
    signals::append (signal, signals::silence (1.0, rate));

    // (second, what happens)
    const std::vector<std::pair<double, int>> script = { { 0.6, 0 }, { 1.7, 1 }, { 2.0, 2 }, { 3.0, 0 } };
    enum { toOneChannel = 0, toMpe = 1, prepareAgain = 2 };

    p.prepareToPlay (rate, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    ChannelView view;
    std::vector<runner::MidiEvent> events;
    int64_t allocations = 0;
    size_t next = 0;
    int withdrawals = 0;
    const int sizes[] = { 256, 64, 200, 1, 128 };

    for (size_t start = 0, b = 0; start < signal.size(); ++b)
    {
        const int n = std::min ((int) (signal.size() - start), sizes[b % std::size (sizes)]);
        for (; next < script.size() && script[next].first * rate <= (double) start; ++next)
        {
            if (script[next].second == prepareAgain)
                p.prepareToPlay (rate, 256);
            else
                runner::setParameter (p, "midiOutput", script[next].second == toMpe ? 1.0f : 0.0f);
        }

        buffer.setSize (2, n, false, false, true);
        buffer.copyFrom (0, 0, signal.data() + start, n);
        buffer.copyFrom (1, 0, signal.data() + start, n);
        {
            ScopedAllocationCounter counter;
            p.processBlock (buffer, midi);
            allocations += counter.allocations();
        }

        juce::MidiRPNDetector detector;
        for (const auto m : midi)
        {
            runner::MidiEvent e;
            e.time = (int64_t) start + m.samplePosition;
            e.bytes.assign (m.data, m.data + m.numBytes);
            view.apply (e);
            juce::MidiRPNMessage rpn;
            if (e.type() == 0xB0 && detector.parseControllerMessage (e.channel(), e.data1(), e.data2(), rpn)
                && rpn.parameterNumber == 6 && rpn.value == 0)
                ++withdrawals;
            events.push_back (e);
        }
        start += (size_t) n;
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_TRUE (view.problems.empty()) << view.problems.front();
    EXPECT_TRUE (view.quiet());
    // Announced at the start, after the switch back and after the prepare.
    EXPECT_EQ (zoneAnnouncements (events), 3);
    EXPECT_EQ (withdrawals, 2);

    // The script did what it claims: notes in both layouts.
    std::set<int> channels;
    for (const auto& e : events)
        if (e.isNoteOn())
            channels.insert (e.channel());
    EXPECT_EQ (channels.count (1), 1u);
    EXPECT_GE (channels.size(), 2u);
}
