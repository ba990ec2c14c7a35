#include "MidiFileOutput.h"

#include "dsp/midi/MidiOut.h"

#include <cmath>
#include <utility>

namespace transcribe
{
namespace
{
constexpr int64_t maxDivision = 32767;  // 15 bits; the top bit would select SMPTE time
constexpr int64_t maxTick = 0x7fffffff; // JUCE keeps tick times in int
} // namespace

int64_t MidiTimeBase::toTicks (int64_t sample) const
{
    // Integer arithmetic where it is exact, so long files keep their last sample.
    if (exact())
        return sample * ticksPerQuarter / (int64_t) std::llround (sampleRate * microsPerQuarter / 1.0e6);
    return (int64_t) std::llround ((double) sample * ticksPerSecond() / sampleRate);
}

bool MidiTimeBase::exact() const
{
    const double samplesPerQuarter = sampleRate * microsPerQuarter / 1.0e6;
    const auto whole = (int64_t) std::llround (samplesPerQuarter);
    return whole >= 1 && (double) whole == samplesPerQuarter && ticksPerQuarter % whole == 0;
}

double MidiTimeBase::worstErrorSeconds() const
{
    return exact() ? 0.0 : 0.5 / ticksPerSecond();
}

MidiTimeBase chooseTimeBase (double sampleRate, int64_t lengthInSamples, double tempoBpm)
{
    MidiTimeBase base;
    base.sampleRate = sampleRate;
    if (! (tempoBpm > 0.0) || ! (sampleRate > 0.0))
        return base;

    base.microsPerQuarter = (int) std::llround (60.0e6 / tempoBpm);
    const double samplesPerQuarter = sampleRate * base.microsPerQuarter / 1.0e6;
    const auto wholeQuarter = (int64_t) std::llround (samplesPerQuarter);

    // One tick per sample when a quarter is a whole number of samples that fits.
    int64_t division = maxDivision;
    if ((double) wholeQuarter == samplesPerQuarter && wholeQuarter >= 1 && wholeQuarter <= maxDivision)
        division = wholeQuarter;

    // A very long file must still end within the ticks JUCE can hold.
    const double quarters = (double) lengthInSamples / samplesPerQuarter;
    if (quarters * (double) division > (double) maxTick)
        division = juce::jmax ((int64_t) 1, (int64_t) ((double) maxTick / quarters));

    base.ticksPerQuarter = (int) division;
    return base;
}

std::vector<TimedEvent> closingEvents (const Transcription& transcription)
{
    // Sounding keys per channel and note; a note-on for a sounding key
    // restarts it, so one flag per key is enough.
    bool sounding[16][128] = {};
    bool bent[16] = {};
    for (const auto& e : transcription.events)
    {
        const auto& m = e.message;
        if (m.isNoteOn())
            sounding[m.getChannel() - 1][m.getNoteNumber()] = true;
        else if (m.isNoteOff())
            sounding[m.getChannel() - 1][m.getNoteNumber()] = false;
        else if (m.isPitchWheel())
            bent[m.getChannel() - 1] = m.getPitchWheelValue() != MidiOut::bendCentre;
    }

    std::vector<TimedEvent> closing;
    for (int c = 0; c < 16; ++c)
        for (int n = 0; n < 128; ++n)
            if (sounding[c][n])
                closing.push_back ({ transcription.lengthInSamples, juce::MidiMessage::noteOff (c + 1, n, (juce::uint8) 0) });
    for (int c = 0; c < 16; ++c)
        if (bent[c])
            closing.push_back ({ transcription.lengthInSamples, juce::MidiMessage::pitchWheel (c + 1, MidiOut::bendCentre) });
    return closing;
}

juce::MidiFile makeMidiFile (const Transcription& transcription, double tempoBpm)
{
    const auto base = chooseTimeBase (transcription.sampleRate, transcription.lengthInSamples, tempoBpm);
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
    for (const auto& e : closingEvents (transcription))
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
