#include "PluginProcessor.h"

namespace
{
juce::ParameterID pid (const char* id) { return { id, 1 }; }

juce::NormalisableRange<float> range (float start, float end, float step, float skew = 1.0f)
{
    return { start, end, step, skew };
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout CordivoxProcessor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterChoice> (pid ("mode"), "Mode", juce::StringArray { "Mono", "Poly (exp.)" }, 0));
    layout.add (std::make_unique<juce::AudioParameterFloat> (pid ("inputGain"), "Input Gain", range (-24.0f, 24.0f, 0.1f), 0.0f));
    layout.add (std::make_unique<juce::AudioParameterFloat> (pid ("gate"), "Gate", range (-70.0f, -20.0f, 0.5f), -48.0f));
    layout.add (std::make_unique<juce::AudioParameterFloat> (pid ("sensitivity"), "Sensitivity", range (0.0f, 1.0f, 0.01f), 0.6f));
    layout.add (std::make_unique<juce::AudioParameterFloat> (pid ("release"), "Release", range (20.0f, 500.0f, 1.0f, 0.5f), 90.0f));
    layout.add (std::make_unique<juce::AudioParameterFloat> (pid ("minNote"), "Min Note Len", range (20.0f, 200.0f, 1.0f), 45.0f));
    layout.add (std::make_unique<juce::AudioParameterBool> (pid ("bendOn"), "Pitch Bend", false));
    layout.add (std::make_unique<juce::AudioParameterInt> (pid ("bendRange"), "Bend Range", 1, 12, 2));
    layout.add (std::make_unique<juce::AudioParameterFloat> (pid ("velSens"), "Velocity Sens", range (0.0f, 1.0f, 0.01f), 0.6f));
    layout.add (std::make_unique<juce::AudioParameterInt> (pid ("velFixed"), "Fixed Velocity (0=dyn)", 0, 127, 0));
    layout.add (std::make_unique<juce::AudioParameterInt> (pid ("midiChannel"), "MIDI Channel", 1, 16, 1));
    layout.add (std::make_unique<juce::AudioParameterInt> (pid ("polyVoices"), "Poly Voices", 1, 4, 3));
    layout.add (std::make_unique<juce::AudioParameterBool> (pid ("audioThru"), "Audio Thru", true));

    return layout;
}

ParamSnapshot CordivoxProcessor::pullParameters()
{
    ParamSnapshot s;
    s.poly = handles.mode->load() > 0.5f;
    s.gate = handles.gate->load();
    s.sensitivity = handles.sensitivity->load();
    s.release = handles.release->load();
    s.minNote = handles.minNote->load();
    s.bendOn = handles.bendOn->load() > 0.5f;
    s.bendRange = (int) handles.bendRange->load();
    s.velSens = handles.velSens->load();
    s.velFixed = (int) handles.velFixed->load();
    s.midiChannel = (int) handles.midiChannel->load();
    s.polyVoices = (int) handles.polyVoices->load();

    const float gainDb = handles.inputGain->load();
    inputGainSmoother.setTargetValue (juce::Decibels::decibelsToGain (gainDb));
    return s;
}
