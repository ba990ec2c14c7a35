#pragma once

#include "dsp/classic/MonoMidiEngine.h"
#include "dsp/classic/PitchEstimator.h"
#include "dsp/core/Tracker.h"

#include <vector>

// "Classic" monophonic tracking: the McLeod estimate of the low-passed frame
// every hop (an eighth of the frame), turned into notes by MonoMidiEngine.
// Thread: audio thread only (prepare inside prepareToPlay, the rest per block).
class ClassicMonoTracker final : public Tracker
{
public:
    // Reads one frame back per hop; shares its bend rule with ClassicPolyTracker.
    TrackerNeeds prepare (const TrackerContext& context) override;
    int32_t hopSize() const noexcept { return frameSize / 8; }
    void updateSettings (const TrackerSettings& s) noexcept override;
    void beginBlock() noexcept override { engine.beginBlock(); }
    void processFrame (const TrackerFrame& frame, MidiWriter& out) override;
    void endAllNotes (MidiWriter& out, int position, BendCentring centring) override { engine.endNote (out, position, centring); }
    void forgetHeardAudio() noexcept override { engine.forgetPitchHistory(); }
    int32_t displayNote() const noexcept override { return engine.currentNote(); }
    float displayClarity() const noexcept override { return clarity; }

    // Least clarity the estimator accepts, from sensitivity: 0.92 at 0, 0.5 at 1.
    float clarityThresholdOf (float sensitivity) const noexcept;
    float currentClarityThreshold() const noexcept { return clarityThreshold; }
    MonoMidiEngine& monoEngine() noexcept { return engine; }

private:
    PitchEstimator estimator;
    MonoMidiEngine engine;
    std::vector<float> frameLow;
    int32_t frameSize = 2048;
    float clarityThreshold = 0.7f;
    float clarity = 0.0f;
};
