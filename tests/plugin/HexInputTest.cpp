// A six-channel input is a divided pickup: each string is tracked alone and
// plays on its own MIDI channel, MIDI Channel + string - 1. Seven or eight
// channels are the same six strings with the guitar's own output after them.

#include "plugin/PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "support/HexSignals.h"
#include "support/MidiInvariants.h"
#include "support/ProcessorRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <initializer_list>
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

struct Setting
{
    const char* id;
    float value;
};

// A processor with six string inputs, the given parameters set, prepared.
bool prepareHex (CordivoxProcessor& p, std::initializer_list<Setting> settings)
{
    if (! makeHex (p))
        return false;
    for (const auto& setting : settings)
        runner::setParameter (p, setting.id, setting.value);
    p.prepareToPlay (rate, block);
    return true;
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
        EXPECT_EQ (p.analyzer.numLanes(), GuitarStrings::count);

        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (Set::stereo());
        stereo.outputBuses.add (Set::stereo());
        ASSERT_TRUE (p.setBusesLayout (stereo));
        p.prepareToPlay (rate, block);
        EXPECT_FALSE (p.isHexInput());
        EXPECT_EQ (p.analyzer.numLanes(), 1);
    }
}

// A pluck on one string: one note, on that string's channel, shown for that
// string only, whichever tracker and whatever Mode says; its bleed on the
// neighbouring coils (-15 dB, the loudest real pickups show) starts nothing.
TEST (HexInput, APluckOnEachStringIsOneNoteOnItsOwnChannelDespiteItsBleed)
{
    constexpr int base = 3;
    constexpr int fret = 5;

    for (const auto& choice : trackerChoices)
        for (const float mode : { 0.0f, 1.0f })
            for (int string = 1; string <= GuitarStrings::count; ++string)
            {
                SCOPED_TRACE (std::string (choice.name) + (mode > 0 ? " poly" : " mono") + ", string " + std::to_string (string));

                hexsignals::Pickup pickup;
                pickup.bleedDb = -15.0;
                const auto rec = hexsignals::render ({ { string, fret, 0.1, 0.8 } }, 1.2, rate, pickup);

                CordivoxProcessor p;
                ASSERT_TRUE (prepareHex (p, { { "tracker", choice.tracker }, { "mode", mode }, { "midiChannel", (float) base } }));

                // Half the phrase, to read the display while the note sounds.
                auto input = channelsOf (rec);
                auto firstHalf = input;
                for (auto& c : firstHalf)
                    c.resize ((size_t) (0.5 * rate));
                auto result = runner::process (p, firstHalf, { block });
                for (int k = 1; k <= GuitarStrings::count; ++k)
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

// All six strings at once, each with its neighbours' bleed at -20 dB: six
// notes, one on each string's channel, the channels wrapping past 16.
TEST (HexInput, AllSixStringsAtOnceAreSixNotesOnChannelsThatWrap)
{
    std::vector<hexsignals::StringNote> plucks;
    for (int s = 1; s <= GuitarStrings::count; ++s)
        plucks.push_back ({ s, 3, 0.1, 0.6 });
    const auto rec = hexsignals::render (plucks, 1.0, rate);
    const int expected[] = { 14, 15, 16, 1, 2, 3 }; // MIDI Channel 14

    for (const auto& choice : trackerChoices)
    {
        SCOPED_TRACE (choice.name);
        CordivoxProcessor p;
        ASSERT_TRUE (prepareHex (p, { { "tracker", choice.tracker }, { "midiChannel", 14.0f } }));
        const auto byChannel = notesByChannel (runner::process (p, channelsOf (rec), { block }).events);

        EXPECT_EQ (byChannel.size(), 6u);
        for (int s = 1; s <= GuitarStrings::count; ++s)
        {
            SCOPED_TRACE ("string " + std::to_string (s));
            const auto it = byChannel.find (expected[s - 1]);
            ASSERT_NE (it, byChannel.end());
            ASSERT_EQ (it->second.size(), 1u);
            EXPECT_EQ (it->second[0].note, hexsignals::noteOf (s, 3));
        }
    }
}

// A held chord with one string bent a semitone: only that string's channel
// bends (the others follow their intonation, a few cents), in "One channel" (MIDI Channel + string - 1) and in "MPE" (the
// string's member channel, string + 1).
TEST (HexInput, ABendOnOneStringBendsOnlyItsChannel)
{
    constexpr int bentString = 3;
    std::vector<hexsignals::StringNote> chord;
    for (int s = 1; s <= GuitarStrings::count; ++s)
    {
        hexsignals::StringNote n { s, 2, 0.1, 1.1 };
        if (s == bentString)
        {
            n.bendSemitones = 1.0;
            n.bendStart = 0.3;
            n.bendSeconds = 0.15;
        }
        chord.push_back (n);
    }
    const auto rec = hexsignals::render (chord, 1.5, rate);

    for (const auto& choice : trackerChoices)
        for (const bool mpe : { false, true })
        {
            SCOPED_TRACE (std::string (choice.name) + (mpe ? " MPE" : " one channel"));
            CordivoxProcessor p;
            ASSERT_TRUE (prepareHex (p, { { "tracker", choice.tracker }, { "midiChannel", 5.0f }, { "bendOn", 1.0f },
                                          { "bendRange", 2.0f }, { "midiOutput", mpe ? 1.0f : 0.0f } }));
            const auto events = runner::process (p, channelsOf (rec), { block }).events;

            const int bentChannel = mpe ? bentString + 1 : 5 + bentString - 1;
            // A quarter of a semitone in a two-semitone range: a string's
            // intonation as it is cut, far from the bent string's semitone.
            constexpr int unbentTolerance = 8192 / 8;
            int highest = 8192;
            for (const auto& e : events)
            {
                if (! e.isPitchBend())
                    continue;
                if (e.channel() == bentChannel)
                    highest = std::max (highest, e.bendValue());
                else // the trackers follow each string's fine pitch, no more
                    EXPECT_LE (std::abs (e.bendValue() - 8192), unbentTolerance) << "channel " << e.channel() << " bent at sample " << e.time;
            }
            // A semitone of a two-semitone range is half way up; 0.7 of it at least.
            EXPECT_GT (highest, 8192 + (int) (0.35 * 8192));

            const auto byChannel = notesByChannel (events);
            EXPECT_EQ (byChannel.size(), 6u);
            if (mpe)
            {
                for (const auto& [channel, notes] : byChannel)
                    EXPECT_TRUE (channel >= 2 && channel <= 7) << "channel " << channel;
            }
        }
}

// A string picked again on the note it still rings is a new note: on one
// string only a pick makes its own ringing note louder. A neighbour's pick
// bleeding onto a ringing string is not one.
TEST (HexInput, ARefinedStringHearsAPickOnItsRingingNoteAsANewNote)
{
    struct Case
    {
        const char* what;
        int string, fret;
        double again;     // s after the first pick: the second pick, on `pickedString`
        float firstPeak, secondPeak;
        int pickedString; // the string picked the second time
        size_t notes;     // on `string`'s channel
    };
    const Case cases[] = {
        { "the same strength, the ring a little faded", 3, 2, 0.7, 0.25f, 0.25f, 3, 2 },
        { "harder, soon after", 1, 7, 0.2, 0.2f, 0.45f, 1, 2 },
        { "softer, after the ring has faded", 5, 0, 1.2, 0.4f, 0.3f, 5, 2 },
        { "the low E, the same strength", 6, 3, 0.45, 0.3f, 0.3f, 6, 2 },
        { "a neighbour's pick, loud, on its own fret", 4, 2, 0.3, 0.1f, 0.5f, 3, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const double first = 0.1;
        const auto rec = hexsignals::render ({ { c.string, c.fret, first, 1.5, c.firstPeak },
                                               { c.pickedString, c.fret, first + c.again, 0.8, c.secondPeak } },
                                             first + c.again + 1.0, rate);

        CordivoxProcessor p;
        ASSERT_TRUE (prepareHex (p, { { "tracker", 1.0f } }));
        const auto byChannel = notesByChannel (runner::process (p, channelsOf (rec), { block }).events);

        const auto it = byChannel.find (c.string);
        ASSERT_NE (it, byChannel.end());
        const auto& notes = it->second;
        ASSERT_EQ (notes.size(), c.notes);
        for (const auto& n : notes)
            EXPECT_EQ (n.note, hexsignals::noteOf (c.string, c.fret));
        // Each within 50 ms of its pick (the scorer's onset tolerance).
        EXPECT_NEAR ((double) notes[0].onTime / rate, first, 0.05);
        if (c.notes == 2)
        {
            EXPECT_NEAR ((double) notes[1].onTime / rate, first + c.again, 0.05);
        }
    }
}

namespace
{
// Six channels holding a 0.45 s low E coil recording (tests/dsp/data, 48 kHz,
// 16-bit mono) on string 6 and silence elsewhere, padded to 0.8 s; empty
// when the file is missing or not 0.45 s long.
std::vector<std::vector<float>> lowEFixture (const std::string& name)
{
    std::ifstream in (std::string (CORDIVOX_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::vector<std::vector<float>> input (GuitarStrings::count);
    int16_t sample = 0;
    while (in.read (reinterpret_cast<char*> (&sample), sizeof sample))
        input[5].push_back ((float) sample / 32768.0f);
    if (input[5].size() != (size_t) (0.45 * rate))
        return {};
    for (auto& c : input)
        c.resize ((size_t) (0.8 * rate), 0.0f);
    return input;
}
} // namespace

// A coil near the bridge hears a low string's fundamental weakly, and a
// shorter stretch of its partials can look periodic before the whole period
// does. The fixture: the low E coil of a generated phrase (bench/hex-phrases.py
// --seed 1, phrase 1, 5.45 s on, 48 kHz, 16-bit mono), A2 still ringing when
// F#2 is picked at 0.126 s; its second and third partials carry it, the
// fundamental lies 40 dB down, and the first stretch to look periodic is B3,
// an octave and a fourth up. The string's range (nothing below its open
// note, less the tuning room) lets the tracker wait for the longer periods
// and take the clearest.
TEST (HexInput, ARefinedLowEPickOnTheBridgeCoilIsTheNotePlayedNotAStretchOfPartials)
{
    const auto input = lowEFixture ("low-e-bridge-coil-repick.s16");
    ASSERT_FALSE (input.empty());

    CordivoxProcessor p;
    ASSERT_TRUE (prepareHex (p, { { "tracker", 1.0f } }));
    const auto byChannel = notesByChannel (runner::process (p, input, { block }).events);

    ASSERT_EQ (byChannel.size(), 1u);
    ASSERT_EQ (byChannel.begin()->first, 6);
    const auto& notes = byChannel.begin()->second;
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_EQ (notes[0].note, 42);
    EXPECT_NEAR ((double) notes[0].onTime / rate, 0.126, 0.05);
}

// Low E notes from a generated phrase's coil (bench/hex-phrases.py --seed 1;
// phrase 1 from 4.37 s, phrase 6 from 8.50 s) whose fundamental lies 17 to
// 18 dB under the octave: over the pick's first 25 ms the octave above is as
// periodic as the note (the A2: 0.95 against 0.85 at 28 ms), and the string's tracker
// wrote that octave. Waiting until the longer period has overtaken it gives
// the note played, still within 50 ms of its onset.
TEST (HexInput, ARefinedLowENoteWithAWeakFundamentalIsNotItsOctaveAbove)
{
    struct Case
    {
        const char* file;
        int note;
        double onset; // the true note-on, s
    };
    const Case cases[] = { { "low-e-bridge-coil-a2-nylon.s16", 45, 0.129 }, { "low-e-bridge-coil-bb2-steel.s16", 46, 0.127 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto input = lowEFixture (c.file);
        ASSERT_FALSE (input.empty());

        CordivoxProcessor p;
        ASSERT_TRUE (prepareHex (p, { { "tracker", 1.0f } }));
        const auto byChannel = notesByChannel (runner::process (p, input, { block }).events);

        ASSERT_EQ (byChannel.size(), 1u);
        ASSERT_EQ (byChannel.begin()->first, 6);
        const auto& notes = byChannel.begin()->second;
        ASSERT_EQ (notes.size(), 1u);
        EXPECT_EQ (notes[0].note, c.note);
        EXPECT_NEAR ((double) notes[0].onTime / rate, c.onset, 0.05);
    }
}

// The other side of that wait: a clean low-string pluck, its fundamental
// thinned by the coil and the high-pass, is still its own note, not the
// octave or the twelfth below that the longer periods also fit.
TEST (HexInput, ARefinedLowStringsThinTonePluckIsNeitherAPartialNorAPeriodBelow)
{
    struct Case
    {
        int string, fret;
        float peak;
    };
    const Case cases[] = { { 6, 0, 0.4f }, { 6, 2, 0.2f }, { 6, 5, 0.4f }, { 6, 7, 0.3f }, { 6, 12, 0.3f },
                           { 6, 19, 0.2f }, { 5, 0, 0.3f }, { 5, 3, 0.15f }, { 5, 12, 0.3f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("string " + std::to_string (c.string) + ", fret " + std::to_string (c.fret));
        hexsignals::Pickup pickup;
        pickup.position = 0.06; // nearer the bridge than the default: thinner still
        const auto rec = hexsignals::render ({ { c.string, c.fret, 0.1, 0.6, c.peak } }, 1.0, rate, pickup);

        CordivoxProcessor p;
        ASSERT_TRUE (prepareHex (p, { { "tracker", 1.0f } }));
        const auto byChannel = notesByChannel (runner::process (p, channelsOf (rec), { block }).events);

        ASSERT_EQ (byChannel.size(), 1u);
        ASSERT_EQ (byChannel.begin()->first, c.string);
        const auto& notes = byChannel.begin()->second;
        ASSERT_EQ (notes.size(), 1u);
        EXPECT_EQ (notes[0].note, hexsignals::noteOf (c.string, c.fret));
        EXPECT_NEAR ((double) notes[0].onTime / rate, 0.1, 0.05);
    }
}

namespace
{
// Counts RPN 6 (MPE zone) messages on the master channel.
int zoneAnnouncements (const std::vector<runner::MidiEvent>& events)
{
    juce::MidiRPNDetector detector;
    int n = 0;
    for (const auto& e : events)
    {
        juce::MidiRPNMessage rpn;
        if (e.type() == 0xB0 && detector.parseControllerMessage (e.channel(), e.data1(), e.data2(), rpn)
            && rpn.parameterNumber == 6 && rpn.channel == 1)
            ++n;
    }
    return n;
}
} // namespace

// A host's changes while six strings sound, block by block: the MPE zone
// announced on prepare and on a Bend Range change, "MPE" to "One channel",
// MIDI Channel, the tracker, and the layout from six inputs to stereo. Each ends every
// sounding note on its own channel with its bend centred; no block allocates;
// the MIDI holds every invariant per channel, and nothing sounds at the end.
TEST (HexInput, HostAndTuningChangesWhileStringsSoundEndEveryNoteCleanlyWithoutAllocating)
{
    // Strums at 0.1, 1.0 and 1.9 s; a bent string in the first. The second
    // sounds across the MIDI Channel change, whose strings' new notes must not
    // share a channel with another string's old one.
    std::vector<hexsignals::StringNote> notes;
    for (const double at : { 0.1, 1.0, 1.9 })
        for (auto n : hexsignals::strum ({ 0, 1, 2, 2, 0, -1 }, at, 0.85, 0.012, true))
        {
            if (n.string == 2 && at < 0.5)
            {
                n.bendSemitones = 0.8;
                n.bendStart = 0.2;
            }
            notes.push_back (n);
        }
    notes.push_back ({ 1, 3, 1.3, 0.09 }); // string 1 on channel 10, where string 2 still rings
    const auto rec = hexsignals::render (notes, 3.2, rate);

    struct Change
    {
        double at;
        const char* what;
    };
    const Change changes[] = { { 0.55, "bendRange" }, { 0.75, "oneChannel" }, { 1.2, "midiChannel" }, { 1.4, "tracker" },
                               { 2.1, "tuning" },    { 2.3, "stereo" } };

    for (const auto& choice : trackerChoices)
    {
        SCOPED_TRACE (choice.name);
        CordivoxProcessor p;
        ASSERT_TRUE (prepareHex (p, { { "tracker", choice.tracker }, { "midiChannel", 9.0f }, { "bendOn", 1.0f }, { "midiOutput", 1.0f } }));

        MidiInvariants checker;
        std::vector<runner::MidiEvent> events;
        juce::AudioBuffer<float> buffer (GuitarStrings::count, block);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        int64_t allocations = 0;
        size_t nextChange = 0;
        int soundingAtLayoutChange = -1;
        int soundingAtRetuning = -1;
        int64_t retuningBlock = -1;
        bool hexBlock = true;
        const size_t length = rec.channels[0].size();

        for (size_t start = 0; start + block <= length; start += block)
        {
            for (; nextChange < std::size (changes) && changes[nextChange].at * rate <= (double) start; ++nextChange)
            {
                const std::string what = changes[nextChange].what;
                if (what == "bendRange")
                    runner::setParameter (p, "bendRange", 5.0f);
                else if (what == "oneChannel")
                    runner::setParameter (p, "midiOutput", 0.0f);
                else if (what == "midiChannel")
                    runner::setParameter (p, "midiChannel", 10.0f); // string k's channel is now string k + 1's
                else if (what == "tracker")
                    runner::setParameter (p, "tracker", 1.0f - choice.tracker);
                else if (what == "tuning")
                {
                    // As the editor sets it, between two blocks.
                    soundingAtRetuning = checker.soundingCount();
                    retuningBlock = (int64_t) start;
                    p.setGuitarTuning (GuitarTunings::indexOf ("drop D"));
                }
                else
                {
                    soundingAtLayoutChange = checker.soundingCount();
                    p.releaseResources();
                    juce::AudioProcessor::BusesLayout stereo;
                    stereo.inputBuses.add (Set::stereo());
                    stereo.outputBuses.add (Set::stereo());
                    ASSERT_TRUE (p.setBusesLayout (stereo));
                    p.prepareToPlay (rate, block);
                }
            }

            for (int c = 0; c < GuitarStrings::count; ++c)
                buffer.copyFrom (c, 0, rec.channels[(size_t) c].data() + start, block);
            midi.clear();
            {
                ScopedAllocationCounter counter;
                p.processBlock (buffer, midi);
                allocations += counter.allocations();
            }

            const bool mpe = p.apvts.getRawParameterValue ("midiOutput")->load() > 0.5f;
            // The notes owed from the six strings end in the first stereo block.
            const int channel = (int) p.apvts.getRawParameterValue ("midiChannel")->load();
            checker.checkBlock (midi, block, channel, false, (int64_t) start, mpe, hexBlock);
            hexBlock = p.isHexInput();
            for (const auto m : midi)
            {
                runner::MidiEvent e;
                e.time = (int64_t) start + m.samplePosition;
                e.bytes.assign (m.data, m.data + m.numBytes);
                events.push_back (e);
            }
        }

        for (const auto& v : checker.violations())
            ADD_FAILURE() << v;
        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (checker.soundingCount(), 0);
        EXPECT_EQ (checker.bentChannels(), 0);
        EXPECT_GE (checker.notesStarted(), 12) << "the strums must have sounded, or this proves nothing";
        EXPECT_GE (soundingAtLayoutChange, 3) << "the layout must change while strings sound";
        // A retuning moves a string's range: every sounding note ends at the next block's start.
        EXPECT_GE (soundingAtRetuning, 3) << "the tuning must change while strings sound";
        const auto endedAtRetuning = std::count_if (events.begin(), events.end(), [&] (const runner::MidiEvent& e)
                                                    { return e.isNoteOff() && e.time == retuningBlock; });
        EXPECT_EQ (endedAtRetuning, soundingAtRetuning);
        EXPECT_FALSE (p.isHexInput());

        // Announced on prepare and again for the new Bend Range; then withdrawn (RPN 6 = 0).
        EXPECT_EQ (zoneAnnouncements (events), 3);
        int sentOnMembers = 0;
        for (const auto& e : events)
            if (e.isNoteOn() && e.time < (int64_t) (0.75 * rate))
                sentOnMembers += e.channel() >= 2 && e.channel() <= 7 ? 1 : 0;
        EXPECT_GE (sentOnMembers, 4);
    }
}

// Every tuning: each string plucked open, one after another, is that
// tuning's open note on the string's own channel, with either tracker. Drop
// C's low string (MIDI 36, C2 in scientific pitch, 65 Hz) lies below the
// lowest period the Refined tracker searches for a whole instrument (72 Hz):
// a string's search reaches below its own open note.
TEST (HexInput, EachTuningsOpenStringsAreItsOpenNotesOnTheStringsChannels)
{
    constexpr int base = 2;
    for (const auto& tuning : GuitarTunings::all)
    {
        // The signals are written in frets over standard: a string tuned down sits below its fret 0.
        std::vector<hexsignals::StringNote> plucks;
        for (int s = 1; s <= GuitarStrings::count; ++s)
            plucks.push_back ({ s, tuning.openNote[s - 1] - hexsignals::openNotes[s - 1], 0.1 + 0.5 * (s - 1), 0.4 });
        const auto rec = hexsignals::render (plucks, 3.3, rate);

        for (const auto& choice : trackerChoices)
        {
            SCOPED_TRACE (std::string (tuning.name) + ", " + choice.name);
            CordivoxProcessor p;
            p.setGuitarTuning (GuitarTunings::indexOf (tuning.name));
            ASSERT_TRUE (prepareHex (p, { { "tracker", choice.tracker }, { "midiChannel", (float) base } }));
            const auto byChannel = notesByChannel (runner::process (p, channelsOf (rec), { block }).events);

            for (int s = 1; s <= GuitarStrings::count; ++s)
            {
                SCOPED_TRACE ("string " + std::to_string (s));
                const auto it = byChannel.find (base + s - 1);
                ASSERT_NE (it, byChannel.end());
                ASSERT_EQ (it->second.size(), 1u);
                EXPECT_EQ (it->second[0].note, tuning.openNote[s - 1]);
            }
            EXPECT_EQ (byChannel.size(), (size_t) GuitarStrings::count) << "notes on the strings' channels only";
        }
    }
}

// A string's range moves with its tuning: G4 at the low string's 27th fret
// lies within standard's range (up to 69) and above drop C's (up to 65),
// which refuses it; a retuning from the editor takes effect on the next block.
TEST (HexInput, ANoteTheTuningPutsOutOfItsStringsRangeStartsNothing)
{
    const auto rec = hexsignals::render ({ { 6, 27, 0.1, 0.6 } }, 0.9, rate);
    struct Case
    {
        const char* tuning;
        size_t notes;
    };
    const Case cases[] = { { "standard", 1 }, { "drop C", 0 }, { "drop D", 1 } };

    for (const auto& choice : trackerChoices)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.tuning) + ", " + choice.name);
            CordivoxProcessor p;
            ASSERT_TRUE (prepareHex (p, { { "tracker", choice.tracker } }));
            p.setGuitarTuning (GuitarTunings::indexOf (c.tuning));
            const auto notes = runner::notes (runner::process (p, channelsOf (rec), { block }).events);
            ASSERT_EQ (notes.size(), c.notes);
            if (c.notes > 0)
            {
                EXPECT_EQ (notes[0].note, 67);
                EXPECT_EQ (notes[0].channel, 6);
            }
        }
}

namespace
{
// What a block loop hands back: every MIDI event, the output channels after
// processBlock and the allocations processBlock made.
struct CountedRun
{
    std::vector<runner::MidiEvent> events;
    std::vector<std::vector<float>> output;
    int64_t allocations = 0;
};

// Runs `input` (one vector per bus channel) through a prepared processor in
// blocks of `block`, counting allocations inside processBlock only.
CountedRun runCounted (CordivoxProcessor& p, const std::vector<std::vector<float>>& input)
{
    const int channels = std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    const size_t length = input[0].size();
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    CountedRun run;
    run.output.assign ((size_t) p.getTotalNumOutputChannels(), std::vector<float> (length, 0.0f));
    for (size_t start = 0; start + block <= length; start += block)
    {
        buffer.clear();
        for (int c = 0; c < std::min ((int) input.size(), p.getTotalNumInputChannels()); ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, block);
        {
            ScopedAllocationCounter counter;
            p.processBlock (buffer, midi);
            run.allocations += counter.allocations();
        }
        for (const auto m : midi)
        {
            runner::MidiEvent e;
            e.time = (int64_t) start + m.samplePosition;
            e.bytes.assign (m.data, m.data + m.numBytes);
            run.events.push_back (e);
        }
        for (size_t c = 0; c < run.output.size(); ++c)
            std::copy (buffer.getReadPointer ((int) c), buffer.getReadPointer ((int) c) + block, run.output[c].begin() + (std::ptrdiff_t) start);
    }
    return run;
}

bool sameEvents (const std::vector<runner::MidiEvent>& a, const std::vector<runner::MidiEvent>& b)
{
    return std::equal (a.begin(), a.end(), b.begin(), b.end(), [] (const runner::MidiEvent& x, const runner::MidiEvent& y)
                       { return x.time == y.time && x.bytes == y.bytes; });
}

int noteOns (const std::vector<runner::MidiEvent>& events)
{
    return (int) std::count_if (events.begin(), events.end(), [] (const runner::MidiEvent& e) { return e.isNoteOn(); });
}

constexpr double guitarSeconds = 1.6;

// A loud pluck of `string` at `fret` as its coil alone hears it (no bleed):
// what the channels after the strings carry here, a note a string's tracker
// writes when it is given it.
std::vector<float> loudPluck (int string, int fret)
{
    hexsignals::Pickup alone;
    alone.bleedDb = -200.0;
    return hexsignals::render ({ { string, fret, 0.2, 1.0, 0.9f } }, guitarSeconds, rate, alone).channels[(size_t) string - 1];
}
} // namespace

// Seven or eight channels are the six strings, then the guitar's own output
// (channel 7), then a channel nothing reads. Whatever loud signal the last
// two carry, the strings give the very MIDI six channels alone give, channel
// 7 alone writes no note, and Audio Thru plays channel 7 (with six channels,
// the strings' sum). No block allocates.
TEST (HexInput, TheGuitarsOwnOutputAfterTheStringsIsPlayedThruAndNeverTracked)
{
    const auto strings = hexsignals::render (hexsignals::strum ({ 0, 1, 2, 2, 0, -1 }, 0.1, 1.2, 0.012, true), guitarSeconds, rate);
    const auto guitar = loudPluck (5, 13); // A#3, none of the strum's notes
    const auto eighth = loudPluck (2, 8);  // G4
    const std::vector<float> silence (guitar.size(), 0.0f);

    // The loud pluck is a note when it is a string: its absence below means something.
    {
        CordivoxProcessor p;
        ASSERT_TRUE (prepareHex (p, {}));
        std::vector<std::vector<float>> asString (GuitarStrings::count, silence);
        asString[4] = guitar;
        const auto notes = runner::notes (runCounted (p, asString).events);
        ASSERT_EQ (notes.size(), 1u);
        EXPECT_EQ (notes[0].note, hexsignals::noteOf (5, 13));
    }

    struct Case
    {
        int channels;
        const char* channel8; // what the eighth channel, if any, carries
    };
    const Case cases[] = { { 6, "" }, { 7, "" }, { 8, "a loud G4" }, { 8, "silence" } };

    for (const auto& choice : trackerChoices)
    {
        CordivoxProcessor six;
        ASSERT_TRUE (prepareHex (six, { { "tracker", choice.tracker } }));
        const auto alone = runCounted (six, channelsOf (strings));
        ASSERT_GE (noteOns (alone.events), 5) << "the strum must sound, or the comparison proves nothing";

        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (choice.name) + ", " + std::to_string (c.channels) + " channels " + c.channel8);
            auto withGuitar = channelsOf (strings);
            auto guitarAlone = std::vector<std::vector<float>> (GuitarStrings::count, silence);
            for (auto* input : { &withGuitar, &guitarAlone })
            {
                if (c.channels > 6)
                    input->push_back (guitar);
                if (c.channels > 7)
                    input->push_back (std::string (c.channel8) == "silence" ? silence : eighth);
            }

            CordivoxProcessor p;
            ASSERT_TRUE (makeHex (p, Set::discreteChannels (c.channels)));
            runner::setParameter (p, "tracker", choice.tracker);
            runner::setParameter (p, "audioThru", 1.0f);
            p.prepareToPlay (rate, block);
            EXPECT_TRUE (p.isHexInput());
            EXPECT_EQ (p.analyzer.numLanes(), GuitarStrings::count);

            const auto heard = runCounted (p, withGuitar);
            EXPECT_TRUE (sameEvents (heard.events, alone.events));
            EXPECT_EQ (heard.allocations, 0);

            // What the output plays: channel 7 as it came, or the six strings'
            // sum, added as processBlock adds it (denormals as zero).
            ASSERT_EQ (heard.output.size(), 2u);
            const juce::ScopedNoDenormals asProcessBlock;
            for (size_t i = 0; i < withGuitar[0].size() - withGuitar[0].size() % block; ++i)
            {
                float expected = 0.0f;
                if (c.channels > 6)
                    expected = guitar[i];
                else
                    for (int k = 0; k < GuitarStrings::count; ++k)
                        expected += withGuitar[(size_t) k][i];
                ASSERT_EQ (heard.output[0][i], expected) << "sample " << i;
                ASSERT_EQ (heard.output[1][i], expected) << "sample " << i;
            }

            if (c.channels > 6)
            {
                CordivoxProcessor q;
                ASSERT_TRUE (makeHex (q, Set::discreteChannels (c.channels)));
                runner::setParameter (q, "tracker", choice.tracker);
                q.prepareToPlay (rate, block);
                const auto guitarOnly = runCounted (q, guitarAlone);
                EXPECT_EQ (noteOns (guitarOnly.events), 0);
                EXPECT_EQ (guitarOnly.allocations, 0);
            }
        }
    }
}

// Each string's trim reaches its tracker: a string trimmed down far enough
// writes none of the notes it wrote untrimmed, a string too quiet for the
// gate trimmed up writes them, with either tracker; trims changed between
// blocks while strings ring allocate nothing, and the peaks "Calibrate"
// reads are the coils' own, before trims and Input Gain.
TEST (HexInput, TrimsDecideWhichStringsReachTheirTrackersWithoutAllocating)
{
    constexpr float weakPeak = 0.02f, loudPeak = 0.4f, trimGateDb = -24.0f;
    // String 1 played 26 dB under string 4 (a weak coil, a loud one), each
    // plucked twice; Gate between them. Three strings apart, neither coil
    // hears the other: a string lifted 24 dB lifts its neighbours' bleed
    // with it, which is no matter of this test.
    const auto rec = hexsignals::render ({ { 1, 3, 0.2, 0.5, weakPeak }, { 4, 2, 0.8, 0.5, loudPeak },
                                           { 1, 5, 1.4, 0.5, weakPeak }, { 4, 4, 2.0, 0.5, loudPeak } },
                                         2.8, rate);
    const StringTrims::Set balanced { 24.0f, 0.0f, 0.0f, -24.0f, 0.0f, 0.0f };

    struct Case
    {
        const char* what;
        bool trimmed;
        std::vector<int> stringsWriting;
    };
    const Case cases[] = { { "untrimmed", false, { 4, 4 } }, { "trimmed", true, { 1, 1 } } };

    for (const auto& choice : trackerChoices)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (choice.name) + " " + c.what);
            CordivoxProcessor p;
            ASSERT_TRUE (prepareHex (p, { { "tracker", choice.tracker }, { "gate", trimGateDb }, { "inputGain", 6.0f } }));

            juce::AudioBuffer<float> buffer (GuitarStrings::count, block);
            juce::MidiBuffer midi;
            midi.ensureSize (4096);
            int64_t allocations = 0;
            std::vector<int> stringsWriting;
            std::array<float, GuitarStrings::count> heldPeaks {};
            for (size_t start = 0; start + block <= rec.channels[0].size(); start += block)
            {
                // Set after the first block, as the editor would while audio
                // runs, and moved again before the first pluck.
                if (c.trimmed && start == (size_t) block)
                    p.setStringTrims (balanced);
                if (c.trimmed && start == (size_t) (0.1 * rate))
                    p.setStringTrim (4, -23.5f);
                for (int k = 0; k < GuitarStrings::count; ++k)
                    buffer.copyFrom (k, 0, rec.channels[(size_t) k].data() + start, block);
                midi.clear();
                {
                    ScopedAllocationCounter counter;
                    p.processBlock (buffer, midi);
                    allocations += counter.allocations();
                }
                for (const auto m : midi)
                    if (m.getMessage().isNoteOn())
                        stringsWriting.push_back (m.getMessage().getChannel()); // MIDI Channel 1: channel = string
                for (int s = 1; s <= GuitarStrings::count; ++s)
                    heldPeaks[(size_t) s - 1] = std::max (heldPeaks[(size_t) s - 1], p.takeStringPeak (s));
            }
            EXPECT_EQ (allocations, 0);
            EXPECT_EQ (stringsWriting, c.stringsWriting);

            // The coils' peaks as the file holds them, whatever the trims and the gain.
            for (size_t k = 0; k < GuitarStrings::count; ++k)
            {
                float peak = 0.0f;
                for (const auto x : rec.channels[k])
                    peak = std::max (peak, std::abs (x));
                EXPECT_FLOAT_EQ (heldPeaks[k], peak) << "string " << k + 1;
            }
        }
    }
}
