#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

using Set = juce::AudioChannelSet;

TEST (ProcessorShell, AnswersTheHost)
{
    CordivoxProcessor p;
    EXPECT_EQ (p.getName(), "Cordivox");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_TRUE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getLatencySamples(), 0);

    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Guitar In");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Thru Out");
    EXPECT_EQ (p.getBus (true, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_EQ (p.getBus (false, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_FALSE (p.canAddBus (true));
    EXPECT_FALSE (p.canRemoveBus (true));
}

TEST (ProcessorShell, ProgramInterfaceIsInert)
{
    CordivoxProcessor p;
    EXPECT_EQ (p.getNumPrograms(), 1);
    p.setCurrentProgram (3);
    p.changeProgramName (0, "renamed");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    for (int i : { -1, 0, 1, 7 })
        EXPECT_TRUE (p.getProgramName (i).isEmpty());
}

TEST (ProcessorShell, NewProcessorPublishesIdleDisplayValues)
{
    CordivoxProcessor p;
    EXPECT_EQ (p.displayLevelDb.load(), -120.0f);
    EXPECT_EQ (p.displayClarity.load(), 0.0f);
    EXPECT_EQ (p.displayNote.load(), -1);
    EXPECT_FALSE (p.displayPoly.load());
}

// In: mono, stereo or six channels (a divided pickup's strings, whatever the
// host names them); out: mono or stereo.
TEST (ProcessorShell, AcceptsMonoStereoOrSixStringInputsWithMonoOrStereoOutput)
{
    struct Case
    {
        Set in, out;
        bool accepted;
    };

    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::disabled(), Set::stereo(), false },
        { Set::disabled(), Set::mono(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::mono(), Set::disabled(), false },
        { Set::createLCR(), Set::stereo(), false },
        { Set::stereo(), Set::quadraphonic(), false },
        { Set::discreteChannels (2), Set::stereo(), false }, // two channels, but not left/right
        { Set::discreteChannels (6), Set::stereo(), true },
        { Set::discreteChannels (6), Set::mono(), true },
        { Set::create5point1(), Set::mono(), true }, // six channels a VST3 host may name after speakers
        { Set::discreteChannels (6), Set::discreteChannels (6), false },
        { Set::discreteChannels (5), Set::stereo(), false },
        { Set::discreteChannels (7), Set::stereo(), false },
        { Set::create7point1(), Set::stereo(), false },
    };

    CordivoxProcessor p;
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.in.getDescription() + " -> " + c.out.getDescription()).toStdString());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted);
    }
}

// Its size and layout are the editor tests' business.
TEST (ProcessorShell, CreatesItsOwnEditor)
{
    CordivoxProcessor p;
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    EXPECT_NE (dynamic_cast<CordivoxEditor*> (editor.get()), nullptr);
}
