#pragma once

// Narrow access to engine state for frame-exact fixtures and the benchmark of
// the search alone; everything else goes through behaviour.

#include "dsp/Analyzer.h"
#include "dsp/MonoMidiEngine.h"
#include "dsp/PolyMidiEngine.h"

#include <cmath>
#include <vector>

struct OnsetDetectorProbe
{
    static float& level (OnsetDetector& d) { return d.level; }
    static float& peak (OnsetDetector& d) { return d.peak; }
    static float onsetRatio (const OnsetDetector& d) { return d.onsetRatio; }
    static float gateLinear (const OnsetDetector& d) { return d.gateLinear; }
    static float refractoryMs (const OnsetDetector& d) { return d.refractoryMs; }
};

struct MonoMidiEngineProbe
{
    static int32_t& state (MonoMidiEngine& e) { return e.state; }
    static int32_t& note (MonoMidiEngine& e) { return e.note; }
    static int32_t& lastBend (MonoMidiEngine& e) { return e.lastBend; }
    static int32_t& noteFrames (MonoMidiEngine& e) { return e.noteFrames; }
    static int32_t& historyCount (MonoMidiEngine& e) { return e.historyCount; }
    static int32_t& stableNote (MonoMidiEngine& e) { return e.stableNote; }
    static int32_t& stableCount (MonoMidiEngine& e) { return e.stableCount; }
    static bool& onsetPending (MonoMidiEngine& e) { return e.onsetPending; }
    static int32_t& onsetSample (MonoMidiEngine& e) { return e.onsetSample; }
    static float& velocity (MonoMidiEngine& e) { return e.velocity; }
    static int32_t channel (const MonoMidiEngine& e) { return e.channel; }
    static int32_t bendRange (const MonoMidiEngine& e) { return e.bendRange; }
    static float velSens (const MonoMidiEngine& e) { return e.velSens; }
    static float releaseMs (const MonoMidiEngine& e) { return e.releaseMs; }
    static float minNoteMs (const MonoMidiEngine& e) { return e.minNoteMs; }
    static float gateDb (const MonoMidiEngine& e) { return e.gateDb; }
    static float velocityFloorDb (const MonoMidiEngine& e) { return e.velocityFloorDb; }
};

struct PolyMidiEngineProbe
{
    static std::vector<float>& spectrum (PolyMidiEngine& e) { return e.spectrum; }
    static const std::vector<float>& window (const PolyMidiEngine& e) { return e.window; }
    static std::vector<float>& fftBuffer (PolyMidiEngine& e) { return e.fftBuffer; }
    static int32_t binRadius (const PolyMidiEngine& e) { return e.binRadius; }
    static int32_t numBins (const PolyMidiEngine& e) { return e.numBins; }
    static int32_t fftSize (const PolyMidiEngine& e) { return e.fftSize; }
    static int32_t fftOrder (const PolyMidiEngine& e) { return e.fftOrder; }
    static int32_t harmonicBin (const PolyMidiEngine& e, int note, int h) { return e.harmonicBins[note][h]; }
    static float threshold (const PolyMidiEngine& e) { return e.threshold; }
    static int32_t voices (const PolyMidiEngine& e) { return e.voices; }
    static PolyMidiEngine::NoteTrack& track (PolyMidiEngine& e, int note) { return e.notes[note]; }
};

// A writer over `midi` for one call, for fixtures that drive an engine
// directly: `engine.releaseAll (WriterFor (midi), 0)`.
struct WriterFor
{
    explicit WriterFor (juce::MidiBuffer& midi) { writer.begin (midi); }
    operator MidiWriter&() { return writer; }
    MidiWriter writer;
};

// Drives one hop of the analyzer by hand: which tracker holds notes, the
// signal in its history, the input stage's onset and level.
struct AnalyzerProbe
{
    static ClassicMonoTracker& classicMono (Analyzer& a) { return a.classicMono; }
    static ClassicPolyTracker& classicPoly (Analyzer& a) { return a.classicPoly; }
    static void makeActive (Analyzer& a, Tracker& t) { a.active = &t; }
    static InputHistory& history (Analyzer& a) { return a.history; }
    static OnsetDetector& onsetDetector (Analyzer& a) { return a.onsetDetector; }
    static void setOnset (Analyzer& a, int32_t sample)
    {
        a.onsetFlag = true;
        a.onsetSample = sample;
    }
    static void dispatchFrame (Analyzer& a, int32_t k) { a.dispatchFrame (k); }
    static float clarityThreshold (Analyzer& a) { return a.classicMono.currentClarityThreshold(); }
    static bool pushSample (Analyzer& a, float x, int32_t k) { return a.pushSample (x, k); }
    static bool& onsetFlag (Analyzer& a) { return a.onsetFlag; }
    static int32_t onsetSample (const Analyzer& a) { return a.onsetSample; }
    static float dcPrevOut (const Analyzer& a) { return a.dcBlocker.lastOutput(); }
    static float low2 (const Analyzer& a) { return a.lowPass2.lastOutput(); }
    // The latest classic frame of each signal, oldest sample first.
    static std::vector<float> frameDc (const Analyzer& a)
    {
        std::vector<float> f ((size_t) a.frameSize());
        a.history.copyLatestDc (f.data(), a.frameSize());
        return f;
    }
    static std::vector<float> frameLow (const Analyzer& a)
    {
        std::vector<float> f ((size_t) a.frameSize());
        a.history.copyLatestLow (f.data(), a.frameSize());
        return f;
    }
    static bool filtersFinite (const Analyzer& a) { return std::isfinite (a.lowPass2.lastOutput()) && std::isfinite (a.dcBlocker.lastOutput()); }
    static int64_t samplesHeard (const Analyzer& a) { return a.samplesSincePrepare; }
    static bool polyActive (const Analyzer& a) { return a.active == &a.classicPoly; }
};
