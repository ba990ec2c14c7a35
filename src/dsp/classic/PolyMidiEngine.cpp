#include "dsp/classic/PolyMidiEngine.h"

#include "dsp/math/DspMath.h"
#include "dsp/midi/MidiOut.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#if defined (__SSE2__) || defined (_M_X64)
 #include <emmintrin.h>
 #define CORDIVOX_SSE2 1
#endif

PolyMidiEngine::PolyMidiEngine()
{
    for (auto& row : harmonicBins)
        for (auto& b : row)
            b = -1;

    for (auto& row : harmonicSlots)
        for (auto& slot : row)
            slot = -1;
}

void PolyMidiEngine::prepare (double newSampleRate, int32_t newFrameSize)
{
    sampleRate = newSampleRate;
    frameSize = std::max<int32_t> (newFrameSize, 1);

    fftOrder = DspMath::transformOrder ((int64_t) paddingFactor * frameSize);

    fftSize = 1 << fftOrder;
    numBins = fftSize / 2;
    binRadius = std::max (fftSize / frameSize, 2);

    fft = std::make_unique<juce::dsp::FFT> (fftOrder);
    fftBuffer.assign ((size_t) (2 * fftSize), 0.0f);
    magnitudes.assign ((size_t) numBins, 0.0f);
    spectrum.assign ((size_t) numBins, 0.0f);
    window.assign ((size_t) frameSize, 0.0f);

    // Symmetric Hann, 0 at both ends, in single precision.
    for (int32_t i = 0; i < frameSize; ++i)
        window[(size_t) i] = DspMath::hann<float> (i, frameSize, DspMath::HannShape::symmetric);

    // Every search window of +-binRadius bins must stay inside the spectrum and
    // clear of the DC bin, so harmonics too close to either end are dropped.
    for (auto& row : harmonicBins)
        for (auto& b : row)
            b = -1;

    const double binHz = sampleRate / (double) fftSize;

    if (binHz > 0.0)
    {
        for (int m = firstNote; m <= lastNote; ++m)
        {
            const double f0 = DspMath::midiToHz (m);

            for (int h = 1; h <= numHarmonics; ++h)
            {
                const int b = roundHalfAway (h * f0 / binHz);
                harmonicBins[m][h - 1] = (b > binRadius && b < numBins - binRadius - 1) ? b : -1;
            }
        }
    }

    prepareSearch();

    for (auto& n : notes)
        n = {};
}

void PolyMidiEngine::prepareSearch()
{
    searchBins.clear();
    for (int m = firstNote; m <= lastNote; ++m)
        for (int h = 0; h < numHarmonics; ++h)
            if (harmonicBins[m][h] >= 0)
                searchBins.push_back (harmonicBins[m][h]);

    std::sort (searchBins.begin(), searchBins.end());
    searchBins.erase (std::unique (searchBins.begin(), searchBins.end()), searchBins.end());
    searchPeaks.assign (searchBins.size(), 0.0f);

    for (int m = 0; m < 128; ++m)
    {
        for (int h = 0; h < numHarmonics; ++h)
        {
            const int b = harmonicBins[m][h];
            harmonicSlots[m][h] = b < 0 ? -1
                                        : (int32_t) (std::lower_bound (searchBins.begin(), searchBins.end(), b) - searchBins.begin());
        }
    }

    // A cancellation scales bins within binRadius of the note's harmonics, so
    // it changes the peak of every window centred within 2 binRadius of one.
    touchedSlots.clear();
    for (int m = 0; m < 128; ++m)
    {
        touchedStart[m] = (int32_t) touchedSlots.size();

        for (size_t i = 0; i < searchBins.size(); ++i)
        {
            for (int h = 0; h < numHarmonics; ++h)
            {
                const int b = harmonicBins[m][h];

                if (b >= 0 && std::abs (searchBins[i] - b) <= 2 * binRadius)
                {
                    touchedSlots.push_back ((int32_t) i);
                    break;
                }
            }
        }
    }
    touchedStart[128] = (int32_t) touchedSlots.size();

   #if CORDIVOX_JUCE_FFT_ENGINE
    transformScratch.assign ((size_t) fftSize, {});
   #endif
}

void PolyMidiEngine::updateSettings (const TrackerSettings& s) noexcept
{
    voices = std::min (s.polyVoices, maxPicks);
    gateDb = s.gateDb;
    threshold = thresholdAtZero - thresholdSpan * s.sensitivity;
    channel = s.channel;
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

    float* buffer = fftBuffer.data();

    // Zero padding to paddingFactor frame lengths: the search windows are then
    // binRadius bins wide around each harmonic. The in-place transform wrote
    // over the padding last time, so it is cleared again; what lies beyond
    // fftSize is output only.
    for (int32_t i = 0; i < frameSize; ++i)
        buffer[i] = frame[i] * window[(size_t) i];

    std::fill (buffer + frameSize, buffer + fftSize, 0.0f);

    // Only bins below numBins are read, so the mirrored upper half is skipped.
   #if CORDIVOX_JUCE_FFT_ENGINE
    auto* scratch = transformScratch.data();
    for (int32_t i = 0; i < fftSize; ++i)
        scratch[i] = { buffer[i], 0.0f };

    fft->perform (scratch, reinterpret_cast<juce::dsp::Complex<float>*> (buffer), false);
   #else
    fft->performRealOnlyForwardTransform (buffer, true);
   #endif

    float* mags = magnitudes.data();
    float peak = 1.0e-12f;
    int32_t k = 0;

   #if CORDIVOX_SSE2
    // Four bins at a time; the same IEEE operations as the loop below, and
    // maxps keeps the running value where the new one is not greater (NaN
    // included), exactly as the comparison there does.
    __m128 peaks = _mm_set1_ps (peak);

    for (; k + 4 <= numBins; k += 4)
    {
        const __m128 lo = _mm_loadu_ps (buffer + 2 * k);
        const __m128 hi = _mm_loadu_ps (buffer + 2 * k + 4);
        const __m128 re = _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (3, 1, 3, 1));
        const __m128 mag = _mm_sqrt_ps (_mm_add_ps (_mm_mul_ps (re, re), _mm_mul_ps (im, im)));
        _mm_storeu_ps (mags + k, mag);
        peaks = _mm_max_ps (mag, peaks);
    }

    float lanes[4];
    _mm_storeu_ps (lanes, peaks);

    for (const float lane : lanes)
        if (lane > peak)
            peak = lane;
   #endif

    for (; k < numBins; ++k)
    {
        const float re = buffer[2 * k];
        const float im = buffer[2 * k + 1];
        const float mag = std::sqrt (re * re + im * im);
        mags[k] = mag;

        if (mag > peak)
            peak = mag;
    }

    // Relative to the strongest bin, so neither input level nor the
    // transform's scaling moves the saliences.
    const float scale = 1.0f / peak;
    float* s = spectrum.data();

    for (k = 0; k < numBins; ++k)
        s[k] = mags[k] * scale;
}

float PolyMidiEngine::windowPeak (int b) const noexcept
{
    const float* s = spectrum.data();
    const int last = b + binRadius;
    int k = b - binRadius;
    float p = 0.0f;

   #if CORDIVOX_SSE2
    // maxps takes the new value only where it is greater, as std::max does
    // below, so a NaN bin is skipped either way.
    __m128 peaks = _mm_setzero_ps();

    for (; k + 3 <= last; k += 4)
        peaks = _mm_max_ps (_mm_loadu_ps (s + k), peaks);

    float lanes[4];
    _mm_storeu_ps (lanes, peaks);

    for (const float lane : lanes)
        p = std::max (p, lane);
   #endif

    for (; k <= last; ++k)
        p = std::max (p, s[k]);

    return p;
}

template <typename PeakOf>
float PolyMidiEngine::combineHarmonics (const int32_t* row, PeakOf&& peakOf) const noexcept
{
    float salience = 0.0f;
    float fundamentalPeak = 0.0f;

    for (int h = 0; h < numHarmonics; ++h)
    {
        if (row[h] < 0)
            continue;

        const float p = peakOf (row[h]);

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

float PolyMidiEngine::salienceOf (int note) const noexcept
{
    if (note < 0 || note > 127 || harmonicBins[note][0] < 0)
        return 0.0f;

    return combineHarmonics (harmonicBins[note], [this] (int32_t b) { return windowPeak (b); });
}

PolyCandidateList PolyMidiEngine::searchSpectrum() noexcept
{
    PolyCandidateList list;
    const int picks = std::clamp (voices, 1, maxPicks);

    for (size_t i = 0; i < searchBins.size(); ++i)
        searchPeaks[i] = windowPeak (searchBins[i]);

    while (list.count < picks)
    {
        int best = -1;
        float bestSalience = 0.0f;

        // salienceOf on the gathered window peaks.
        for (int m = firstNote; m <= lastNote; ++m)
        {
            if (harmonicSlots[m][0] < 0)
                continue;

            const float salience = combineHarmonics (harmonicSlots[m], [this] (int32_t slot) { return searchPeaks[(size_t) slot]; });

            // Strictly greater: among equal saliences the lowest note wins,
            // and a note of salience 0 is never picked.
            if (salience > bestSalience)
            {
                best = m;
                bestSalience = salience;
            }
        }

        // Written so that a NaN threshold accepts nothing.
        if (best < 0 || ! (bestSalience >= threshold))
            break;

        list.entries[list.count++] = { best, bestSalience };
        cancelHarmonics (best);

        if (list.count < picks)
            for (int32_t i = touchedStart[best]; i < touchedStart[best + 1]; ++i)
                searchPeaks[(size_t) touchedSlots[(size_t) i]] = windowPeak (searchBins[(size_t) touchedSlots[(size_t) i]]);
    }

    return list;
}

void PolyMidiEngine::cancelHarmonics (int note) noexcept
{
    float* s = spectrum.data();

    // Harmonic by harmonic: a bin in two windows is attenuated twice.
    for (int h = 0; h < numHarmonics; ++h)
    {
        const int b = harmonicBins[note][h];

        if (b < 0)
            continue;

        for (int k = b - binRadius; k <= b + binRadius; ++k)
            s[k] *= cancellationFactor;
    }
}

int PolyMidiEngine::velocityForSalience (float salience) noexcept
{
    const double x = std::min (std::max ((double) salience / fullVelocitySalience, 0.0), 1.0);
    return std::clamp (velocityFloor + roundHalfAway ((127.0 - velocityFloor) * x), 1, 127);
}

void PolyMidiEngine::updateNotes (const PolyCandidateList& candidates, float levelDb, MidiWriter& out, int position)
{
    bool present[128] = {};
    float salience[128] = {};

    const int count = std::clamp (candidates.count, 0, maxPicks);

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

    const bool belowGate = levelDb < gateDb;

    for (int m = firstNote; m <= lastNote; ++m)
    {
        auto& r = notes[m];

        if (present[m])
        {
            r.absentFrames = 0;
            if (r.presentFrames < countCap)
                ++r.presentFrames;

            if (! r.sounding && r.presentFrames >= onFramesNeeded)
            {
                out.noteOn (channel, m, velocityForSalience (salience[m]), position);
                r.sounding = true;
                r.noteChannel = channel;
            }
        }
        else
        {
            r.presentFrames = 0;

            if (r.sounding)
            {
                if (r.absentFrames < countCap)
                    ++r.absentFrames;

                if (r.absentFrames >= offFramesNeeded || belowGate)
                {
                    out.noteOff (r.noteChannel, m, position);
                    r.sounding = false;
                }
            }
        }
    }
}

void PolyMidiEngine::releaseAll (MidiWriter& out, int position)
{
    for (int m = firstNote; m <= lastNote; ++m)
    {
        auto& r = notes[m];

        if (r.sounding)
        {
            out.noteOff (r.noteChannel, m, position);
            r = {};
        }
    }
}
