#include "Tracker.h"

#include "DspMath.h"

#include <algorithm>
#include <cstring>

void InputHistory::prepare (int32_t wanted)
{
    const auto size = (int32_t) DspMath::nextPowerOfTwo (wanted);

    dcRing.assign ((size_t) size, 0.0f);
    lowRing.assign ((size_t) size, 0.0f);
    mask = size - 1;
    writeIndex = 0;
}

void InputHistory::clear() noexcept
{
    std::fill (dcRing.begin(), dcRing.end(), 0.0f);
    std::fill (lowRing.begin(), lowRing.end(), 0.0f);
    writeIndex = 0;
}

void InputHistory::copyLatest (const std::vector<float>& ring, float* dst, int32_t n) const noexcept
{
    // Oldest of the n sits n samples behind the write position.
    const int32_t start = (writeIndex - n) & mask;
    const int32_t firstPart = std::min (n, mask + 1 - start);
    std::memcpy (dst, ring.data() + start, sizeof (float) * (size_t) firstPart);
    std::memcpy (dst + firstPart, ring.data(), sizeof (float) * (size_t) (n - firstPart));
}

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
