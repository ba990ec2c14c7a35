#include "plugin/PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "plugin/FactoryPresets.h"
#include "plugin/StateBlob.h"

#include <algorithm>
#include <cmath>

namespace
{
// Events a block may hold before adding one allocates: far more than any
// tracker sends in a block at the largest block size hosts use.
constexpr size_t eventsPerBlock = 4096;

// The most channels an input of the table takes: what the app's audio
// settings let be ticked (six strings, the guitar's own output and one more).
int widestInput()
{
    int most = 1;
    for (const auto& input : productInputs())
        most = std::max (most, input.maxChannels);
    return most;
}
} // namespace

CordivoxProcessor::CordivoxProcessor (TrackerTable trackers, DefaultInput input)
    // The main input's name is what hosts show for the bus (the LV2 port
    // group, the VST3 bus).
    : juce::AudioProcessor (BusesProperties()
                                .withInput (input == DefaultInput::strings ? "Strings In" : "Guitar In",
                                            input == DefaultInput::stereo    ? juce::AudioChannelSet::stereo()
                                            : input == DefaultInput::strings ? juce::AudioChannelSet::discreteChannels (GuitarStrings::count)
                                                                             : juce::AudioChannelSet::discreteChannels (widestInput()),
                                            true)
                                .withOutput ("Thru Out", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", createLayout (trackers)),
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
    // The input the bus holds: a guitar's own output, or with six to eight
    // channels (whatever the host calls them) a divided pickup's strings in
    // string order, then the guitar's own output.
    const auto& input = inputFor (inputs, getMainBusNumInputChannels());
    // The new layout comes tuned, so that its lanes are prepared with their ranges.
    auto layout = input.make();
    appliedTuning = guitarTuningIndex.load();
    layout->tune (GuitarTunings::all[appliedTuning].openNote, GuitarStrings::count);
    appliedTrims = stringTrims();
    layout->trim (appliedTrims.data(), GuitarStrings::count);
    analyzer.prepare (sampleRate, juce::jmax (samplesPerBlock, 1), s, std::move (layout));
    hexInput.store (analyzer.input().signalOf (0) == SignalKind::string);
    tunerPitch.prepare (sampleRate);

    // Room for a busy block's messages, so neither the events nor the bytes
    // written from them allocate.
    events.reserve (eventsPerBlock);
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

    applyTuning();
    applyTrims();
    analyzer.updateSettings (pullParameters());
    reportLatency();
    midi.clear(); // incoming MIDI is dropped: the processor takes none
    auto& stage = outputStage (midi);
    events.clear();
    analyzer.beginBlock (events);

    const int n = buffer.getNumSamples();
    const int numInputs = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels());
    analyzer.takeInput (buffer.getArrayOfReadPointers(), numInputs, n, inputGainSmoother);
    if (hexInput.load())
        holdStringPeaks (buffer.getArrayOfReadPointers(), numInputs, n);

    if (! tuneInsteadOfTracking (n))
        analyzer.processBlock (n);
    stage.write (events, midi);

    publishStatus();

    if (isOn (params::audioThru))
        analyzer.input().playThru (buffer.getArrayOfWritePointers(), numInputs,
                                   juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels()), n);
    else
        buffer.clear();
}

void CordivoxProcessor::setGuitarTuning (int index) noexcept
{
    guitarTuningIndex.store (index >= 0 && index < GuitarTunings::count ? index : 0);
}

void CordivoxProcessor::applyTuning() noexcept
{
    const int wanted = guitarTuningIndex.load();
    if (wanted == appliedTuning)
        return;
    appliedTuning = wanted;
    analyzer.tune (GuitarTunings::all[wanted].openNote, GuitarStrings::count);
}

void CordivoxProcessor::setStringTrims (const StringTrims::Set& trims) noexcept
{
    for (size_t k = 0; k < trims.size(); ++k)
        trimsDb[k].store (StringTrims::clampDb (trims[k]));
}

void CordivoxProcessor::setStringTrim (int string, float db) noexcept
{
    if (string >= 1 && string <= GuitarStrings::count)
        trimsDb[(size_t) string - 1].store (StringTrims::clampDb (db));
}

StringTrims::Set CordivoxProcessor::stringTrims() const noexcept
{
    StringTrims::Set trims {};
    for (size_t k = 0; k < trims.size(); ++k)
        trims[k] = trimsDb[k].load();
    return trims;
}

void CordivoxProcessor::applyTrims() noexcept
{
    const auto wanted = stringTrims();
    if (wanted == appliedTrims)
        return;
    appliedTrims = wanted;
    analyzer.trim (appliedTrims.data(), GuitarStrings::count);
}

float CordivoxProcessor::takeStringPeak (int string) noexcept
{
    if (string < 1 || string > GuitarStrings::count)
        return 0.0f;
    return heldPeaks[(size_t) string - 1].exchange (0.0f);
}

void CordivoxProcessor::holdStringPeaks (const float* const* channels, int numChannels, int n) noexcept
{
    for (int k = 0; k < juce::jmin (numChannels, GuitarStrings::count); ++k)
    {
        float peak = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            const float x = std::abs (channels[k][i]);
            if (std::isfinite (x))
                peak = juce::jmax (peak, x);
        }
        // A reader clearing the held peak between the load and the store
        // makes the exchange fail and the block's peak is held anew.
        auto& held = heldPeaks[(size_t) k];
        float old = held.load();
        while (peak > old && ! held.compare_exchange_weak (old, peak))
        {
        }
    }
}

OutputStage& CordivoxProcessor::outputStage (juce::MidiBuffer& midi)
{
    const bool wanted = whole (params::midiOutput) > 0;
    if (wanted != mpeOn)
    {
        // No note crosses from one stage to the other: a note started under
        // one layout of channels would otherwise share a channel (and its
        // bend) with notes of the other. The trackers end theirs first.
        events.clear();
        analyzer.endAllNotes (events);
        (mpeOn ? static_cast<OutputStage&> (mpeOutput) : oneChannel).write (events, midi);

        if (mpeOn)
            mpeOutput.withdraw (midi);
        else
            mpeOutput.start();
        mpeOn = wanted;
    }

    if (! mpeOn)
        return oneChannel;

    mpeOutput.beginBlock (midi, whole (params::bendRange), analyzer.input().keepsChannels());
    return mpeOutput;
}

bool CordivoxProcessor::tuneInsteadOfTracking (int numSamples)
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
        analyzer.endAllNotes (events);
        analyzer.forgetHeardAudio();
        tunerPitch.reset();
        tuning = true;
    }

    tunerPitch.process (analyzer.input().instrument(), numSamples);
    return true;
}

void CordivoxProcessor::publishStatus()
{
    displayLevelDb.store (analyzer.levelDb());
    displayClarity.store (analyzer.clarity());
    displayNote.store (analyzer.displayNote());
    const bool strings = hexInput.load();
    for (int k = 0; k < GuitarStrings::count; ++k)
        stringNotes[(size_t) k].store (strings ? analyzer.noteOf (k) : -1);
    displayPoly.store (whole (params::mode) > 0); // "Poly (exp.)"
    displayTracker.store (analyzer.selectedEntry());
    displayDelayMs.store (analyzer.latestNoteDelayMs());
}

void CordivoxProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::AudioProcessor::processBlockBypassed (buffer, midi);

    // The framework would pass the host's MIDI on and send nothing of ours,
    // leaving a note that sounded when the bypass began hanging on the synth.
    midi.clear();
    auto& stage = outputStage (midi);
    events.clear();
    analyzer.endAllNotes (events);
    stage.write (events, midi);
    analyzer.forgetHeardAudio();
    publishStatus();
}

double CordivoxProcessor::getTailLengthSeconds() const { return 0.0; }
bool CordivoxProcessor::acceptsMidi() const { return false; }
bool CordivoxProcessor::producesMidi() const { return true; }
bool CordivoxProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* CordivoxProcessor::createEditor() { return new CordivoxEditor (*this); }
bool CordivoxProcessor::hasEditor() const { return true; }

int CordivoxProcessor::getNumPrograms() { return presets::count; }
int CordivoxProcessor::getCurrentProgram() { return currentProgram; }

void CordivoxProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= presets::count)
        return;

    currentProgram = index;
    // As a host sets them, so that it hears of every change.
    for (const auto& s : presets::factory[index].settings)
        if (auto* param = apvts.getParameter (s.parameter->id))
            param->setValueNotifyingHost (param->convertTo0to1 (s.value));
}

const juce::String CordivoxProcessor::getProgramName (int index)
{
    return index >= 0 && index < presets::count ? juce::String (presets::factory[index].name) : juce::String();
}

// Factory presets keep their names.
void CordivoxProcessor::changeProgramName (int, const juce::String&) {}

void CordivoxProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    StateBlob::setTuning (state, guitarTuning());
    StateBlob::setStringTrims (state, stringTrims());
    const auto xml = state.createXml();
    destData.reset();
    copyXmlToBinary (*xml, destData);
}

void CordivoxProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto tree = StateBlob::parse (data, sizeInBytes);
    if (! tree.isValid())
        return;

    // The tuning is the processor's, not the parameter tree's: taken out
    // before the tree becomes the parameters' state.
    setGuitarTuning (StateBlob::takeTuning (tree));
    setStringTrims (StateBlob::takeStringTrims (tree));
    StateBlob::addOlderStatesValues (tree);
    apvts.replaceState (tree);
    StateBlob::enforceRanges (apvts);
}

int CordivoxProcessor::stringNote (int string) const noexcept
{
    if (string < 1 || string > GuitarStrings::count)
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

    // Beyond stereo, any channel set an input of the table takes, whatever
    // its name (hosts' wrappers may name six to eight discrete channels after
    // speakers, e.g. VST3): a divided pickup's strings.
    bool taken = monoOrStereo (in);
    for (const auto& input : inputs)
        taken = taken || (input.minChannels > 2 && input.takes (in.size()));
    return taken && monoOrStereo (out);
}
