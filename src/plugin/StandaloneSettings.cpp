#include "StandaloneSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

// The wrapper's own header, as its app includes it: the holder's class is
// all inline, and only its public settings are touched here.
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

void StandaloneSettings::proposeStateFileSoon()
{
    // The holder is found through the app's window, which does not exist yet
    // while the wrapper creates the processor.
    juce::MessageManager::callAsync ([]
    {
        auto* holder = juce::StandalonePluginHolder::getInstance();
        if (holder == nullptr || holder->settings == nullptr)
            return;

        auto& settings = *holder->settings;
        const juce::File last (settings.getValue ("lastStateFile"));
        if (last != juce::File() && ! last.isDirectory())
            return;

        const auto folder = last.isDirectory() ? last : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
        settings.setValue ("lastStateFile", folder.getChildFile (firstStateFileName).getFullPathName());
    });
}
