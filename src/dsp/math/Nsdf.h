#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cstdint>
#include <memory>
#include <vector>

// McLeod's normalised square difference function (P. McLeod, G. Wyvill, "A
// smarter way to find pitch", ICMC 2005) of one frame, through an FFT
// autocorrelation:
//
//   n'(tau) = 2 r(tau) / m(tau),   m(tau) = sum over the overlap of x[j]^2 + x[j + tau]^2
//
// with m(tau) from the frame's energy prefix. The caller writes the frame
// into frame() (and sums its energy prefix on the way, in the precision its
// decisions were tuned in), then asks for the lags it reads.
// Thread: prepare on any thread before use (allocates); the rest never allocates.
class Nsdf
{
public:
    // Room for frames of up to `maxFrameSize` samples; the transform has
    // twice that many points, so the autocorrelation is linear, not circular.
    void prepare (int32_t maxFrameSize);

    // Where the caller writes the frame, oldest sample first.
    float* frame() noexcept { return buffer.data(); }

    // The autocorrelation of the first `n` samples of frame(), in place.
    // False when its lag 0 is not positive (a silent or broken frame).
    bool autocorrelate (int32_t n) noexcept;

    // n'(1) ... n'(lastLag) into out[1] ... out[lastLag] (lastLag < n), from
    // prefix[i] = the energy of the frame's first i samples (prefix[n] is
    // the whole frame's). A lag whose overlap energy is not above
    // `overlapFloor` reads 0. Scaled so that lag 0 equals the frame's energy,
    // whatever scaling the transform uses.
    template <typename Prefix>
    void normalise (const Prefix* prefix, int32_t n, int32_t lastLag, double overlapFloor, float* out) const noexcept
    {
        const double total = (double) prefix[n];
        const double scale = total / (double) buffer[0];

        for (int32_t tau = 1; tau <= lastLag; ++tau)
        {
            const double overlapEnergy = (total - (double) prefix[tau]) + (double) prefix[n - tau];
            out[tau] = overlapEnergy > overlapFloor ? (float) (2.0 * scale * (double) buffer[(size_t) tau] / overlapEnergy) : 0.0f;
        }
    }

    int32_t transformSize() const noexcept { return fftSize; }

private:
    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<float> buffer; // the frame, then its autocorrelation; 2 x fftSize for the real transform
    int32_t fftSize = 2;
};
