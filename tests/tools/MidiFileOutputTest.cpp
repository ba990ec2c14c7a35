#include "MidiFileOutput.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace transcribe;

namespace
{
TimedEvent on (int64_t at, int note, int velocity = 100, int channel = 1)
{
    return { at, juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity) };
}

TimedEvent off (int64_t at, int note, int channel = 1)
{
    return { at, juce::MidiMessage::noteOff (channel, note, (juce::uint8) 0) };
}

TimedEvent bend (int64_t at, int value, int channel = 1) { return { at, juce::MidiMessage::pitchWheel (channel, value) }; }

juce::MidiFile roundTrip (const juce::MidiFile& file)
{
    juce::MemoryOutputStream out;
    EXPECT_TRUE (file.writeTo (out, 1));
    juce::MemoryInputStream in (out.getData(), out.getDataSize(), false);
    juce::MidiFile back;
    int type = -1;
    EXPECT_TRUE (back.readFrom (in, false, &type)); // raw content: no note-offs made up by the reader
    EXPECT_EQ (type, 1);
    return back;
}
} // namespace

TEST (MidiTimeBase, OneTickIsOneSampleAtEveryCommonRate)
{
    for (int rate : { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 12345 })
    {
        SCOPED_TRACE (rate);
        const auto base = chooseTimeBase (rate, 10 * 60 * (int64_t) rate);
        ASSERT_TRUE (base.samplesAreTicks);
        // division x 1e6 / tempo = rate, in exact integer arithmetic
        EXPECT_EQ ((int64_t) base.ticksPerQuarter * 1000000, (int64_t) base.microsPerQuarter * rate);
        EXPECT_GE (base.ticksPerQuarter, 1);
        EXPECT_LE (base.ticksPerQuarter, 32767);
        EXPECT_GE (base.microsPerQuarter, 1);
        EXPECT_LE (base.microsPerQuarter, 0xffffff);
        EXPECT_EQ (base.toTicks (123457), 123457);
    }

    // The usual rates keep the usual 120 bpm.
    EXPECT_EQ (chooseTimeBase (44100, 1000).microsPerQuarter, 500000);
    EXPECT_EQ (chooseTimeBase (48000, 1000).microsPerQuarter, 500000);
}

TEST (MidiTimeBase, FallsBackToRoundingWhereNoExactClockFits)
{
    struct Case
    {
        double rate;
        int64_t length;
    };
    // A fractional rate; a file longer than 2^31 ticks at one tick per sample.
    for (const auto& c : { Case { 44100.5, 1000 }, Case { 48000.0, (int64_t) 1 << 32 } })
    {
        SCOPED_TRACE (c.rate);
        const auto base = chooseTimeBase (c.rate, c.length);
        EXPECT_FALSE (base.samplesAreTicks);
        EXPECT_EQ (base.ticksPerQuarter, 960);
        EXPECT_EQ (base.microsPerQuarter, 500000);
        EXPECT_EQ (base.toTicks ((int64_t) std::llround (c.rate)), 1920); // one second
        EXPECT_LT (base.toTicks (c.length), (int64_t) 0x7fffffff);
    }
}

TEST (MidiFileOutput, EventsComeBackAtTheirSamplesInTheirOrder)
{
    for (double rate : { 44100.0, 48000.0, 96000.0, 11025.0 })
    {
        SCOPED_TRACE (rate);
        Transcription t;
        t.sampleRate = rate;
        t.lengthInSamples = 5 * (int64_t) rate + 17;
        // Odd positions, a retrigger of the same key at one sample, a bend before its note.
        t.events = { bend (1, 8192), on (1, 60), off (255, 60), on (255, 60, 90), bend (256, 10240), off (44099, 60),
                     on (44099, 64, 1), off (t.lengthInSamples - 1, 64) };

        const auto back = roundTrip (makeMidiFile (t));
        ASSERT_EQ (back.getNumTracks(), 2);

        std::vector<TimedEvent> read;
        juce::MidiFile seconds (back);
        seconds.convertTimestampTicksToSeconds();
        for (const auto* h : *seconds.getTrack (1))
            if (! h->message.isMetaEvent())
            {
                const double s = h->message.getTimeStamp() * rate;
                EXPECT_NEAR (s, std::round (s), 1.0e-6);
                read.push_back ({ (int64_t) std::llround (s), h->message });
            }

        ASSERT_EQ (read.size(), t.events.size());
        for (size_t i = 0; i < read.size(); ++i)
        {
            SCOPED_TRACE (i);
            EXPECT_EQ (read[i].sample, t.events[i].sample);
            EXPECT_EQ (read[i].message.getDescription(), t.events[i].message.getDescription());
        }

        // The note track ends where the audio ends.
        const auto& last = back.getTrack (1)->getEventPointer (back.getTrack (1)->getNumEvents() - 1)->message;
        EXPECT_TRUE (last.isEndOfTrackMetaEvent());
        EXPECT_DOUBLE_EQ (last.getTimeStamp(), (double) t.lengthInSamples);

        // Tempo and division say one tick per sample.
        EXPECT_EQ ((int64_t) back.getTimeFormat() * 1000000,
                   (int64_t) std::llround (back.getTrack (0)->getEventPointer (0)->message.getTempoSecondsPerQuarterNote() * 1.0e6) * (int64_t) rate);
    }
}

TEST (MidiFileOutput, NotesStillOnAtTheEndAreClosedThere)
{
    Transcription t;
    t.sampleRate = 44100.0;
    t.lengthInSamples = 10000;
    t.events = { on (100, 60), on (200, 67, 100, 2), off (300, 60), on (400, 60), on (500, 60) };

    const auto offs = closingNoteOffs (t);
    ASSERT_EQ (offs.size(), 2u);
    EXPECT_EQ (offs[0].sample, 10000);
    EXPECT_TRUE (offs[0].message.isNoteOff());
    EXPECT_EQ (offs[0].message.getNoteNumber(), 60);
    EXPECT_EQ (offs[0].message.getChannel(), 1);
    EXPECT_EQ (offs[1].message.getNoteNumber(), 67);
    EXPECT_EQ (offs[1].message.getChannel(), 2);

    const auto back = roundTrip (makeMidiFile (t));
    const auto* track = back.getTrack (1);
    int ons = 0, offsSeen = 0;
    for (const auto* h : *track)
    {
        ons += h->message.isNoteOn() ? 1 : 0;
        offsSeen += h->message.isNoteOff() ? 1 : 0;
    }
    EXPECT_EQ (ons, 4);
    EXPECT_EQ (offsSeen, 3); // one from the processor, two added at the end
}

TEST (MidiFileOutput, NoEventsGiveAValidFileOfTheAudiosLength)
{
    Transcription t;
    t.sampleRate = 48000.0;
    t.lengthInSamples = 0;
    const auto back = roundTrip (makeMidiFile (t));
    ASSERT_EQ (back.getNumTracks(), 2);
    for (const auto* h : *back.getTrack (1))
        EXPECT_TRUE (h->message.isMetaEvent());
}
