// A six-channel input is a divided pickup: each string is tracked alone and
// plays on its own MIDI channel, MIDI Channel + string - 1.

#include "plugin/PluginProcessor.h"
#include "support/HexSignals.h"
#include "support/MidiInvariants.h"
#include "support/ProcessorRunner.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{
using Set = juce::AudioChannelSet;

constexpr double rate = 48000.0;
constexpr int block = 64;

bool makeHex (CordivoxProcessor& p, Set in = Set::discreteChannels (6))
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (Set::stereo());
    return p.setBusesLayout (layout);
}

std::vector<std::vector<float>> channelsOf (const hexsignals::Recording& r)
{
    return { r.channels.begin(), r.channels.end() };
}

struct TrackerChoice
{
    const char* name;
    float tracker; // "Tracker": 0 Classic, 1 Refined
};

constexpr TrackerChoice trackerChoices[] = { { "Classic", 0.0f }, { "Refined", 1.0f } };

// The notes each channel received, by channel.
std::map<int, std::vector<runner::Note>> notesByChannel (const std::vector<runner::MidiEvent>& events)
{
    std::map<int, std::vector<runner::Note>> out;
    for (const auto& n : runner::notes (events))
        out[n.channel].push_back (n);
    return out;
}
} // namespace

TEST (HexInput, SixChannelsOfAnyNameMeanSixStringsAndTheAccessorsFollowTheLayout)
{
    for (const auto& in : { Set::discreteChannels (6), Set::create5point1() })
    {
        SCOPED_TRACE (in.getDescription().toStdString());
        CordivoxProcessor p;
        EXPECT_FALSE (p.isHexInput());

        ASSERT_TRUE (makeHex (p, in));
        p.prepareToPlay (rate, block);
        EXPECT_TRUE (p.isHexInput());
        EXPECT_EQ (p.analyzer.numInputs(), CordivoxProcessor::numStrings);

        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (Set::stereo());
        stereo.outputBuses.add (Set::stereo());
        ASSERT_TRUE (p.setBusesLayout (stereo));
        p.prepareToPlay (rate, block);
        EXPECT_FALSE (p.isHexInput());
        EXPECT_EQ (p.analyzer.numInputs(), 1);
    }
}

// A pluck on one string: one note, on that string's channel, shown for that
// string only, whichever tracker and whatever Mode says.
TEST (HexInput, APluckOnEachStringIsOneNoteOnItsOwnChannel)
{
    constexpr int base = 3;
    constexpr int fret = 5;

    for (const auto& choice : trackerChoices)
        for (const float mode : { 0.0f, 1.0f })
            for (int string = 1; string <= CordivoxProcessor::numStrings; ++string)
            {
                SCOPED_TRACE (std::string (choice.name) + (mode > 0 ? " poly" : " mono") + ", string " + std::to_string (string));

                hexsignals::Pickup quiet;
                quiet.bleedDb = -120.0; // this row is about routing; bleed has its own test
                const auto rec = hexsignals::render ({ { string, fret, 0.1, 0.8 } }, 1.2, rate, quiet);

                CordivoxProcessor p;
                ASSERT_TRUE (makeHex (p));
                runner::setParameter (p, "tracker", choice.tracker);
                runner::setParameter (p, "mode", mode);
                runner::setParameter (p, "midiChannel", (float) base);
                p.prepareToPlay (rate, block);

                // Half the phrase, to read the display while the note sounds.
                auto input = channelsOf (rec);
                auto firstHalf = input;
                for (auto& c : firstHalf)
                    c.resize ((size_t) (0.5 * rate));
                auto result = runner::process (p, firstHalf, { block });
                for (int k = 1; k <= CordivoxProcessor::numStrings; ++k)
                    EXPECT_EQ (p.stringNote (k), k == string ? hexsignals::noteOf (string, fret) : -1) << "string " << k;

                std::vector<std::vector<float>> rest;
                for (auto& c : input)
                    rest.emplace_back (c.begin() + (std::ptrdiff_t) firstHalf[0].size(), c.end());
                const auto tail = runner::process (p, rest, { block });
                for (auto e : tail.events)
                {
                    e.time += (int64_t) firstHalf[0].size();
                    result.events.push_back (e);
                }

                const auto byChannel = notesByChannel (result.events);
                ASSERT_EQ (byChannel.size(), 1u);
                const int expectedChannel = base + string - 1;
                ASSERT_EQ (byChannel.begin()->first, expectedChannel);
                const auto& notes = byChannel.begin()->second;
                ASSERT_EQ (notes.size(), 1u);
                EXPECT_EQ (notes[0].note, hexsignals::noteOf (string, fret));
                EXPECT_GE (notes[0].offTime, 0) << "the note ended";
                EXPECT_EQ (p.stringNote (string), -1);
            }
}

TEST (HexInput, StringChannelsWrapWithinSixteen)
{
    // MIDI Channel 14: strings 1 ... 6 on 14, 15, 16, 1, 2, 3.
    hexsignals::Pickup quiet;
    quiet.bleedDb = -120.0;
    std::vector<hexsignals::StringNote> plucks;
    for (int s = 1; s <= CordivoxProcessor::numStrings; ++s)
        plucks.push_back ({ s, 3, 0.1, 0.6 });
    const auto rec = hexsignals::render (plucks, 1.0, rate, quiet);

    CordivoxProcessor p;
    ASSERT_TRUE (makeHex (p));
    runner::setParameter (p, "tracker", 1.0f);
    runner::setParameter (p, "midiChannel", 14.0f);
    p.prepareToPlay (rate, block);
    const auto byChannel = notesByChannel (runner::process (p, channelsOf (rec), { block }).events);

    const int expected[] = { 14, 15, 16, 1, 2, 3 };
    for (int s = 1; s <= CordivoxProcessor::numStrings; ++s)
    {
        SCOPED_TRACE ("string " + std::to_string (s));
        const auto it = byChannel.find (expected[s - 1]);
        ASSERT_NE (it, byChannel.end());
        ASSERT_EQ (it->second.size(), 1u);
        EXPECT_EQ (it->second[0].note, hexsignals::noteOf (s, 3));
    }
    EXPECT_EQ (byChannel.size(), 6u);
}
