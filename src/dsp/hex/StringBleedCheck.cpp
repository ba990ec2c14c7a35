#include "StringBleedCheck.h"

#include <algorithm>
#include <cmath>

void StringBleedCheck::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    size = std::max<int32_t> (64, (int32_t) (windowSeconds * sampleRate));

    for (auto& w : windows)
        w.assign ((size_t) size, 0.0f);
    residual.assign ((size_t) size, 0.0f);
}

float StringBleedCheck::harmonicEnergy (const float* x, double hz) const noexcept
{
    // Hann-weighted Goertzel at each harmonic below 0.45 of the rate.
    constexpr double twoPi = 6.283185307179586;
    double total = 0.0;

    for (int h = 1; h <= harmonics && hz * h < 0.45 * sampleRate; ++h)
    {
        const double coeff = 2.0 * std::cos (twoPi * hz * h / sampleRate);
        double s1 = 0.0, s2 = 0.0;
        for (int32_t i = 0; i < size; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos (twoPi * (double) i / (double) size);
            const double s0 = w * (double) x[i] + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        total += s1 * s1 + s2 * s2 - coeff * s1 * s2;
    }

    return (float) total;
}

float StringBleedCheck::remainingDb (int string, int note) noexcept
{
    if (string < 1 || string > numStrings || size == 0)
        return 0.0f;

    const double hz = 440.0 * std::pow (2.0, (note - 69) / 12.0);
    const float* own = windows[(size_t) string - 1].data();
    const float before = harmonicEnergy (own, hz);
    if (! (before > 1.0e-12f))
        return 0.0f; // nothing there to be bleed; the tracker's own gate decides

    std::copy (own, own + size, residual.begin());

    for (int distance = 1; distance <= 2; ++distance)
    {
        for (const int j : { string - distance, string + distance })
        {
            if (j < 1 || j > numStrings)
                continue;

            const float* other = windows[(size_t) j - 1].data();
            double cross = 0.0, power = 0.0;
            for (int32_t i = 0; i < size; ++i)
            {
                cross += (double) residual[(size_t) i] * other[i];
                power += (double) other[i] * other[i];
            }

            if (power <= 0.0)
                continue;

            const double scale = cross / power;
            if (std::abs (scale) > bleedScaleLimit)
                continue; // louder than bleed can be: this string plays for itself

            for (int32_t i = 0; i < size; ++i)
                residual[(size_t) i] -= (float) (scale * other[i]);
        }
    }

    const float after = harmonicEnergy (residual.data(), hz);
    return 10.0f * std::log10 (std::max (after, 1.0e-30f) / before);
}

bool StringBleedCheck::isBleed (int string, int note) noexcept
{
    return remainingDb (string, note) < bleedRemainingDb;
}
