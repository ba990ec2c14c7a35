#include "dsp/refined/OnsetPeriodEstimator.h"

#include "dsp/math/DspMath.h"

#include <algorithm>
#include <cmath>

namespace
{
// The decimated rate stays at or above this: E6's fourth harmonic (5.3 kHz)
// still lies below its Nyquist frequency.
constexpr double minDecimatedRate = 11025.0;
// Highest fundamental searched, Hz: above a 24-fret guitar's E6 (1319 Hz).
constexpr double highestFrequency = 1500.0;
// Shortest window, ms: a window of a few samples finds a likeness at any
// short lag; 4 ms hold three periods of C5 and five of E6.
constexpr double shortestWindowMs = 4.0;
// Longest window, in periods of the lag, that estimate() is asked for.
constexpr int32_t maxWindowPeriods = 2;
// Anti-alias corner before decimation, as a share of the decimated rate.
constexpr double antiAliasCorner = 0.4;
} // namespace

void OnsetPeriodEstimator::prepare (double sampleRate, double reachHz)
{
    factor = std::max (1, (int32_t) (sampleRate / minDecimatedRate));
    rate = sampleRate / (double) factor;

    // Fourth-order Butterworth low-pass as two biquads (RBJ cookbook).
    const double w0 = DspMath::twoPi<double> * antiAliasCorner * rate / sampleRate;
    const double qs[2] = { 0.54119610, 1.30656296 };
    for (int i = 0; i < 2; ++i)
    {
        const double alpha = std::sin (w0) / (2.0 * qs[i]);
        const double c = std::cos (w0);
        const double a0 = 1.0 + alpha;
        auto& f = antiAlias[i];
        f.b0 = (float) ((1.0 - c) * 0.5 / a0);
        f.b1 = (float) ((1.0 - c) / a0);
        f.b2 = f.b0;
        f.a1 = (float) (-2.0 * c / a0);
        f.a2 = (float) ((1.0 - alpha) / a0);
    }

    // From lag 1: the curve must fall below zero before the first lobe of the
    // highest note, or that lobe would be skipped and its octave taken.
    minLag = 1;
    shortestPeriod = std::max (2, (int32_t) std::floor (rate / highestFrequency));
    shortestWindow = (int32_t) std::lround (shortestWindowMs * 0.001 * rate);
    const double reach = reachHz > 0.0 ? std::min (reachHz, usualLowestFrequency) : usualLowestFrequency;
    reachLag = (int32_t) std::ceil (rate / reach);
    lagCount = reachLag - minLag + 1;
    maxLag = lagFor (floorHz);

    const auto size = (int32_t) DspMath::nextPowerOfTwo ((maxWindowPeriods + 1) * reachLag + 2);

    mask = size - 1;
    samples.assign ((size_t) size, 0.0f);
    energySum.assign ((size_t) size, 0.0);
    productSum.assign ((size_t) size * (size_t) lagCount, 0.0);
    curve.assign ((size_t) reachLag + 2, 0.0f);
    reset();
}

int32_t OnsetPeriodEstimator::lagFor (double hz) const noexcept
{
    if (! (hz > 0.0))
        hz = usualLowestFrequency;
    return std::clamp ((int32_t) std::ceil (rate / hz), minLag + 2, reachLag);
}

void OnsetPeriodEstimator::searchDownTo (double hz) noexcept
{
    floorHz = hz;
    if (samples.empty())
        return; // prepare sets the lags from floorHz

    // Lags left behind by a higher floor kept no sums meanwhile.
    const int32_t wanted = lagFor (hz);
    for (int32_t lag = maxLag + 1; lag <= wanted; ++lag)
        fillLag (lag);
    maxLag = wanted;
}

void OnsetPeriodEstimator::fillLag (int32_t lag) noexcept
{
    const auto at = [this] (int64_t time) { return (size_t) (time & mask); };
    const auto column = (size_t) (lag - minLag);
    const auto stride = (size_t) lagCount;

    // From the oldest time whose sample a lag back the rings still hold: no
    // window read later reaches further back (lag + window <= mask).
    const int64_t first = clock - (int64_t) mask - 1 + lag;
    double sum = 0.0;
    productSum[at (first) * stride + column] = sum;
    for (int64_t t = first + 1; t < clock; ++t)
    {
        sum += (double) (samples[at (t)] * samples[at (t - lag)]);
        productSum[at (t) * stride + column] = sum;
    }
}

void OnsetPeriodEstimator::reset() noexcept
{
    std::fill (samples.begin(), samples.end(), 0.0f);
    std::fill (energySum.begin(), energySum.end(), 0.0);
    std::fill (productSum.begin(), productSum.end(), 0.0);
    for (auto& f : antiAlias)
        f.z1 = f.z2 = 0.0f;
    phase = 0;
    clock = 0;
}

void OnsetPeriodEstimator::decimatedPush (float v) noexcept
{
    const auto t = (int32_t) (clock & mask);
    const auto previous = (int32_t) ((clock - 1) & mask);
    samples[(size_t) t] = v;
    energySum[(size_t) t] = energySum[(size_t) previous] + (double) v * (double) v;

    double* row = productSum.data() + (size_t) t * (size_t) lagCount;
    const double* before = productSum.data() + (size_t) previous * (size_t) lagCount;
    const float* x = samples.data();

    const int32_t searched = maxLag - minLag + 1;
    for (int32_t i = 0; i < searched; ++i)
        row[i] = before[i] + (double) (v * x[(t - minLag - i) & mask]);

    ++clock;
}

float OnsetPeriodEstimator::nsdfAt (int32_t lag, int32_t window) const noexcept
{
    const int64_t t = clock - 1;
    const auto at = [this] (int64_t time) { return (size_t) (time & mask); };
    const auto column = (size_t) (lag - minLag);

    const double r = productSum[at (t) * (size_t) lagCount + column] - productSum[at (t - window) * (size_t) lagCount + column];
    const double m = (energySum[at (t)] - energySum[at (t - window)])
                     + (energySum[at (t - lag)] - energySum[at (t - lag - window)]);

    // Below about -140 dB the window holds nothing to compare.
    if (m <= 1.0e-14 * (double) window)
        return 0.0f;

    return (float) (2.0 * r / m);
}

int32_t OnsetPeriodEstimator::windowFor (int32_t lag, float windowPeriods) const noexcept
{
    return std::max (shortestWindow, (int32_t) std::lround ((double) windowPeriods * (double) lag));
}

OnsetPeriodEstimator::Estimate OnsetPeriodEstimator::estimate (int64_t since, float windowPeriods, float keyRatio) noexcept
{
    Estimate e;
    windowPeriods = std::clamp (windowPeriods, 0.25f, (float) maxWindowPeriods);
    const int64_t available = std::min<int64_t> (clock - since, (int64_t) mask);

    // Longest lag whose window and the lag behind it lie after `since`.
    int32_t top = minLag - 1;
    for (int32_t lag = minLag; lag <= maxLag; ++lag)
    {
        if ((int64_t) (lag + windowFor (lag, windowPeriods)) > available)
            break;
        curve[(size_t) lag] = nsdfAt (lag, windowFor (lag, windowPeriods));
        top = lag;
    }

    if (top < minLag + 2)
        return e;

    // Candidates: the local maxima after the curve has first gone negative
    // (the lobe around lag 0 is no period), from the highest note's lag on;
    // the first within keyRatio of the highest wins (McLeod's rule, on
    // maxima rather than whole lobes, so that a period whose lobe merges with
    // its octave's is still seen).
    // Each maximum's height and place refined by a parabola through it and its
    // neighbours: at 11 kHz a high note's period falls between two lags, and
    // the sampled height of its maximum can lie far under that of a multiple
    // of the period that happens to land on a whole lag (E6: lag 8.36, three
    // periods 25.08), which then wins the key-maximum rule an octave or a
    // twelfth too low.
    float keyLags[64];
    float keyValues[64];
    int32_t keyCount = 0;
    float highest = 0.0f;
    bool seenNegative = false;

    for (int32_t lag = minLag; lag < top && keyCount < 64; ++lag)
    {
        const float v = curve[(size_t) lag];
        if (v <= 0.0f)
        {
            seenNegative = true;
            continue;
        }

        if (! seenNegative || lag < shortestPeriod || lag == minLag)
            continue;

        if (v > curve[(size_t) lag - 1] && v >= curve[(size_t) lag + 1])
        {
            float place = (float) lag;
            float height = v;
            const float a = curve[(size_t) lag - 1];
            const float c = curve[(size_t) lag + 1];
            const float denominator = a - 2.0f * v + c;
            if (denominator < 0.0f)
            {
                const float shift = std::clamp (0.5f * (a - c) / denominator, -0.5f, 0.5f);
                place += shift;
                height = v - 0.25f * (a - c) * shift;
            }
            keyLags[keyCount] = place;
            keyValues[keyCount] = height;
            ++keyCount;
            highest = std::max (highest, height);
        }
    }

    if (keyCount == 0 || highest <= 0.0f)
        return e;

    // The candidates come from the first lobes after the curve went negative
    // (the lobe around lag 0 is no period), from the highest note's lag on;
    // the first within keyRatio of the highest wins (McLeod's rule, on maxima
    // rather than whole lobes, so that a period whose lobe merges with its
    // octave's is still seen).
    int32_t chosen = 0;
    for (int32_t i = 0; i < keyCount; ++i)
    {
        if (keyValues[i] >= keyRatio * highest)
        {
            chosen = i;
            break;
        }
    }

    const float lag = keyLags[chosen];
    const float value = keyValues[chosen];

    e.periodSamples = lag;
    e.clarity = std::clamp (value, 0.0f, 1.0f);
    e.midiPitch = (float) DspMath::hzToMidi (rate / (double) lag);
    return e;
}

float OnsetPeriodEstimator::clarityAt (float lag, int64_t since, float windowPeriods) const noexcept
{
    const auto whole = (int32_t) std::lround (lag);
    if (whole < minLag || whole > maxLag)
        return -2.0f;

    windowPeriods = std::clamp (windowPeriods, 0.25f, (float) maxWindowPeriods);
    const int32_t window = windowFor (whole, windowPeriods);
    if ((int64_t) (whole + window) > std::min<int64_t> (clock - since, (int64_t) mask))
        return -2.0f;

    // A period between two whole lags: the parabola through the three lags
    // around it, read at the period itself (at 11 kHz a high note's period
    // lies up to half a lag from the nearest whole one, where the curve has
    // already fallen a good way).
    const float centre = nsdfAt (whole, window);
    const float offset = lag - (float) whole;
    if (whole - 1 <= minLag || whole + 1 > maxLag || (int64_t) (whole + 1 + window) > std::min<int64_t> (clock - since, (int64_t) mask))
        return centre;
    const float before = nsdfAt (whole - 1, window);
    const float after = nsdfAt (whole + 1, window);
    return centre + 0.5f * offset * (after - before) + 0.5f * offset * offset * (before - 2.0f * centre + after);
}
