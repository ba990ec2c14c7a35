#include "dsp/math/Nsdf.h"

#include "dsp/math/DspMath.h"

#include <algorithm>

void Nsdf::prepare (int32_t maxFrameSize)
{
    const int order = DspMath::transformOrder (2 * (int64_t) std::max<int32_t> (maxFrameSize, 1));
    fftSize = 1 << order;
    fft = std::make_unique<juce::dsp::FFT> (order);
    buffer.assign ((size_t) (2 * fftSize), 0.0f);
}

bool Nsdf::autocorrelate (int32_t n) noexcept
{
    float* x = buffer.data();

    // The inverse transform of the power spectrum. Only the zero padding
    // needs clearing: the rest of the buffer is the frame, then transform output.
    std::fill (x + n, x + fftSize, 0.0f);
    fft->performRealOnlyForwardTransform (x, true);

    // The inverse of a real signal's spectrum reads bins 0 ... fftSize / 2
    // only: the upper half mirrors them, and the transform fills it itself.
    const int32_t half = fftSize / 2;
    for (int32_t k = 0; k <= half; ++k)
    {
        const float re = x[2 * k];
        const float im = x[2 * k + 1];
        x[2 * k] = re * re + im * im;
        x[2 * k + 1] = 0.0f;
    }

    fft->performRealOnlyInverseTransform (x);
    return x[0] > 0.0f;
}
