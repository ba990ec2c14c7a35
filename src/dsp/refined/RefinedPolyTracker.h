#pragma once

#include "dsp/Tracker.h"

// "Refined" polyphonic tracking.
// Thread: audio thread only (prepare inside prepareToPlay, the rest per block).
class RefinedPolyTracker final : public Tracker
{
public:
    void prepare (double sampleRate, int32_t classicFrameSize) override;
    int32_t hopSize() const noexcept override { return hop; }
    void updateSettings (const ParamSnapshot& s) noexcept override;
    void processFrame (const TrackerFrame& frame, MidiWriter& out) override;
    void endAllNotes (MidiWriter& out, int position, BendCentring centring) override;
    void forgetHeardAudio() noexcept override;
    int32_t displayNote() const noexcept override { return note; }
    float displayClarity() const noexcept override { return 0.0f; }
    bool anySounding() const noexcept override { return note >= 0; }

private:
    int32_t hop = 64;
    int32_t note = -1;
};
