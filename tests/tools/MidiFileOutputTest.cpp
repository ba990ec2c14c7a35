#include "MidiFileOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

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

TEST (MidiTimeBase, TempoIsTheAskedOneAndEveryEventStaysWithinItsBound)
{
    // The bound a DAW user can rely on: the exact sample where a quarter note
    // is a whole number of samples that fits the 15-bit division, under one
    // sample where a quarter is shorter than 65534 samples, 0.1 ms otherwise.
    struct Case
    {
        double rate, bpm;
        bool exact;
        double worstSamples; // largest error allowed, in samples
    };
    const Case cases[] = {
        { 44100, 120, true, 0 },   { 48000, 120, true, 0 },      { 22050, 120, true, 0 },    { 8000, 120, true, 0 },
        { 32000, 120, true, 0 },   { 11025, 120, false, 1 },     { 88200, 120, false, 1 },   { 96000, 120, false, 1 },
        { 176400, 120, false, 17.64 }, { 192000, 120, false, 19.2 }, { 44100, 90, false, 1 }, { 48000, 100, true, 0 },
        { 44100, 133, false, 1 },  { 192000, 20, false, 19.2 },  { 8000, 400, true, 0 },     { 44100.5, 120, false, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz at " + juce::String (c.bpm) + " bpm");
        const int64_t length = 10 * 60 * (int64_t) c.rate;
        const auto base = chooseTimeBase (c.rate, length, c.bpm);

        // The file says the tempo asked for (to the microsecond the format stores).
        EXPECT_NEAR (60.0e6 / base.microsPerQuarter, c.bpm, c.bpm * 1.0e-5);
        EXPECT_GE (base.ticksPerQuarter, 1);
        EXPECT_LE (base.ticksPerQuarter, 32767);
        EXPECT_EQ (base.exact(), c.exact);

        // Every sample of a stretch, and a stretch ten minutes in, read back through the file's clock.
        double worst = 0.0;
        for (int64_t start : { (int64_t) 0, length - 100000 })
            for (int64_t s = start; s < start + 100000; ++s)
            {
                const double back = (double) base.toTicks (s) / base.ticksPerSecond() * c.rate;
                worst = std::max (worst, std::abs (back - (double) s));
            }
        if (c.exact)
            EXPECT_LT (worst, 1.0e-6);
        else
            EXPECT_LT (worst, c.worstSamples);
        EXPECT_LE (worst / c.rate, base.worstErrorSeconds() + 1.0e-9);
        EXPECT_LE (base.toTicks (length), (int64_t) 0x7fffffff);
    }

    // 120 bpm unless asked otherwise, at every rate the tool takes.
    for (double rate : { 8000.0, 44100.0, 96000.0, 192000.0 })
        EXPECT_EQ (chooseTimeBase (rate, 1000).microsPerQuarter, 500000);
    EXPECT_EQ (chooseTimeBase (44100, 1000).ticksPerQuarter, 22050);
    EXPECT_EQ (chooseTimeBase (48000, 1000).ticksPerQuarter, 24000);
}

TEST (MidiTimeBase, AFileLongerThanTheTickRangeStillEndsInsideIt)
{
    const double rate = 48000.0;
    const int64_t length = (int64_t) 1 << 33; // two days
    const auto base = chooseTimeBase (rate, length);
    EXPECT_FALSE (base.exact());
    EXPECT_LE (base.toTicks (length), (int64_t) 0x7fffffff);
    EXPECT_GT (base.toTicks (length), (int64_t) 0x7fffffff / 2); // still as fine as the range allows
    EXPECT_EQ (base.microsPerQuarter, 500000);
}

TEST (MidiFileOutput, EventsComeBackAtTheirSamplesInTheirOrder)
{
    for (double rate : { 44100.0, 48000.0, 22050.0, 32000.0 }) // rates whose ticks are samples
    {
        SCOPED_TRACE (rate);
        Transcription t;
        t.sampleRate = rate;
        t.lengthInSamples = 5 * (int64_t) rate + 17;
        // Odd positions, a retrigger of the same key at one sample, a bend
        // before its note; nothing left to close at the end.
        t.events = { bend (1, 8192), on (1, 60), off (255, 60), on (255, 60, 90), bend (256, 10240), off (44099, 60),
                     bend (44099, 8192), on (44099, 64, 1), off (t.lengthInSamples - 1, 64) };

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

        // 120 bpm, and a division of one tick per sample.
        EXPECT_DOUBLE_EQ (back.getTrack (0)->getEventPointer (0)->message.getTempoSecondsPerQuarterNote(), 0.5);
        EXPECT_EQ (back.getTimeFormat(), (int) rate / 2);
    }
}

TEST (MidiFileOutput, NotesStillOnAndChannelsStillBentAtTheEndAreClosedThere)
{
    Transcription t;
    t.sampleRate = 44100.0;
    t.lengthInSamples = 10000;
    // Channel 1: a note ended, one left on; channel 2: a note and its bend
    // left on; channel 3: bent and centred again; channel 4: bent after its
    // note ended.
    t.events = { on (100, 60), on (200, 67, 100, 2), off (300, 60), on (400, 60), on (500, 60),
                 bend (600, 9000, 2), bend (650, 7000, 3), bend (700, 8192, 3),
                 on (800, 50, 100, 4), off (900, 50, 4), bend (950, 100, 4) };

    const auto closing = closingEvents (t);
    ASSERT_EQ (closing.size(), 4u);
    for (const auto& e : closing)
        EXPECT_EQ (e.sample, 10000);
    EXPECT_TRUE (closing[0].message.isNoteOff());
    EXPECT_EQ (closing[0].message.getNoteNumber(), 60);
    EXPECT_EQ (closing[0].message.getChannel(), 1);
    EXPECT_TRUE (closing[1].message.isNoteOff());
    EXPECT_EQ (closing[1].message.getNoteNumber(), 67);
    EXPECT_EQ (closing[1].message.getChannel(), 2);
    for (size_t i : { 2u, 3u })
    {
        EXPECT_TRUE (closing[i].message.isPitchWheel());
        EXPECT_EQ (closing[i].message.getPitchWheelValue(), 8192);
    }
    EXPECT_EQ (closing[2].message.getChannel(), 2);
    EXPECT_EQ (closing[3].message.getChannel(), 4);

    // In the file every note ends, and every channel's last bend is the centre.
    const auto back = roundTrip (makeMidiFile (t));
    const auto* track = back.getTrack (1);
    int ons = 0, offsSeen = 0;
    std::map<int, int> lastBend;
    for (const auto* h : *track)
    {
        ons += h->message.isNoteOn() ? 1 : 0;
        offsSeen += h->message.isNoteOff() ? 1 : 0;
        if (h->message.isPitchWheel())
            lastBend[h->message.getChannel()] = h->message.getPitchWheelValue();
    }
    EXPECT_EQ (ons, 5);
    EXPECT_EQ (offsSeen, 4); // two from the processor, two added at the end
    for (const auto& [channel, value] : lastBend)
        EXPECT_EQ (value, 8192) << "channel " << channel;
    EXPECT_EQ (lastBend.size(), 3u);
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
