#pragma once

#include "MonoMidiEngine.h"
#include "OnsetDetector.h"
#include "ParamSnapshot.h"
#include "PitchEstimator.h"
#include "PolyMidiEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// All analysis and note-engine state of both trackers: the front end (DC
// blocker, onset detector, low-pass, the two frame rings), and the frame
// dispatch to the tracker of the block's mode.
// Thread: audio thread only, inside prepareToPlay and processBlock.
class Analyzer
{
public:
    Analyzer() = default;
    Analyzer (const Analyzer&) = delete;
    Analyzer& operator= (const Analyzer&) = delete;

    // Sizes and resets everything for a sample rate; may allocate.
    void prepare (double newSampleRate, const ParamSnapshot& s);

    // Working settings of every stage from the block's snapshot; never allocates.
    void updateSettings (const ParamSnapshot& s) noexcept;

    // Start of every block, after the block's MIDI buffer was cleared: sends
    // the note-offs owed since the last prepare (at position 0, before
    // anything else), and makes onset positions remembered from an earlier
    // block no longer index into this one.
    void beginBlock (juce::MidiBuffer& midi);

    // The host bypasses the processor: ends at position 0 every note still
    // sounding on the synth (those owed since a prepare, the monophonic note
    // with its bend back to centre, every polyphonic note), each on the channel
    // it went out on, and leaves both engines without a note. Without it a
    // note playing when the bypass starts never gets its note-off.
    void endAllNotes (juce::MidiBuffer& midi);

    // Forgets the audio heard so far (rings, filters, followers, the note
    // engine's pitch history) without reallocating, as after a prepare: blocks
    // processed after a bypass do not continue the audio heard before it.
    void forgetHeardAudio() noexcept;

    void prepareFrontEnd (double newSampleRate);

    // One sample of the mono mix at block index k; true when it completed a
    // frame. Inline: it runs for every input sample.
    inline bool pushSample (float x, int32_t k) noexcept;

    // Runs the tracker of the block's mode on the frame just completed at k.
    void dispatchFrame (int32_t k, juce::MidiBuffer& midi);

    // Front end
    double sampleRate = 44100.0;
    int32_t frameSize = 2048;
    int32_t hopSize = 256;
    std::vector<float> ringDc;
    std::vector<float> ringLow;
    std::vector<float> frameDc;
    std::vector<float> frameLow;
    int32_t writeIndex = 0;
    int32_t hopCounter = 0;
    bool onsetFlag = false;
    int32_t onsetSample = 0;
    float dcPrevIn = 0.0f;
    float dcPrevOut = 0.0f;
    float low1 = 0.0f;
    float low2 = 0.0f;
    float lowCoef = 0.0f;

    float clarityThreshold = 0.7f;
    float clarity = 0.0f;
    bool polyActive = false;
    ParamSnapshot params;
    PitchEstimator pitchEstimator;
    OnsetDetector onsetDetector;
    MonoMidiEngine monoEngine;
    PolyMidiEngine polyEngine;

private:
    void enterPolyMode (juce::MidiBuffer& midi, int32_t k);

    // A prepare (new rate or block size, device restart) resets both engines;
    // the notes they had on are remembered here so that the next block can end
    // them instead of leaving them hanging on the synth.
    void rememberSoundingNotes() noexcept;
    // Rings, frames, filter states and the hop position back to silence.
    void clearFrontEnd() noexcept;
    void sendOwedNotes (juce::MidiBuffer& midi);

    uint8_t owedNoteOffChannel[128] = {}; // 0 = nothing owed, else the note's channel
    int32_t owedBendCentreChannel = 0;    // 0 = nothing owed
    bool anyOwed = false;
};

inline bool Analyzer::pushSample (float x, int32_t k) noexcept
{
    const float y = (x - dcPrevIn) + 0.9985f * dcPrevOut;
    dcPrevIn = x;
    dcPrevOut = y;

    if (onsetDetector.process (y))
    {
        onsetFlag = true;
        onsetSample = k;
    }

    low1 = low1 + lowCoef * (y - low1);
    low2 = low2 + lowCoef * (low1 - low2);

    ringDc[(size_t) writeIndex] = y;
    ringLow[(size_t) writeIndex] = low2;
    writeIndex = writeIndex + 1 == frameSize ? 0 : writeIndex + 1;

    if (++hopCounter < hopSize)
        return false;

    hopCounter = 0;

    // Unroll both rings oldest first: the oldest sample sits at writeIndex.
    const auto n = (size_t) frameSize;
    const auto head = (size_t) writeIndex;
    std::copy (ringDc.begin() + (std::ptrdiff_t) head, ringDc.end(), frameDc.begin());
    std::copy (ringDc.begin(), ringDc.begin() + (std::ptrdiff_t) head, frameDc.begin() + (std::ptrdiff_t) (n - head));
    std::copy (ringLow.begin() + (std::ptrdiff_t) head, ringLow.end(), frameLow.begin());
    std::copy (ringLow.begin(), ringLow.begin() + (std::ptrdiff_t) head, frameLow.begin() + (std::ptrdiff_t) (n - head));
    return true;
}
