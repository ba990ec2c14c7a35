#pragma once

#include "dsp/core/Tracker.h"
#include "dsp/hex/StringBleedCheck.h"

#include <array>
#include <cstdint>

class InputStage;

// A string's answer to its trackers before a note-on: the note lies within
// the string's range, and it is not only its neighbours' bleed. The bleed
// check reads every string's latest window, so the six strings share one
// StringBleedCheck and see each other's input stages.
// Thread: audio thread only (prepare inside prepareToPlay); never allocates.
class StringStartCheck final : public NoteStartCheck
{
public:
    // The shared check and the six strings' input stages; `string` is 1 ... 6.
    void bind (StringBleedCheck& check, const std::array<const InputStage*, GuitarStrings::count>& stages, int32_t string) noexcept;

    // The range a note must lie in; a refusal held from before is forgotten.
    void prepare (double sampleRate, int32_t lowestNote, int32_t highestNote) noexcept;
    // The range moved (the string retuned); a refusal held from before is forgotten.
    void setRange (int32_t lowestNote, int32_t highestNote) noexcept;

    bool allows (int note) noexcept override;

private:
    // A note found to be bleed stays refused this long without a new check:
    // a tracker asks again every hop or two while its neighbour's note rings,
    // and the check's windows (40 ms) barely move in that time.
    static constexpr double refusalHoldSeconds = 0.005;

    StringBleedCheck* bleed = nullptr;
    std::array<const InputStage*, GuitarStrings::count> strings {};
    int32_t string = 1;
    int32_t lowest = 0;
    int32_t highest = 127;
    int64_t refusalHoldSamples = 240;
    int32_t refusedNote = -1; // the note last found to be bleed, and when
    int64_t refusedAt = 0;
};
