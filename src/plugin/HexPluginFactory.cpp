// The processor the "Cordivox Hex" targets (VST3, LV2) create: the same
// processor and parameters, six discrete inputs by default, so that a host
// builds six input ports (LV2) or offers a six-channel bus (VST3) without
// being asked. String 1 (high E) is the first channel. A host that asks for
// seven or eight channels gets them: the guitar's own output after the strings.

#include "PluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CordivoxProcessor (productTrackers(), CordivoxProcessor::DefaultInput::strings);
}
