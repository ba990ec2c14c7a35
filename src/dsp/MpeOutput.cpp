#include "MpeOutput.h"

#include <algorithm>

namespace
{
constexpr int bendCentre = 8192;

void emit (juce::MidiBuffer& out, int type, int channel, int data1, int data2, int position)
{
    const juce::uint8 bytes[3] = { (juce::uint8) (type | (channel - 1)), (juce::uint8) (data1 & 0x7f), (juce::uint8) (data2 & 0x7f) };
    out.addEvent (bytes, 3, position);
}
} // namespace

MpeOutput::MpeOutput()
{
    sourceBend.fill (bendCentre);

    for (int range = 1; range <= maxBendRange; ++range)
    {
        // JUCE sends the per-note sensitivity on the first member channel only,
        // which MPE synths apply to the whole zone; a synth that keeps one
        // sensitivity per channel (a GM synth in plain multi-channel use) needs
        // it on every member.
        auto& a = announcements[(size_t) range];
        a = juce::MPEMessages::setLowerZone (numMemberChannels, range, masterBendRange);

        for (int ch = firstMemberChannel + 1; ch < firstMemberChannel + numMemberChannels; ++ch)
            a.addEvents (juce::MidiRPNGenerator::generate (ch, 0, range, false, false), 0, -1, 0);
    }

    withdrawal = juce::MPEMessages::clearLowerZone();
}

int MpeOutput::limitBendRange (int semitones) noexcept { return std::clamp (semitones, 1, maxBendRange); }

const juce::MidiBuffer& MpeOutput::announcement (int bendRange) const
{
    return announcements[(size_t) limitBendRange (bendRange)];
}

void MpeOutput::beginBlock (juce::MidiBuffer& out, bool mpe, int bendRange, bool keepChannels)
{
    keep = keepChannels;
    const int range = limitBendRange (bendRange);

    // A switch ends what sounds, as a switch of tracker does: a note started
    // under one layout would otherwise share a channel (and its bend) with
    // notes of the other. The trackers' own note-offs for them are dropped.
    if (mpe != mpeOn)
        endEverything (out, 0);

    if (mpe && (! mpeOn || ! announced || range != announcedRange))
    {
        out.addEvents (announcements[(size_t) range], 0, -1, 0);
        announced = true;
        announcedRange = range;
    }
    else if (! mpe && mpeOn)
    {
        out.addEvents (withdrawal, 0, -1, 0);
        announced = false;
    }

    mpeOn = mpe;
}

void MpeOutput::endEverything (juce::MidiBuffer& out, int position)
{
    for (int source = 1; source <= 16; ++source)
    {
        for (int note = 0; note < 128; ++note)
        {
            auto& route = routed[(size_t) source][(size_t) note];
            if (route == 0 || route == endedEarly)
                continue;

            emit (out, 0x80, route, note, 0, position);
            auto& o = outputs[(size_t) route];
            o.notes = std::max (o.notes - 1, 0);
            o.lastUse = ++clock;
            route = endedEarly;
        }
    }

    for (int ch = 1; ch <= 16; ++ch)
        if (outputs[(size_t) ch].notes == 0 && outputs[(size_t) ch].bend != bendCentre)
            sendBend (out, ch, bendCentre, position);
}

void MpeOutput::process (const juce::MidiBuffer& in, juce::MidiBuffer& out)
{
    for (const auto meta : in)
    {
        const auto* d = meta.data;
        const int status = meta.numBytes == 3 ? (int) d[0] : 0;
        const int type = status & 0xf0;

        // Anything but notes and bends (none is sent today) passes untouched.
        if (type != 0x80 && type != 0x90 && type != 0xe0)
        {
            out.addEvent (d, meta.numBytes, meta.samplePosition);
            continue;
        }

        const int channel = (status & 0x0f) + 1;

        if (type == 0x90 && d[2] > 0)
            noteOn (out, channel, d[1], d[2], meta.samplePosition);
        else if (type == 0x90 || type == 0x80)
            noteOff (out, type, channel, d[1], d[2], meta.samplePosition);
        else
            pitchBend (out, channel, (int) d[1] | ((int) d[2] << 7), meta.samplePosition);
    }
}

int MpeOutput::chooseMemberChannel() const noexcept
{
    // The free member channel idle longest: a released note's tail there has
    // had the most time to fade. With none free, the least crowded one.
    int best = 0;

    for (int ch = firstMemberChannel; ch < firstMemberChannel + numMemberChannels; ++ch)
    {
        const auto& c = outputs[(size_t) ch];

        if (best == 0)
        {
            best = ch;
            continue;
        }

        const auto& b = outputs[(size_t) best];
        if (c.notes < b.notes || (c.notes == b.notes && c.lastUse < b.lastUse))
            best = ch;
    }

    return best;
}

void MpeOutput::sendBend (juce::MidiBuffer& out, int channel, int value, int position)
{
    emit (out, 0xe0, channel, value & 0x7f, (value >> 7) & 0x7f, position);
    outputs[(size_t) channel].bend = value;
}

void MpeOutput::noteOn (juce::MidiBuffer& out, int channel, int note, int velocity, int position)
{
    auto& route = routed[(size_t) channel][(size_t) note];
    if (route == endedEarly)
        route = 0;
    const int previous = route;

    // The same key struck again on the same output channel passes as it came;
    // anywhere else the earlier note is ended first, or it would never end.
    if (previous != 0 && ! (previous == channel && ! mpeOn))
        noteOff (out, 0x80, channel, note, 0, position);
    else if (previous != 0)
    {
        emit (out, 0x90, channel, note, velocity, position);
        outputs[(size_t) channel].lastUse = ++clock;
        return;
    }

    const bool member = channel >= firstMemberChannel && channel < firstMemberChannel + numMemberChannels;
    const int target = ! mpeOn ? channel : keep && member ? channel : chooseMemberChannel();
    auto& o = outputs[(size_t) target];

    emit (out, 0x90, target, note, velocity, position);
    ++o.notes;
    o.source = channel;
    o.lastUse = ++clock;
    route = (uint8_t) target;

    // The new note sounds at the pitch the tracker's channel is bent to, from
    // the same sample (after its note-on: no channel is bent without a note).
    if (o.bend != sourceBend[(size_t) channel])
        sendBend (out, target, sourceBend[(size_t) channel], position);
}

void MpeOutput::noteOff (juce::MidiBuffer& out, int type, int channel, int note, int velocity, int position)
{
    auto& route = routed[(size_t) channel][(size_t) note];
    const int target = route;

    // Already ended by a switch of the setting.
    if (target == endedEarly)
    {
        route = 0;
        return;
    }

    // A note this stage never saw start goes where the tracker sends it.
    if (target == 0)
    {
        emit (out, type, channel, note, velocity, position);
        return;
    }

    emit (out, type, target, note, velocity, position);
    route = 0;

    auto& o = outputs[(size_t) target];
    o.notes = std::max (o.notes - 1, 0);
    o.lastUse = ++clock;

    // A member channel is centred once its last note ends; the tracker's own
    // channel in "One channel" keeps the tracker's own bend rule.
    if (o.notes == 0 && o.bend != bendCentre && (mpeOn || target != channel))
        sendBend (out, target, bendCentre, position);
}

void MpeOutput::pitchBend (juce::MidiBuffer& out, int channel, int value, int position)
{
    sourceBend[(size_t) channel] = value;

    // In "One channel" the bend goes out as it came, unless it would bend a
    // channel where nothing sounds (the tracker's note was ended by a switch
    // of the setting): then the next note there picks it up.
    if (! mpeOn && (value == bendCentre || outputs[(size_t) channel].notes > 0))
        sendBend (out, channel, value, position);

    for (int ch = 1; ch <= 16; ++ch)
    {
        const auto& o = outputs[(size_t) ch];
        if (o.notes > 0 && o.source == channel && o.bend != value)
            sendBend (out, ch, value, position);
    }
}
