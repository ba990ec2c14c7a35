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

// Each plug-in target's processor as a host first meets it: JUCE makes the
// LV2 ports and the VST3 default arrangement from this layout, so "Cordivox
// Hex" must come with six inputs, taken as strings without the host asking,
// and with exactly the main plug-in's parameters.
TEST (ProcessorShell, EachTargetsDefaultInputIsWhatItsHostsBuildPortsFrom)
{
    struct Case
    {
        CordivoxProcessor::DefaultInput input;
        const char* name;
        const char* inputBus;
        Set layout;
        Set current; // what it plays on until a host or device asks for another
        bool strings;
    };

    // The app offers eight inputs in its audio settings (six strings, the
    // guitar's own output, one more) yet starts on a guitar's stereo input.
    const Case cases[] = {
        { CordivoxProcessor::DefaultInput::stereo, "Cordivox", "Guitar In", Set::stereo(), Set::stereo(), false },
        { CordivoxProcessor::DefaultInput::strings, "Cordivox Hex", "Strings In", Set::discreteChannels (6), Set::discreteChannels (6), true },
        { CordivoxProcessor::DefaultInput::stereoUpToStrings, "Cordivox", "Guitar In", Set::discreteChannels (8), Set::stereo(), false },
    };

    const CordivoxProcessor main;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CordivoxProcessor p (productTrackers(), c.input);
        EXPECT_EQ (p.getName(), c.name);
        ASSERT_EQ (p.getBusCount (true), 1);
        ASSERT_EQ (p.getBusCount (false), 1);
        EXPECT_EQ (p.getBus (true, 0)->getName(), c.inputBus);
        EXPECT_EQ (p.getBus (true, 0)->getDefaultLayout(), c.layout);
        EXPECT_EQ (p.getBus (false, 0)->getDefaultLayout(), Set::stereo());
        EXPECT_EQ (p.getBus (true, 0)->getCurrentLayout(), c.current);
        EXPECT_EQ (p.getTotalNumInputChannels(), c.current.size());
        EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
        EXPECT_TRUE (p.checkBusesLayoutSupported (p.getBusesLayout()));

        p.prepareToPlay (48000.0, 64);
        EXPECT_EQ (p.isHexInput(), c.strings);
        p.releaseResources();

        // The other target's layout is still accepted, as before.
        for (const auto& other : { Set::stereo(), Set::discreteChannels (6) })
        {
            auto layout = p.getBusesLayout();
            layout.getChannelSet (true, 0) = other;
            EXPECT_TRUE (p.checkBusesLayoutSupported (layout)) << other.getDescription();
        }

        const auto& params = p.getParameters();
        ASSERT_EQ (params.size(), main.getParameters().size());
        for (int i = 0; i < params.size(); ++i)
        {
            const auto* a = dynamic_cast<const juce::RangedAudioParameter*> (params[i]);
            const auto* b = dynamic_cast<const juce::RangedAudioParameter*> (main.getParameters()[i]);
            ASSERT_TRUE (a != nullptr && b != nullptr);
            EXPECT_EQ (a->getParameterID(), b->getParameterID());
            EXPECT_EQ (a->getDefaultValue(), b->getDefaultValue());
        }
    }
}

TEST (ProcessorShell, NewProcessorPublishesIdleDisplayValues)
{
    CordivoxProcessor p;
    EXPECT_EQ (p.displayLevelDb.load(), -120.0f);
    EXPECT_EQ (p.displayClarity.load(), 0.0f);
    EXPECT_EQ (p.displayNote.load(), -1);
    EXPECT_FALSE (p.displayPoly.load());
}

// In: mono, stereo or six to eight channels (a divided pickup's strings and
// the guitar's own output, whatever the host names them); out: mono or stereo.
TEST (ProcessorShell, AcceptsMonoStereoOrSixToEightChannelStringInputsWithMonoOrStereoOutput)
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
        // What JUCE 7.0.5's VST3 wrapper makes of Cordivox Hex's six discrete
        // inputs (speaker arrangement 0x1f0080000) when a host applies it back.
        { Set::channelSetWithChannels ({ Set::centre, Set::bottomFrontLeft, Set::bottomFrontCentre, Set::bottomFrontRight,
                                         Set::proximityLeft, Set::proximityRight }),
          Set::stereo(), true },
        { Set::discreteChannels (6), Set::discreteChannels (6), false },
        { Set::discreteChannels (5), Set::stereo(), false },
        // Six strings, then the guitar's own output and one more channel, by whatever name.
        { Set::discreteChannels (7), Set::stereo(), true },
        { Set::create7point0(), Set::mono(), true },
        { Set::discreteChannels (8), Set::stereo(), true },
        { Set::create7point1(), Set::stereo(), true },
        { Set::discreteChannels (8), Set::discreteChannels (8), false },
        { Set::discreteChannels (9), Set::stereo(), false },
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
