/*
 * Runs one calibration as a small state machine: start records the trims to fall back on and
 * clears the levels, each feed adds one stretch's loudest string to its string's highest level and
 * may end the phase as finished or timedOut, and trims turns the heard levels into corrections
 * toward their median. The expected order is start, then feed repeatedly, then trims; cancel
 * returns to idle, and feed does nothing outside listening.
 */
#include "dsp/hex/StringCalibration.h"

#include <algorithm>
#include <cmath>
#include <limits>

void StringCalibration::start (const StringTrims::Set& current) noexcept
{
    state = Phase::listening;
    for (size_t k = 0; k < startTrims.size(); ++k)
        startTrims[k] = StringTrims::clampDb (current[k]);
    levels.fill (silenceDb);
    wasHeard.fill (false);
    elapsed = 0.0;
    allHeardAt = -1.0;
}

void StringCalibration::cancel() noexcept
{
    state = Phase::idle;
    wasHeard.fill (false);
    levels.fill (silenceDb);
}

void StringCalibration::feed (const float* peaks, int32_t count, double seconds) noexcept
{
    if (state != Phase::listening)
        return;

    // A negative or non-finite stretch adds no time, so elapsed only grows.
    elapsed += std::isfinite (seconds) ? std::max (seconds, 0.0) : 0.0;

    int32_t loudest = -1;
    float loudestPeak = 0.0f;
    for (int32_t k = 0; k < std::min (count, GuitarStrings::count); ++k)
    {
        const float p = std::isfinite (peaks[k]) ? std::abs (peaks[k]) : 0.0f;
        if (p > loudestPeak)
        {
            loudestPeak = p;
            loudest = k;
        }
    }

    // loudest stays -1 when every peak is zero or non-finite: such a stretch only advances time.
    if (loudest >= 0)
    {
        const float db = 20.0f * std::log10 (loudestPeak);
        if (db >= floorDb)
        {
            auto& level = levels[(size_t) loudest];
            level = std::max (level, db);
            wasHeard[(size_t) loudest] = true;
            if (allHeardAt < 0.0 && numHeard() == GuitarStrings::count)
                allHeardAt = elapsed;
        }
    }

    // Checked before the timeout, so a stretch that both completes the settle time and reaches the
    // timeout ends as finished.
    if (allHeardAt >= 0.0 && elapsed - allHeardAt >= settleSeconds)
        state = Phase::finished;
    else if (elapsed >= timeoutSeconds)
        state = Phase::timedOut;
}

bool StringCalibration::heard (int32_t string) const noexcept
{
    return string >= 1 && string <= GuitarStrings::count && wasHeard[(size_t) string - 1];
}

int32_t StringCalibration::numHeard() const noexcept
{
    return (int32_t) std::count (wasHeard.begin(), wasHeard.end(), true);
}

float StringCalibration::levelDb (int32_t string) const noexcept
{
    return string >= 1 && string <= GuitarStrings::count ? levels[(size_t) string - 1] : silenceDb;
}

StringTrims::Set StringCalibration::trims() const noexcept
{
    // The heard strings' levels first, in order; the others sort after them.
    std::array<float, GuitarStrings::count> heardLevels {};
    size_t n = 0;
    for (size_t k = 0; k < levels.size(); ++k)
    {
        // Unheard strings become infinity so that, once sorted, the first n entries are exactly
        // the heard levels in ascending order.
        heardLevels[k] = wasHeard[k] ? levels[k] : std::numeric_limits<float>::infinity();
        n += wasHeard[k] ? 1 : 0;
    }

    auto result = startTrims;
    if (n == 0)
        return result;

    std::sort (heardLevels.begin(), heardLevels.end());
    // Example with four heard levels -10, -14, -20, -22: sorted -22, -20, -14, -10, n / 2 = 2,
    // median (-20 + -14) / 2 = -17; the -10 string gets -7.0 dB, the -22 string +5.0 dB.
    const float median = n % 2 == 1 ? heardLevels[n / 2] : 0.5f * (heardLevels[n / 2 - 1] + heardLevels[n / 2]);

    for (size_t k = 0; k < levels.size(); ++k)
    {
        if (! wasHeard[k])
            continue;
        // + 0.0f: a trim rounded to nothing is 0, never -0.
        result[k] = StringTrims::clampDb (std::round ((median - levels[k]) / stepDb) * stepDb) + 0.0f;
    }
    return result;
}
