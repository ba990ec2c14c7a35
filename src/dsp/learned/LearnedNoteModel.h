#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The learned note model run one frame at a time: three causal convolutions
// over the harmonic stack of the front end's log spectrum and a head per
// look-ahead with "onset" and "sounding" for MIDI notes 40 ... 88 (after
// Bittner et al., ICASSP 2022, "A lightweight instrument-agnostic model for
// polyphonic note transcription and multipitch estimation"; trained by
// train/train.py). Each layer keeps a ring of the frames its time kernel
// reaches back to, so a hop costs one new column per layer.
// The weights are built in (LearnedNoteWeights.h, written by train/export.py);
// other shapes or another format version fail the build.
// Thread: audio thread only (prepare inside prepareToPlay, process per hop).
class LearnedNoteModel
{
public:
    static constexpr int formatVersion = 2;
    static constexpr int conv1Channels = 16; // filters of layer 1
    static constexpr int conv2Channels = 24; // filters of layers 2 and 3
    static constexpr int firstNote = 40;
    static constexpr int numNotes = 49;
    static constexpr int numHeads = 4;

    LearnedNoteModel();

    // Sizes the rings and clears them; may allocate.
    void prepare();
    // As after a prepare: the frames heard so far are forgotten.
    void reset() noexcept;

    // One frame of the front end's log spectrum (LearnedFrontEnd::numBins values).
    void process (const float* logSpectrum) noexcept;

    // Probabilities of the latest frame for look-ahead head `head`, note index 0 ... numNotes-1.
    float onset (int head, int noteIndex) const noexcept { return outputs[(size_t) ((2 * head) * numNotes + noteIndex)]; }
    float sounding (int head, int noteIndex) const noexcept { return outputs[(size_t) ((2 * head + 1) * numNotes + noteIndex)]; }

    // Hops of look-ahead of a head: its outputs answer for the hop that ended
    // that many hops before the latest.
    static int lookaheadHops (int head) noexcept;

private:
    static constexpr int positions = 57;
    static constexpr int c1 = conv1Channels;
    static constexpr int c2 = conv2Channels;

    // Weights rearranged so that the innermost loop runs over output channels.
    std::vector<float> w1, w2, w3, wh;
    std::vector<float> ring0, ring1, ring2; // input frames, layer 1 and layer 2 outputs
    std::vector<float> layer3, outputs;
    int64_t frameCount = 0;
    int ring0Length = 2, ring1Length = 5, ring2Length = 9;
};
