#include "dsp/hex/StringBleedCheck.h"

#include "dsp/math/DspMath.h"

#include <algorithm>
#include <cmath>

void StringBleedCheck::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    size = std::max<int32_t> (64, (int32_t) (windowSeconds * sampleRate));

    for (auto& w : windows)
        w.assign ((size_t) size, 0.0f);
    residual.assign ((size_t) size, 0.0f);

    hann.resize ((size_t) size);
    for (int32_t i = 0; i < size; ++i)
        hann[(size_t) i] = DspMath::hann<double> (i, size, DspMath::HannShape::periodic);
}

float StringBleedCheck::harmonicEnergy (const float* x, double hz) const noexcept
{
    // Hann-weighted Goertzel at each harmonic below 0.45 of the rate.
    double total = 0.0;

    for (int h = 1; h <= harmonics && hz * h < 0.45 * sampleRate; ++h)
    {
        const double coeff = 2.0 * std::cos (DspMath::twoPi<double> * hz * h / sampleRate);
        double s1 = 0.0, s2 = 0.0;
        for (int32_t i = 0; i < size; ++i)
        {
            const double s0 = hann[(size_t) i] * (double) x[i] + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        total += s1 * s1 + s2 * s2 - coeff * s1 * s2;
    }

    return (float) total;
}

float StringBleedCheck::remainingDb (int string, int note) noexcept
{
    if (string < 1 || string > GuitarStrings::count || size == 0)
        return 0.0f;

    const double hz = DspMath::midiToHz (note);
    const float* own = windows[(size_t) string - 1].data();
    const float before = harmonicEnergy (own, hz);
    if (! (before > 1.0e-12f))
        return 0.0f; // nothing there to be bleed; the tracker's own gate decides

    // The neighbours (up to two strings away) fitted jointly: each coil
    // also hears its own neighbours, so their signals overlap, and fitting
    // them one after another would leave part of the bleed behind. A
    // neighbour whose scale comes out beyond bleed's plays for itself: it
    // leaves the fit, and the rest are fitted again.
    std::array<int, maxNeighbours> used {};
    int count = 0;
    for (const int j : { string - 2, string - 1, string + 1, string + 2 })
        if (j >= 1 && j <= GuitarStrings::count)
            used[(size_t) count++] = j;

    std::array<double, maxNeighbours> scale {};
    while (count > 0)
    {
        if (! fitNeighbours (own, used.data(), count, scale.data()))
        {
            count = 0;
            break;
        }

        int worst = -1;
        for (int a = 0; a < count; ++a)
            if (std::abs (scale[(size_t) a]) > bleedScaleLimit && (worst < 0 || std::abs (scale[(size_t) a]) > std::abs (scale[(size_t) worst])))
                worst = a;
        if (worst < 0)
            break;

        for (int a = worst; a + 1 < count; ++a)
            used[(size_t) a] = used[(size_t) a + 1];
        --count;
    }

    std::copy (own, own + size, residual.begin());
    for (int a = 0; a < count; ++a)
    {
        const float* other = windows[(size_t) used[(size_t) a] - 1].data();
        for (int32_t i = 0; i < size; ++i)
            residual[(size_t) i] -= (float) (scale[(size_t) a] * other[i]);
    }

    const float after = harmonicEnergy (residual.data(), hz);
    return 10.0f * std::log10 (std::max (after, 1.0e-30f) / before);
}

bool StringBleedCheck::fitNeighbours (const float* own, const int* strings, int count, double* scale) const noexcept
{
    // Normal equations G c = r of the least-squares fit, by Gaussian
    // elimination with partial pivoting (at most four unknowns).
    double g[maxNeighbours][maxNeighbours + 1] = {};
    double trace = 0.0;

    for (int a = 0; a < count; ++a)
    {
        const float* x = windows[(size_t) strings[a] - 1].data();
        for (int b = a; b < count; ++b)
        {
            const float* y = windows[(size_t) strings[b] - 1].data();
            double sum = 0.0;
            for (int32_t i = 0; i < size; ++i)
                sum += (double) x[i] * y[i];
            g[a][b] = g[b][a] = sum;
        }
        double cross = 0.0;
        for (int32_t i = 0; i < size; ++i)
            cross += (double) x[i] * own[i];
        g[a][count] = cross;
        trace += g[a][a];
    }

    if (! (trace > 0.0))
        return false;

    // A silent neighbour, or two that carry the same signal, would make the
    // system singular: a tiny ridge keeps it solvable without moving the fit.
    for (int a = 0; a < count; ++a)
        g[a][a] += 1.0e-9 * trace;

    for (int col = 0; col < count; ++col)
    {
        int pivot = col;
        for (int r = col + 1; r < count; ++r)
            if (std::abs (g[r][col]) > std::abs (g[pivot][col]))
                pivot = r;
        if (pivot != col)
            for (int k = 0; k <= count; ++k)
                std::swap (g[col][k], g[pivot][k]);

        for (int r = col + 1; r < count; ++r)
        {
            const double f = g[r][col] / g[col][col];
            for (int k = col; k <= count; ++k)
                g[r][k] -= f * g[col][k];
        }
    }

    for (int a = count - 1; a >= 0; --a)
    {
        double v = g[a][count];
        for (int k = a + 1; k < count; ++k)
            v -= g[a][k] * scale[k];
        scale[a] = v / g[a][a];
    }
    return true;
}

bool StringBleedCheck::isBleed (int string, int note) noexcept
{
    return remainingDb (string, note) < bleedRemainingDb;
}
