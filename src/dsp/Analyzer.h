#pragma once

#include "ClassicMonoTracker.h"
#include "ClassicPolyTracker.h"
#include "OnsetDetector.h"
#include "ParamSnapshot.h"
#include "Tracker.h"
#include "refined/RefinedMonoTracker.h"
#include "learned/LearnedPolyTracker.h"
#include "refined/RefinedPolyTracker.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

// The input stage (DC blocker, envelope onset detector and level meter,
// low-pass, the history of both signals) and the dispatch of every hop to the
// tracker the block selects by mode and tracker. Only one tracker has notes
// sounding at a time: a switch ends the old tracker's notes first.
// Thread: audio thread only, inside prepareToPlay and processBlock.
class Analyzer
{
public:
    Analyzer() = default;
    Analyzer (const Analyzer&) = delete;
    Analyzer& operator= (const Analyzer&) = delete;

    // Sizes and resets everything for a sample rate; may allocate. Notes
    // sounding before are ended at position 0 of the next block.
    void prepare (double newSampleRate, const ParamSnapshot& s);

    // Working settings of every stage from the block's snapshot; never allocates.
    void updateSettings (const ParamSnapshot& s) noexcept;

    // Start of every block, after the block's MIDI buffer was cleared: sends
    // the note-offs owed since the last prepare (at position 0, before
    // anything else), and makes onset positions remembered from an earlier
    // block no longer index into this one.
    void beginBlock (juce::MidiBuffer& midi);

    // One block of the mono mix: the input stage per sample, and each
    // tracker hop dispatched at the sample that completes it.
    void processBlock (const float* mix, int32_t numSamples);

    // The host bypasses the processor: ends at position 0 every note still
    // sounding on the synth (those owed since a prepare included), each on the
    // channel it went out on, with any bend back at centre.
    void endAllNotes (juce::MidiBuffer& midi);

    // Forgets the audio heard so far (history, filters, followers, the
    // trackers' pitch memory) without reallocating, as after a prepare:
    // blocks processed after a bypass do not continue the audio heard before it.
    void forgetHeardAudio() noexcept;

    // For the display.
    float levelDb() const noexcept { return onsetDetector.currentLevelDb(); }
    float clarity() const noexcept { return shownClarity; }
    int32_t displayNote() const noexcept { return active->displayNote(); }

    // The input stage's analysis frame (a power of two >= 40 ms) and the hop
    // of the tracker the latest block selected.
    int32_t frameSize() const noexcept { return classicFrameSize; }
    int32_t hopSize() const noexcept { return selected (params)->hopSize(); }

private:
    friend struct AnalyzerProbe; // frame-exact fixtures drive one hop by hand

    Tracker* selected (const ParamSnapshot& s) noexcept;
    const Tracker* selected (const ParamSnapshot& s) const noexcept;
    void clearInputStage() noexcept;

    // One sample of the mono mix at block index k; true when it completed a
    // hop of the selected tracker. Inline: it runs for every input sample.
    inline bool pushSample (float x, int32_t k) noexcept;
    void dispatchFrame (int32_t k);

    // DC blocker pole: the corner near 10 Hz at 44.1 kHz.
    static constexpr float dcPole = 0.9985f;
    // 2 pi x 1800 Hz: both low-pass stages have an 1800 Hz corner.
    static constexpr float lowCornerRadians = 11309.733f;
    // The history keeps at least this much audio, for trackers that look back
    // further than one frame.
    static constexpr double historySeconds = 0.1;

    double sampleRate = 44100.0;
    int32_t classicFrameSize = 2048;
    int64_t samplesSincePrepare = 0;
    int32_t hop = 256; // of the tracker the block selects
    InputHistory history;
    bool onsetFlag = false;
    int32_t onsetSample = 0;
    float dcPrevIn = 0.0f;
    float dcPrevOut = 0.0f;
    float low1 = 0.0f;
    float low2 = 0.0f;
    float lowCoef = 0.0f;
    float shownClarity = 0.0f;

    ParamSnapshot params;
    OnsetDetector onsetDetector;
    ClassicMonoTracker classicMono;
    ClassicPolyTracker classicPoly;
    RefinedMonoTracker refinedMono;
    LearnedPolyTracker refinedPoly; // the learned note model holds the "Refined" poly slot
    Tracker* active = &classicMono; // the tracker whose notes may be sounding

    MidiWriter writer;
    juce::MidiBuffer* blockMidi = nullptr;
    // Notes that sounded when a prepare reset the trackers: their note-offs
    // open the next block.
    juce::MidiBuffer owed;
};

inline bool Analyzer::pushSample (float x, int32_t k) noexcept
{
    const float y = (x - dcPrevIn) + dcPole * dcPrevOut;
    dcPrevIn = x;
    dcPrevOut = y;

    if (onsetDetector.process (y))
    {
        onsetFlag = true;
        onsetSample = k;
    }

    low1 = low1 + lowCoef * (y - low1);
    low2 = low2 + lowCoef * (low1 - low2);
    history.push (y, low2);

    return ++samplesSincePrepare % hop == 0;
}
