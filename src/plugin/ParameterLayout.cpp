#include "PluginProcessor.h"

#include "dsp/ParameterTable.h"

std::unique_ptr<juce::RangedAudioParameter> CordivoxProcessor::createParameter (const params::Definition& p)
{
    const juce::ParameterID id { p.id, p.versionHint };

    switch (p.kind)
    {
        case params::Kind::choice:
            return std::make_unique<juce::AudioParameterChoice> (id, p.name, juce::StringArray (p.choices.names, p.choices.count), (int) p.defaultValue);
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

juce::AudioProcessorValueTreeState::ParameterLayout CordivoxProcessor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto* p : params::all)
        layout.add (createParameter (*p));

    return layout;
}

ParamSnapshot CordivoxProcessor::pullParameters()
{
    ParamSnapshot s;
    s.tracker = analyzer.trackerTable().kindFor (whole (params::mode), whole (params::tracker));
    s.stringTracker = analyzer.trackerTable().stringKindFor (whole (params::tracker));
    s.gate = plain (params::gate);
    s.sensitivity = plain (params::sensitivity);
    s.release = plain (params::release);
    s.minNote = plain (params::minNote);
    s.bendOn = isOn (params::bendOn);
    s.bendRange = whole (params::bendRange);
    s.velSens = plain (params::velSens);
    s.velFixed = whole (params::velFixed);
    s.midiChannel = whole (params::midiChannel);
    // In MPE each string keeps a member channel of its own, 2 ... 7, so a
    // synth bends each string alone; otherwise they follow MIDI Channel.
    s.stringChannel = whole (params::midiOutput) > 0 ? MpeOutput::firstMemberChannel : s.midiChannel;
    s.polyVoices = whole (params::polyVoices);

    const float gainDb = plain (params::inputGain);
    inputGainSmoother.setTargetValue (juce::Decibels::decibelsToGain (gainDb));
    return s;
}
