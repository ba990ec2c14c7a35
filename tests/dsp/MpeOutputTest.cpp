#include "dsp/MpeOutput.h"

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

juce::MidiBuffer toBuffer (const std::vector<Msg>& msgs)
{
    juce::MidiBuffer b;
    for (const auto& m : msgs)
    {
        const juce::uint8 bytes[3] = { (juce::uint8) (m.type | (m.channel - 1)), (juce::uint8) m.data1, (juce::uint8) m.data2 };
        b.addEvent (bytes, 3, m.position);
    }
    return b;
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

std::vector<Msg> run (MpeOutput& mpe, const std::vector<Msg>& in)
{
    juce::MidiBuffer out;
    mpe.process (toBuffer (in), out);
    return fromBuffer (out);
}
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
TEST (MpeOutput, AnnouncesOnPrepareAndOnEveryChangeOfTheSetting)
{
    enum Expect { nothing, announce, withdraw };

    const struct
    {
        const char* what;
        bool reannounce;
        bool mpe;
        int range;
        Expect expect;
    } steps[] = {
        { "one channel from the start", false, false, 2, nothing },
        { "switched to MPE", false, true, 2, announce },
        { "MPE, unchanged", false, true, 2, nothing },
        { "bend range changed", false, true, 12, announce },
        { "after a prepare", true, true, 12, announce },
        { "MPE, unchanged again", false, true, 12, nothing },
        { "switched to one channel", false, false, 12, withdraw },
        { "one channel, unchanged", false, false, 12, nothing },
        { "a prepare in one channel", true, false, 12, nothing },
        { "bend range changed in one channel", false, false, 5, nothing },
        { "MPE again", false, true, 5, announce },
    };

    MpeOutput mpe;
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        if (s.reannounce)
            mpe.reannounce();

        juce::MidiBuffer out;
        mpe.beginBlock (out, s.mpe, s.range);
        EXPECT_EQ (mpe.isMpe(), s.mpe);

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

// "One channel" must leave the trackers' output exactly as it was (they bend
// only a channel where their note sounds, or back to centre).
TEST (MpeOutput, OneChannelPassesEveryMessageUnchanged)
{
    std::vector<Msg> in = { on (3, 64), bend (3, 9000), bend (3, 7000), off (3, 64), bend (3, centre), on (3, 64, 90), on (3, 64, 70),
                            off (3, 64), on (3, 40), on (3, 45), on (4, 47), off (3, 40), off (4, 47), off (3, 45), off (9, 50),
                            on (3, 52), bend (3, 9100), off (3, 52), bend (3, centre) };
    for (size_t i = 0; i < in.size(); ++i)
        in[i].position = (int) i * 7;

    MpeOutput mpe;
    juce::MidiBuffer ignored;
    mpe.beginBlock (ignored, false, 2);
    EXPECT_EQ (run (mpe, in), in);
}

// Each new note takes the free member channel idle longest; a busy one is
// never shared while another is free.
TEST (MpeOutput, NotesTakeTheLeastRecentlyUsedFreeMemberChannel)
{
    MpeOutput mpe;
    juce::MidiBuffer ignored;
    mpe.beginBlock (ignored, true, 2);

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
    MpeOutput mpe;
    juce::MidiBuffer ignored;
    mpe.beginBlock (ignored, true, 2);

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
    MpeOutput mpe;
    juce::MidiBuffer ignored;
    mpe.beginBlock (ignored, true, 2);

    run (mpe, { on (1, 60), bend (1, 9000) });
    const auto out = run (mpe, { off (1, 60), on (1, 62) });
    ASSERT_EQ (out.size(), 4u);
    EXPECT_EQ (out[0], off (2, 60));
    EXPECT_EQ (out[1], bend (2, centre));
    EXPECT_EQ (out[2], on (3, 62));
    EXPECT_EQ (out[3], bend (3, 9000));
}

// A switch of the setting ends what sounds, each note on its own channel,
// centres what was bent, and drops the trackers' later note-offs for those notes.
TEST (MpeOutput, ASwitchEndsSoundingNotesOnTheirChannels)
{
    const struct
    {
        const char* what;
        bool from;
        std::vector<Msg> before;
        std::vector<Msg> atSwitch; // before any zone message
    } cases[] = {
        { "MPE to one channel", true, { on (1, 52), on (1, 56), bend (1, 9000) },
          { off (2, 52), off (3, 56), bend (2, centre), bend (3, centre) } },
        { "one channel to MPE", false, { on (4, 52), bend (4, 9000) }, { off (4, 52), bend (4, centre) } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MpeOutput mpe;
        juce::MidiBuffer zone;
        mpe.beginBlock (zone, c.from, 2);
        run (mpe, c.before);

        juce::MidiBuffer switchBlock;
        mpe.beginBlock (switchBlock, ! c.from, 2);
        auto out = fromBuffer (switchBlock);
        ASSERT_GE (out.size(), c.atSwitch.size());
        out.resize (c.atSwitch.size());
        EXPECT_EQ (out, c.atSwitch);

        // The tracker ends its notes later: nothing more reaches the synth.
        std::vector<Msg> late;
        for (const auto& m : c.before)
            if (m.type == 0x90)
                late.push_back (off (m.channel, m.data1));
        EXPECT_TRUE (run (mpe, late).empty());
    }
}

// The invariants per output channel over a long random stream of
// well-behaved trackers on three channels (every note ended, their channels
// centred at the end), with the setting switched back and forth while notes
// sound: no note starts twice or ends unsounded on its channel, a tracker's
// note-off ends its note on the channel it started on, every sounding note's
// channel is bent exactly as its tracker's channel, and at the end nothing
// sounds and no channel is bent.
TEST (MpeOutput, PerChannelInvariantsHoldAcrossSwitchesOfTheSetting)
{
    std::mt19937 rng (24);
    MpeOutput mpe;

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
            const bool wasMpe = mpe.isMpe();
            const auto soundingBefore = noteChannel.size();
            mpe.beginBlock (zone, (rng() % 2) == 0, 1 + (int) (rng() % 12));
            (mpe.isMpe() ? announcements : withdrawals) += zone.isEmpty() ? 0 : 1;
            std::vector<Msg> channelMessages;
            for (const auto& m : fromBuffer (zone))
                if (m.type != 0xb0)
                    channelMessages.push_back (m);
            apply (channelMessages, 0);
            if (wasMpe != mpe.isMpe())
            {
                EXPECT_TRUE (noteChannel.empty());
                endedBySwitch += (int) soundingBefore;
            }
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
        const auto out = run (mpe, in);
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
    apply (run (mpe, closing), 0);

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

TEST (MpeOutput, ProcessingAllocatesNothingOnceTheOutputHasRoom)
{
    MpeOutput mpe;
    const auto in = toBuffer ({ on (1, 60), bend (1, 9000), on (2, 64), bend (2, 7000), off (1, 60), off (2, 64) });
    juce::MidiBuffer out;
    out.ensureSize (4096);

    ScopedAllocationCounter counter;
    for (const bool mpeOn : { true, false, true })
    {
        out.clear();
        mpe.beginBlock (out, mpeOn, 7);
        mpe.process (in, out);
    }
    EXPECT_EQ (counter.allocations(), 0);
}
