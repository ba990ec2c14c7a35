#include "dsp/core/Tracker.h"

#include "dsp/math/DspMath.h"

#include <algorithm>

int32_t analysisFrameSize (double sampleRate) noexcept
{
    // Shortest and longest frame: the McLeod lag range and the polyphonic
    // spectrum's resolution are laid out for these bounds.
    constexpr int64_t shortestFrame = 1024;
    constexpr int64_t longestFrame = 8192;
    // The frame covers at least this many seconds.
    constexpr double frameSeconds = 0.04;

    const auto wanted = (int64_t) (frameSeconds * sampleRate);
    return (int32_t) std::clamp<int64_t> (DspMath::nextPowerOfTwo (wanted), shortestFrame, longestFrame);
}
