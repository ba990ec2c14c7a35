#pragma once

#include "dsp/core/InputLayout.h"

#include <vector>

// A guitar's ordinary output on a mono or stereo bus: one lane, the whole
// instrument, (left + right) / 2 on a stereo bus. Its trackers are chosen by
// "Mode" and "Tracker"; its notes go out on MIDI Channel.
// Thread: as InputLayout.
class MixInput final : public InputLayout
{
public:
    int32_t numLanes() const noexcept override { return 1; }
    SignalKind signalOf (int32_t) const noexcept override { return SignalKind::instrument; }
    int32_t prepare (double sampleRate, int32_t maxBlock) override;
    void take (const float* const* channels, int32_t numChannels, int32_t numSamples, GainRamp& gain) override;
    const float* lane (int32_t) const noexcept override { return mix.data(); }
    const float* instrument() const noexcept override { return mix.data(); }

private:
    std::vector<float> mix;
};
