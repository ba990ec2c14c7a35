/*
 * Builds the one analysed signal of a mono or stereo bus into a buffer sized by prepare. Each
 * sample gets the ramped gain, non-finite input counts as zero, and the result is clamped.
 */
#include "dsp/core/MixInput.h"

#include <algorithm>

int32_t MixInput::prepare (double, int32_t maxBlock)
{
    mix.assign ((size_t) std::max (maxBlock, 1), 0.0f);
    return 0;
}

void MixInput::take (const float* const* channels, int32_t numChannels, int32_t n, GainRamp& gain)
{
    // Only a host that breaks its promised block size gets here.
    if ((int32_t) mix.size() < n)
        mix.resize ((size_t) n, 0.0f);

    const float* in0 = numChannels > 0 ? channels[0] : nullptr;
    const float* in1 = numChannels > 1 ? channels[1] : nullptr;

    for (int32_t i = 0; i < n; ++i)
    {
        // The ramp advances on every sample, even with no channel, so the gain stays in step with
        // the block.
        const float g = gain.getNextValue();
        float x = 0.0f;

        // With two channels their average is used, so a signal on both keeps its level.
        if (in1 != nullptr)
            x = (finiteOrZero (in0[i]) + finiteOrZero (in1[i])) * 0.5f * g;
        else if (in0 != nullptr)
            x = finiteOrZero (in0[i]) * g;

        mix[(size_t) i] = limited (x);
    }
}
