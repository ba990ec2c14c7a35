#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

class CordivoxProcessor;

// The plug-in's window content (660 x 460).
// Thread: message thread only.
class CordivoxEditor : public juce::AudioProcessorEditor,
                       private juce::Timer
{
public:
    explicit CordivoxEditor (CordivoxProcessor& p);
    ~CordivoxEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void timerCallback() override;

    CordivoxProcessor& processorRef;
};
