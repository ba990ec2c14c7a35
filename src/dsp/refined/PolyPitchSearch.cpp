#include "PolyPitchSearch.h"

#include <algorithm>
#include <cmath>

namespace
{
// 12 log2 h: the pitch of harmonic h above its fundamental, in semitones.
constexpr float harmonicOffset[PolyPitchSearch::numHarmonics] = { 0.0f, 12.0f, 19.019550f, 24.0f, 27.863137f, 31.019550f, 33.688259f, 36.0f };
// Harmonic h weighs 1/h: the fundamental region decides, and a note's
// octave-below candidate collects exactly half the note's own sum.
constexpr float harmonicWeight[PolyPitchSearch::numHarmonics] = { 1.0f, 1.0f / 2, 1.0f / 3, 1.0f / 4, 1.0f / 5, 1.0f / 6, 1.0f / 7, 1.0f / 8 };
// Intervals below a note whose harmonics contain it (octave, twelfth, two
// octaves), with the ratio of the two fundamentals: the lower note's
// harmonics at multiples of the ratio are the higher note's.
constexpr struct
{
    int semitones;
    int ratio;
} lowerIntervals[] = { { 12, 2 }, { 19, 3 }, { 24, 4 } };
} // namespace

void PolyPitchSearch::search (const PolyPeak* peaks, int32_t count, float relativeFloor, float absoluteFloor) noexcept
{
    numPicks = 0;
    count = std::min<int32_t> (count, PolySpectralPeaks::maxPeaks);

    for (auto& row : match)
        std::fill (std::begin (row), std::end (row), (int16_t) -1);

    std::fill (std::begin (taken), std::end (taken), false);

    // Each harmonic keeps the loudest peak near it.
    for (int32_t j = 0; j < count; ++j)
    {
        residual[j] = peaks[j].amplitude;

        for (int h = 0; h < numHarmonics; ++h)
        {
            const float q = peaks[j].pitch - harmonicOffset[h];
            const int m = (int) std::lround (q);

            if (m < firstNote || m > lastNote || std::abs (q - (float) m) > tolerance)
                continue;

            auto& slot = match[m - firstNote][h];
            if (slot < 0 || peaks[slot].amplitude < peaks[j].amplitude)
                slot = (int16_t) j;
        }
    }

    for (int i = 0; i < numNotes; ++i)
        raw[i] = salienceOf (i + firstNote);

    float first = 0.0f;

    while (numPicks < maxPicks)
    {
        for (int i = 0; i < numNotes; ++i)
            own[i] = taken[i] ? 0.0f : salienceOf (i + firstNote);

        int best = -1;
        for (int i = 0; i < numNotes; ++i)
            if (own[i] > 0.0f && (best < 0 || own[i] > own[best]))
                best = i;

        if (best < 0)
            break;

        const float bestSalience = own[best];

        if (bestSalience < absoluteFloor || bestSalience < relativeFloor * first)
            break;

        int chosen = best;
        for (const auto& interval : lowerIntervals)
        {
            const int lower = best - interval.semitones;

            if (lower < 0 || own[lower] < lowerNoteShare * bestSalience
                || own[lower] <= (chosen == best ? 0.0f : own[chosen]))
                continue;

            // The lower note must sound harmonics the higher one cannot
            // explain (its fundamental, or the odd ones below an octave).
            if (salienceOf (lower + firstNote, interval.ratio) >= ownShare * own[lower])
                chosen = lower;
        }

        if (numPicks == 0)
            first = own[chosen];

        picked[numPicks++] = { chosen + firstNote, own[chosen] };
        taken[chosen] = true;
        removeSmoothEnvelope (chosen + firstNote);
    }

    for (int i = 0; i < numNotes; ++i)
        own[i] = salienceOf (i + firstNote);

    float total = 0.0f, left = 0.0f;
    for (int32_t j = 0; j < count; ++j)
    {
        total += peaks[j].amplitude;
        left += residual[j];
    }
    explained = total > 0.0f ? 1.0f - left / total : 0.0f;

    // A pick keeps the salience it was taken with.
    for (int p = 0; p < numPicks; ++p)
        own[picked[p].note - firstNote] = picked[p].salience;
}

float PolyPitchSearch::ownSalience (int note) const noexcept
{
    return note < firstNote || note > lastNote ? 0.0f : own[note - firstNote];
}

float PolyPitchSearch::rawSalience (int note) const noexcept
{
    return note < firstNote || note > lastNote ? 0.0f : raw[note - firstNote];
}

float PolyPitchSearch::salienceOf (int note, int skipMultiplesOf) const noexcept
{
    const auto& row = match[note - firstNote];
    float sum = 0.0f;
    int present = 0;

    for (int h = 0; h < numHarmonics; ++h)
    {
        if ((h + 1) % skipMultiplesOf == 0)
            continue;

        if (row[h] >= 0 && residual[row[h]] > 0.0f)
        {
            sum += harmonicWeight[h] * residual[row[h]];
            present += h < 4 ? 1 : 0;
        }
    }

    // A lone peak is a partial, not a note: a string sounds at least two of
    // its first four harmonics.
    return present >= 2 || skipMultiplesOf <= numHarmonics ? sum : 0.0f;
}

void PolyPitchSearch::removeSmoothEnvelope (int note) noexcept
{
    const auto& row = match[note - firstNote];
    float amplitude[numHarmonics];

    for (int h = 0; h < numHarmonics; ++h)
        amplitude[h] = row[h] >= 0 ? residual[row[h]] : 0.0f;

    // The note takes from each partial no more than the mean of it and its
    // neighbours: a natural tone's envelope is smooth, so a partial far above
    // it belongs (in part) to another note.
    for (int h = 0; h < numHarmonics; ++h)
    {
        if (row[h] < 0)
            continue;

        float sum = amplitude[h];
        int n = 1;
        if (h > 0)
        {
            sum += amplitude[h - 1];
            ++n;
        }
        if (h + 1 < numHarmonics)
        {
            sum += amplitude[h + 1];
            ++n;
        }

        const float smooth = std::min (amplitude[h], sum / (float) n);
        residual[row[h]] = std::max (0.0f, residual[row[h]] - smooth);
    }
}
