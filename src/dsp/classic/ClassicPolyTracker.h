#pragma once

#include "dsp/classic/PolyMidiEngine.h"
#include "dsp/core/Tracker.h"

#include <vector>

// "Classic" polyphonic tracking: PolyMidiEngine's harmonic search on the
// DC-blocked frame every hop (an eighth of the frame), with its per-note
// frame-count hysteresis.
// Thread: audio thread only (prepare inside prepareToPlay, the rest per block).
class ClassicPolyTracker final : public Tracker
{
public:
    // Reads one frame back per hop; shares its bend rule with ClassicMonoTracker
    // (it sends no bend, and leaves the mono engine's rule in force).
    TrackerNeeds prepare (const TrackerContext& context) override;
    int32_t hopSize() const noexcept { return frameSize / 8; }
    void updateSettings (const TrackerSettings& s) noexcept override { engine.updateSettings (s); }
    void processFrame (const TrackerFrame& frame, MidiWriter& out) override;
    void endAllNotes (MidiWriter& out, int position, BendCentring) override { engine.releaseAll (out, position); }
    void forgetHeardAudio() noexcept override {}
    // The polyphonic mode shows no note name and no clarity.
    int32_t displayNote() const noexcept override { return -1; }
    float displayClarity() const noexcept override { return 0.0f; }

    PolyMidiEngine& polyEngine() noexcept { return engine; }

private:
    PolyMidiEngine engine;
    std::vector<float> frameDc;
    int32_t frameSize = 2048;
};
