#pragma once

#include "dsp/core/TrackerSettings.h"
#include "dsp/core/Tracker.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <cstdint>
#include <memory>
#include <vector>

// True when juce::dsp::FFT runs on JUCE's own engine: nothing faster (FFTW,
// MKL, vDSP) is built in.
#define CORDIVOX_JUCE_FFT_ENGINE (! (JUCE_DSP_USE_STATIC_FFTW || JUCE_DSP_USE_INTEL_MKL || JUCE_MAC))

struct PolyCandidate
{
    int32_t note = 0;       // MIDI 40 ... 88
    float salience = 0.0f;  // > 0
};

// A frame's picks, in pick order; a fixed array so nothing is allocated per frame.
struct PolyCandidateList
{
    static constexpr int capacity = 4; // PolyMidiEngine::maxPicks
    PolyCandidate entries[capacity];
    int32_t count = 0;
};

// Experimental polyphonic tracker: weighted harmonic summation over a
// zero-padded Hann spectrum with iterative cancellation (A. Klapuri,
// "Multiple fundamental frequency estimation by summing harmonic amplitudes",
// ISMIR 2006), then per-note frame-count hysteresis turning picks into
// note-on / note-off.
// Thread: audio thread only (prepare inside prepareToPlay, the rest per block).
class PolyMidiEngine
{
public:
    struct NoteTrack
    {
        int32_t presentFrames = 0;
        int32_t absentFrames = 0;
        bool sounding = false;
        // Channel of the note-on, so the note-off reaches the same channel even
        // when midiChannel changes while the note sounds.
        int32_t noteChannel = 1;
    };

    PolyMidiEngine();

    void prepare (double newSampleRate, int32_t newFrameSize);
    void updateSettings (const TrackerSettings& s) noexcept;

    // The frame's picks: spectrum, then the search unless the level is below the gate.
    PolyCandidateList findCandidates (const float* frame, float levelDb) noexcept;

    // The two halves of findCandidates. computeSpectrum fills `spectrum` from a
    // frame of frameSize samples; searchSpectrum picks notes from it and
    // attenuates the harmonics of every pick in place.
    void computeSpectrum (const float* frame) noexcept;
    PolyCandidateList searchSpectrum() noexcept;

    // Weighted harmonic sum of one note over the current `spectrum`.
    float salienceOf (int note) const noexcept;

    void updateNotes (const PolyCandidateList& candidates, float levelDb, MidiWriter& out, int position);
    void releaseAll (MidiWriter& out, int position);


    // Note-on velocity of a pick: 20 ... 127, rising with salience up to 3.
    static int velocityForSalience (float salience) noexcept;

    static constexpr int firstNote = 40; // E2, the open low string
    static constexpr int lastNote = 88;  // E6, the 24th fret of the high string
    // Harmonics summed per note: enough for the salience of a guitar string.
    static constexpr int numHarmonics = 8;
    // Most picks per frame, and so the most notes one frame can hold.
    static constexpr int maxPicks = PolyCandidateList::capacity;
    // Transform length in frame lengths: the zero padding that narrows each bin.
    static constexpr int paddingFactor = 8;
    // Least note-on velocity, and the salience from which a pick gets 127.
    static constexpr int velocityFloor = 20;
    static constexpr double fullVelocitySalience = 3.0;
    // Search threshold at sensitivity 0, and how far sensitivity 1 lowers it.
    static constexpr float thresholdAtZero = 1.1f;
    static constexpr float thresholdSpan = 0.75f;
    // Frame counts stop here so they never overflow.
    static constexpr int32_t countCap = 1000;

    // A pick whose own fundamental window peaks below this (relative to the
    // strongest bin) is more likely the octave below of what sounds.
    static constexpr float fundamentalFloor = 0.12f;
    // ... and its salience is scaled by this.
    static constexpr float weakFundamentalFactor = 0.25f;
    // What a pick leaves of the bins around each of its harmonics.
    static constexpr float cancellationFactor = 0.15f;
    // Frames in a row a note must be picked to start, and missed to end.
    static constexpr int32_t onFramesNeeded = 2;
    static constexpr int32_t offFramesNeeded = 3;

    // The picked note's record: whether it sounds and on which channel.
    const NoteTrack& track (int note) const noexcept { return notes[note]; }

private:
    friend struct PolyMidiEngineProbe; // spectrum fixtures read and write the working buffers

    double sampleRate = 0.0;
    int32_t frameSize = 0;
    int32_t fftOrder = 1;
    int32_t fftSize = 2;
    int32_t numBins = 1;
    int32_t binRadius = 2;
    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<float> fftBuffer;
    std::vector<float> magnitudes;
    std::vector<float> spectrum;
    std::vector<float> window;
    int32_t harmonicBins[128][numHarmonics];
    float harmonicWeights[numHarmonics] = { 1.0f, 0.72f, 0.55f, 0.42f, 0.33f, 0.27f, 0.22f, 0.18f };
    NoteTrack notes[128];
    int32_t channel = 1;
    int32_t voices = 3;
    float gateDb = -48.0f;
    float threshold = 0.65f;
    void prepareSearch();
    void cancelHarmonics (int note) noexcept;

    // Largest spectrum value within +-binRadius of bin b, starting from 0.
    float windowPeak (int b) const noexcept;

    // The weighted sum over a note's harmonics, with the weak-fundamental
    // factor. `row` holds one entry per harmonic (-1: out of range) and
    // peakOf turns an entry into that harmonic's window peak.
    template <typename PeakOf>
    float combineHarmonics (const int32_t* row, PeakOf&& peakOf) const noexcept;

    // Each pick reads the 392 harmonic windows of the 49 notes, but only about
    // 220 of them are distinct, and a cancellation changes just the 40 or so
    // near the picked note's harmonics. So the window peaks are gathered once
    // per search, per distinct bin, and after a pick only the ones it touched
    // are gathered again. Built by prepare.
    std::vector<int32_t> searchBins;   // the distinct harmonic bins, ascending
    std::vector<float> searchPeaks;    // windowPeak of each search bin
    int32_t harmonicSlots[128][numHarmonics];     // index into searchBins, or -1 where harmonicBins is -1
    std::vector<int32_t> touchedSlots; // per note, the search bins within 2 binRadius of its harmonics
    int32_t touchedStart[129] = {};    // note m's entries: touchedSlots[touchedStart[m] ... touchedStart[m + 1])

   #if CORDIVOX_JUCE_FFT_ENGINE
    // JUCE's own engine takes the scratch space of a real transform from the
    // stack, or from the heap from 2^15 points on (88.2 kHz and more); handing
    // it our own via the complex transform it uses inside keeps the frame
    // allocation-free, with the same arithmetic.
    std::vector<juce::dsp::Complex<float>> transformScratch;
   #endif
};
