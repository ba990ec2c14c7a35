#include "PluginEditor.h"

#include "plugin/PluginProcessor.h"

CordivoxEditor::CordivoxEditor (CordivoxProcessor& p)
    : juce::AudioProcessorEditor (p), processorRef (p)
{
    setSize (660, 460);
}

CordivoxEditor::~CordivoxEditor()
{
    stopTimer();
}

void CordivoxEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFF1B1F24));
}

void CordivoxEditor::resized() {}

void CordivoxEditor::timerCallback() {}
