#include "dsp/midi/MpeOutput.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int centre = 8192;

struct Msg
{
    int type;    // 0x80, 0x90, 0xe0, 0xb0
    int channel; // 1 ... 16
    int data1;
    int data2;
    int position = 0;

    bool operator== (const Msg& o) const
    {
        return type == o.type && channel == o.channel && data1 == o.data1 && data2 == o.data2 && position == o.position;
    }
};

std::ostream& operator<< (std::ostream& os, const Msg& m)
{
    return os << "{0x" << std::hex << m.type << std::dec << " ch" << m.channel << " " << m.data1 << " " << m.data2 << " @"
              << m.position << "}";
}

Msg on (int ch, int note, int vel = 100) { return { 0x90, ch, note, vel }; }
Msg off (int ch, int note) { return { 0x80, ch, note, 0 }; }
Msg bend (int ch, int value) { return { 0xe0, ch, value & 0x7f, (value >> 7) & 0x7f }; }
int bendValue (const Msg& m) { return m.data1 | (m.data2 << 7); }

MidiEvents toEvents (const std::vector<Msg>& msgs)
{
    MidiEvents events;
    for (const auto& m : msgs)
    {
        if (m.type == 0x90)
            events.add (MidiOut::noteOn (m.channel, m.data1, m.data2, m.position));
        else if (m.type == 0x80)
            events.add (MidiOut::noteOff (m.channel, m.data1, m.position));
        else
            events.add (MidiOut::pitchBend (m.channel, bendValue (m), m.position));
    }
    return events;
}

std::vector<Msg> fromBuffer (const juce::MidiBuffer& b)
{
    std::vector<Msg> out;
    for (const auto meta : b)
    {
        EXPECT_EQ (meta.numBytes, 3);
        out.push_back ({ meta.data[0] & 0xf0, (meta.data[0] & 0x0f) + 1, meta.data[1], meta.data[2], meta.samplePosition });
    }
    return out;
}

// The RPNs in a buffer, per channel: channel -> (parameter -> value).
std::map<int, std::map<int, int>> rpnsOf (const juce::MidiBuffer& b)
{
    std::map<int, std::map<int, int>> found;
    juce::MidiRPNDetector detector;
    for (const auto meta : b)
    {
        const auto m = meta.getMessage();
        EXPECT_TRUE (m.isController()) << "only controller messages expected";
        juce::MidiRPNMessage rpn;
        if (detector.parseControllerMessage (m.getChannel(), m.getControllerNumber(), m.getControllerValue(), rpn))
            found[rpn.channel][rpn.parameterNumber] = rpn.value;
    }
    return found;
}

std::vector<Msg> run (OutputStage& stage, const std::vector<Msg>& in)
{
    juce::MidiBuffer out;
    stage.write (toEvents (in), out);
    return fromBuffer (out);
}

// MPE from its start, its zone announced.
struct Mpe
{
    Mpe()
    {
        juce::MidiBuffer zone;
        stage.beginBlock (zone, 2, false);
    }
    MpeOutput stage;
};
} // namespace

// The zone a synth is told of: 15 members after master channel 1, the master's
// sensitivity at MPE's default, and the per-note sensitivity on every member.
TEST (MpeOutput, AnnouncementDeclaresTheLowerZoneWithEveryMemberSensitivity)
{
    const MpeOutput mpe;

    const struct
    {
        int asked;
        int announced;
    } cases[] = { { 1, 1 }, { 2, 2 }, { 12, 12 }, { 24, 24 }, { 48, 24 }, { 0, 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("bend range " + std::to_string (c.asked));
        const auto rpns = rpnsOf (mpe.announcement (c.asked));

        ASSERT_EQ (rpns.size(), 16u);
        EXPECT_EQ (rpns.at (1).at (6), 15);
        EXPECT_EQ (rpns.at (1).at (0), MpeOutput::masterBendRange);
        for (int ch = 2; ch <= 16; ++ch)
        {
            ASSERT_EQ (rpns.at (ch).count (0), 1u) << "channel " << ch;
            EXPECT_EQ (rpns.at (ch).at (0), c.announced) << "channel " << ch;
            EXPECT_EQ (rpns.at (ch).count (6), 0u) << "channel " << ch;
        }
    }
}

// When the zone is announced, withdrawn, or left alone, block by block.
TEST (MpeOutput, AnnouncesAtItsStartAfterAPrepareAndOnEveryChangeOfTheRange)
{
    enum Action { block, start, reannounce, withdraw };
    enum Expect { nothing, announce, withdrawal };

    const struct
    {
        const char* what;
        Action action;
        int range;
        Expect expect;
    } steps[] = {
        { "switched to MPE", start, 2, announce },
        { "MPE, unchanged", block, 2, nothing },
        { "bend range changed", block, 12, announce },
        { "after a prepare", reannounce, 12, announce },
        { "MPE, unchanged again", block, 12, nothing },
        { "switched to one channel", withdraw, 12, withdrawal },
        { "MPE again", start, 5, announce },
    };

    MpeOutput mpe;
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        juce::MidiBuffer out;
        if (s.action == start)
            mpe.start();
        if (s.action == reannounce)
            mpe.reannounce();
        if (s.action == withdraw)
            mpe.withdraw (out);
        else
            mpe.beginBlock (out, s.range, false);

        if (s.expect == nothing)
        {
            EXPECT_TRUE (out.isEmpty());
            continue;
        }

        const auto rpns = rpnsOf (out);
        for (const auto meta : out)
            EXPECT_EQ (meta.samplePosition, 0);

        if (s.expect == announce)
        {
            EXPECT_EQ (rpns.at (1).at (6), 15);
            EXPECT_EQ (rpns.at (16).at (0), s.range);
        }
        else
        {
            ASSERT_EQ (rpns.size(), 1u);
            EXPECT_EQ (rpns.at (1).at (6), 0);
        }
    }
}

// "One channel" writes the trackers' messages as they sent them: status,
// channel, data and position, byte for byte.
TEST (MpeOutput, OneChannelWritesEveryMessageAsSent)
{
    std::vector<Msg> in = { on (3, 64), bend (3, 9000), bend (3, 7000), off (3, 64), bend (3, centre), on (3, 64, 90), on (3, 64, 70),
                            off (3, 64), on (16, 40), on (1, 45), on (4, 47), off (16, 40), off (4, 47), off (1, 45), off (9, 50),
                            on (3, 52), bend (3, 16383), bend (3, 0), off (3, 52), bend (3, centre) };
    for (size_t i = 0; i < in.size(); ++i)
        in[i].position = (int) i * 7;

    OneChannelOutput oneChannel;
    EXPECT_EQ (run (oneChannel, in), in);
}

// Each new note takes the free member channel idle longest; a busy one is
// never shared while another is free.
TEST (MpeOutput, NotesTakeTheLeastRecentlyUsedFreeMemberChannel)
{
    Mpe zone;
    auto& mpe = zone.stage;

    auto channelOf = [] (const std::vector<Msg>& out)
    {
        for (const auto& m : out)
            if (m.type == 0x90)
                return m.channel;
        return 0;
    };

    // All fifteen member channels once, in order.
    for (int i = 0; i < 15; ++i)
    {
        EXPECT_EQ (channelOf (run (mpe, { on (1, 40 + i) })), 2 + i);
        run (mpe, { off (1, 40 + i) });
    }

    // Channels 2 ... 16 were released in that order; hold the notes on 2 and 3 again.
    EXPECT_EQ (channelOf (run (mpe, { on (1, 60) })), 2);
    EXPECT_EQ (channelOf (run (mpe, { on (1, 61) })), 3);
    // 4 is free again but was used last; 7 has been idle longest.
    run (mpe, { on (1, 62), on (1, 63), on (1, 64) }); // 4, 5, 6
    run (mpe, { off (1, 62) });                          // 4 free, used last
    EXPECT_EQ (channelOf (run (mpe, { on (1, 65) })), 7);

    // The tracker's note-off reaches its note's channel.
    const auto out = run (mpe, { off (1, 61) });
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0], off (3, 61));
}

// Notes whose trackers bend them on their own channels (one per string, say)
// keep their bends apart: only the bent note's member channel moves.
TEST (MpeOutput, ABentNoteInAChordBendsOnlyItsOwnChannel)
{
    Mpe zone;
    auto& mpe = zone.stage;

    const auto started = run (mpe, { on (1, 52), on (2, 56), on (3, 59) });
    ASSERT_EQ (started.size(), 3u);
    std::array<int, 3> memberOf {};
    for (int i = 0; i < 3; ++i)
    {
        memberOf[(size_t) i] = started[(size_t) i].channel;
        EXPECT_GE (memberOf[(size_t) i], 2);
    }
    EXPECT_NE (memberOf[0], memberOf[1]);
    EXPECT_NE (memberOf[1], memberOf[2]);

    const auto bent = run (mpe, { bend (2, 10000), bend (2, 12000) });
    EXPECT_EQ (bent, (std::vector<Msg> { bend (memberOf[1], 10000), bend (memberOf[1], 12000) }));

    // Its release centres that channel and touches no other.
    const auto released = run (mpe, { off (2, 56) });
    EXPECT_EQ (released, (std::vector<Msg> { off (memberOf[1], 56), bend (memberOf[1], centre) }));
}

// A bend the tracker made before a note starts (a note change while bent)
// is carried to the fresh member channel with its note-on.
TEST (MpeOutput, ANewNoteStartsAtItsTrackersBend)
{
    Mpe zone;
    auto& mpe = zone.stage;

    run (mpe, { on (1, 60), bend (1, 9000) });
    const auto out = run (mpe, { off (1, 60), on (1, 62) });
    ASSERT_EQ (out.size(), 4u);
    EXPECT_EQ (out[0], off (2, 60));
    EXPECT_EQ (out[1], bend (2, centre));
    EXPECT_EQ (out[2], on (3, 62));
    EXPECT_EQ (out[3], bend (3, 9000));
}

// The same key struck again by its tracker ends the earlier note first,
// wherever it went: a synth never holds two notes of one key on a member channel.
TEST (MpeOutput, ARestruckKeyEndsItsEarlierNoteFirst)
{
    Mpe zone;
    auto& mpe = zone.stage;

    EXPECT_EQ (run (mpe, { on (1, 60) }), (std::vector<Msg> { on (2, 60) }));
    EXPECT_EQ (run (mpe, { on (1, 60, 90) }), (std::vector<Msg> { off (2, 60), on (3, 60, 90) }));
    EXPECT_EQ (run (mpe, { off (1, 60) }), (std::vector<Msg> { off (3, 60) }));
}

// The invariants per output channel over a long random stream of
// well-behaved trackers on three channels (every note ended, their channels
// centred at the end), with the setting switched back and forth while notes
// sound (the trackers end their notes through the old stage first, as the
// processor has them do): no note starts twice or ends unsounded on its
// channel, a tracker's note-off ends its note on the channel it started on,
// every sounding note's channel is bent exactly as its tracker's channel,
// and at the end nothing sounds and no channel is bent.
TEST (MpeOutput, PerChannelInvariantsHoldAcrossSwitchesOfTheSetting)
{
    std::mt19937 rng (24);
    MpeOutput mpe;
    OneChannelOutput oneChannel;
    bool mpeOn = false;

    std::array<std::array<bool, 128>, 17> outSounding {};
    std::array<int, 17> outBend {};
    outBend.fill (centre);
    std::array<int, 17> srcBend {};
    srcBend.fill (centre);
    std::map<std::pair<int, int>, int> noteChannel; // (tracker channel, note) -> output channel
    int announcements = 0, withdrawals = 0, endedBySwitch = 0;

    // Applies the output to the synth's view; `source` is the tracker channel
    // of a note-on in it.
    auto apply = [&] (const std::vector<Msg>& out, int source)
    {
        for (const auto& m : out)
        {
            if (m.type == 0x90)
            {
                EXPECT_FALSE (outSounding[(size_t) m.channel][(size_t) m.data1]) << "restruck " << m;
                outSounding[(size_t) m.channel][(size_t) m.data1] = true;
                noteChannel[{ source, m.data1 }] = m.channel;
            }
            else if (m.type == 0x80)
            {
                EXPECT_TRUE (outSounding[(size_t) m.channel][(size_t) m.data1]) << "not sounding: " << m;
                outSounding[(size_t) m.channel][(size_t) m.data1] = false;
                for (auto it = noteChannel.begin(); it != noteChannel.end(); ++it)
                    if (it->first.second == m.data1 && it->second == m.channel)
                    {
                        noteChannel.erase (it);
                        break;
                    }
            }
            else if (m.type == 0xe0)
            {
                outBend[(size_t) m.channel] = bendValue (m);
            }
        }
    };

    const int sources[] = { 1, 2, 5 };
    std::vector<std::pair<int, int>> sounding; // the trackers' view: channel, note

    for (int step = 0; step < 4000; ++step)
    {
        if (step % 50 == 0)
        {
            juce::MidiBuffer zone;
            const bool wanted = (rng() % 2) == 0;
            if (wanted != mpeOn)
            {
                // The trackers end what they hold, through the stage in use.
                std::vector<Msg> ending;
                for (auto& s : sounding)
                    ending.push_back (off (s.first, s.second));
                for (int src : sources)
                    ending.push_back (bend (src, centre));
                endedBySwitch += (int) sounding.size();
                sounding.clear();
                srcBend.fill (centre);
                apply (run (mpeOn ? static_cast<OutputStage&> (mpe) : oneChannel, ending), 0);
                EXPECT_TRUE (noteChannel.empty());

                if (mpeOn)
                    mpe.withdraw (zone);
                else
                    mpe.start();
                mpeOn = wanted;
            }
            if (mpeOn)
                mpe.beginBlock (zone, 1 + (int) (rng() % 12), false);
            (mpeOn ? announcements : withdrawals) += zone.isEmpty() ? 0 : 1;
        }

        std::vector<Msg> in;
        const auto r = rng() % 10;
        const int src = sources[rng() % 3];

        if (r < 4 && sounding.size() < 6)
        {
            const int note = 40 + (int) (rng() % 40);
            bool taken = false;
            for (auto& s : sounding)
                taken = taken || (s.first == src && s.second == note);
            if (! taken)
            {
                in.push_back (on (src, note));
                sounding.push_back ({ src, note });
            }
        }
        else if (r < 7 && ! sounding.empty())
        {
            const auto i = rng() % sounding.size();
            in.push_back (off (sounding[i].first, sounding[i].second));
            sounding.erase (sounding.begin() + (long) i);
        }
        else
        {
            const int v = (r == 9) ? centre : 4096 + (int) (rng() % 8192);
            in.push_back (bend (src, v));
            srcBend[(size_t) src] = v;
        }

        const auto before = noteChannel;
        const auto out = run (mpeOn ? static_cast<OutputStage&> (mpe) : oneChannel, in);
        apply (out, in.empty() ? 0 : in[0].channel);

        for (const auto& m : in)
        {
            const auto known = before.find ({ m.channel, m.data1 });
            if (m.type != 0x80 || known == before.end())
                continue;
            bool endedThere = false;
            for (const auto& o : out)
                endedThere = endedThere || (o.type == 0x80 && o.channel == known->second && o.data1 == m.data1);
            EXPECT_TRUE (endedThere) << "note-off left its note's channel " << known->second << ": " << m;
        }

        for (const auto& [key, channel] : noteChannel)
            ASSERT_EQ (outBend[(size_t) channel], srcBend[(size_t) key.first])
                << "step " << step << ": note " << key.second << " of tracker channel " << key.first << " on channel " << channel;
    }

    // The trackers end everything and centre their channels.
    std::vector<Msg> closing;
    for (auto& s : sounding)
        closing.push_back (off (s.first, s.second));
    for (int src : sources)
        closing.push_back (bend (src, centre));
    apply (run (mpeOn ? static_cast<OutputStage&> (mpe) : oneChannel, closing), 0);

    for (int ch = 1; ch <= 16; ++ch)
    {
        EXPECT_EQ (outBend[(size_t) ch], centre) << "channel " << ch << " left bent";
        for (int n = 0; n < 128; ++n)
            EXPECT_FALSE (outSounding[(size_t) ch][(size_t) n]) << "channel " << ch << " note " << n << " stuck";
    }
    EXPECT_TRUE (noteChannel.empty());
    // The stream did exercise what it claims to.
    EXPECT_GT (announcements, 0);
    EXPECT_GT (withdrawals, 0);
    EXPECT_GT (endedBySwitch, 0);
}

TEST (MpeOutput, WritingAllocatesNothingOnceTheOutputHasRoom)
{
    MpeOutput mpe;
    OneChannelOutput oneChannel;
    const auto in = toEvents ({ on (1, 60), bend (1, 9000), on (2, 64), bend (2, 7000), off (1, 60), off (2, 64) });
    juce::MidiBuffer out;
    out.ensureSize (4096);

    ScopedAllocationCounter counter;
    for (const bool mpeOn : { true, false, true })
    {
        out.clear();
        if (mpeOn)
        {
            mpe.start();
            mpe.beginBlock (out, 7, false);
            mpe.write (in, out);
        }
        else
        {
            mpe.withdraw (out);
            oneChannel.write (in, out);
        }
    }
    EXPECT_EQ (counter.allocations(), 0);
}
