/*
 * Builds the processor's host parameters from the parameter table and reads their values back.
 * createParameter turns one definition into the JUCE parameter type of its kind; createLayout adds
 * one per entry of params::all, giving "Mode" and "Tracker" the tracker table's choice names;
 * pullParameters copies the current values into a ParamSnapshot and passes the input gain to its
 * smoother.
 */
#include "plugin/PluginProcessor.h"

#include "plugin/ParameterTable.h"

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
        // A float parameter keeps the definition's step and skew, so "Release" with skew 0.5 is
        // not linear on its knob.
        default:
            return std::make_unique<juce::AudioParameterFloat> (id, p.name, juce::NormalisableRange<float> { p.minimum, p.maximum, p.step, p.skew },
                                                                p.defaultValue);
    }
}

juce::AudioProcessorValueTreeState::ParameterLayout CordivoxProcessor::createLayout (const TrackerTable& trackers)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // "Mode" and "Tracker" offer the table's choices: a tracker added to the
    // table is a choice a host, the editor and the transcriber offer.
    auto withChoices = [] (const params::Definition& p, const std::vector<const char*>& names)
    {
        // The table's constexpr definition stays untouched: the copy takes the names, and the
        // maximum becomes the last index, so three names give 0 ... 2.
        auto d = p;
        d.choices = params::ChoiceList (names.data(), (int) names.size());
        d.maximum = (float) (names.size() - 1);
        return createParameter (d);
    };

    // Walking params::all keeps the host's parameter order.
    for (const auto* p : params::all)
    {
        if (p == &params::mode)
            layout.add (withChoices (*p, trackers.modeChoices()));
        else if (p == &params::tracker)
            layout.add (withChoices (*p, trackers.trackerChoices()));
        else
            layout.add (createParameter (*p));
    }

    return layout;
}

ParamSnapshot CordivoxProcessor::pullParameters()
{
    ParamSnapshot s;
    s.mode = whole (params::mode);
    s.tracker = whole (params::tracker);
    // Index 0 is "One channel"; any index above 0 is taken as MPE.
    s.mpe = whole (params::midiOutput) > 0;
    s.gate = plain (params::gate);
    s.sensitivity = plain (params::sensitivity);
    s.release = plain (params::release);
    s.minNote = plain (params::minNote);
    s.bendOn = isOn (params::bendOn);
    s.bendRange = whole (params::bendRange);
    s.velSens = plain (params::velSens);
    s.velFixed = whole (params::velFixed);
    s.midiChannel = whole (params::midiChannel);
    s.polyVoices = whole (params::polyVoices);

    const float gainDb = plain (params::inputGain);
    // The smoother gets a linear gain, not decibels: 0 dB gives 1.0 and 6 dB about 2.0.
    inputGainSmoother.setTargetValue (juce::Decibels::decibelsToGain (gainDb));
    return s;
}
