// The processor the "Cordivox" targets (standalone app, VST3, LV2) create:
// a guitar's stereo or mono input by default; in the app, six to eight inputs
// may be ticked in the audio settings for a divided pickup (the strings, then
// the guitar's own output).

#include "PluginProcessor.h"
#include "StandaloneSettings.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    if (juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_Standalone)
    {
        StandaloneSettings::proposeStateFileSoon();
        return new CordivoxProcessor (productTrackers(), CordivoxProcessor::DefaultInput::stereoUpToStrings);
    }
    return new CordivoxProcessor();
}
