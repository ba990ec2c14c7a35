#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// JUCE objects (timers, the message manager, fonts) expect the framework to be
// initialised for the whole run.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
