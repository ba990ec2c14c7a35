/*
 * Finds up to four simultaneous notes in a frame by harmonic salience and turns them into note-ons
 * and note-offs. prepare picks a zero-padded FFT size and precomputes the bins of each note's
 * first eight harmonics. findCandidates transforms a frame into a spectrum normalised to its
 * strongest bin, then repeatedly takes the most salient note and attenuates its harmonic windows
 * before the next pick. updateNotes counts frames present and absent per note and ends each note
 * on the channel it started on.
 */
#include "PolyMidiEngine.h"

#include "MidiOut.h"
#include "Rounding.h"

#include <algorithm>
#include <cmath>

// Every harmonic bin starts at -1, so before prepare salienceOf gives 0 for every note and nothing
// is picked.
PolyMidiEngine::PolyMidiEngine()
{
    for (auto& row : harmonicBins)
        for (auto& b : row)
            b = -1;
}

void PolyMidiEngine::prepare (double newSampleRate, int32_t newFrameSize)
{
    sampleRate = newSampleRate;
    frameSize = std::max<int32_t> (newFrameSize, 1);

    // Smallest power of two at least eight frames long: a 2048-sample frame gives 16384 points
    // (order 14), 8192 bins and a search radius of 16384 / 2048 = 8 bins.
    fftOrder = 1;
    while ((int64_t) 1 << fftOrder < (int64_t) 8 * frameSize)
        ++fftOrder;

    fftSize = 1 << fftOrder;
    numBins = fftSize / 2;
    binRadius = std::max (fftSize / frameSize, 2);

    fft = std::make_unique<juce::dsp::FFT> (fftOrder);
    fftBuffer.assign ((size_t) (2 * fftSize), 0.0f);
    magnitudes.assign ((size_t) numBins, 0.0f);
    spectrum.assign ((size_t) numBins, 0.0f);
    window.assign ((size_t) frameSize, 0.0f);

    // Symmetric Hann, 0 at both ends, in single precision.
    const auto denominator = (float) std::max (frameSize - 1, 1);
    for (int32_t i = 0; i < frameSize; ++i)
        window[(size_t) i] = 0.5f - 0.5f * std::cos (6.2831855f * (float) i / denominator);

    // Every search window of +-binRadius bins must stay inside the spectrum and
    // clear of the DC bin, so harmonics too close to either end are dropped.
    for (auto& row : harmonicBins)
        for (auto& b : row)
            b = -1;

    // At 44100 Hz and 16384 points a bin is about 2.69 Hz, so A4's fundamental lands near bin 163;
    // a harmonic is kept only if its whole ±binRadius window lies between bin 1 and numBins - 2.
    const double binHz = sampleRate / (double) fftSize;

    // A rate of 0 or less leaves every bin at -1, so no note can be picked.
    if (binHz > 0.0)
    {
        for (int m = firstNote; m <= lastNote; ++m)
        {
            const double f0 = 440.0 * std::pow (2.0, (m - 69) / 12.0);

            for (int h = 1; h <= 8; ++h)
            {
                const int b = roundHalfAway (h * f0 / binHz);
                harmonicBins[m][h - 1] = (b > binRadius && b < numBins - binRadius - 1) ? b : -1;
            }
        }
    }

    for (auto& n : notes)
        n = {};
}

void PolyMidiEngine::updateSettings (const ParamSnapshot& s) noexcept
{
    voices = std::clamp (s.polyVoices, 1, 4);
    gateDb = s.gate;
    // Sensitivity 0.6 gives a threshold of 1.1 - 0.45 = 0.65; sensitivity 1 lowers it to 0.35, 0
    // raises it to 1.1.
    threshold = 1.1f - 0.75f * clamp01 (s.sensitivity);
    channel = MidiOut::limitChannel (s.midiChannel);
}

PolyCandidateList PolyMidiEngine::findCandidates (const float* frame, float levelDb) noexcept
{
    computeSpectrum (frame);

    if (levelDb < gateDb)
        return {};

    return searchSpectrum();
}

void PolyMidiEngine::computeSpectrum (const float* frame) noexcept
{
    if (fft == nullptr)
        return;

    auto* buffer = fftBuffer.data();
    std::fill (fftBuffer.begin(), fftBuffer.end(), 0.0f);

    // Zero padding to eight frame lengths: the search windows are then
    // binRadius bins wide around each harmonic.
    for (int32_t i = 0; i < frameSize; ++i)
        buffer[i] = frame[i] * window[(size_t) i];

    fft->performRealOnlyForwardTransform (buffer);

    // Starting above zero keeps a silent frame from dividing by zero; its spectrum then stays all
    // zeros.
    float peak = 1.0e-12f;

    for (int32_t k = 0; k < numBins; ++k)
    {
        const float re = buffer[2 * k];
        const float im = buffer[2 * k + 1];
        const float mag = std::sqrt (re * re + im * im);
        magnitudes[(size_t) k] = mag;

        if (mag > peak)
            peak = mag;
    }

    // Relative to the strongest bin, so neither input level nor the
    // transform's scaling moves the saliences.
    const float scale = 1.0f / peak;

    for (int32_t k = 0; k < numBins; ++k)
        spectrum[(size_t) k] = magnitudes[(size_t) k] * scale;
}

// Weighted sum, over the note's kept harmonics, of the strongest normalised bin within ±binRadius
// of each; prepare's bounds keep every read inside the spectrum. A note whose fundamental bin was
// dropped scores 0.
float PolyMidiEngine::salienceOf (int note) const noexcept
{
    if (note < 0 || note > 127 || harmonicBins[note][0] < 0)
        return 0.0f;

    const float* s = spectrum.data();
    float salience = 0.0f;
    float fundamentalPeak = 0.0f;

    for (int h = 0; h < 8; ++h)
    {
        const int b = harmonicBins[note][h];

        if (b < 0)
            continue;

        float p = 0.0f;
        for (int k = b - binRadius; k <= b + binRadius; ++k)
            p = std::max (p, s[k]);

        if (h == 0)
            fundamentalPeak = p;

        salience += harmonicWeights[h] * p;
    }

    // A note without its own fundamental is more likely the octave below of
    // what actually sounds.
    if (fundamentalPeak < fundamentalFloor)
        salience *= weakFundamentalFactor;

    return salience;
}

PolyCandidateList PolyMidiEngine::searchSpectrum() noexcept
{
    PolyCandidateList list;
    // Each round rescans every note against the spectrum as reduced by earlier picks, so a chosen
    // note's overtones count less in later rounds.
    const int maxPicks = std::clamp (voices, 1, 4);

    while (list.count < maxPicks)
    {
        int best = -1;
        float bestSalience = 0.0f;

        // Strictly greater: among equal saliences the lowest note wins, and a
        // note of salience 0 is never picked.
        for (int m = firstNote; m <= lastNote; ++m)
        {
            const float s = salienceOf (m);

            if (s > bestSalience)
            {
                best = m;
                bestSalience = s;
            }
        }

        // Written so that a NaN threshold accepts nothing.
        if (best < 0 || ! (bestSalience >= threshold))
            break;

        list.entries[list.count++] = { best, bestSalience };
        cancelHarmonics (best);
    }

    return list;
}

void PolyMidiEngine::cancelHarmonics (int note) noexcept
{
    float* s = spectrum.data();

    // Harmonic by harmonic: a bin in two windows is attenuated twice.
    for (int h = 0; h < 8; ++h)
    {
        const int b = harmonicBins[note][h];

        if (b < 0)
            continue;

        for (int k = b - binRadius; k <= b + binRadius; ++k)
            s[k] *= cancellationFactor;
    }
}

// Salience 0 ... 3 maps linearly onto 20 ... 127: 1.2 gives x = 0.4, 107 × 0.4 = 42.8, rounded to
// 43, velocity 63; 3 or more gives 127.
int PolyMidiEngine::velocityForSalience (float salience) noexcept
{
    const double x = std::min (std::max ((double) salience / 3.0, 0.0), 1.0);
    return std::clamp (20 + roundHalfAway (107.0 * x), 1, 127);
}

void PolyMidiEngine::updateNotes (const PolyCandidateList& candidates, float levelDb, juce::MidiBuffer& midi, int position)
{
    bool present[128] = {};
    float salience[128] = {};

    // A count outside 0 ... 4 is clamped before entries are read.
    const int count = std::clamp (candidates.count, 0, 4);

    // A note picked twice counts once, with the salience of its later pick.
    for (int i = 0; i < count; ++i)
    {
        const auto& c = candidates.entries[i];

        if (c.note >= 0 && c.note <= 127)
        {
            present[c.note] = true;
            salience[c.note] = c.salience;
        }
    }

    // Below the gate a sounding note that is absent this frame ends at once; one still picked
    // keeps sounding.
    const bool belowGate = levelDb < gateDb;

    for (int m = firstNote; m <= lastNote; ++m)
    {
        auto& r = notes[m];

        if (present[m])
        {
            r.absentFrames = 0;
            if (r.presentFrames < 1000)
                ++r.presentFrames;

            // A note-on needs onFramesNeeded consecutive frames with the note picked; its velocity
            // comes from the salience of the frame that reaches that count.
            if (! r.sounding && r.presentFrames >= onFramesNeeded)
            {
                MidiOut::noteOn (midi, channel, m, velocityForSalience (salience[m]), position);
                r.sounding = true;
                r.noteChannel = channel;
            }
        }
        else
        {
            r.presentFrames = 0;

            if (r.sounding)
            {
                if (r.absentFrames < 1000)
                    ++r.absentFrames;

                if (r.absentFrames >= offFramesNeeded || belowGate)
                {
                    // Ends on the note's own channel, so a MIDI Channel change between note-on and
                    // note-off strands nothing.
                    MidiOut::noteOff (midi, r.noteChannel, m, position);
                    r.sounding = false;
                }
            }
        }
    }
}

void PolyMidiEngine::releaseAll (juce::MidiBuffer& midi, int position)
{
    for (int m = firstNote; m <= lastNote; ++m)
    {
        auto& r = notes[m];

        if (r.sounding)
        {
            MidiOut::noteOff (midi, r.noteChannel, m, position);
            // Resets the whole record, so a released note must again be picked for onFramesNeeded
            // frames before it restarts.
            r = {};
        }
    }
}

bool PolyMidiEngine::anySounding() const noexcept
{
    for (auto& n : notes)
        if (n.sounding)
            return true;
    return false;
}
