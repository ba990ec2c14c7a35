#pragma once

#include "dsp/math/Rounding.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// The small conversions and filters every tracker uses, written once: pi,
// pitch in Hz and MIDI notes, levels in dB, the velocity curve, durations in
// hops, powers of two, the Hann window, parabolic peak interpolation, and the
// one-pole DC blocker and low-pass of the input stage.
// Nothing here allocates, locks or throws.
namespace DspMath
{
// pi and 2 pi in the precision they are computed in: single-precision code
// keeps the single-precision constants it was written with.
template <typename T>
inline constexpr T pi = T (3.141592653589793238L);
template <typename T>
inline constexpr T twoPi = T (2) * pi<T>;

// Concert pitch: MIDI note 69 (A4) sounds at 440 Hz, twelve notes an octave.
inline constexpr double concertA = 440.0;
inline constexpr double concertANote = 69.0;

// The frequency (Hz) of a MIDI note, fractional notes included.
inline double midiToHz (double note) noexcept { return concertA * std::pow (2.0, (note - concertANote) / 12.0); }

// The MIDI note (fractional) of a frequency in Hz; in single precision for
// the single-precision estimators, computed as they always have been.
inline double hzToMidi (double hz) noexcept { return concertANote + 12.0 * std::log2 (hz / concertA); }
inline float hzToMidi (float hz) noexcept { return 12.0f * std::log2 (hz / (float) concertA) + (float) concertANote; }

// Hann window, w[i] = 0.5 - 0.5 cos (2 pi i / D), in precision T.
enum class HannShape
{
    periodic, // D = size: the frames of a sliding spectrum overlap-add evenly
    symmetric // D = size - 1: zero at both ends of the frame
};

template <typename T>
inline T hann (int32_t i, int32_t size, HannShape shape) noexcept
{
    const auto denominator = (T) (shape == HannShape::periodic ? std::max<int32_t> (size, 1) : std::max<int32_t> (size - 1, 1));
    return T (0.5) - T (0.5) * std::cos (twoPi<T> * (T) i / denominator);
}

// The level of silence, and the floor of every level in dB.
inline constexpr float silenceDb = -120.0f;

// A linear amplitude in dB, never below silenceDb (0 and negatives included).
inline float gainToDb (float gain) noexcept
{
    return gain <= 0.0f ? silenceDb : std::max (20.0f * std::log10 (gain), silenceDb);
}

// A level in dB as a linear amplitude; silenceDb and below are 0.
inline float dbToGain (float db) noexcept
{
    return db > silenceDb ? (float) std::pow (10.0, (double) db * 0.05) : 0.0f;
}

// Velocity curve exponent at Vel Sens 0, and how much Vel Sens 1 adds to it:
// from a gentle curve that lifts soft picking to one that keeps it soft.
inline constexpr float velocityExponentAtZero = 0.45f;
inline constexpr float velocityExponentSpan = 1.75f;

// The velocity curve, 0 ... 1: a level in dB placed between `floorDb` (the
// gate) and 0 dBFS, bent by `velSens` (0 ... 1).
inline float velocityCurveDb (float levelDb, float floorDb, float velSens) noexcept
{
    const float span = -floorDb;
    const float u = span > 0.0f ? clamp01 ((levelDb - floorDb) / span)
                                : (levelDb >= floorDb ? 1.0f : 0.0f); // a floor at 0 dB leaves no span
    return std::pow (u, velocityExponentAtZero + velocityExponentSpan * velSens);
}

// The same curve from a linear level.
inline float velocityCurve (float level, float floorDb, float velSens) noexcept
{
    return velocityCurveDb (gainToDb (level), floorDb, velSens);
}

// The note-on velocity: Fixed Vel when it is set (above 0), else the curve's
// value scaled to 1 ... 127.
inline int noteVelocity (double curveValue, int fixedVelocity) noexcept
{
    if (fixedVelocity > 0)
        return std::min (fixedVelocity, 127);

    return std::clamp (roundHalfAway (curveValue * 127.0), 1, 127);
}

// How a duration becomes a whole number of hops.
enum class HopRounding
{
    up,  // never shorter than the duration asked for
    down // whole hops within the duration (the Classic engines' own rule)
};

// A count of hops this close above a whole number is that number: 18 ms at
// 48 kHz in 32-sample hops works out as 27.000000000000004.
inline constexpr double hopCountTolerance = 1.0e-6;

// Hops of `hop` samples in `ms` at `sampleRate`, never fewer than `least`.
inline int32_t msToHops (double ms, double sampleRate, int32_t hop, int32_t least, HopRounding rounding = HopRounding::up) noexcept
{
    const double hops = ms * 0.001 * sampleRate / (double) std::max<int32_t> (hop, 1);
    const auto whole = (int32_t) (rounding == HopRounding::up ? std::ceil (hops - hopCountTolerance) : hops);
    return std::max (whole, least);
}

// The smallest power of two at or above n (1 for n <= 1).
inline int64_t nextPowerOfTwo (int64_t n) noexcept
{
    int64_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// The order of the smallest power of two at or above n, at least 1: the
// order of a transform holding n points.
inline int transformOrder (int64_t n) noexcept
{
    int order = 1;
    while (((int64_t) 1 << order) < n)
        ++order;
    return order;
}

// The vertex of the parabola through (-1, left), (0, centre), (1, right).
template <typename T>
struct ParabolicPeak
{
    T offset; // from the centre sample, -maxOffset ... maxOffset
    T value;  // the parabola's value there
};

// Parabolic interpolation of a maximum (J. O. Smith & X. Serra, "PARSHL",
// ICMC 1987). Only a maximum is refined: where the three points do not curve
// down, the centre stands as it is. Around a sample at least as high as its
// neighbours the vertex lies within half a sample, so maxOffset 0.5 bounds
// only rounding; a wider bound keeps a caller's own rule.
template <typename T>
ParabolicPeak<T> parabolicPeak (T left, T centre, T right, T maxOffset = T (0.5)) noexcept
{
    const T curvature = left - T (2) * centre + right;
    if (! (curvature < T (0)))
        return { T (0), centre };

    const T offset = std::clamp (T (0.5) * (left - right) / curvature, -maxOffset, maxOffset);
    return { offset, centre - T (0.25) * (left - right) * offset };
}

// The pole of a one-pole filter with its corner at `cornerHz`: exp (-2 pi f / rate).
inline double poleFor (double cornerHz, double sampleRate) noexcept
{
    return sampleRate > 0.0 ? std::exp (-twoPi<double> * cornerHz / sampleRate) : 0.0;
}

// DC blocker: y[n] = x[n] - x[n-1] + pole y[n-1], a zero at DC and a pole
// just inside it. Its corner follows the rate when prepared with one; a
// fixed pole gives a corner that moves with the rate.
class DcBlocker
{
public:
    void prepare (double sampleRate, double cornerHz) noexcept { setPole ((float) poleFor (cornerHz, sampleRate)); }
    void setPole (float newPole) noexcept { pole = newPole; }
    void reset() noexcept { previousIn = previousOut = 0.0f; }
    float lastOutput() const noexcept { return previousOut; }

    inline float process (float x) noexcept
    {
        const float y = (x - previousIn) + pole * previousOut;
        previousIn = x;
        previousOut = y;
        return y;
    }

private:
    float pole = 0.995f;
    float previousIn = 0.0f;
    float previousOut = 0.0f;
};

// One-pole low-pass: y[n] = y[n-1] + c (x[n] - y[n-1]), c = 1 - exp (-2 pi f / rate),
// the step response of an RC filter with its corner at f.
class OnePoleLowPass
{
public:
    void prepare (double sampleRate, float cornerHz) noexcept
    {
        // In single precision, as the input stage has always derived it.
        const auto radians = (float) (twoPi<double> * (double) cornerHz);
        coefficient = 1.0f - std::exp (-radians / (float) sampleRate);
    }

    void reset() noexcept { state = 0.0f; }
    float lastOutput() const noexcept { return state; }

    inline float process (float x) noexcept
    {
        state = state + coefficient * (x - state);
        return state;
    }

private:
    float coefficient = 1.0f;
    float state = 0.0f;
};
} // namespace DspMath
