#pragma once

#include "dsp/hex/GuitarStrings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Tells whether a note a string's tracker is about to start is that string's
// own, or only its neighbours' bleed: each coil of a divided pickup also hears
// the strings next to it, 15 to 30 dB down.
//
// Bleed on a coil is, to a good approximation, a scaled copy of the
// neighbour's own signal. So the coil's latest window is cleared of its
// neighbours (up to two strings away), fitted jointly by least squares, all
// but those whose scale is too large to be bleed, and what remains at the
// note's first harmonics is compared with what was there: a note that
// vanishes was bleed. The scale
// limit keeps the check one-sided: a string that plays is never explained by
// its quieter neighbour, which carries its bleed.
// Method: a joint least-squares fit of the neighbours' signals, then
// Goertzel, G. (1958), "An algorithm for the evaluation of finite
// trigonometric series", Amer. Math. Monthly 65, at the note's harmonics.
// Thread: audio thread only (prepare inside prepareToPlay).
class StringBleedCheck
{
public:
    // Sizes the windows for the rate; may allocate.
    void prepare (double sampleRate);

    int32_t windowSize() const noexcept { return size; }

    // Where the caller copies string `string`'s (1 ... 6) latest windowSize()
    // samples, oldest first, before asking.
    float* window (int string) noexcept { return windows[(size_t) string - 1].data(); }

    // True when MIDI note `note` on `string` is only its neighbours' bleed in
    // the windows as they were filled. Never allocates.
    bool isBleed (int string, int note) noexcept;

    // What is left of the note's harmonics on the string's coil once the
    // bleed is taken out, dB relative to before (0: none of it was bleed).
    float remainingDb (int string, int note) noexcept;

private:
    // The window: 40 ms holds three periods of the low E string.
    static constexpr double windowSeconds = 0.04;
    // Harmonics measured: a coil at the bridge hears the fundamental weakly,
    // the second to fourth strongly.
    static constexpr int harmonics = 4;
    // A neighbour scaled onto the coil by at most this (-3 dB) can be its
    // bleed: bleed at -15 dB with strings up to 12 dB apart in level. The
    // string that plays shows on its neighbour's coil at least 6 dB up, which
    // keeps it from being taken for its neighbour's bleed.
    static constexpr float bleedScaleLimit = 0.71f;
    // A note keeping less than this of its harmonics' energy, dB, was bleed.
    static constexpr float bleedRemainingDb = -10.0f;

    static constexpr int maxNeighbours = 4;

    float harmonicEnergy (const float* x, double hz) const noexcept;
    // Least-squares scales of the windows of `strings` (count of them) onto
    // `own`, fitted together; false when the neighbours are all silent.
    bool fitNeighbours (const float* own, const int* strings, int count, double* scale) const noexcept;

    double sampleRate = 48000.0;
    int32_t size = 0;
    std::array<std::vector<float>, GuitarStrings::count> windows;
    std::vector<float> residual;
    std::vector<double> hann; // the window's weights, made once per rate
};
