#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "dsp/ParameterTable.h"

#include <memory>

class CordivoxProcessor;

// The plug-in's window content (660 x 460): ten knobs, the mode and tracker
// selectors, two switches and the status display of note, clarity, level and mode.
// Thread: message thread only.
class CordivoxEditor : public juce::AudioProcessorEditor,
                       public juce::Timer
{
public:
    explicit CordivoxEditor (CordivoxProcessor& p);
    ~CordivoxEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Copies the processor's display values and repaints; runs every 33 ms.
    void timerCallback() override;

    // The note text of the status box: "--" for no note (negative), the sharp
    // name with middle C (60) as C3 for 0..127, nothing above.
    static juce::String noteText (int note);

    // The caption under the title: the mode and the tracker in use.
    static juce::String modeCaption (bool poly, bool refined);

    struct Knob
    {
        juce::Slider slider;
        juce::Label label;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

private:
    friend struct CordivoxEditorTestAccess;

    void addKnob (Knob& knob, const params::Definition& p, const juce::String& caption);
    void addChoiceBox (juce::ComboBox& box, std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>& attachment, const params::Definition& p);

    // Declaration order is teardown order in reverse: every attachment is
    // declared after its control so that it goes first.
    CordivoxProcessor& processorRef;

    juce::String shownNote;
    float shownClarity = 0.0f;
    float shownLevelDb = -120.0f;
    bool shownPoly = false;
    bool shownRefined = false;

    juce::ComboBox modeBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> modeAttachment;
    juce::ComboBox trackerBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> trackerAttachment;

    juce::ToggleButton bendToggle { "Pitch Bend" };
    juce::ToggleButton thruToggle { "Audio Thru" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bendAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> thruAttachment;

    Knob inputGainKnob, gateKnob, sensitivityKnob, releaseKnob, minNoteKnob,
        bendRangeKnob, velSensKnob, velFixedKnob, midiChannelKnob, polyVoicesKnob;

    juce::Rectangle<int> statusArea;

    // Shows the controls' tooltips; on the desktop rather than a child, so the
    // editor's own children stay the controls alone.
    juce::TooltipWindow tooltipWindow { nullptr, 700 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CordivoxEditor)
};
