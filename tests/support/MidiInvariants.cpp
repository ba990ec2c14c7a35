/*
 * Checks a stream of output blocks against fixed rules while keeping state across calls: which
 * notes sound on each of 16 channels, which channels were left bent, and running counts of
 * note-ons and off-centre bends. checkBlock visits each event in turn. It checks the event's
 * position and order, its size and its data bytes, then checks it against that state and updates
 * it by message type. Blocks must be passed in the order they were produced, because a note-off is
 * only valid if an earlier block's note-on is still marked. soundingCount and bentChannels report
 * what remains after the last block.
 */
#include "MidiInvariants.h"

void MidiInvariants::fail (int64_t time, const std::string& what)
{
    // Enough to diagnose; a broken run would otherwise print thousands of lines.
    if (problems.size() < 20)
        problems.push_back ("at sample " + std::to_string (time) + ": " + what);
}

// Counts the channels whose most recent pitch bend was off centre.
int MidiInvariants::bentChannels() const
{
    int n = 0;
    for (bool b : bent)
        n += b ? 1 : 0;
    return n;
}

// Scans all 16 × 128 flags, so it includes notes on every channel. The monophonic check relies on
// this.
int MidiInvariants::soundingCount() const
{
    int n = 0;
    for (const auto& channel : sounding)
        for (bool on : channel)
            n += on ? 1 : 0;
    return n;
}

void MidiInvariants::checkBlock (const juce::MidiBuffer& midi, int blockLength, int channel, bool mono, int64_t blockStart, bool mpe,
                                 bool strings)
{
    constexpr int numStrings = 6;
    // The string (1 ... 6) a note-on on channel index ch may come from; 0: none.
    auto stringOf = [&] (int ch)
    {
        // Example: with channel 15 and no MPE, first is 14, so the strings use indices 14, 15, 0,
        // 1, 2, 3 and stringOf (0) returns 3. In MPE the strings use indices 1 to 6.
        const int first = mpe ? 1 : channel - 1; // channel indices, 0 ... 15
        for (int s = 0; s < numStrings; ++s)
            if ((first + s) % 16 == ch)
                return s + 1;
        return 0;
    };

    // Reset on each call, so order is only checked within a block and not across blocks.
    int previousPosition = 0;

    for (const auto metadata : midi)
    {
        const auto time = blockStart + metadata.samplePosition;

        if (metadata.samplePosition < 0 || metadata.samplePosition >= blockLength)
            fail (time, "position " + std::to_string (metadata.samplePosition) + " outside a block of " + std::to_string (blockLength));
        if (metadata.samplePosition < previousPosition)
            fail (time, "events out of order");
        previousPosition = metadata.samplePosition;

        // The rest reads d[1] and d[2], so shorter or longer messages are reported and skipped.
        if (metadata.numBytes != 3)
        {
            fail (time, "message of " + std::to_string (metadata.numBytes) + " bytes");
            continue;
        }

        const auto* d = metadata.data;
        const int type = d[0] & 0xf0;
        const int ch = d[0] & 0x0f;
        if ((d[1] & 0x80) != 0 || (d[2] & 0x80) != 0)
            fail (time, "data byte with the high bit set");

        switch (type)
        {
            case 0x90:
                if (strings)
                {
                    if (stringOf (ch) == 0)
                        fail (time, "note-on on channel " + std::to_string (ch + 1) + ", which no string plays on");
                    // This runs before the new note is marked, so any note already sounding on
                    // that channel is reported, including the same note number, which the check
                    // below also reports.
                    for (int other = 0; other < 128; ++other)
                        if (sounding[ch][other])
                            fail (time, "second note on a string's channel " + std::to_string (ch + 1) + ": " + std::to_string (d[1]));
                }
                else if (mpe ? ch == 0 : ch != channel - 1)
                    fail (time, "note-on on channel " + std::to_string (ch + 1) + ", expected "
                                    + (mpe ? std::string ("a member channel") : std::to_string (channel)));
                if (d[2] == 0)
                    fail (time, "note-on with velocity 0");
                if (sounding[ch][d[1]])
                    fail (time, "note-on for a note already sounding: " + std::to_string (d[1]));
                // Counted before this note is marked, so it fails when any note sounds on any
                // channel.
                if (mono && ! strings && soundingCount() > 0)
                    fail (time, "second note in the monophonic mode: " + std::to_string (d[1]));
                // Marked even after a failure, so that a matching note-off later does not also
                // fail.
                sounding[ch][d[1]] = true;
                lastOnTime = time;
                ++noteOns;
                break;

            case 0x80:
                if (d[2] != 0)
                    fail (time, "note-off with velocity " + std::to_string (d[2]));
                if (! sounding[ch][d[1]])
                    fail (time, "note-off for a silent note " + std::to_string (d[1]) + " on channel " + std::to_string (ch + 1));
                // Cleared even when the note was silent, so one stray note-off produces only one
                // line.
                sounding[ch][d[1]] = false;
                break;

            case 0xE0:
            {
                // A bend belongs to the note it bends: off centre only on a channel
                // where a note sounds; the way back to centre may follow its note-off.
                constexpr int bendCentre = 8192;
                // The 14-bit value puts the low 7 bits in d[1] and the high 7 bits in d[2]. For
                // example, d[1] = 0 and d[2] = 64 give 8192, the centre.
                const int value = d[1] | (d[2] << 7);
                bool noteOnChannel = false;
                for (bool on : sounding[ch])
                    noteOnChannel = noteOnChannel || on;
                if (value != bendCentre && ! noteOnChannel)
                    fail (time, "pitch bend " + std::to_string (value) + " on channel " + std::to_string (ch + 1) + ", where no note sounds");
                // Each bend overwrites the flag, so a return to centre clears it. offCentreBends
                // counts off-centre messages, not channels.
                bent[ch] = value != bendCentre;
                offCentreBends += bent[ch] ? 1 : 0;
                break;
            }

            // These three controllers are accepted on any channel, whether or not the block ran
            // with mpe.
            case 0xB0:
                // Only the MPE zone's RPNs (parameter number LSB / MSB, data
                // entry); the zone is withdrawn in the first block without MPE.
                if (d[1] != 100 && d[1] != 101 && d[1] != 6)
                    fail (time, "unexpected controller " + std::to_string (d[1]) + " on channel " + std::to_string (ch + 1));
                break;

            // Any other type, such as aftertouch or program change, is reported with its full
            // status byte.
            default:
                fail (time, "unexpected status byte " + std::to_string (d[0]));
        }
    }
}
