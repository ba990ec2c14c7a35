#pragma once

#include <cstdint>
#include <vector>

// Onsets of plucked notes from the rise of high-frequency energy: the energy of
// the first difference (the time-domain form of Masri's high-frequency content,
// weighting each partial by its frequency squared) in short frames, against
// the frames just before. A pick's transient is broadband while a ringing
// string's upper partials have died away, so a re-pluck of a ringing string
// still rises by many dB; a swell, a tremolo or a legato change rises by a
// few dB per frame at most. A refractory time keeps one attack one onset.
// (Bello et al., "A tutorial on onset detection in music signals", IEEE TSAP 2005.)
// Thread: audio thread only (prepare inside prepareToPlay, the rest per block).
class PickAttackDetector
{
public:
    // Sizes the energy history for a rate and a hop; may allocate.
    void prepare (double sampleRate, int32_t hopSize);
    void reset() noexcept;

    // Rise (dB) a frame must show over the frames before it; refractory time.
    void setThresholds (float riseDb, float refractoryMs) noexcept;

    // One input sample (DC-blocked). Inline: runs for every sample.
    inline void push (float x) noexcept
    {
        const float d = x - previous;
        previous = x;
        hopEnergy += d * d;
    }

    // End of a hop: true when an onset fired; `hopsBack` then tells in which
    // of the latest hops it began (0 = this one).
    bool endHop (int32_t& hopsBack) noexcept;

    // The latest rise of the frame energy over its reference, dB.
    float latestRiseDb() const noexcept { return lastRise; }

private:
    float energyAt (int32_t hopsAgo) const noexcept;

    std::vector<float> hops;   // energy per hop, ring
    std::vector<float> frames; // energy of the frame ending at each hop, ring
    int32_t mask = 0;
    int64_t count = 0;
    int32_t frameHops = 4;
    int32_t referenceHops = 12;
    int32_t refractoryHops = 40;
    int32_t refractoryLeft = 0;
    int32_t hop = 32;
    double rate = 44100.0;
    float previous = 0.0f;
    float hopEnergy = 0.0f;
    float riseThreshold = 10.0f;
    float lastRise = 0.0f;
};
