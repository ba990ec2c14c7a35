#pragma once

#include "dsp/core/Analyzer.h"
#include "dsp/core/ParamSnapshot.h"
#include "dsp/hex/GuitarStrings.h"
#include "dsp/hex/GuitarTunings.h"
#include "dsp/hex/StringTrims.h"
#include "dsp/midi/MpeOutput.h"
#include "dsp/midi/OutputStage.h"
#include "dsp/product/ProductInputs.h"
#include "dsp/product/ProductTrackers.h"
#include "dsp/tuner/TunerPitch.h"
#include "plugin/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

// The plug-in processor: buses, host answers, parameters, the block cycle and
// the saved state. The analysis itself lives in Analyzer.
// Thread: prepareToPlay / processBlock on the audio thread, everything else on
// the message thread; the two share only parameter atomics, the tuning's
// index and the display values.
class CordivoxProcessor : public juce::AudioProcessor
{
public:
    // What a plug-in target offers a host before it asks for anything else:
    // JUCE's LV2 ports and a VST3's default bus arrangement are made from it.
    // "Cordivox" takes a guitar's stereo (or mono) input; "Cordivox Hex", a
    // target of its own with its own IDs, a divided pickup's six strings.
    // Either accepts the other's layouts when a host asks. The app's audio
    // settings let the user tick as many inputs as the default layout has:
    // `stereoUpToStrings` plays on a stereo input (as "Cordivox") yet lets up
    // to eight be ticked there for a divided pickup (six strings, the guitar's
    // own output, one more).
    enum class DefaultInput
    {
        stereo,
        strings,
        stereoUpToStrings
    };

    // `trackers`: what the "Mode" and "Tracker" parameters select from (and
    // list as their choices).
    explicit CordivoxProcessor (TrackerTable trackers = productTrackers(),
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

    // The programs are the factory presets (plugin/FactoryPresets.h):
    // choosing one sets every parameter. The index is not state: a saved
    // state holds values, and a new instance starts on program 0, which is
    // what it holds.
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The host parameters: params::all, with "Mode" and "Tracker" listing
    // the table's choices.
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout (const TrackerTable& trackers = productTrackers());

    // The host parameter of one table entry: its kind, range, default and
    // choice names, whatever their number.
    static std::unique_ptr<juce::RangedAudioParameter> createParameter (const params::Definition& p);

    // The block's plain parameter copy; also sets the input-gain target.
    ParamSnapshot pullParameters();

    // True while the prepared input is a divided pickup's strings (1 = high E
    // ... 6 = low E), each tracked on its own channel (MIDI Channel + string
    // - 1 wrapping within 16; in MPE, string + 1).
    bool isHexInput() const noexcept { return hexInput.load(); }

    // The divided pickup's tuning, an index into GuitarTunings::all (an index
    // outside it sets standard): each string is tracked around its open note
    // in it. It lives in the saved state, not in a host parameter: hosts store
    // parameters normalised and offer them for automation, while a tuning is
    // a set-up choice made between songs. Message thread; the audio thread
    // takes it up at its next block, ending the notes sounding if a string's
    // range moves.
    void setGuitarTuning (int index) noexcept;
    int guitarTuning() const noexcept { return guitarTuningIndex.load(); }

    // The divided pickup's trims (dB, index = string - 1; see StringTrims):
    // each string's level into its tracker and start check. Like the tuning,
    // saved state and not host parameters: they balance one guitar's coils
    // once, nothing a song automates, and six more parameters would crowd
    // every host's list. Values are clamped to the range, non-finite ones are
    // 0 dB. Message thread; the audio thread takes them up at its next block,
    // sounding notes going on.
    void setStringTrims (const StringTrims::Set& trimsDb) noexcept;
    void setStringTrim (int string, float db) noexcept;
    StringTrims::Set stringTrims() const noexcept;

    // The largest absolute sample string `string` (1 ... GuitarStrings::count)
    // delivered since the previous call, before Input Gain and its trim (0
    // without a divided pickup): what "Calibrate" listens to. One reader.
    float takeStringPeak (int string) noexcept;

    // The MIDI note string `string` (1 ... GuitarStrings::count) sounds now,
    // -1 for none (and always -1 without a divided pickup); published once per block.
    int stringNote (int string) const noexcept;

    // The tracker table entry the first lane runs (index into
    // analyzer.trackerTable().entries()), as last published: the editor's
    // caption names it.
    size_t shownTracker() const noexcept { return displayTracker.load(); }

    juce::AudioProcessorValueTreeState apvts;
    std::atomic<float> displayLevelDb { -120.0f };
    std::atomic<float> displayClarity { 0.0f };
    std::atomic<int> displayNote { -1 };
    std::atomic<bool> displayPoly { false };
    std::atomic<size_t> displayTracker { 0 }; // published once per block
    // The first lane's tracker's delay for its latest note-on, from the
    // attack it heard to the note-on, ms; -1 when it keeps no trace or has
    // sent no note. Published once per block.
    std::atomic<float> displayDelayMs { -1.0f };
    Analyzer analyzer;
    // Hears the whole instrument only while the tuner is on; the editor reads its readings.
    TunerPitch tunerPitch;

private:
    friend struct ProcessorProbe; // tests follow the input gain's ramp

    // The display values, in this order, from the analysis state.
    void publishStatus();
    // The latency the host is told: the look-ahead of the tracker the latest
    // snapshot selects.
    void reportLatency();

    // While the tuner is on it takes the block's instrument signal instead of
    // the trackers (true then): its first block ends every sounding note,
    // later ones send no MIDI at all, as a hardware converter's tuner mode does.
    bool tuneInsteadOfTracking (int numSamples);
    bool tuning = false; // audio thread only

    // The output stage "MIDI Output" selects; a change ends every sounding
    // note through the old stage first, then announces or withdraws the MPE zone.
    OutputStage& outputStage (juce::MidiBuffer& midi);
    // The block's events as bytes in the block's buffer, through the stage.
    void writeMidi (juce::MidiBuffer& midi);

    // A parameter's plain value, read through the atomic looked up once per
    // entry of params::all, so the audio thread never searches by ID.
    float plain (const params::Definition& p) const noexcept
    {
        jassert (params::indexOf (p) >= 0); // a definition listed in params::all
        return handles[(size_t) params::indexOf (p)]->load();
    }
    bool isOn (const params::Definition& p) const noexcept { return plain (p) > 0.5f; }
    int whole (const params::Definition& p) const noexcept { return (int) plain (p); }

    const DefaultInput defaultInput;
    const std::vector<InputEntry> inputs = productInputs();
    std::array<std::atomic<float>*, (size_t) params::count> handles {};
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> inputGainSmoother;
    std::atomic<bool> hexInput { false };
    std::atomic<int> guitarTuningIndex { 0 }; // set on the message thread
    int appliedTuning = 0; // audio thread: the tuning the analysis was last given
    // Gives the analysis the tuning set last, if it has not had it (audio thread).
    void applyTuning() noexcept;
    std::array<std::atomic<float>, GuitarStrings::count> trimsDb {}; // set on the message thread
    StringTrims::Set appliedTrims {}; // audio thread: the trims the analysis was last given
    // Gives the analysis the trims set last, if it has not had them (audio thread).
    void applyTrims() noexcept;
    // Peaks held until takeStringPeak reads them: raised by the audio thread,
    // cleared by the reader.
    std::array<std::atomic<float>, GuitarStrings::count> heldPeaks {};
    void holdStringPeaks (const float* const* channels, int numChannels, int numSamples) noexcept;
    std::array<std::atomic<int>, GuitarStrings::count> stringNotes;
    MidiEvents events; // the block's messages, before the output stage
    OneChannelOutput oneChannel;
    MpeOutput mpeOutput;
    bool mpeOn = false; // audio thread: the stage in use is MPE
    int currentProgram = 0; // message thread: the factory preset chosen last

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CordivoxProcessor)
};
