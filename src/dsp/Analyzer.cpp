#include "Analyzer.h"

#include "MidiOut.h"

#include <algorithm>
#include <cmath>

void Analyzer::prepare (double newSampleRate, const ParamSnapshot& s)
{
    rememberSoundingNotes();
    prepareFrontEnd (newSampleRate);
    pitchEstimator.prepare (newSampleRate, frameSize);
    onsetDetector.prepare (newSampleRate);
    monoEngine.prepare (newSampleRate, hopSize);
    polyEngine.prepare (newSampleRate, frameSize);
    onsetFlag = false;
    polyActive = false;
    clarity = 0.0f;
    updateSettings (s);
}

void Analyzer::updateSettings (const ParamSnapshot& s) noexcept
{
    params = s;
    clarityThreshold = 0.92f - 0.42f * std::clamp (s.sensitivity, 0.0f, 1.0f);
    onsetDetector.updateSettings (s);
    monoEngine.updateSettings (s);
    polyEngine.updateSettings (s);
}

void Analyzer::beginBlock (juce::MidiBuffer& midi)
{
    sendOwedNotes (midi);
    onsetSample = 0;
    monoEngine.beginBlock();
}

void Analyzer::sendOwedNotes (juce::MidiBuffer& midi)
{
    if (! anyOwed)
        return;

    for (int note = 0; note < 128; ++note)
    {
        if (owedNoteOffChannel[note] != 0)
            MidiOut::noteOff (midi, owedNoteOffChannel[note], note, 0);
        owedNoteOffChannel[note] = 0;
    }

    if (owedBendCentreChannel != 0)
        MidiOut::pitchBend (midi, owedBendCentreChannel, MidiOut::bendCentre, 0);

    owedBendCentreChannel = 0;
    anyOwed = false;
}

void Analyzer::endAllNotes (juce::MidiBuffer& midi)
{
    sendOwedNotes (midi);

    auto& mono = monoEngine;
    if (mono.note >= 0)
        MidiOut::noteOff (midi, mono.noteChannel, mono.note, 0);

    // Off-centre even when bendOn was switched off since: the synth still bends.
    if (mono.lastBend != MidiOut::bendCentre)
        MidiOut::pitchBend (midi, mono.bendChannel, MidiOut::bendCentre, 0);

    mono.note = -1;
    mono.state = MonoMidiEngine::Idle;
    mono.lastBend = MidiOut::bendCentre;
    mono.onsetPending = false;

    polyEngine.releaseAll (midi, 0);
    polyActive = false;
}

void Analyzer::forgetHeardAudio() noexcept
{
    clearFrontEnd();
    onsetFlag = false;
    onsetSample = 0;
    clarity = 0.0f;
    onsetDetector.reset();
    monoEngine.forgetPitchHistory();
}

void Analyzer::clearFrontEnd() noexcept
{
    for (auto* v : { &ringDc, &ringLow, &frameDc, &frameLow })
        std::fill (v->begin(), v->end(), 0.0f);

    writeIndex = hopCounter = 0;
    dcPrevIn = dcPrevOut = low1 = low2 = 0.0f;
}

void Analyzer::rememberSoundingNotes() noexcept
{
    // Notes still owed from an earlier prepare stay owed.
    auto owe = [this] (int note, int channel)
    {
        if (note >= 0 && note < 128)
        {
            owedNoteOffChannel[note] = (uint8_t) MidiOut::limitChannel (channel);
            anyOwed = true;
        }
    };

    owe (monoEngine.note, monoEngine.noteChannel);

    if (monoEngine.bendOn && monoEngine.lastBend != MidiOut::bendCentre)
    {
        owedBendCentreChannel = MidiOut::limitChannel (monoEngine.bendChannel);
        anyOwed = true;
    }

    for (int note = 0; note < 128; ++note)
        if (polyEngine.notes[note].sounding)
            owe (note, polyEngine.notes[note].noteChannel);
}

void Analyzer::prepareFrontEnd (double newSampleRate)
{
    sampleRate = newSampleRate;

    // The shortest power of two covering 40 ms, within 1024 ... 8192 samples.
    const auto wanted = (int64_t) (0.04 * sampleRate);
    int64_t p = 1;
    while (p < wanted)
        p *= 2;
    frameSize = (int32_t) std::clamp<int64_t> (p, 1024, 8192);
    hopSize = frameSize / 8;

    ringDc.resize ((size_t) frameSize);
    ringLow.resize ((size_t) frameSize);
    frameDc.resize ((size_t) frameSize);
    frameLow.resize ((size_t) frameSize);
    clearFrontEnd();

    // 11309.733 = 2 pi x 1800 Hz: both low-pass stages have an 1800 Hz corner.
    lowCoef = 1.0f - std::exp (-11309.733f / (float) sampleRate);
}

void Analyzer::dispatchFrame (int32_t k, juce::MidiBuffer& midi)
{
    const float levelDb = onsetDetector.currentLevelDb();

    if (! params.poly)
    {
        if (polyActive)
        {
            polyEngine.releaseAll (midi, k);
            monoEngine.stamp (k); // the monophonic messages of this frame come after these note-offs
            polyActive = false;
        }

        const auto estimate = pitchEstimator.estimate (frameLow.data(), clarityThreshold);

        MonoMidiEngine::Frame f;
        f.frequency = estimate.frequency;
        f.midiPitch = estimate.midiPitch;
        f.clarity = estimate.clarity;
        f.voiced = estimate.voiced;
        f.levelDb = levelDb;
        f.onset = onsetFlag;
        f.onsetSample = onsetFlag ? onsetSample : k;
        f.sample = k;
        f.peak = onsetDetector.peak;

        monoEngine.processFrame (f, midi);
        clarity = f.clarity;
    }
    else
    {
        if (! polyActive)
            enterPolyMode (midi, k);

        const auto candidates = polyEngine.findCandidates (frameDc.data(), levelDb);
        polyEngine.updateNotes (candidates, levelDb, midi, k);
        clarity = 0.0f;
    }

    onsetFlag = false;
}

void Analyzer::enterPolyMode (juce::MidiBuffer& midi, int32_t k)
{
    auto& mono = monoEngine;

    if (mono.note >= 0)
        MidiOut::noteOff (midi, mono.noteChannel, mono.note, k);

    if (mono.bendOn && mono.lastBend != MidiOut::bendCentre)
    {
        MidiOut::pitchBend (midi, mono.bendChannel, MidiOut::bendCentre, k);
        mono.lastBend = MidiOut::bendCentre;
    }

    mono.note = -1;
    mono.state = MonoMidiEngine::Idle;
    polyActive = true;
}
