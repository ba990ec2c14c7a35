#pragma once

#include <juce_core/juce_core.h>

#include <stdlib.h>
#include <string>

namespace testsupport
{
// A new folder of its own under the system's temporary folder, named PREFIX
// and six random characters. mkdtemp creates it in one step, so two test
// processes running at once can never be handed the same folder (a name
// found free and then created lets both use, and one delete, the other's).
// An invalid File if it could not be made.
inline juce::File makeScratchDir (const juce::String& prefix)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile (prefix + "XXXXXX")
                       .getFullPathName()
                       .toStdString();
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};
    return juce::File (pattern);
}
} // namespace testsupport
