#include "MidiFileOutput.h"

#include <cmath>
#include <numeric>
#include <utility>

namespace transcribe
{
namespace
{
constexpr int64_t maxDivision = 32767;          // 15 bits; the top bit would select SMPTE time
constexpr int64_t maxTempo = 0xffffff;          // 24-bit tempo meta event
constexpr int64_t maxTick = 0x7fffffff;         // JUCE keeps tick times in int
constexpr int64_t preferredTempo = 500000;      // 120 bpm, what a sequencer expects by default
} // namespace

int64_t MidiTimeBase::toTicks (int64_t sample) const
{
    if (samplesAreTicks)
        return sample;
    return (int64_t) std::llround ((double) sample * ticksPerSecond() / sampleRate);
}

MidiTimeBase chooseTimeBase (double sampleRate, int64_t lengthInSamples)
{
    MidiTimeBase base;
    base.sampleRate = sampleRate;

    const auto rate = (int64_t) std::llround (sampleRate);
    if (rate <= 0 || (double) rate != sampleRate || lengthInSamples > maxTick)
        return base;

    // ticks per second = division x 1e6 / tempo must equal the rate: division /
    // tempo = rate / 1e6 = a / b in lowest terms, scaled by one common factor m.
    const int64_t g = std::gcd (rate, (int64_t) 1000000);
    const int64_t a = rate / g;
    const int64_t b = 1000000 / g;
    const int64_t mMax = std::min (maxDivision / a, maxTempo / b);
    if (mMax < 1)
        return base;

    // Among the valid factors, prefer a whole number of beats per minute, then
    // the tempo nearest 120 bpm; sequencers show the file's tempo to the user.
    int64_t m = 1;
    auto cost = [b] (int64_t f)
    {
        const int64_t tempo = b * f;
        const bool wholeBpm = 60000000 % tempo == 0;
        return std::make_pair (wholeBpm ? 0 : 1, std::abs (tempo - preferredTempo));
    };
    for (int64_t f = 2; f <= mMax; ++f)
        if (cost (f) < cost (m))
            m = f;
    base.ticksPerQuarter = (int) (a * m);
    base.microsPerQuarter = (int) (b * m);
    base.samplesAreTicks = true;
    return base;
}

std::vector<TimedEvent> closingNoteOffs (const Transcription& transcription)
{
    // Sounding keys per channel and note; a note-on for a sounding key
    // restarts it, so one flag per key is enough.
    bool sounding[16][128] = {};
    for (const auto& e : transcription.events)
    {
        const auto& m = e.message;
        if (m.isNoteOn())
            sounding[m.getChannel() - 1][m.getNoteNumber()] = true;
        else if (m.isNoteOff())
            sounding[m.getChannel() - 1][m.getNoteNumber()] = false;
    }

    std::vector<TimedEvent> offs;
    for (int c = 0; c < 16; ++c)
        for (int n = 0; n < 128; ++n)
            if (sounding[c][n])
                offs.push_back ({ transcription.lengthInSamples, juce::MidiMessage::noteOff (c + 1, n, (juce::uint8) 0) });
    return offs;
}

juce::MidiFile makeMidiFile (const Transcription& transcription)
{
    const auto base = chooseTimeBase (transcription.sampleRate, transcription.lengthInSamples);
    const auto end = base.toTicks (transcription.lengthInSamples);

    juce::MidiMessageSequence tempoTrack;
    tempoTrack.addEvent (juce::MidiMessage::tempoMetaEvent (base.microsPerQuarter), 0.0);
    tempoTrack.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0.0);
    auto tempoEnd = juce::MidiMessage::endOfTrack();
    tempoEnd.setTimeStamp (0.0);
    tempoTrack.addEvent (tempoEnd);

    juce::MidiMessageSequence notes;
    notes.addEvent (juce::MidiMessage::textMetaEvent (3, "Cordivox"), 0.0);

    auto add = [&] (const TimedEvent& e)
    {
        // The sequence keeps events of equal time in the order they are added.
        auto m = e.message;
        m.setTimeStamp ((double) base.toTicks (e.sample));
        notes.addEvent (m);
    };

    for (const auto& e : transcription.events)
        add (e);
    for (const auto& e : closingNoteOffs (transcription))
        add (e);

    auto notesEnd = juce::MidiMessage::endOfTrack();
    notesEnd.setTimeStamp ((double) juce::jmax (end, (int64_t) notes.getEndTime()));
    notes.addEvent (notesEnd);

    juce::MidiFile file;
    file.setTicksPerQuarterNote (base.ticksPerQuarter);
    file.addTrack (tempoTrack);
    file.addTrack (notes);
    return file;
}
} // namespace transcribe
