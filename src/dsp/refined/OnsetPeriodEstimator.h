#pragma once

#include <cstdint>
#include <vector>

// The period of the latest audio from a window of a few periods of each
// candidate lag that never reaches back before the latest onset: McLeod's
// normalised square difference function (McLeod & Wyvill, "A smarter way to
// find pitch", ICMC 2005) with its key-maximum rule, but with a window that
// grows with the lag (as in YIN's two-period window, de Cheveigne & Kawahara,
// JASA 2002) instead of one fixed frame. The signal is decimated to about
// 11-12 kHz first, and running lag products make each evaluation cost one
// subtraction per lag, so the estimate can be asked for on every hop.
// Thread: audio thread only (prepare inside prepareToPlay, the rest per block).
class OnsetPeriodEstimator
{
public:
    struct Estimate
    {
        float midiPitch = -1.0f; // fractional MIDI note, -1 when none
        float clarity = 0.0f;    // the normalised difference at the chosen lag, 0 ... 1
        float periodSamples = 0.0f; // in decimated samples, 0 when none
    };

    // Lowest fundamental searched unless searchDownTo() asks for lower, Hz:
    // a guitar's E2 (82.4 Hz) tuned down a tone.
    static constexpr double usualLowestFrequency = 72.0;

    // Sizes the rings for a rate and for fundamentals down to `reachHz`
    // (usualLowestFrequency when that is higher); may allocate. The search
    // keeps the floor searchDownTo() set. Afterwards as after reset().
    void prepare (double sampleRate, double reachHz = usualLowestFrequency);

    // Searches fundamentals down to `hz` (usualLowestFrequency for 0 or
    // less), held within the reach prepare sized for. The running sums of
    // lags it brings in are filled from the audio the rings still hold, so
    // windows after an earlier onset still count. Never allocates.
    void searchDownTo (double hz) noexcept;

    // Back to silence, nothing heard.
    void reset() noexcept;

    // Input samples per decimated sample.
    int32_t decimation() const noexcept { return factor; }
    double decimatedRate() const noexcept { return rate; }

    // One input sample (DC-blocked, full rate). Inline: runs for every sample.
    inline void push (float x) noexcept;

    // Decimated samples pushed so far (the clock onsets are kept on).
    int64_t now() const noexcept { return clock; }

    // The estimate from windows of `windowPeriods` periods of each lag that
    // lie wholly after decimated time `since` (lags without such a window are
    // left out). `keyRatio` is McLeod's k: the first key maximum within that
    // share of the highest wins. Never allocates.
    Estimate estimate (int64_t since, float windowPeriods, float keyRatio) noexcept;

    // The normalised difference at a (fractional) lag, over windows as in
    // estimate(); -2 when that lag has no window after `since` yet.
    float clarityAt (float lag, int64_t since, float windowPeriods) const noexcept;

    // Lag range searched, in decimated samples.
    int32_t shortestLag() const noexcept { return minLag; }
    int32_t longestLag() const noexcept { return maxLag; }

private:
    struct Biquad
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float z1 = 0.0f, z2 = 0.0f;

        inline float process (float x) noexcept
        {
            const float y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    void decimatedPush (float v) noexcept;
    // The longest lag that holds a period of `hz`, within the reach.
    int32_t lagFor (double hz) const noexcept;
    // Lag `lag`'s running products recomputed over the audio the rings hold.
    void fillLag (int32_t lag) noexcept;
    float nsdfAt (int32_t lag, int32_t window) const noexcept;
    // Windows never shorter than two periods of the highest note: a window
    // of a few samples finds a likeness at any short lag.
    int32_t windowFor (int32_t lag, float windowPeriods) const noexcept;

    double rate = 11025.0;
    int32_t factor = 1;
    int32_t phase = 0;
    Biquad antiAlias[2];

    int32_t minLag = 2;
    int32_t maxLag = 160;   // longest lag searched (and kept up to date)
    int32_t reachLag = 160; // longest lag the rings are sized for
    int32_t lagCount = 159; // lags stored per time: minLag ... reachLag
    double floorHz = usualLowestFrequency; // as searchDownTo() asked
    int32_t shortestPeriod = 7; // lag of the highest note searched
    int32_t shortestWindow = 14;

    // Rings indexed by decimated time & mask: the samples, the running sum of
    // their squares and, per lag, the running sum of x[t] * x[t - lag]
    // (updated for the lags searched only).
    std::vector<float> samples;
    std::vector<double> energySum;
    std::vector<double> productSum; // [time][lag - minLag]
    std::vector<float> curve;       // scratch: the normalised difference per lag
    int64_t clock = 0;
    int32_t mask = 0;
};

inline void OnsetPeriodEstimator::push (float x) noexcept
{
    float v = x;
    if (factor > 1)
        v = antiAlias[1].process (antiAlias[0].process (x));

    if (++phase < factor)
        return;

    phase = 0;
    decimatedPush (v);
}
