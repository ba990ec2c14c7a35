#include "plugin/PluginProcessor.h"

#include "support/ProcessorRunner.h"
#include "support/Signals.h"
#include "support/Trackers.h"

#include "support/Probes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using Set = juce::AudioChannelSet;

void useLayout (CordivoxProcessor& p, const Set& in, const Set& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    ASSERT_TRUE (p.setBusesLayout (layout));
}

// Runs one block with the given input channels and returns the signal the
// analysis hears (the input layout's whole instrument).
std::vector<float> mixOf (CordivoxProcessor& p, const std::vector<std::vector<float>>& input)
{
    const int n = (int) input[0].size();
    p.prepareToPlay (44100.0, n);
    runner::process (p, input, { n });
    const float* mix = p.analyzer.input().instrument();
    return { mix, mix + n };
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

// Silence, a plucked note, silence: the note starts at `start` seconds.
std::vector<float> pluckedNote (int midi, double rate, double start = 0.2, double length = 1.0)
{
    auto x = signals::silence (start, rate);
    signals::append (x, signals::pluck (signals::midiToHz (midi), length, rate, 0.5f, 0.8));
    signals::append (x, signals::silence (0.6, rate));
    return x;
}
} // namespace

TEST (BlockCycle, MixdownAveragesTheFirstTwoChannels)
{
    const auto x = signals::pluck (220.0, 0.02, 44100.0);
    std::vector<float> negated (x.size()), zeros (x.size(), 0.0f), half (x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        negated[i] = -x[i];
        half[i] = x[i] * 0.5f;
    }

    CordivoxProcessor mono;
    useLayout (mono, Set::mono(), Set::stereo());
    const auto monoMix = mixOf (mono, { x });
    EXPECT_TRUE (sameBits (monoMix, x));

    struct Case
    {
        const char* name;
        std::vector<float> left, right, expected;
    };

    const Case cases[] = {
        { "same on both", x, x, x },
        { "opposite", x, negated, zeros },
        { "left only", x, zeros, half },
        { "right only", zeros, x, half },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CordivoxProcessor stereo;
        EXPECT_TRUE (sameBits (mixOf (stereo, { c.left, c.right }), c.expected));
    }
}

TEST (BlockCycle, StereoWithTheSameSignalTracksLikeMono)
{
    const auto x = pluckedNote (52, 44100.0);

    CordivoxProcessor mono;
    useLayout (mono, Set::mono(), Set::mono());
    const auto a = runner::run (mono, x, 44100.0, 256);

    CordivoxProcessor stereo;
    const auto b = runner::run (stereo, x, 44100.0, 256);

    ASSERT_FALSE (a.events.empty());
    ASSERT_EQ (a.events.size(), b.events.size());
    for (size_t i = 0; i < a.events.size(); ++i)
    {
        EXPECT_EQ (a.events[i].bytes, b.events[i].bytes);
        EXPECT_EQ (a.events[i].time, b.events[i].time);
    }
}

// The input gain and a host's NaN or inf act on the analysis only: the thru
// audio is the input bit for bit, and off means silence whatever came in.
TEST (BlockCycle, AudioThruPassesTheInputUntouchedOrSilences)
{
    auto left = signals::pluck (196.0, 0.1, 44100.0);
    auto right = signals::noise (0.1, 44100.0, 0.2f, 9);
    left[100] = std::numeric_limits<float>::quiet_NaN();
    right[200] = std::numeric_limits<float>::infinity();
    left[300] = -std::numeric_limits<float>::infinity();

    for (bool thru : { true, false })
    {
        SCOPED_TRACE (thru);
        CordivoxProcessor p;
        runner::setParameter (p, "inputGain", 12.0f);
        runner::setParameter (p, "audioThru", thru ? 1.0f : 0.0f);
        p.prepareToPlay (44100.0, 512);
        const auto out = runner::process (p, { left, right }, { 512, 100, 1 }).output;

        if (thru)
        {
            EXPECT_TRUE (sameBits (out[0], left));
            EXPECT_TRUE (sameBits (out[1], right));
        }
        else
        {
            for (const auto& channel : out)
                EXPECT_TRUE (sameBits (channel, std::vector<float> (left.size(), 0.0f)));
        }
    }
}

TEST (BlockCycle, InputGainRampsLinearlyOver20ms)
{
    struct Case
    {
        double rate;
        int rampSamples;
    };

    const Case cases[] = { { 44100.0, 882 }, { 48000.0, 960 } };
    const float target = std::pow (10.0f, -24.0f / 20.0f); // about 0.0631

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        CordivoxProcessor p;
        p.prepareToPlay (c.rate, 2000);
        runner::setParameter (p, "inputGain", -24.0f);

        const std::vector<float> ones (2000, 1.0f);
        runner::process (p, { ones, ones }, { 2000 });

        for (int i = 0; i < 2000; ++i)
        {
            const float expected = i < c.rampSamples ? 1.0f + (float) (i + 1) * (target - 1.0f) / (float) c.rampSamples : target;
            ASSERT_NEAR (p.analyzer.input().instrument()[i], expected, 1.0e-4f) << i;
        }

        // Prepared with the gain already at -24 dB: no ramp at all.
        p.prepareToPlay (c.rate, 16);
        runner::process (p, { ones, ones }, { 16 });
        EXPECT_FLOAT_EQ (p.analyzer.input().instrument()[0], target);
    }
}

TEST (BlockCycle, EmptyBlockOnlyPublishesTheStatus)
{
    CordivoxProcessor p;
    auto x = signals::silence (0.2, 44100.0);
    signals::append (x, signals::pluck (signals::midiToHz (45), 0.5, 44100.0));
    runner::run (p, x, 44100.0, 300);
    ASSERT_EQ (p.analyzer.displayNote(), 45);

    p.displayNote.store (-7);
    p.displayLevelDb.store (99.0f);
    p.displayClarity.store (-1.0f);
    runner::setParameter (p, "mode", 1.0f);

    const auto heard = AnalyzerProbe::samplesHeard (p.analyzer);
    const auto level = OnsetDetectorProbe::level (AnalyzerProbe::onsetDetector (p.analyzer));
    const auto state = MonoMidiEngineProbe::state (AnalyzerProbe::classicMono (p.analyzer).monoEngine());

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p.processBlock (empty, midi);

    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (AnalyzerProbe::samplesHeard (p.analyzer), heard);
    EXPECT_EQ (OnsetDetectorProbe::level (AnalyzerProbe::onsetDetector (p.analyzer)), level);
    EXPECT_EQ (MonoMidiEngineProbe::state (AnalyzerProbe::classicMono (p.analyzer).monoEngine()), state);

    EXPECT_EQ (p.displayNote.load(), 45);
    EXPECT_EQ (p.displayLevelDb.load(), p.analyzer.levelDb());
    EXPECT_GT (p.displayLevelDb.load(), -60.0f);
    EXPECT_EQ (p.displayClarity.load(), p.analyzer.clarity());
    EXPECT_GT (p.displayClarity.load(), 0.5f);
    EXPECT_TRUE (p.displayPoly.load()); // the mode is read when publishing, not from the snapshot
}

TEST (BlockCycle, DerivedSettingsOfEveryStage)
{
    struct Case
    {
        float sensitivity, gate, minNote;
        float clarityThreshold, onsetRatio, gateLinear, refractoryMs;
    };

    const Case cases[] = {
        { 0.6f, -48.0f, 45.0f, 0.668f, 0.164f, 0.0039811f, 35.0f }, // the defaults
        { 0.0f, -70.0f, 100.0f, 0.92f, 0.32f, 0.00031623f, 60.0f },
        { 1.0f, -20.0f, 20.0f, 0.5f, 0.06f, 0.1f, 35.0f },
        { 1.7f, -120.0f, 58.0f, 0.5f, 0.06f, 0.0f, 35.0f }, // out of range: limited; gate -120 is off
        { -0.3f, -130.0f, 200.0f, 0.92f, 0.32f, 0.0f, 120.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sensitivity << " " << c.gate << " " << c.minNote);
        ParamSnapshot s;
        s.sensitivity = c.sensitivity;
        s.gate = c.gate;
        s.minNote = c.minNote;

        Analyzer a (productTrackers());
        a.prepare (44100.0, 256, s);
        EXPECT_NEAR (AnalyzerProbe::clarityThreshold (a), c.clarityThreshold, 1.0e-6f);
        EXPECT_NEAR (OnsetDetectorProbe::onsetRatio (AnalyzerProbe::onsetDetector (a)), c.onsetRatio, 1.0e-6f);
        EXPECT_NEAR (OnsetDetectorProbe::gateLinear (AnalyzerProbe::onsetDetector (a)), c.gateLinear, c.gateLinear * 1.0e-4f);
        EXPECT_FLOAT_EQ (OnsetDetectorProbe::refractoryMs (AnalyzerProbe::onsetDetector (a)), c.refractoryMs);
        EXPECT_EQ (MonoMidiEngineProbe::gateDb (AnalyzerProbe::classicMono (a).monoEngine()), c.gate);
        EXPECT_EQ (MonoMidiEngineProbe::velocityFloorDb (AnalyzerProbe::classicMono (a).monoEngine()), c.gate);
    }

    // Every block derives them again from the parameters.
    CordivoxProcessor p;
    p.prepareToPlay (44100.0, 64);
    EXPECT_NEAR (AnalyzerProbe::clarityThreshold (p.analyzer), 0.668f, 1.0e-6f);
    runner::setParameter (p, "sensitivity", 1.0f);
    runner::setParameter (p, "minNote", 100.0f);
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p.processBlock (empty, midi);
    EXPECT_NEAR (AnalyzerProbe::clarityThreshold (p.analyzer), 0.5f, 1.0e-6f);
    EXPECT_FLOAT_EQ (OnsetDetectorProbe::refractoryMs (AnalyzerProbe::onsetDetector (p.analyzer)), 60.0f);
    EXPECT_EQ (MonoMidiEngineProbe::minNoteMs (AnalyzerProbe::classicMono (p.analyzer).monoEngine()), 100.0f);
}

TEST (BlockCycle, PluckedNoteGivesOneNoteWithItsNoteOff)
{
    struct Case
    {
        double rate;
        int midi;
    };

    const Case cases[] = { { 44100.0, 40 }, { 44100.0, 57 }, { 44100.0, 86 }, { 48000.0, 45 },
                           { 48000.0, 64 }, { 48000.0, 84 }, { 96000.0, 40 }, { 96000.0, 69 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, MIDI " << c.midi);
        CordivoxProcessor p;
        const double start = 0.2, length = 1.0;
        const auto result = runner::run (p, pluckedNote (c.midi, c.rate, start, length), c.rate, 128);
        const auto notes = runner::notes (result.events);

        ASSERT_EQ (notes.size(), 1u);
        EXPECT_EQ (notes[0].note, c.midi);
        EXPECT_EQ (notes[0].channel, 1);
        EXPECT_GE (notes[0].velocity, 60);

        // At the latest when the 60 ms attack window has run out.
        EXPECT_GE (notes[0].onTime, (int64_t) (start * c.rate));
        EXPECT_LE (notes[0].onTime, (int64_t) ((start + 0.06) * c.rate) + p.analyzer.hopSize());

        // The pluck stops dead: level release, then the 90 ms release time.
        const auto end = (int64_t) ((start + length) * c.rate);
        EXPECT_GT (notes[0].offTime, end);
        EXPECT_LT (notes[0].offTime, end + (int64_t) (0.3 * c.rate));

        for (const auto& e : result.events)
            EXPECT_FALSE (e.isPitchBend());
    }
}

TEST (BlockCycle, ChannelSixteenSetsTheLowNibble)
{
    CordivoxProcessor p;
    runner::setParameter (p, "midiChannel", 16.0f);
    runner::setParameter (p, "bendOn", 1.0f);

    // A held A2 with a 5 Hz vibrato of +-30 cents, so bends are sent as well.
    const double rate = 44100.0;
    auto x = signals::silence (0.1, rate);
    double phase = 0.0;
    for (int i = 0; i < (int) (0.8 * rate); ++i)
    {
        const double hz = 110.0 * std::pow (2.0, 0.025 * std::sin (6.283185307 * 5.0 * i / rate));
        phase += 6.283185307 * hz / rate;
        x.push_back (0.4f * (float) (std::sin (phase) + 0.4 * std::sin (2.0 * phase)));
    }
    signals::append (x, signals::silence (0.4, rate));

    const auto events = runner::run (p, x, rate, 512).events;

    int ons = 0, offs = 0, bends = 0;
    for (const auto& e : events)
    {
        EXPECT_EQ (e.status() & 0x0f, 0x0f);
        ons += e.isNoteOn() ? 1 : 0;
        offs += e.isNoteOff() ? 1 : 0;
        bends += e.isPitchBend() ? 1 : 0;
    }
    EXPECT_EQ (ons, 1);
    EXPECT_EQ (offs, 1);
    EXPECT_GT (bends, 5);
}

// NaN and inf count as silence in the analysis: the followers and filters stay
// finite and the next note is tracked as if the burst had been silence.
TEST (BlockCycle, NonFiniteBurstDoesNotPoisonTheAnalysis)
{
    auto x = signals::silence (0.3, 44100.0);
    for (size_t i = 2000; i < 6000; ++i)
        x[i] = (i % 3 == 0) ? std::numeric_limits<float>::quiet_NaN()
                            : (i % 3 == 1 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
    signals::append (x, signals::pluck (signals::midiToHz (57), 0.8, 44100.0));
    signals::append (x, signals::silence (0.5, 44100.0));

    CordivoxProcessor p;
    const auto result = runner::run (p, x, 44100.0, 256);
    const auto notes = runner::notes (result.events);

    ASSERT_EQ (notes.size(), 1u);
    EXPECT_EQ (notes[0].note, 57);
    EXPECT_GE (notes[0].offTime, 0);
    EXPECT_TRUE (std::isfinite (p.displayLevelDb.load()));
    EXPECT_TRUE (AnalyzerProbe::filtersFinite (p.analyzer));
    EXPECT_TRUE (sameBits (result.output[0], x));
}

// The analysis sees the same samples whatever the block size, so every
// tracker's MIDI is the same message for message. Only where an event belongs
// to a sample of an earlier block than the analysis that sends it (a note-on
// stamped back at its onset) does the time differ: such an event is stamped
// at its block's start.
class BlockSizeIndependence : public testing::TestWithParam<trackers::Choice>
{
};

TEST_P (BlockSizeIndependence, MidiDoesNotDependOnTheBlockSizeBeyondTheOnsetRule)
{
    using signals::PhraseNote;
    const auto& tracker = GetParam();
    const double rate = 44100.0;
    const std::vector<PhraseNote> phrase = {
        { 40, 0.10, 0.50, 0.5f }, { 45, 0.70, 0.40, 0.3f }, { 45, 1.15, 0.30, 0.4f }, // repeated: retrigger
        { 52, 1.50, 0.45, 0.2f }, { 64, 2.00, 0.25, 0.5f }, { 57, 2.30, 0.60, 0.1f }, { 76, 3.00, 0.40, 0.4f },
    };
    const auto x = signals::phrase (phrase, 4.0, rate);

    CordivoxProcessor whole;
    trackers::use (whole, tracker);
    const auto reference = runner::run (whole, x, rate, (int) x.size()).events;

    // The reference itself heard the phrase: its pitches (a polyphonic tracker
    // may add notes of its own), every note ended.
    const auto notes = runner::notes (reference);
    std::vector<int> pitches;
    for (const auto& n : notes)
    {
        pitches.push_back (n.note);
        EXPECT_GE (n.offTime, 0) << n.note;
    }
    if (tracker.poly)
    {
        for (const auto& n : phrase)
            EXPECT_NE (std::find (pitches.begin(), pitches.end(), n.midiNote), pitches.end()) << n.midiNote;
    }
    else
    {
        std::vector<int> expected;
        for (const auto& n : phrase)
            expected.push_back (n.midiNote);
        EXPECT_EQ (pitches, expected);
    }

    // Events the tracker stamps back before the analysis that sends them
    // (which completes on the last sample of a hop).
    const int64_t referenceHop = trackers::hopOf (whole);
    const bool stampsBack = std::any_of (reference.begin(), reference.end(), [referenceHop] (const auto& e) { return (e.time + 1) % referenceHop != 0; });

    const std::vector<std::vector<int>> plans = { { 1 }, { 64 }, { 256 }, { 1000 }, { 1, 37, 512, 0, 3, 1000 } };

    for (const auto& plan : plans)
    {
        SCOPED_TRACE (testing::Message() << "first block size " << plan[0] << (plan.size() > 1 ? " (mixed)" : ""));
        CordivoxProcessor p;
        trackers::use (p, tracker);
        p.prepareToPlay (rate, 1000);
        const auto events = runner::process (p, { x, x }, plan).events;
        const int64_t hop = trackers::hopOf (p);

        ASSERT_EQ (events.size(), reference.size());
        int stampedAtBlockStart = 0;

        for (size_t i = 0; i < events.size(); ++i)
        {
            const auto& e = events[i];
            SCOPED_TRACE (i);
            EXPECT_EQ (e.bytes, reference[i].bytes);
            EXPECT_GE (e.position, 0);
            EXPECT_LT (e.position, e.blockLength);

            // Sent by an analysis completed in this block, never stamped after it.
            const auto lastHopEnd = ((e.blockStart + e.blockLength) / hop) * hop - 1;
            EXPECT_GE (lastHopEnd, e.blockStart);
            EXPECT_LE (e.time, lastHopEnd);

            if (reference[i].time >= e.blockStart)
            {
                EXPECT_EQ (e.time, reference[i].time);
            }
            else
            {
                // It belongs to a sample of an earlier block.
                EXPECT_EQ (e.position, 0);
                ++stampedAtBlockStart;
            }
        }

        // Single-sample blocks always split an onset from the analysis that
        // confirms it: the rule was exercised wherever the tracker stamps back.
        if (plan[0] == 1 && plan.size() == 1)
        {
            EXPECT_EQ (stampedAtBlockStart > 0, stampsBack);
        }
    }
}

INSTANTIATE_OVER_EVERY_TRACKER (BlockSizeIndependence);
