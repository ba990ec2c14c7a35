/*
 * Keeps the DC-blocked and low-passed signals in two parallel rings of power-of-two length, so
 * every index wraps with a bitwise AND against mask.
 */
#include "dsp/core/InputHistory.h"

#include "dsp/math/DspMath.h"

#include <algorithm>
#include <cstring>

void InputHistory::prepare (int32_t wanted)
{
    const auto size = (int32_t) DspMath::nextPowerOfTwo (wanted);

    dcRing.assign ((size_t) size, 0.0f);
    lowRing.assign ((size_t) size, 0.0f);
    // With a power-of-two size, `& mask` equals modulo size: wanting 1000 gives size 1024 and mask
    // 1023.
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
    // A run crossing the ring's end is copied in two parts: capacity 8, write 2 and n 4 give start
    // 6, then indices 6 and 7, then 0 and 1.
    const int32_t firstPart = std::min (n, mask + 1 - start);
    std::memcpy (dst, ring.data() + start, sizeof (float) * (size_t) firstPart);
    std::memcpy (dst + firstPart, ring.data(), sizeof (float) * (size_t) (n - firstPart));
}
