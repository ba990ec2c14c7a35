// Long randomised runs through the real processor: hostile and musical input,
// parameter automation every block, mode switches, block sizes from 1 to 4096,
// sample rates from 8 to 192 kHz and prepareToPlay at random points. One
// checker watches the MIDI stream for every property a synth relies on.

#include "plugin/PluginProcessor.h"
#include "support/MidiInvariants.h"
#include "support/Signals.h"

#include "support/Probes.h"
#include "support/ProcessorRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

namespace
{
const double sampleRates[] = { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };

enum class Segment { Phrase, Chord, Noise, Silence, NaNs, Infinities, Huge, Denormals, Square, Dc };

class SignalStream
{
public:
    explicit SignalStream (uint32_t seed) : rng (seed) {}

    // Next sample; `silent` tells whether it belongs to a silence segment.
    float next (double sampleRate, bool& silent)
    {
        if (position >= current.size())
            startSegment (sampleRate);
        silent = kind == Segment::Silence;
        return current[position++];
    }

    void forceSilence (double seconds, double sampleRate)
    {
        kind = Segment::Silence;
        current = signals::silence (seconds, sampleRate);
        position = 0;
    }

private:
    void startSegment (double sr)
    {
        position = 0;
        std::uniform_real_distribution<double> seconds (0.2, 2.0);
        std::uniform_int_distribution<int> note (40, 88);
        std::uniform_int_distribution<int> pick (0, 99);
        const int r = pick (rng);
        const double len = seconds (rng);

        if (r < 30)
        {
            kind = Segment::Phrase;
            std::vector<signals::PhraseNote> notes;
            for (double t = 0.0; t < len; t += 0.05 + 0.3 * seconds (rng) / 2.0)
                notes.push_back ({ note (rng), t, 0.08 + 0.2 * seconds (rng), (float) (0.05 + 0.4 * seconds (rng) / 2.0) });
            current = signals::phrase (notes, len + 0.3, sr);
        }
        else if (r < 45)
        {
            kind = Segment::Chord;
            current = signals::chord ({ note (rng), note (rng), note (rng), note (rng) }, len, sr, 0.2f);
        }
        else if (r < 55)
        {
            kind = Segment::Noise;
            current = signals::noise (len, sr, 0.5f, (uint32_t) rng());
        }
        else if (r < 75)
        {
            kind = Segment::Silence;
            current = signals::silence (len * 1.5, sr);
        }
        else
        {
            const float values[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                     1.0e30f, 1.0e-40f, 1.0f, 0.7f };
            const int which = r % 6;
            kind = which == 0 ? Segment::NaNs : which == 1 ? Segment::Infinities : which == 2 ? Segment::Huge
                 : which == 3 ? Segment::Denormals : which == 4 ? Segment::Square : Segment::Dc;
            current.assign ((size_t) (0.2 * sr), values[which]);
            for (size_t i = 0; i < current.size(); ++i)
            {
                if (kind == Segment::Square)
                    current[i] = (i / (size_t) (sr / 220.0)) % 2 == 0 ? 1.0f : -1.0f;
                else if (kind != Segment::Dc && i % 3 == 1)
                    current[i] = -current[i];
            }
        }
    }

    std::mt19937 rng;
    std::vector<float> current;
    size_t position = 0;
    Segment kind = Segment::Silence;
};

int randomBlockSize (std::mt19937& rng)
{
    std::uniform_int_distribution<int> pick (0, 99);
    const int r = pick (rng);
    if (r < 25)
        return std::uniform_int_distribution<int> (1, 16) (rng);
    if (r < 75)
        return std::uniform_int_distribution<int> (17, 512) (rng);
    return std::uniform_int_distribution<int> (513, 4096) (rng);
}

// Moves the parameters at random, except `heldOn`, which stays at its maximum.
void automate (CordivoxProcessor& p, std::mt19937& rng, const juce::String& heldOn)
{
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    for (auto* param : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        if (ranged->getParameterID() == heldOn)
        {
            ranged->setValueNotifyingHost (1.0f);
            continue;
        }
        const bool isMode = ranged->getParameterID() == "mode" || ranged->getParameterID() == "tracker";
        // Mode and tracker flip rarely so that every tracker gets to play; the rest moves often.
        if (unit (rng) < (isMode ? 0.01f : 0.3f))
            ranged->setValueNotifyingHost (unit (rng));
    }
}

struct RunStats
{
    double audioSeconds = 0.0;
    int64_t notes = 0;
    int prepares = 0;
};

// Runs until `audioSeconds` of input have been processed, then 8 s of silence.
RunStats runRandomised (uint32_t seed, double audioSeconds, MidiInvariants& checker, const juce::String& heldOn = {})
{
    std::mt19937 rng (seed);
    SignalStream stream (seed * 7 + 1);
    CordivoxProcessor p;
    RunStats stats;

    double rate = sampleRates[rng() % std::size (sampleRates)];
    p.prepareToPlay (rate, randomBlockSize (rng));
    ++stats.prepares;

    int64_t time = 0;
    double processed = 0.0;
    bool finalSilence = false;
    int64_t quietSince = -1; // first sample at which silent input had the level below every gate

    juce::AudioBuffer<float> buffer (2, 4096);
    juce::MidiBuffer midi;

    while (true)
    {
        if (! finalSilence && processed >= audioSeconds)
        {
            finalSilence = true;
            stream.forceSilence (8.0, rate); // long enough for a 1e30 burst to decay below every gate
        }

        if (! finalSilence && std::uniform_int_distribution<int> (0, 199) (rng) == 0)
        {
            rate = sampleRates[rng() % std::size (sampleRates)];
            p.prepareToPlay (rate, randomBlockSize (rng));
            ++stats.prepares;
        }

        automate (p, rng, heldOn);
        const int n = randomBlockSize (rng);
        buffer.setSize (2, n, false, false, true);

        bool allSilent = true;
        for (int i = 0; i < n; ++i)
        {
            bool silent = false;
            const float x = stream.next (rate, silent);
            allSilent = allSilent && silent;
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }

        midi.clear();
        p.processBlock (buffer, midi);

        const int channel = (int) p.apvts.getRawParameterValue ("midiChannel")->load();
        const bool mono = p.apvts.getRawParameterValue ("mode")->load() < 0.5f;
        const bool mpe = p.apvts.getRawParameterValue ("midiOutput")->load() > 0.5f;
        checker.checkBlock (midi, n, channel, mono, time, mpe);
        time += n;
        processed += n / rate;

        // Once the level is below the lowest possible gate on silent input,
        // every note must end within the longest release plus a frame and a hop.
        if (allSilent && p.analyzer.levelDb() < -70.0f)
        {
            if (quietSince < 0)
                quietSince = time;
            const double allowed = 0.5 + 2.0 * analysisFrameSize (rate) / rate + 0.01;
            if ((time - quietSince) / rate > allowed && checker.soundingCount() > 0)
            {
                ADD_FAILURE() << "seed " << seed << ": " << checker.soundingCount()
                              << " note(s) still on " << (time - quietSince) / rate << " s after the input fell silent";
                break;
            }
        }
        else if (! allSilent)
        {
            quietSince = -1;
        }

        if (finalSilence && (time - quietSince) / rate > 2.0 && quietSince >= 0)
            break;
        if (finalSilence && processed > audioSeconds + 10.0)
        {
            ADD_FAILURE() << "seed " << seed << ": the level never fell below the gate after the input stopped";
            break;
        }
    }

    EXPECT_EQ (checker.soundingCount(), 0) << "seed " << seed << ": notes left on at the end";
    stats.audioSeconds = processed;
    stats.notes = checker.notesStarted();
    return stats;
}
} // namespace

TEST (MidiInvariants, HoldOverLongRandomisedRuns)
{
    // Four seeds in every run; CORDIVOX_INVARIANT_SEEDS=N runs seeds 1..N for
    // a longer search (about a second per seed in a release build).
    uint32_t seedCount = 4;
    if (const char* env = std::getenv ("CORDIVOX_INVARIANT_SEEDS"))
        seedCount = (uint32_t) std::max (1, std::atoi (env));

    double seconds = 0.0;
    int64_t notes = 0;
    for (uint32_t seed = 1; seed <= seedCount; ++seed)
    {
        SCOPED_TRACE (seed);
        MidiInvariants checker;
        const auto stats = runRandomised (seed, 90.0, checker);
        for (const auto& v : checker.violations())
            ADD_FAILURE() << "seed " << seed << " " << v;
        seconds += stats.audioSeconds;
        notes += stats.notes;
    }

    // The run must have exercised the trackers, or it proves nothing.
    EXPECT_GT (notes, 50);
    std::cout << "[ stats    ] " << seconds << " s of audio, " << notes << " notes\n";
}

TEST (MidiInvariants, NoChannelIsLeftBentWhilePitchBendStaysOn)
{
    // With "Pitch Bend" on throughout, every bend is centred once its note
    // ends, whatever the channel, mode and tracker did meanwhile. (Switched
    // off, the Classic engine sends no bend at all, not even the centre.)
    for (uint32_t seed = 1; seed <= 2; ++seed)
    {
        SCOPED_TRACE (seed);
        MidiInvariants checker;
        runRandomised (seed, 90.0, checker, "bendOn");
        for (const auto& v : checker.violations())
            ADD_FAILURE() << "seed " << seed << " " << v;
        EXPECT_GT (checker.bendsOffCentre(), 100); // the run bent notes, or it proves nothing
        EXPECT_EQ (checker.bentChannels(), 0);
    }
}

// Six strings, each fed its own random stream (phrases, chords, noise,
// hostile values), with the parameters moving every block and the layout
// switching between six inputs and stereo at random prepares: the invariants
// hold per string channel, and nothing is left sounding or bent at the end.
TEST (MidiInvariants, HoldWithSixStringsAndLayoutSwitches)
{
    using Set = juce::AudioChannelSet;
    constexpr int strings = GuitarStrings::count;

    for (uint32_t seed = 1; seed <= 2; ++seed)
    {
        SCOPED_TRACE (seed);
        std::mt19937 rng (seed);
        std::vector<SignalStream> streams;
        for (int s = 0; s < strings; ++s)
            streams.emplace_back (seed * 31 + (uint32_t) s);

        CordivoxProcessor p;
        auto prepare = [&p, &rng] (double rate, bool six)
        {
            p.releaseResources();
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (six ? Set::discreteChannels (strings) : Set::stereo());
            layout.outputBuses.add (Set::stereo());
            EXPECT_TRUE (p.setBusesLayout (layout));
            p.prepareToPlay (rate, randomBlockSize (rng));
        };

        double rate = 48000.0;
        prepare (rate, true);
        MidiInvariants checker;
        juce::AudioBuffer<float> buffer (strings, 4096);
        juce::MidiBuffer midi;
        int64_t time = 0;
        int layoutSwitches = 0;
        bool hexBefore = true;
        const double seconds = 40.0;
        double processed = 0.0;

        bool ending = false;
        while (processed < seconds + 9.0)
        {
            if (! ending && processed >= seconds)
            {
                ending = true; // long enough for a 1e30 burst to decay below every gate
                for (auto& stream : streams)
                    stream.forceSilence (9.0, rate);
            }
            if (! ending && std::uniform_int_distribution<int> (0, 99) (rng) == 0)
            {
                rate = sampleRates[rng() % std::size (sampleRates)];
                const bool six = std::uniform_int_distribution<int> (0, 2) (rng) > 0;
                layoutSwitches += six != p.isHexInput() ? 1 : 0;
                prepare (rate, six);
            }

            automate (p, rng, {});
            const int n = randomBlockSize (rng);
            buffer.setSize (strings, n, false, false, true);
            for (int s = 0; s < strings; ++s)
            {
                for (int i = 0; i < n; ++i)
                {
                    bool silent = false;
                    buffer.setSample (s, i, streams[(size_t) s].next (rate, silent));
                }
            }

            midi.clear();
            p.processBlock (buffer, midi);

            const int channel = (int) p.apvts.getRawParameterValue ("midiChannel")->load();
            const bool mono = p.apvts.getRawParameterValue ("mode")->load() < 0.5f;
            const bool mpe = p.apvts.getRawParameterValue ("midiOutput")->load() > 0.5f;
            // A layout switch's owed note-offs come in the first block after it.
            checker.checkBlock (midi, n, channel, mono, time, mpe, p.isHexInput() || hexBefore);
            hexBefore = p.isHexInput();
            time += n;
            processed += n / rate;
        }

        for (const auto& v : checker.violations())
            ADD_FAILURE() << v;
        EXPECT_EQ (checker.soundingCount(), 0);
        EXPECT_GT (checker.notesStarted(), 50); // the strings played, or this proves nothing
        EXPECT_GT (layoutSwitches, 3);
    }
}

TEST (MidiInvariants, CheckerCatchesBrokenStreams)
{
    juce::MidiBuffer midi;
    const uint8_t on[] = { 0x90, 60, 100 }, offOther[] = { 0x80, 61, 0 }, on2[] = { 0x90, 62, 100 }, wrongChannel[] = { 0x91, 64, 90 };
    midi.addEvent (on, 3, 0);
    midi.addEvent (offOther, 3, 5);
    midi.addEvent (on2, 3, 6);
    midi.addEvent (wrongChannel, 3, 7);
    const uint8_t bendWhereNothingSounds[] = { 0xE3, 0x00, 0x50 }, bendOfTheNote[] = { 0xE0, 0x00, 0x30 };
    midi.addEvent (bendOfTheNote, 3, 8);
    midi.addEvent (bendWhereNothingSounds, 3, 9);
    midi.addEvent (on, 3, 64); // outside a 64-sample block

    MidiInvariants checker;
    checker.checkBlock (midi, 64, 1, true, 0);
    const auto& v = checker.violations();
    auto mentions = [&v] (const std::string& text)
    {
        return std::any_of (v.begin(), v.end(), [&text] (const std::string& s) { return s.find (text) != std::string::npos; });
    };
    EXPECT_TRUE (mentions ("note-off for a silent note 61"));
    EXPECT_TRUE (mentions ("second note in the monophonic mode"));
    EXPECT_TRUE (mentions ("channel 2, expected 1"));
    EXPECT_TRUE (mentions ("outside a block of 64"));
    EXPECT_TRUE (mentions ("already sounding"));
    EXPECT_TRUE (mentions ("pitch bend 10240 on channel 4, where no note sounds"));
    EXPECT_FALSE (mentions ("pitch bend 6144")); // channel 1's note sounds: its bend is fine
    EXPECT_EQ (checker.bentChannels(), 2);
}
