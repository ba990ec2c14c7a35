// Audio no guitar makes, arriving while a note sounds, for every tracker: the
// processor must not crash, must end every note once the input falls silent,
// must publish finite display values, and must track the next plucked note.

#include "plugin/PluginProcessor.h"
#include "support/MidiInvariants.h"
#include "support/ProcessorRunner.h"
#include "support/Signals.h"
#include "support/Trackers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 256;

using Channels = std::vector<std::vector<float>>; // left, right

Channels both (const std::vector<float>& s) { return { s, s }; }

// `count` samples alternating between +value and -value every `halfPeriod` samples.
std::vector<float> square (float value, size_t count, size_t halfPeriod)
{
    std::vector<float> s (count);
    for (size_t i = 0; i < count; ++i)
        s[i] = (i / halfPeriod) % 2 == 0 ? value : -value;
    return s;
}

std::vector<float> constant (float value, size_t count) { return std::vector<float> (count, value); }

// Drives one processor block by block like a host and watches every block:
// the MIDI stream's invariants and the display values.
class Session
{
public:
    explicit Session (const trackers::Choice& tracker)
    {
        trackers::use (processor, tracker);
        processor.prepareToPlay (rate, blockSize);
        mono = ! tracker.poly;
    }

    // Plays the input; returns the note-ons it produced as (note, time from the input's start).
    std::vector<std::pair<int, int64_t>> play (const Channels& input)
    {
        std::vector<std::pair<int, int64_t>> noteOns;
        const auto length = input[0].size();
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        for (size_t start = 0; start < length; start += blockSize)
        {
            const int n = (int) std::min<size_t> (blockSize, length - start);
            buffer.setSize (2, n, false, false, true);
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, input[(size_t) c].data() + start, n);

            processor.processBlock (buffer, midi);
            checker.checkBlock (midi, n, 1, mono, time);

            for (const auto m : midi)
                if ((m.data[0] & 0xf0) == 0x90)
                    noteOns.emplace_back (m.data[1], (int64_t) start + m.samplePosition);

            checkDisplay();
            time += n;
        }
        return noteOns;
    }

    void checkDisplay()
    {
        const float level = processor.displayLevelDb.load();
        const float clarity = processor.displayClarity.load();
        const int note = processor.displayNote.load();
        if (! (std::isfinite (level) && level >= -120.0f && std::isfinite (clarity) && clarity >= 0.0f
               && clarity <= 1.0f && note >= -1 && note <= 127))
        {
            if (displayFaults++ == 0)
                ADD_FAILURE() << "display at sample " << time << ": level " << level << " dB, clarity "
                              << clarity << ", note " << note;
        }
    }

    CordivoxProcessor processor;
    MidiInvariants checker;
    int64_t time = 0;
    int displayFaults = 0;
    bool mono = true;
};
} // namespace

class HostileAudio : public testing::TestWithParam<trackers::Choice>
{
};

TEST_P (HostileAudio, NoCrashNoStuckNoteFiniteDisplayAndTheNextPluckIsTracked)
{
    const auto& tracker = GetParam();

    const auto n = (size_t) rate; // one second of hostile input
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        const char* name;
        Channels input;
    };

    const auto guitar = signals::pluck (signals::midiToHz (45), 1.0, rate, 0.5f);
    auto inverted = guitar;
    for (auto& x : inverted)
        x = -x;

    auto nanSprinkled = signals::pluck (signals::midiToHz (45), 1.0, rate, 0.5f);
    for (size_t i = 0; i < nanSprinkled.size(); i += 97)
        nanSprinkled[i] = nan;

    const Case cases[] = {
        { "NaN", both (constant (nan, n)) },
        { "+inf", both (constant (inf, n)) },
        { "-inf", both (constant (-inf, n)) },
        { "inf on one channel, NaN on the other", { constant (inf, n), constant (nan, n) } },
        { "NaN every 97th sample of a note", both (nanSprinkled) },
        { "denormals", both (square (1.0e-40f, n, 1)) },
        { "smallest denormal", both (square (FLT_TRUE_MIN, n, 3)) },
        { "+1e30", both (constant (1.0e30f, n)) },
        { "-1e30", both (constant (-1.0e30f, n)) },
        { "1e30 square", both (square (1.0e30f, n, 100)) },
        { "largest float square", both (square (FLT_MAX, n, 100)) },
        { "largest float, both channels the same sign", both (constant (FLT_MAX, n)) },
        { "full-scale square 110 Hz", both (square (1.0f, n, 200)) },
        { "full-scale square 3 kHz", both (square (1.0f, n, 7)) },
        { "full-scale square at Nyquist", both (square (1.0f, n, 1)) },
        { "DC at full scale", both (constant (1.0f, n)) },
        { "white noise at full scale", both (signals::noise (1.0, rate, 1.0f, 11)) },
        { "stereo pair in opposite phase", { guitar, inverted } },
    };

    const int expected = 64;
    const auto lead = both (signals::pluck (signals::midiToHz (52), 0.5, rate, 0.4f));
    const auto pause = both (signals::silence (3.0, rate)); // long enough for a burst at the largest float to fade
    const auto pluck = both (signals::pluck (signals::midiToHz (expected), 1.0, rate, 0.4f));
    const auto coda = both (signals::silence (1.0, rate));

    // What a processor that heard silence instead of the hostile input
    // makes of the pluck: the hostile one must do exactly the same.
    Session reference (tracker);
    reference.play (lead);
    const auto silentDuring = reference.play (both (signals::silence ((double) n / rate, rate)));
    reference.play (pause);
    const auto expectedNotes = reference.play (pluck);
    ASSERT_FALSE (expectedNotes.empty());
    if (tracker.poly)
    {
        EXPECT_NE (std::find_if (expectedNotes.begin(), expectedNotes.end(), [] (auto& e) { return e.first == expected; }),
                   expectedNotes.end());
    }
    else
    {
        EXPECT_EQ (expectedNotes.front().first, expected);
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Session s (tracker);

        // A note is sounding when the hostile input arrives.
        ASSERT_FALSE (s.play (lead).empty());

        const auto during = s.play (c.input);
        if (std::string (c.name) == "stereo pair in opposite phase")
        {
            EXPECT_EQ (during, silentDuring) << "the two channels cancel: heard as silence";
        }

        s.play (pause);
        EXPECT_EQ (s.checker.soundingCount(), 0) << "a note still sounds 3 s into silence";

        EXPECT_EQ (s.play (pluck), expectedNotes) << "the pluck after the hostile input is heard differently";

        s.play (coda);
        EXPECT_EQ (s.checker.soundingCount(), 0);
        for (const auto& v : s.checker.violations())
            ADD_FAILURE() << v;
    }
}

INSTANTIATE_OVER_EVERY_TRACKER (HostileAudio);
