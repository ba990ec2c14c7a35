#pragma once

#include "PolySpectralPeaks.h"

#include <cstdint>

// A note found in a frame, with the weighted harmonic amplitude it was found with.
struct PolyPick
{
    int32_t note = 0;
    float salience = 0.0f;
};

// Joint multiple-pitch search over a frame's spectral peaks: each note from
// E2 to E6 sums the amplitudes of the peaks lying on its first harmonics
// (Klapuri, "Multiple fundamental frequency estimation by summing harmonic
// amplitudes", ISMIR 2006); the strongest note is taken and only the smooth
// part of its harmonic envelope is removed from the peaks, so a peak that
// stands above that envelope is left to a note an octave, twelfth or fifth
// above (Klapuri, "Multiple fundamental frequency estimation based on
// harmonicity and spectral smoothness", IEEE TSAP 2003). Before a note is
// taken, a lower note whose harmonics contain it and which sounds harmonics
// of its own is preferred, so a low string with a weak fundamental is not
// explained away as its own overtones.
// Thread: audio thread only; nothing here allocates.
class PolyPitchSearch
{
public:
    static constexpr int firstNote = 40;   // E2
    static constexpr int lastNote = 88;    // E6
    static constexpr int maxPicks = 6;     // a guitar sounds at most six strings
    static constexpr int numHarmonics = 8; // partials summed per note

    // Picks notes from `peaks` until six are found, or until the strongest
    // note left falls below `relativeFloor` times the frame's first pick or
    // below `absoluteFloor` (an amplitude).
    void search (const PolyPeak* peaks, int32_t count, float relativeFloor, float absoluteFloor) noexcept;

    int32_t pickCount() const noexcept { return numPicks; }
    const PolyPick* picks() const noexcept { return picked; }

    // A note's salience over what the picks left unexplained (for a pick: over
    // what the picks before it left); 0 outside E2 ... E6.
    float ownSalience (int note) const noexcept;

    // A note's salience over the frame's peaks before any pick took from them.
    float rawSalience (int note) const noexcept;

    // Share of the frame's peak amplitude that the picks explain, 0 ... 1.
    float explainedShare() const noexcept { return explained; }

private:
    // A peak belongs to a harmonic when it lies within this many semitones of it.
    static constexpr float tolerance = 0.45f;
    // A lower note (octave, twelfth, two octaves down) is taken first when its
    // salience reaches this share of the best note's: a note's partials alone
    // give its octave-below candidate half its salience, so this needs more.
    static constexpr float lowerNoteShare = 0.6f;
    // ... and when this share of its salience lies on harmonics that the
    // higher note does not have: 0.77 for a 1/h series, 0.32 for one without
    // its fundamental, near 0 for the higher note's own partials.
    static constexpr float ownShare = 0.2f;

    // Weighted sum over the residual peaks on a note's harmonics, leaving out
    // the harmonics whose number is a multiple of `skipMultiplesOf`.
    float salienceOf (int note, int skipMultiplesOf = numHarmonics + 1) const noexcept;
    void removeSmoothEnvelope (int note) noexcept;

    static constexpr int numNotes = lastNote - firstNote + 1;
    int16_t match[numNotes][numHarmonics]; // peak index on each harmonic, -1 when none
    float residual[PolySpectralPeaks::maxPeaks];
    float own[numNotes];
    float raw[numNotes];
    bool taken[numNotes];
    PolyPick picked[maxPicks];
    int32_t numPicks = 0;
    float explained = 0.0f;
};
