#include "dsp/midi/MpeOutput.h"

#include <algorithm>

namespace
{
void emit (juce::MidiBuffer& out, MidiEvent::Type type, int channel, int value, int velocity, int position)
{
    OutputStage::writeEvent ({ position, type, channel, value, velocity }, out);
}
} // namespace

MpeOutput::MpeOutput()
{
    for (int range = 1; range <= MidiOut::maxBendRange; ++range)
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
    start();
}

const juce::MidiBuffer& MpeOutput::announcement (int bendRange) const
{
    return announcements[(size_t) MidiOut::limitBendRange (bendRange)];
}

void MpeOutput::start() noexcept
{
    outputs = {};
    sourceBend.fill (MidiOut::bendCentre);
    for (auto& row : routed)
        row.fill (0);
    announced = false;
}

void MpeOutput::withdraw (juce::MidiBuffer& out)
{
    out.addEvents (withdrawal, 0, -1, 0);
    announced = false;
}

void MpeOutput::beginBlock (juce::MidiBuffer& out, int bendRange, bool keepChannels)
{
    keep = keepChannels;
    const int range = MidiOut::limitBendRange (bendRange);

    if (! announced || range != announcedRange)
    {
        out.addEvents (announcements[(size_t) range], 0, -1, 0);
        announced = true;
        announcedRange = range;
    }
}

void MpeOutput::write (const MidiEvents& events, juce::MidiBuffer& out)
{
    for (const auto& e : events)
    {
        switch (e.type)
        {
            case MidiEvent::Type::noteOn:    noteOn (out, e.channel, e.value, e.velocity, e.position); break;
            case MidiEvent::Type::noteOff:   noteOff (out, e.channel, e.value, e.position); break;
            case MidiEvent::Type::pitchBend: pitchBend (out, e.channel, e.value, e.position); break;
        }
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
    emit (out, MidiEvent::Type::pitchBend, channel, value, 0, position);
    outputs[(size_t) channel].bend = value;
}

void MpeOutput::noteOn (juce::MidiBuffer& out, int channel, int note, int velocity, int position)
{
    // The same key struck again on the same tracker channel: the earlier note
    // is ended first, or it would never end.
    if (routed[(size_t) channel][(size_t) note] != 0)
        noteOff (out, channel, note, position);

    const bool member = channel >= firstMemberChannel && channel < firstMemberChannel + numMemberChannels;
    const int target = keep && member ? channel : chooseMemberChannel();
    auto& o = outputs[(size_t) target];

    emit (out, MidiEvent::Type::noteOn, target, note, velocity, position);
    ++o.notes;
    o.source = channel;
    o.lastUse = ++clock;
    routed[(size_t) channel][(size_t) note] = (uint8_t) target;

    // The new note sounds at the pitch the tracker's channel is bent to, from
    // the same sample (after its note-on: no channel is bent without a note).
    if (o.bend != sourceBend[(size_t) channel])
        sendBend (out, target, sourceBend[(size_t) channel], position);
}

void MpeOutput::noteOff (juce::MidiBuffer& out, int channel, int note, int position)
{
    auto& route = routed[(size_t) channel][(size_t) note];
    const int target = route;

    // A note this stage never saw start goes where the tracker sends it.
    if (target == 0)
    {
        emit (out, MidiEvent::Type::noteOff, channel, note, 0, position);
        return;
    }

    emit (out, MidiEvent::Type::noteOff, target, note, 0, position);
    route = 0;

    auto& o = outputs[(size_t) target];
    o.notes = std::max (o.notes - 1, 0);
    o.lastUse = ++clock;

    // A member channel is centred once its last note ends.
    if (o.notes == 0 && o.bend != MidiOut::bendCentre)
        sendBend (out, target, MidiOut::bendCentre, position);
}

void MpeOutput::pitchBend (juce::MidiBuffer& out, int channel, int value, int position)
{
    sourceBend[(size_t) channel] = value;

    for (int ch = 1; ch <= 16; ++ch)
    {
        const auto& o = outputs[(size_t) ch];
        if (o.notes > 0 && o.source == channel && o.bend != value)
            sendBend (out, ch, value, position);
    }
}
