#pragma once

#include "dsp/Analyzer.h"
#include "dsp/ParamSnapshot.h"
#include "dsp/TunerPitch.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

// The plug-in processor: buses, host answers, parameters, the block cycle and
// the saved state. The analysis itself lives in Analyzer.
// Thread: prepareToPlay / processBlock on the audio thread, everything else on
// the message thread; the two share only parameter atomics and the display values.
class CordivoxProcessor : public juce::AudioProcessor
{
public:
    CordivoxProcessor();
    ~CordivoxProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    // Audio as the framework bypasses it; every sounding note ends.
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    // The block's plain parameter copy; also sets the input-gain target.
    ParamSnapshot pullParameters();

    juce::AudioProcessorValueTreeState apvts;
    std::atomic<float> displayLevelDb { -120.0f };
    std::atomic<float> displayClarity { 0.0f };
    std::atomic<int> displayNote { -1 };
    std::atomic<bool> displayPoly { false };
    std::atomic<bool> displayRefined { false }; // the "Refined" tracker is selected
    Analyzer analyzer;
    // Hears the mix only while the tuner is on; the editor reads its readings.
    TunerPitch tunerPitch;
    std::vector<float> monoMix;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> inputGainSmoother;

private:
    // The four display values, in this order, from the analysis state.
    void publishStatus();

    // While the tuner is on it takes the block's mix instead of the trackers
    // (true then): its first block ends every sounding note, later ones send
    // no MIDI at all, as a hardware converter's tuner mode does.
    bool tuneInsteadOfTracking (juce::MidiBuffer& midi, int numSamples);
    bool tuning = false; // audio thread only

    // Plain-value atomics looked up once, so the audio thread never searches by ID.
    struct ParameterHandles
    {
        std::atomic<float>* mode = nullptr;
        std::atomic<float>* inputGain = nullptr;
        std::atomic<float>* gate = nullptr;
        std::atomic<float>* sensitivity = nullptr;
        std::atomic<float>* release = nullptr;
        std::atomic<float>* minNote = nullptr;
        std::atomic<float>* bendOn = nullptr;
        std::atomic<float>* bendRange = nullptr;
        std::atomic<float>* velSens = nullptr;
        std::atomic<float>* velFixed = nullptr;
        std::atomic<float>* midiChannel = nullptr;
        std::atomic<float>* polyVoices = nullptr;
        std::atomic<float>* audioThru = nullptr;
        std::atomic<float>* tracker = nullptr;
        std::atomic<float>* tuner = nullptr;
    };

    ParameterHandles handles;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CordivoxProcessor)
};
