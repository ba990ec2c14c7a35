#pragma once

#include "dsp/Analyzer.h"
#include "dsp/MpeOutput.h"
#include "dsp/ParamSnapshot.h"
#include "dsp/ParameterTable.h"
#include "dsp/TunerPitch.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

// The plug-in processor: buses, host answers, parameters, the block cycle and
// the saved state. The analysis itself lives in Analyzer.
// Thread: prepareToPlay / processBlock on the audio thread, everything else on
// the message thread; the two share only parameter atomics and the display values.
class CordivoxProcessor : public juce::AudioProcessor
{
public:
    // What a plug-in target offers a host before it asks for anything else:
    // JUCE's LV2 ports and a VST3's default bus arrangement are made from it.
    // "Cordivox" takes a guitar's stereo (or mono) input; "Cordivox Hex", a
    // target of its own with its own IDs, a divided pickup's six strings.
    // Either accepts the other's layouts when a host asks. The app's audio
    // settings let the user tick as many inputs as the default layout has:
    // `stereoUpToStrings` plays on a stereo input (as "Cordivox") yet lets six
    // be ticked there for a divided pickup.
    enum class DefaultInput
    {
        stereo,
        strings,
        stereoUpToStrings
    };

    // `trackers`: what the "Mode" and "Tracker" parameters select from.
    explicit CordivoxProcessor (TrackerTable trackers = TrackerTable::product(),
                                DefaultInput defaultInput = DefaultInput::stereo);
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

    // The host parameter of one table entry: its kind, range, default and
    // choice names, whatever their number.
    static std::unique_ptr<juce::RangedAudioParameter> createParameter (const params::Definition& p);

    // The block's plain parameter copy; also sets the input-gain target.
    ParamSnapshot pullParameters();

    // The strings of a divided pickup on a six-channel input.
    static constexpr int numStrings = 6;

    // True while the prepared layout has six inputs: each is one string of a
    // divided pickup (1 = high E ... 6 = low E), tracked on its own channel
    // (MIDI Channel + string - 1 wrapping within 16; in MPE, string + 1).
    bool isHexInput() const noexcept { return hexInput.load(); }

    // The MIDI note string `string` (1 ... 6) sounds now, -1 for none (and
    // always -1 without a six-channel input); published once per block.
    int stringNote (int string) const noexcept;

    juce::AudioProcessorValueTreeState apvts;
    std::atomic<float> displayLevelDb { -120.0f };
    std::atomic<float> displayClarity { 0.0f };
    std::atomic<int> displayNote { -1 };
    std::atomic<bool> displayPoly { false };
    std::atomic<bool> displayRefined { false }; // the "Refined" tracker is selected
    Analyzer analyzer;
    // The signals the analyzer hears, one input stage each: the mono mix, or
    // with a six-channel input the six strings.
    static constexpr int32_t analysedSignals = 1;
    // Hears the mix only while the tuner is on; the editor reads its readings.
    TunerPitch tunerPitch;
    std::vector<float> monoMix; // with six strings, their sum: the whole guitar, for the tuner and Audio Thru
    std::vector<float> stringSignals; // numStrings signals of the block, one after the other
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> inputGainSmoother;

private:
    // The four display values, in this order, from the analysis state.
    void publishStatus();
    // The latency the host is told: the look-ahead of the tracker the latest
    // snapshot selects.
    void reportLatency();

    // While the tuner is on it takes the block's mix instead of the trackers
    // (true then): its first block ends every sounding note, later ones send
    // no MIDI at all, as a hardware converter's tuner mode does.
    bool tuneInsteadOfTracking (juce::MidiBuffer& midi, int numSamples);
    bool tuning = false; // audio thread only

    // The block's tracker MIDI through the output stage ("One channel" or "MPE").
    void routeMidi (juce::MidiBuffer& midi);

    // A parameter's plain value, read through the atomic looked up once per
    // entry of params::all, so the audio thread never searches by ID.
    float plain (const params::Definition& p) const noexcept
    {
        jassert (params::indexOf (p) >= 0); // a definition listed in params::all
        return handles[(size_t) params::indexOf (p)]->load();
    }
    bool isOn (const params::Definition& p) const noexcept { return plain (p) > 0.5f; }
    int whole (const params::Definition& p) const noexcept { return (int) plain (p); }

    // The analysed signals from the block's inputs: gain, non-finite samples
    // as silence, the analysis limit.
    void takeMix (const juce::AudioBuffer<float>& buffer, int numSamples);
    void takeStrings (juce::AudioBuffer<float>& buffer, int numSamples);

    const DefaultInput defaultInput;
    std::array<std::atomic<float>*, (size_t) params::count> handles {};
    std::atomic<bool> hexInput { false };
    bool preparedHex = false; // audio thread: the analyzer was prepared for six strings
    std::array<std::atomic<int>, numStrings> stringNotes;
    MpeOutput mpeOutput;
    juce::MidiBuffer trackerMidi; // the trackers' messages before the output stage

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CordivoxProcessor)
};
