#include "PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "StandaloneSettings.h"
#include "StateBlob.h"
#include "dsp/ParameterTable.h"

#include <algorithm>
#include <cmath>

CordivoxProcessor::CordivoxProcessor (TrackerTable trackers)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Guitar In", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Thru Out", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", createLayout()),
      analyzer (std::move (trackers))
{
    for (int i = 0; i < params::count; ++i)
    {
        handles[(size_t) i] = apvts.getRawParameterValue (params::all[i]->id);
        jassert (handles[(size_t) i] != nullptr); // every entry of the table is in the layout
    }
}

CordivoxProcessor::~CordivoxProcessor() = default;

const juce::String CordivoxProcessor::getName() const { return "Cordivox"; }

void CordivoxProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto s = pullParameters();
    analyzer.prepare (sampleRate, s, analysedSignals);
    tunerPitch.prepare (sampleRate);

    monoMix.assign ((size_t) juce::jmax (samplesPerBlock, 1), 0.0f);
    // Room for a busy block's messages, so routing them never allocates.
    trackerMidi.ensureSize (8192);
    // The synth may have been reset with the host: tell it the zone again.
    mpeOutput.reannounce();

    // The target was set by pullParameters, so the gain starts there without a ramp.
    inputGainSmoother.reset (sampleRate, 0.02);
    reportLatency();
}

void CordivoxProcessor::reportLatency()
{
    // A DAW shifts recorded MIDI back by this much. It changes only when the
    // selection moves to a tracker of another look-ahead, and the host hears
    // of it then (under the framework's listener lock).
    const int lookAhead = analyzer.lookAheadSamples();
    if (lookAhead != getLatencySamples())
        setLatencySamples (lookAhead);
}

void CordivoxProcessor::releaseResources() {}

void CordivoxProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    analyzer.updateSettings (pullParameters());
    reportLatency();
    midi.clear(); // incoming MIDI is dropped: the processor takes none
    analyzer.beginBlock (midi);

    const int n = buffer.getNumSamples();
    if ((int) monoMix.size() < n)
        monoMix.resize ((size_t) n, 0.0f); // the only allocation on the audio thread

    const int inputs = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels());
    const float* in0 = inputs > 0 ? buffer.getReadPointer (0) : nullptr;
    const float* in1 = inputs > 1 ? buffer.getReadPointer (1) : nullptr;

    // A misbehaving host's NaN or inf would poison every follower and filter
    // for good; it counts as silence in the analysis, the audio stays untouched.
    auto finiteOrZero = [] (float x) { return std::isfinite (x) ? x : 0.0f; };

    // Finite but huge input (up to the largest float, times the gain) would
    // overflow the DC blocker to inf and then NaN, and the frame sums of
    // squares long before that. 60 dB above full scale changes no real
    // signal and keeps every later sum finite.
    constexpr float analysisLimit = 1000.0f;

    for (int i = 0; i < n; ++i)
    {
        const float g = inputGainSmoother.getNextValue();
        float x = 0.0f;

        if (in1 != nullptr)
            x = (finiteOrZero (in0[i]) + finiteOrZero (in1[i])) * 0.5f * g;
        else if (in0 != nullptr)
            x = finiteOrZero (in0[i]) * g;

        monoMix[(size_t) i] = std::clamp (x, -analysisLimit, analysisLimit);
    }

    if (! tuneInsteadOfTracking (midi, n))
    {
        const float* const signals[analysedSignals] = { monoMix.data() };
        analyzer.processBlock (signals, n);
    }
    routeMidi (midi);

    publishStatus();

    if (! isOn (params::audioThru))
        buffer.clear();
}

bool CordivoxProcessor::tuneInsteadOfTracking (juce::MidiBuffer& midi, int numSamples)
{
    if (! isOn (params::tuner))
    {
        tuning = false;
        return false;
    }

    if (! tuning)
    {
        // Each note ends on the channel it went out on, a bend back at centre;
        // after the tuner the trackers start afresh, as after a bypass.
        analyzer.endAllNotes (midi);
        analyzer.forgetHeardAudio();
        tunerPitch.reset();
        tuning = true;
    }

    tunerPitch.process (monoMix.data(), numSamples);
    return true;
}

void CordivoxProcessor::publishStatus()
{
    displayLevelDb.store (analyzer.levelDb());
    displayClarity.store (analyzer.clarity());
    displayNote.store (analyzer.displayNote());
    displayPoly.store (whole (params::mode) > 0);       // "Poly (exp.)"
    displayRefined.store (whole (params::tracker) > 0); // "Refined"
}

void CordivoxProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::AudioProcessor::processBlockBypassed (buffer, midi);

    // The framework would pass the host's MIDI on and send nothing of ours,
    // leaving a note that sounded when the bypass began hanging on the synth.
    midi.clear();
    analyzer.endAllNotes (midi);
    routeMidi (midi);
    analyzer.forgetHeardAudio();
    publishStatus();
}

void CordivoxProcessor::routeMidi (juce::MidiBuffer& midi)
{
    trackerMidi.clear();
    trackerMidi.addEvents (midi, 0, -1, 0);
    midi.clear();
    mpeOutput.beginBlock (midi, whole (params::midiOutput) > 0, whole (params::bendRange));
    mpeOutput.process (trackerMidi, midi);
}

double CordivoxProcessor::getTailLengthSeconds() const { return 0.0; }
bool CordivoxProcessor::acceptsMidi() const { return false; }
bool CordivoxProcessor::producesMidi() const { return true; }
bool CordivoxProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* CordivoxProcessor::createEditor() { return new CordivoxEditor (*this); }
bool CordivoxProcessor::hasEditor() const { return true; }

int CordivoxProcessor::getNumPrograms() { return 1; }
int CordivoxProcessor::getCurrentProgram() { return 0; }
void CordivoxProcessor::setCurrentProgram (int) {}
const juce::String CordivoxProcessor::getProgramName (int) { return {}; }
void CordivoxProcessor::changeProgramName (int, const juce::String&) {}

void CordivoxProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();
    const auto xml = state.createXml();
    destData.reset();
    copyXmlToBinary (*xml, destData);
}

void CordivoxProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto tree = StateBlob::parse (data, sizeInBytes);
    if (! tree.isValid())
        return;

    apvts.replaceState (tree);
    StateBlob::enforceRanges (apvts);
}

bool CordivoxProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (in.size() == 0)
        return false;

    auto monoOrStereo = [] (const juce::AudioChannelSet& set)
    {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    };

    return monoOrStereo (in) && monoOrStereo (out);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    if (juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_Standalone)
        StandaloneSettings::proposeStateFileSoon();
    return new CordivoxProcessor();
}
