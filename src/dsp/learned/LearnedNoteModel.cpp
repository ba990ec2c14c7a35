/*
 * Runs the built-in note network one spectrum frame at a time. The constructor reorders the
 * exported weights and sets each ring's length from its time kernel and dilation. prepare sizes
 * every buffer and clears it; process stores the frame in ring0 and computes one new column for
 * each of the three convolution layers, then the heads' sigmoid outputs for the note range.
 * Between calls, the three rings and frameCount are the only memory, and frameCount picks each
 * ring's slot; reset clears both. The static_asserts tie the weight header's constants and array
 * sizes to the loops below, so a mismatched export does not compile.
 */
#include "dsp/learned/LearnedNoteModel.h"

#include "dsp/learned/LearnedFrontEnd.h"
#include "dsp/learned/LearnedNoteWeights.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace W = LearnedNoteWeights;

static_assert (W::formatVersion == LearnedNoteModel::formatVersion,
               "LearnedNoteWeights.h has another format version than LearnedNoteModel reads: re-run train/export.py or update the model code");
static_assert (W::numBins == LearnedFrontEnd::numBins && W::binsPerSemitone == LearnedFrontEnd::binsPerSemitone
                   && W::firstBinMidi == LearnedFrontEnd::firstBinMidi && W::powerFloor == LearnedFrontEnd::powerFloor
                   && W::logOffset == LearnedFrontEnd::logOffset && W::logScale == LearnedFrontEnd::logScale,
               "the note model was trained on another front end than LearnedFrontEnd computes");
static_assert (W::harmonics == 7 && W::stackBins == 169 && W::stackFirstBin == 36 && W::positions == 57
                   && W::stackFirstNote == 36 && W::firstNote == LearnedNoteModel::firstNote && W::numNotes == LearnedNoteModel::numNotes,
               "the note model's harmonic stack or note range differs from LearnedNoteModel's");
static_assert (W::conv1Channels == LearnedNoteModel::conv1Channels && W::conv2Channels == LearnedNoteModel::conv2Channels && W::heads == LearnedNoteModel::numHeads
                   && W::conv1Kernel[0] == 2 && W::conv1Kernel[1] == 9 && W::conv2Kernel[0] == 3 && W::conv2Kernel[1] == 5
                   && W::conv3Kernel[0] == 3 && W::conv3Kernel[1] == 3 && W::conv2Dilation == 2 && W::conv3Dilation == 4,
               "the note model's layer shapes differ from LearnedNoteModel's");
constexpr int modelC1 = LearnedNoteModel::conv1Channels, modelC2 = LearnedNoteModel::conv2Channels;
// Each array is checked against out × in × time × frequency. For example, conv1Weight must hold 16
// × 7 × 2 × 9 = 2016 values.
static_assert (std::size (W::conv1Weight) == modelC1 * 7 * 2 * 9 && std::size (W::conv2Weight) == modelC2 * modelC1 * 3 * 5
                   && std::size (W::conv3Weight) == modelC2 * modelC2 * 3 * 3 && std::size (W::headWeight) == 2 * 4 * modelC2
                   && std::size (W::conv1Bias) == modelC1 && std::size (W::conv2Bias) == modelC2 && std::size (W::conv3Bias) == modelC2
                   && std::size (W::headBias) == 2 * 4,
               "LearnedNoteWeights.h holds arrays of other sizes than its shapes say");

namespace
{
constexpr int harmonics = W::harmonics;
constexpr int stackBins = W::stackBins;
constexpr int k1t = 2, k1f = 9, k2t = 3, k2f = 5, k3t = 3, k3f = 3;
// Each head has two outputs, onset and sounding. Output row 2 × head holds onset and row 2 × head
// + 1 holds sounding, matching the accessors in the header.
constexpr int numOutputs = 2 * W::heads;
// The note range's first position within the stack's positions (MIDI 36 ... 92).
constexpr int firstPosition = W::firstNote - W::stackFirstNote;

inline float sigmoid (float x) noexcept { return 1.0f / (1.0f + std::exp (-x)); }
} // namespace

int LearnedNoteModel::lookaheadHops (int head) noexcept
{
    // A head outside 0 … numHeads − 1 reads the nearest end instead of indexing past the table.
    return W::lookaheadHops[std::clamp (head, 0, numHeads - 1)];
}

LearnedNoteModel::LearnedNoteModel()
{
    // PyTorch (out, in, time, frequency) -> (time, frequency, in, out).
    w1.resize ((size_t) k1t * k1f * harmonics * c1);
    // The source is read row-major as (o, c, t, f). The destination puts o innermost, so process
    // walks w contiguously across output channels.
    for (int o = 0; o < c1; ++o)
        for (int c = 0; c < harmonics; ++c)
            for (int t = 0; t < k1t; ++t)
                for (int f = 0; f < k1f; ++f)
                    w1[(size_t) (((t * k1f + f) * harmonics + c) * c1 + o)] = W::conv1Weight[((o * harmonics + c) * k1t + t) * k1f + f];

    w2.resize ((size_t) k2t * k2f * c1 * c2);
    for (int o = 0; o < c2; ++o)
        for (int c = 0; c < c1; ++c)
            for (int t = 0; t < k2t; ++t)
                for (int f = 0; f < k2f; ++f)
                    w2[(size_t) (((t * k2f + f) * c1 + c) * c2 + o)] = W::conv2Weight[((o * c1 + c) * k2t + t) * k2f + f];

    w3.resize ((size_t) k3t * k3f * c2 * c2);
    for (int o = 0; o < c2; ++o)
        for (int c = 0; c < c2; ++c)
            for (int t = 0; t < k3t; ++t)
                for (int f = 0; f < k3f; ++f)
                    w3[(size_t) (((t * k3f + f) * c2 + c) * c2 + o)] = W::conv3Weight[((o * c2 + c) * k3t + t) * k3f + f];

    // Head: (out, in) -> (in, out).
    wh.resize ((size_t) c2 * numOutputs);
    for (int o = 0; o < numOutputs; ++o)
        for (int c = 0; c < c2; ++c)
            wh[(size_t) (c * numOutputs + o)] = W::headWeight[o * c2 + c];

    ring0Length = k1t;
    // A tap reaches back (kernel time − 1) × dilation frames, and the slot for the current frame
    // is counted too. Layer 2 reaches back 2 × 2 = 4 and needs 5 slots; layer 3 reaches back 2 × 4
    // = 8 and needs 9.
    ring1Length = (k2t - 1) * W::conv2Dilation + 1;
    ring2Length = (k3t - 1) * W::conv3Dilation + 1;
}

void LearnedNoteModel::prepare()
{
    ring0.assign ((size_t) ring0Length * LearnedFrontEnd::numBins, 0.0f);
    // Each slot holds one column of positions × c1 values, 57 × 16 = 912 floats.
    ring1.assign ((size_t) ring1Length * positions * c1, 0.0f);
    ring2.assign ((size_t) ring2Length * positions * c2, 0.0f);
    layer3.assign ((size_t) positions * c2, 0.0f);
    outputs.assign ((size_t) numOutputs * numNotes, 0.0f);
    reset();
}

void LearnedNoteModel::reset() noexcept
{
    // Zeros, as the training's causal padding feeds each layer before the first frame.
    std::fill (ring0.begin(), ring0.end(), 0.0f);
    std::fill (ring1.begin(), ring1.end(), 0.0f);
    std::fill (ring2.begin(), ring2.end(), 0.0f);
    std::fill (layer3.begin(), layer3.end(), 0.0f);
    std::fill (outputs.begin(), outputs.end(), 0.0f);
    // With frameCount at 0, the next process writes slot 0, and every older tap lands on a zeroed
    // slot.
    frameCount = 0;
}

void LearnedNoteModel::process (const float* logSpectrum) noexcept
{
    // Adding 4 × length keeps the dividend non-negative while frameCount is smaller than back. For
    // example, frameCount 0, length 9 and back 8 give 28 % 9 = 1, a slot that reset zeroed.
    const auto slot = [this] (int length, int back) { return (int) ((frameCount - back + 4 * (int64_t) length) % length); };

    float* x0 = ring0.data() + (size_t) slot (ring0Length, 0) * LearnedFrontEnd::numBins;
    std::copy (logSpectrum, logSpectrum + LearnedFrontEnd::numBins, x0);

    // Layer 1: (time 2, frequency 9, stride 3) over the harmonic stack, ReLU.
    float* h1 = ring1.data() + (size_t) slot (ring1Length, 0) * positions * c1;
    for (int s = 0; s < positions; ++s)
    {
        // c1 is a compile-time constant, so the accumulators sit on the stack and the audio thread
        // allocates nothing here.
        float acc[c1];
        std::copy (W::conv1Bias, W::conv1Bias + c1, acc);

        for (int t = 0; t < k1t; ++t)
        {
            // Tap t = k1t − 1 reads the current frame (back 0) and t = 0 reads the one before,
            // which is the order the trained kernel expects.
            const float* frame = ring0.data() + (size_t) slot (ring0Length, k1t - 1 - t) * LearnedFrontEnd::numBins;
            for (int f = 0; f < k1f; ++f)
            {
                // With stride 3, position s is centred on stack bin 3s, one semitone apart, and
                // its taps span bins 3s − 4 … 3s + 4. Bins outside 0 … stackBins − 1 are skipped,
                // which acts as zero padding; the last position, 56, is centred on bin 168.
                const int bin = 3 * s + f - k1f / 2;
                if (bin < 0 || bin >= stackBins)
                    continue;
                for (int c = 0; c < harmonics; ++c)
                {
                    // Harmonic channel c reads the same stack bin moved by harmonicShifts[c],
                    // starting from stackFirstBin in the front end's spectrum.
                    const float v = frame[W::stackFirstBin + W::harmonicShifts[c] + bin];
                    const float* w = w1.data() + (size_t) (((t * k1f + f) * harmonics + c) * c1);
                    for (int o = 0; o < c1; ++o)
                        acc[o] += w[o] * v;
                }
            }
        }

        for (int o = 0; o < c1; ++o)
            h1[s * c1 + o] = std::max (acc[o], 0.0f);
    }

    // Layer 2: (time 3 dilated 2, frequency 5), ReLU.
    float* h2 = ring2.data() + (size_t) slot (ring2Length, 0) * positions * c2;
    for (int s = 0; s < positions; ++s)
    {
        float acc[c2];
        std::copy (W::conv2Bias, W::conv2Bias + c2, acc);

        for (int t = 0; t < k2t; ++t)
        {
            // The taps read 4, 2 and 0 frames back.
            const float* frame = ring1.data() + (size_t) slot (ring1Length, (k2t - 1 - t) * W::conv2Dilation) * positions * c1;
            for (int f = 0; f < k2f; ++f)
            {
                // Positions past either edge are skipped, which acts as zero padding in frequency.
                const int p = s + f - k2f / 2;
                if (p < 0 || p >= positions)
                    continue;
                const float* in = frame + p * c1;
                const float* w = w2.data() + (size_t) ((t * k2f + f) * c1 * c2);
                for (int c = 0; c < c1; ++c)
                    for (int o = 0; o < c2; ++o)
                        acc[o] += w[c * c2 + o] * in[c];
            }
        }

        for (int o = 0; o < c2; ++o)
            h2[s * c2 + o] = std::max (acc[o], 0.0f);
    }

    // Layer 3: (time 3 dilated 4, frequency 3), ReLU, plus layer 2's output.
    for (int s = 0; s < positions; ++s)
    {
        float acc[c2];
        std::copy (W::conv3Bias, W::conv3Bias + c2, acc);

        for (int t = 0; t < k3t; ++t)
        {
            // The taps read 8, 4 and 0 frames back.
            const float* frame = ring2.data() + (size_t) slot (ring2Length, (k3t - 1 - t) * W::conv3Dilation) * positions * c2;
            for (int f = 0; f < k3f; ++f)
            {
                const int p = s + f - k3f / 2;
                if (p < 0 || p >= positions)
                    continue;
                const float* in = frame + p * c2;
                const float* w = w3.data() + (size_t) ((t * k3f + f) * c2 * c2);
                for (int c = 0; c < c2; ++c)
                    for (int o = 0; o < c2; ++o)
                        acc[o] += w[c * c2 + o] * in[c];
            }
        }

        for (int o = 0; o < c2; ++o)
            layer3[(size_t) (s * c2 + o)] = std::max (acc[o], 0.0f) + h2[s * c2 + o];
    }

    // Heads: onset and sounding per look-ahead, for the note range only.
    for (int n = 0; n < numNotes; ++n)
    {
        float acc[numOutputs];
        std::copy (W::headBias, W::headBias + numOutputs, acc);
        // Note index n reads position n + 4, since firstNote 40 − stackFirstNote 36 = 4. Note 0
        // (MIDI 40) reads position 4, and note 48 reads position 52.
        const float* in = layer3.data() + (size_t) (n + firstPosition) * c2;
        for (int c = 0; c < c2; ++c)
            for (int o = 0; o < numOutputs; ++o)
                acc[o] += wh[(size_t) (c * numOutputs + o)] * in[c];
        for (int o = 0; o < numOutputs; ++o)
            outputs[(size_t) (o * numNotes + n)] = sigmoid (acc[o]);
    }

    // frameCount advances only after all layers have read their rings, so the next call's back-0
    // slot is a fresh one.
    ++frameCount;
}
