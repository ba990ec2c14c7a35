#include "App.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <unistd.h>

int main (int argc, char* argv[])
{
    // The processor's parameter tree and the plot's fonts expect an initialised framework.
    juce::ScopedJuceInitialiser_GUI juceInit;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    return transcribe::runCommandLine (args, std::cout, std::cerr, isatty (STDERR_FILENO) != 0);
}
