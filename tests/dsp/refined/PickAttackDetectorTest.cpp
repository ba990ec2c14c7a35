// PickAttackDetector on generated signals: a pluck's attack is found within a
// few milliseconds of its first sample (out of silence, on a ringing string of
// the same pitch, over another string), once; a steady tone, a ringing low
// string, steady noise and a slow swell give none.

#include "dsp/refined/PickAttackDetector.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
// The Refined mono tracker's hop at 44.1 and 48 kHz, and its thresholds at
// the default sensitivity and minimum note length.
constexpr int32_t hop = 32;
constexpr float riseDb = 5.0f;
constexpr float refractoryMs = 25.0f;

// The first sample of the hop in which each attack began.
std::vector<int64_t> attacksIn (const std::vector<float>& x, double rate)
{
    PickAttackDetector d;
    d.prepare (rate, hop);
    d.setThresholds (riseDb, refractoryMs);

    std::vector<int64_t> found;
    int64_t hops = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        d.push (x[i]);
        if ((i + 1) % hop != 0)
            continue;

        ++hops;
        int32_t hopsBack = -1;
        if (d.endHop (hopsBack))
        {
            EXPECT_GE (hopsBack, 0);
            found.push_back ((hops - 1 - hopsBack) * hop);
        }
    }
    return found;
}

std::string listing (const std::vector<int64_t>& samples, double rate)
{
    std::string s;
    for (const auto t : samples)
        s += std::to_string (1000.0 * (double) t / rate) + " ms ";
    return s;
}
} // namespace

// Each pluck is one attack, placed within the detector's 3 ms frame (and
// its hop) of its first sample; nothing fires while the strings ring.
TEST (PickAttackDetector, AttackFoundNearItsSampleOncePerPluck)
{
    struct Case
    {
        const char* name;
        double rate;
        int first, second;  // MIDI notes
        double secondStart; // s
        float secondPeak;
        int harmonics;      // a low string's spectrum reaches further up
    };

    const Case cases[] = {
        { "re-pluck of a ringing A3", 44100.0, 57, 57, 0.6137, 0.5f, 8 },
        { "B3 over a ringing E2", 44100.0, 40, 59, 0.5503, 0.3f, 16 },
        { "E4 over a ringing G3", 48000.0, 55, 64, 0.4229, 0.4f, 8 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both strings ring to the end of the signal: a tone cut off while it
        // sounds would be an attack of its own.
        const double firstStart = 0.1007, end = 1.6; // the first pluck between two hops
        auto x = signals::silence (firstStart, c.rate);
        signals::append (x, signals::pluck (signals::midiToHz (c.first), end - firstStart, c.rate, 0.5f, 1.2, c.harmonics));
        signals::mixInto (x, signals::pluck (signals::midiToHz (c.second), end - c.secondStart, c.rate, c.secondPeak, 1.2, c.harmonics),
                          (size_t) (c.secondStart * c.rate));

        const auto found = attacksIn (x, c.rate);
        ASSERT_EQ (found.size(), 2u) << listing (found, c.rate);

        // Within the detector's 3 ms frame, plus the hop it reports in.
        const double tolerance = 0.003 * c.rate + hop;
        EXPECT_NEAR ((double) found[0], firstStart * c.rate, tolerance) << listing (found, c.rate);
        EXPECT_NEAR ((double) found[1], c.secondStart * c.rate, tolerance) << listing (found, c.rate);
    }
}

// What is no attack: a tone that is already sounding, a ringing low string,
// steady noise, and a swell of 30 dB over half a second.
TEST (PickAttackDetector, NoAttackInSteadyToneNoiseOrSwell)
{
    const double rate = 44100.0;
    const std::vector<float> partials { 1.0f, 0.5f, 0.33f, 0.25f, 0.2f, 0.17f, 0.14f, 0.125f };

    auto swell = signals::harmonicTone (signals::midiToHz (52), partials, 1.0, rate, 0.3f);
    for (size_t i = 0; i < swell.size(); ++i)
        swell[i] *= (float) std::pow (10.0, (-30.0 + 30.0 * std::min (1.0, (double) i / (0.5 * rate))) / 20.0);

    struct Case
    {
        const char* name;
        std::vector<float> x;
        double from; // s: attacks before this belong to the signal's own start
    };

    const Case cases[] = {
        { "steady harmonic tone", signals::harmonicTone (signals::midiToHz (45), partials, 2.0, rate, 0.3f), 0.05 },
        { "ringing low E", signals::pluck (signals::midiToHz (40), 2.0, rate, 0.5f, 1.5, 16), 0.05 },
        { "steady white noise", signals::noise (2.0, rate, 0.2f, 5), 0.05 },
        { "swell from 30 dB down", swell, 0.0 },
        { "silence", signals::silence (1.0, rate), 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto found = attacksIn (c.x, rate);
        for (const auto t : found)
            EXPECT_LT ((double) t, c.from * rate) << listing (found, rate);
    }
}
