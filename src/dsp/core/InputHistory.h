#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The signal heard so far, as an input stage keeps it: the DC-blocked signal
// and its 1800 Hz low-pass, in rings of a power-of-two length that hold at
// least the longest history any tracker fed by the stage asked for.
// Thread: audio thread only.
class InputHistory
{
public:
    // Sizes both rings for `capacity` samples (rounded up to a power of two)
    // and clears them; may allocate.
    void prepare (int32_t capacity);
    void clear() noexcept;

    inline void push (float dc, float low) noexcept
    {
        dcRing[(size_t) writeIndex] = dc;
        lowRing[(size_t) writeIndex] = low;
        writeIndex = (writeIndex + 1) & mask;
    }

    int32_t capacity() const noexcept { return mask + 1; }

    // The latest n (<= capacity) samples, oldest first, into dst.
    void copyLatestDc (float* dst, int32_t n) const noexcept { copyLatest (dcRing, dst, n); }
    void copyLatestLow (float* dst, int32_t n) const noexcept { copyLatest (lowRing, dst, n); }

    // The DC-blocked sample `age` samples before the latest (age 0 = latest).
    float dcAt (int32_t age) const noexcept { return dcRing[(size_t) ((writeIndex - 1 - age) & mask)]; }

private:
    void copyLatest (const std::vector<float>& ring, float* dst, int32_t n) const noexcept;

    std::vector<float> dcRing, lowRing;
    int32_t writeIndex = 0;
    int32_t mask = 0;
};
