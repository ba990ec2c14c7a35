#pragma once

#include "dsp/math/DspMath.h"
#include "dsp/core/OnsetDetector.h"
#include "dsp/core/Tracker.h"

#include <cstdint>

// The input stage of one signal: DC blocker, envelope onset detector and level
// follower, a two-stage 1800 Hz low-pass, and the history of the DC-blocked
// and the low-passed signal that the trackers read. The analyzer holds one
// per lane.
// Thread: audio thread only (prepare inside prepareToPlay, the rest per block).
class InputStage
{
public:
    // Sizes the history for at least `historySamples` and resets everything
    // for the rate; may allocate.
    void prepare (double sampleRate, int32_t historySamples);

    // The onset detector's working settings; never allocates.
    void updateSettings (const TrackerSettings& s) noexcept { onsetDetector.updateSettings (s); }

    // Start of every block: an onset position remembered from the previous
    // block no longer indexes into this one.
    void beginBlock() noexcept { onsetSample = 0; }

    // One sample of the signal at block index k. Inline: it runs for every
    // input sample.
    inline void push (float x, int32_t k) noexcept;

    // Samples pushed since the last prepare or forgetHeardAudio.
    int64_t samplesHeard() const noexcept { return heard; }

    // The stage as a tracker sees it after the sample at block index k, and
    // the onset handed over with it forgotten.
    TrackerFrame takeFrame (int32_t k) noexcept;

    // Forgets the audio heard so far (history, filters, followers, onset)
    // without reallocating, as after a prepare.
    void forgetHeardAudio() noexcept;

    float levelDb() const noexcept { return onsetDetector.currentLevelDb(); }
    const InputHistory& history() const noexcept { return ring; }

private:
    friend struct InputStageProbe; // frame-exact fixtures set and read the stage's state

    void clearSignal() noexcept;

    // DC blocker pole, the same at every rate: the corner near 10 Hz at
    // 44.1 kHz (46 Hz at 192 kHz). Every tracker's output depends on it.
    static constexpr float dcPole = 0.9985f;
    // Both low-pass stages have an 1800 Hz corner.
    static constexpr float lowCornerHz = 1800.0f;

    InputHistory ring;
    OnsetDetector onsetDetector;
    int64_t heard = 0;
    bool onsetFlag = false;
    int32_t onsetSample = 0;
    DspMath::DcBlocker dcBlocker;
    DspMath::OnePoleLowPass lowPass1, lowPass2;
};

inline void InputStage::push (float x, int32_t k) noexcept
{
    const float y = dcBlocker.process (x);

    if (onsetDetector.process (y))
    {
        onsetFlag = true;
        onsetSample = k;
    }

    ring.push (y, lowPass2.process (lowPass1.process (y)));
    ++heard;
}
