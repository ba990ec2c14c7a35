#pragma once

// Narrow access to engine state for frame-exact fixtures and the benchmark of
// the search alone; everything else goes through behaviour.

#include "dsp/core/Analyzer.h"
#include "plugin/PluginProcessor.h"
#include "support/Probes.h"
#include "dsp/classic/ClassicMonoTracker.h"
#include "dsp/classic/ClassicPolyTracker.h"
#include "dsp/classic/MonoMidiEngine.h"
#include "dsp/classic/PolyMidiEngine.h"
#include "dsp/midi/OutputStage.h"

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

// The events a tracker or an engine driven directly sends, and their bytes
// as the "One channel" stage writes them: `MidiCapture out; tracker.processFrame
// (f, out.writer); out.writeTo (midi);`.
struct MidiCapture
{
    MidiCapture()
    {
        events.reserve (4096);
        writer.begin (events);
    }
    // The messages sent so far appended to `midi` as bytes, and forgotten.
    void writeTo (juce::MidiBuffer& midi)
    {
        OneChannelOutput().write (events, midi);
        events.clear();
        writer.begin (events);
    }
    MidiEvents events;
    MidiWriter writer;
};

// A writer over `midi` for one call, for fixtures that drive an engine
// directly: `engine.releaseAll (WriterFor (midi), 0)` (the bytes land in
// `midi` when the call's expression ends).
struct WriterFor
{
    explicit WriterFor (juce::MidiBuffer& midi) : target (midi) {}
    ~WriterFor() { capture.writeTo (target); }
    operator MidiWriter&() { return capture.writer; }
    juce::MidiBuffer& target;
    MidiCapture capture;
};

struct InputStageProbe
{
    static OnsetDetector& onsetDetector (InputStage& s) { return s.onsetDetector; }
    static InputHistory& history (InputStage& s) { return s.ring; }
    static void setOnset (InputStage& s, int32_t sample)
    {
        s.onsetFlag = true;
        s.onsetSample = sample;
    }
    static bool& onsetFlag (InputStage& s) { return s.onsetFlag; }
    static int32_t onsetSample (const InputStage& s) { return s.onsetSample; }
    static float dcPrevOut (const InputStage& s) { return s.dcBlocker.lastOutput(); }
    static float low2 (const InputStage& s) { return s.lowPass2.lastOutput(); }
    static bool filtersFinite (const InputStage& s) { return std::isfinite (s.lowPass2.lastOutput()) && std::isfinite (s.dcBlocker.lastOutput()); }
};

// Drives one hop of the analyzer's first lane by hand: which tracker holds
// notes, the signal in its history, the input stage's onset and level.
struct AnalyzerProbe
{
    static size_t slotOf (const Analyzer& a, TrackerKind kind)
    {
        const auto& lane = a.lanes.front();
        for (size_t i = 0; i < lane.slots.size(); ++i)
            if (a.table.entries()[lane.slots[i].entry].kind == kind)
                return i;
        return 0;
    }
    template <typename T>
    static T& tracker (Analyzer& a, TrackerKind kind) { return static_cast<T&> (*a.lanes.front().slots[slotOf (a, kind)].tracker); }
    static ClassicMonoTracker& classicMono (Analyzer& a) { return tracker<ClassicMonoTracker> (a, TrackerKind::classicMono); }
    static ClassicPolyTracker& classicPoly (Analyzer& a) { return tracker<ClassicPolyTracker> (a, TrackerKind::classicPoly); }
    static void makeActive (Analyzer& a, TrackerKind kind) { a.lanes.front().activeSlot = slotOf (a, kind); }
    static TrackerKind activeKind (const Analyzer& a)
    {
        const auto& lane = a.lanes.front();
        return a.table.entries()[lane.slots[lane.activeSlot].entry].kind;
    }
    // The block's input as a host would hand it, at unity gain.
    static void takeInput (Analyzer& a, const float* const* channels, int32_t numChannels, int32_t numSamples)
    {
        GainRamp unity;
        unity.setCurrentAndTargetValue (1.0f);
        a.takeInput (channels, numChannels, numSamples, unity);
    }
    static InputStage& stage (Analyzer& a, size_t input = 0) { return a.lanes[input].stage; }
    static const InputStage& stage (const Analyzer& a, size_t input = 0) { return a.lanes[input].stage; }
    static InputHistory& history (Analyzer& a) { return InputStageProbe::history (stage (a)); }
    static OnsetDetector& onsetDetector (Analyzer& a) { return InputStageProbe::onsetDetector (stage (a)); }
    static void setOnset (Analyzer& a, int32_t sample) { InputStageProbe::setOnset (stage (a), sample); }
    static void dispatchFrame (Analyzer& a, int32_t k) { a.dispatchFrame (a.lanes.front(), k); }
    static float clarityThreshold (Analyzer& a) { return classicMono (a).currentClarityThreshold(); }
    // One sample into the first input; true when it completed a hop of the
    // selected tracker (the hop is not dispatched).
    static bool pushSample (Analyzer& a, float x, int32_t k)
    {
        auto& lane = a.lanes.front();
        lane.stage.push (x, k);
        return lane.stage.samplesHeard() % lane.hop == 0;
    }
    static bool& onsetFlag (Analyzer& a) { return InputStageProbe::onsetFlag (stage (a)); }
    static int32_t onsetSample (const Analyzer& a) { return InputStageProbe::onsetSample (stage (a)); }
    static float dcPrevOut (const Analyzer& a) { return InputStageProbe::dcPrevOut (stage (a)); }
    static float low2 (const Analyzer& a) { return InputStageProbe::low2 (stage (a)); }
    // The latest `n` samples of each signal of the first input, oldest first.
    static std::vector<float> latestDc (const Analyzer& a, int32_t n)
    {
        std::vector<float> f ((size_t) n);
        stage (a).history().copyLatestDc (f.data(), n);
        return f;
    }
    static std::vector<float> latestLow (const Analyzer& a, int32_t n)
    {
        std::vector<float> f ((size_t) n);
        stage (a).history().copyLatestLow (f.data(), n);
        return f;
    }
    static bool filtersFinite (const Analyzer& a)
    {
        for (const auto& lane : a.lanes)
            if (! InputStageProbe::filtersFinite (lane.stage))
                return false;
        return true;
    }
    static int64_t samplesHeard (const Analyzer& a) { return stage (a).samplesHeard(); }
    static bool polyActive (const Analyzer& a) { return activeKind (a) == TrackerKind::classicPoly; }
};

// The processor's input gain ramp, which the parameter tests follow sample by sample.
struct ProcessorProbe
{
    static GainRamp& inputGain (CordivoxProcessor& p) { return p.inputGainSmoother; }
};
