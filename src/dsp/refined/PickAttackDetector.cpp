#include "dsp/refined/PickAttackDetector.h"

#include "dsp/math/DspMath.h"

#include <algorithm>
#include <cmath>

namespace
{
// Frame whose energy is compared: long enough to hold a pick's transient,
// short enough to place it within a few milliseconds.
constexpr double frameMs = 3.0;
// Reference span just before the frame: the ring of the string being played.
// It holds more than a period of the lowest string (E2: 12 ms), whose upper
// partials come in one burst per period: the loudest frame of the span is the
// reference, so those bursts never look like an attack.
constexpr double referenceMs = 15.0;
// Energy floor per sample (first difference of a signal near -100 dBFS), so
// that a rise out of digital silence is measured against something.
constexpr float energyFloorPerSample = 1.0e-10f;
} // namespace

void PickAttackDetector::prepare (double sampleRate, int32_t hopSize)
{
    rate = sampleRate;
    hop = std::max (1, hopSize);
    const double hopMs = 1000.0 * (double) hop / rate;
    frameHops = std::max (1, (int32_t) std::lround (frameMs / hopMs));
    referenceHops = std::max (1, (int32_t) std::lround (referenceMs / hopMs));

    const auto size = (int32_t) DspMath::nextPowerOfTwo (frameHops + referenceHops + 1);
    hops.assign ((size_t) size, 0.0f);
    frames.assign ((size_t) size, 0.0f);
    mask = size - 1;
    setThresholds (riseThreshold, 30.0f);
    reset();
}

void PickAttackDetector::reset() noexcept
{
    std::fill (hops.begin(), hops.end(), 0.0f);
    std::fill (frames.begin(), frames.end(), 0.0f);
    count = 0;
    refractoryLeft = 0;
    previous = 0.0f;
    hopEnergy = 0.0f;
    lastRise = 0.0f;
}

void PickAttackDetector::setThresholds (float riseDb, float refractoryMs) noexcept
{
    riseThreshold = riseDb;
    refractoryHops = DspMath::msToHops (refractoryMs, rate, hop, 1, DspMath::HopRounding::down);
}

float PickAttackDetector::energyAt (int32_t hopsAgo) const noexcept
{
    return hops[(size_t) ((count - 1 - hopsAgo) & mask)];
}

bool PickAttackDetector::endHop (int32_t& hopsBack) noexcept
{
    hops[(size_t) (count & mask)] = hopEnergy;
    hopEnergy = 0.0f;
    ++count;

    if (refractoryLeft > 0)
        --refractoryLeft;

    const float floorPerHop = energyFloorPerSample * (float) hop;
    float frame = 0.0f;
    for (int32_t i = 0; i < frameHops; ++i)
        frame += energyAt (i);
    frames[(size_t) ((count - 1) & mask)] = frame;

    float reference = 0.0f;
    for (int32_t i = frameHops; i < frameHops + referenceHops; ++i)
        reference = std::max (reference, frames[(size_t) ((count - 1 - i) & mask)]);

    const float referencePerHop = reference / (float) frameHops + floorPerHop;
    lastRise = 10.0f * std::log10 ((frame / (float) frameHops + floorPerHop) / referencePerHop);

    if (refractoryLeft > 0 || lastRise < riseThreshold || count < frameHops + referenceHops)
        return false;

    // The attack began in the earliest hop of the frame that already stands
    // clearly (6 dB) above the reference.
    hopsBack = 0;
    for (int32_t i = frameHops - 1; i >= 0; --i)
    {
        if (energyAt (i) + floorPerHop >= 4.0f * referencePerHop)
        {
            hopsBack = i;
            break;
        }
    }

    {
        // The rise began where the frame energy, followed back in time, stops
        // falling: the attack's first sample rather than the moment it
        // became loud enough to be sure of.
        const auto frameAt = [this] (int32_t age) { return frames[(size_t) ((count - 1 - age) & mask)]; };
        int32_t age = 0;
        while (age < referenceHops && frameAt (age + 1) < 0.8f * frameAt (age))
            ++age;
        hopsBack = std::max (hopsBack, age);
    }

    refractoryLeft = refractoryHops;
    return true;
}
