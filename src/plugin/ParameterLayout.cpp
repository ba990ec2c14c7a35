#include "PluginProcessor.h"

#include "dsp/ParameterTable.h"

namespace
{
std::unique_ptr<juce::RangedAudioParameter> makeParameter (const params::Definition& p)
{
    const juce::ParameterID id { p.id, p.versionHint };

    switch (p.kind)
    {
        case params::Kind::choice:
            return std::make_unique<juce::AudioParameterChoice> (id, p.name, juce::StringArray { p.choices[0], p.choices[1] }, (int) p.defaultValue);
        case params::Kind::boolean:
            return std::make_unique<juce::AudioParameterBool> (id, p.name, p.defaultValue > 0.5f);
        case params::Kind::integer:
            return std::make_unique<juce::AudioParameterInt> (id, p.name, (int) p.minimum, (int) p.maximum, (int) p.defaultValue);
        case params::Kind::floating:
        default:
            return std::make_unique<juce::AudioParameterFloat> (id, p.name, juce::NormalisableRange<float> { p.minimum, p.maximum, p.step, p.skew },
                                                                p.defaultValue);
    }
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout CordivoxProcessor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto* p : params::all)
        layout.add (makeParameter (*p));

    return layout;
}

ParamSnapshot CordivoxProcessor::pullParameters()
{
    ParamSnapshot s;
    s.tracker = analyzer.trackerTable().kindFor (juce::roundToInt (handles.mode->load()), juce::roundToInt (handles.tracker->load()));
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
