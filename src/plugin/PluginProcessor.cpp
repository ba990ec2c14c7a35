#include "PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "StateBlob.h"
#include "dsp/ParameterTable.h"
#include "dsp/hex/GuitarStrings.h"

#include <algorithm>
#include <cmath>

static_assert (CordivoxProcessor::numStrings == GuitarStrings::count, "one input channel per string");

namespace
{
// A misbehaving host's NaN or inf would poison every follower and filter
// for good; it counts as silence in the analysis, the audio stays untouched.
inline float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

// Finite but huge input (up to the largest float, times the gain) would
// overflow the DC blocker to inf and then NaN, and the frame sums of
// squares long before that. 60 dB above full scale changes no real
// signal and keeps every later sum finite.
constexpr float analysisLimit = 1000.0f;
} // namespace

CordivoxProcessor::CordivoxProcessor (TrackerTable trackers, DefaultInput input)
    // The main input's name is what hosts show for the bus (the LV2 port
    // group, the VST3 bus).
    : juce::AudioProcessor (BusesProperties()
                                .withInput (input == DefaultInput::strings ? "Strings In" : "Guitar In",
                                            input == DefaultInput::stereo ? juce::AudioChannelSet::stereo()
                                                                          : juce::AudioChannelSet::discreteChannels (numStrings),
                                            true)
                                .withOutput ("Thru Out", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", createLayout()),
      analyzer (std::move (trackers)),
      defaultInput (input)
{
    if (input == DefaultInput::stereoUpToStrings)
    {
        auto layout = getBusesLayout();
        layout.getChannelSet (true, 0) = juce::AudioChannelSet::stereo();
        setBusesLayout (layout);
    }

    for (auto& n : stringNotes)
        n.store (-1);

    for (int i = 0; i < params::count; ++i)
    {
        handles[(size_t) i] = apvts.getRawParameterValue (params::all[i]->id);
        jassert (handles[(size_t) i] != nullptr); // every entry of the table is in the layout
    }
}

CordivoxProcessor::~CordivoxProcessor() = default;

const juce::String CordivoxProcessor::getName() const
{
    return defaultInput == DefaultInput::strings ? "Cordivox Hex" : "Cordivox";
}

void CordivoxProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto s = pullParameters();
    // Six inputs are the six strings of a divided pickup; whatever the host
    // calls the layout, the channels come in string order.
    preparedHex = getMainBusNumInputChannels() == numStrings;
    if (preparedHex)
        analyzer.prepare (sampleRate, s, numStrings, Analyzer::Signals::strings);
    else
        analyzer.prepare (sampleRate, s, analysedSignals);
    hexInput.store (preparedHex);
    tunerPitch.prepare (sampleRate);

    const auto blockLength = (size_t) juce::jmax (samplesPerBlock, 1);
    monoMix.assign (blockLength, 0.0f);
    stringSignals.assign (preparedHex ? blockLength * (size_t) numStrings : 0, 0.0f);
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
    {
        // Only a host that breaks its promised block size gets here: the
        // only allocations on the audio thread.
        monoMix.resize ((size_t) n, 0.0f);
        if (preparedHex)
            stringSignals.resize ((size_t) n * (size_t) numStrings, 0.0f);
    }

    // The analysed signals of this block: the mono mix, or the six strings.
    const float* signals[numStrings] = { monoMix.data() };
    if (preparedHex)
    {
        takeStrings (buffer, n);
        for (int k = 0; k < numStrings; ++k)
            signals[k] = stringSignals.data() + (size_t) k * (size_t) n;
    }
    else
    {
        takeMix (buffer, n);
    }

    if (! tuneInsteadOfTracking (midi, n))
        analyzer.processBlock (signals, n);
    routeMidi (midi);

    publishStatus();

    if (! isOn (params::audioThru))
        buffer.clear();
}

void CordivoxProcessor::takeMix (const juce::AudioBuffer<float>& buffer, int n)
{
    const int inputs = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels());
    const float* in0 = inputs > 0 ? buffer.getReadPointer (0) : nullptr;
    const float* in1 = inputs > 1 ? buffer.getReadPointer (1) : nullptr;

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
}

void CordivoxProcessor::takeStrings (juce::AudioBuffer<float>& buffer, int n)
{
    // A host may hand fewer channels than it promised: the missing strings are silent.
    const int inputs = juce::jmin (juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels()), numStrings);

    for (int i = 0; i < n; ++i)
    {
        const float g = inputGainSmoother.getNextValue();
        float sum = 0.0f;

        for (int k = 0; k < numStrings; ++k)
        {
            const float x = k < inputs ? finiteOrZero (buffer.getSample (k, i)) * g : 0.0f;
            stringSignals[(size_t) k * (size_t) n + (size_t) i] = std::clamp (x, -analysisLimit, analysisLimit);
            sum += x;
        }

        monoMix[(size_t) i] = std::clamp (sum, -analysisLimit, analysisLimit);
    }

    // The output is mono or stereo: Audio Thru plays the whole guitar, the
    // strings' sum as a single-coil pickup would give it, before the gain.
    // Without Audio Thru the buffer is cleared anyway.
    if (! isOn (params::audioThru))
        return;

    const int outputs = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());
    for (int i = 0; i < n; ++i)
    {
        float sum = 0.0f;
        for (int k = 0; k < inputs; ++k)
            sum += buffer.getSample (k, i);
        buffer.setSample (0, i, sum); // channel 0 was string 1, read above for this sample
    }
    for (int c = 1; c < outputs; ++c)
        buffer.copyFrom (c, 0, buffer, 0, 0, n);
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
    for (int k = 0; k < numStrings; ++k)
        stringNotes[(size_t) k].store (preparedHex ? analyzer.noteOf (k) : -1);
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
    mpeOutput.beginBlock (midi, whole (params::midiOutput) > 0, whole (params::bendRange), preparedHex);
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

int CordivoxProcessor::stringNote (int string) const noexcept
{
    if (string < 1 || string > numStrings)
        return -1;
    return stringNotes[(size_t) string - 1].load();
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

    // Six inputs of any name: a divided pickup's strings (hosts' wrappers
    // may name six discrete channels after speakers, e.g. VST3).
    const bool strings = in.size() == numStrings;
    return (monoOrStereo (in) || strings) && monoOrStereo (out);
}
