// The factory presets as the processor's programs: what a host lists, what
// choosing one does to every parameter and what a saved state keeps.

#include "plugin/FactoryPresets.h"
#include "plugin/PluginProcessor.h"
#include "support/ProcessorRunner.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
float plain (CordivoxProcessor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

// Every parameter away from the preset's value: to the end of its range
// farther from it.
void moveAwayFrom (CordivoxProcessor& p, const presets::Preset& preset)
{
    for (const auto* d : params::all)
    {
        const float v = presets::valueOf (preset, *d);
        runner::setParameter (p, d->id, v - d->minimum < d->maximum - v ? d->maximum : d->minimum);
    }
}

struct ChangeCounter : juce::AudioProcessorListener
{
    std::set<int> changed;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.insert (index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};
} // namespace

TEST (FactoryPresets, AreTheProgramsAndChoosingOneSetsEveryParameterTellingTheHost)
{
    CordivoxProcessor p;
    ASSERT_EQ (p.getNumPrograms(), presets::count);
    ASSERT_GE (presets::count, 5);

    for (int i = 0; i < presets::count; ++i)
    {
        const auto& preset = presets::factory[i];
        SCOPED_TRACE (preset.name);
        EXPECT_EQ (p.getProgramName (i), preset.name);

        moveAwayFrom (p, preset);
        ChangeCounter counter;
        p.addListener (&counter);
        p.setCurrentProgram (i);
        p.removeListener (&counter);

        EXPECT_EQ (p.getCurrentProgram(), i);
        for (const auto* d : params::all)
        {
            SCOPED_TRACE (d->id);
            EXPECT_FLOAT_EQ (plain (p, d->id), presets::valueOf (preset, *d));
        }
        // Each parameter moved, and the host heard of each.
        EXPECT_EQ ((int) counter.changed.size(), params::count);
    }

    // Nothing else is a program; a preset's name stays.
    const auto before = p.apvts.copyState().toXmlString();
    for (int index : { -1, presets::count, 99 })
        p.setCurrentProgram (index);
    p.changeProgramName (1, "renamed");
    EXPECT_EQ (p.apvts.copyState().toXmlString(), before);
    EXPECT_EQ (p.getCurrentProgram(), presets::count - 1);
    EXPECT_EQ (p.getProgramName (1), presets::factory[1].name);
    EXPECT_TRUE (p.getProgramName (-1).isEmpty());
    EXPECT_TRUE (p.getProgramName (presets::count).isEmpty());
}

TEST (FactoryPresets, ANewInstanceSitsOnTheFirstWhichIsWhatItHolds)
{
    CordivoxProcessor p;
    EXPECT_EQ (p.getCurrentProgram(), 0);
    for (const auto* d : params::all)
    {
        SCOPED_TRACE (d->id);
        EXPECT_FLOAT_EQ (plain (p, d->id), presets::valueOf (presets::factory[0], *d));
    }
}

TEST (FactoryPresets, AStateSavedAfterAPresetKeepsItsValuesNotItsName)
{
    CordivoxProcessor source;
    const int chords = 3;
    ASSERT_STREQ (presets::factory[chords].name, "Chords");
    source.setCurrentProgram (chords);
    runner::setParameter (source, "gate", -30.0f); // a change after the preset
    juce::MemoryBlock blob;
    source.getStateInformation (blob);
    EXPECT_FALSE (blob.toString().contains ("Chords"));

    CordivoxProcessor target;
    target.setStateInformation (blob.getData(), (int) blob.getSize());
    for (const auto* d : params::all)
    {
        SCOPED_TRACE (d->id);
        EXPECT_FLOAT_EQ (plain (target, d->id), d == &params::gate ? -30.0f : presets::valueOf (presets::factory[chords], *d));
    }
    // The program is not state: the loaded instance did not choose one.
    EXPECT_EQ (target.getCurrentProgram(), 0);
}

TEST (FactoryPresets, EachRunsTheTrackerItsModeAndTrackerSelect)
{
    // What the presets are for: "Chords" and "Arpeggios" run the learned
    // poly model, the leads and the bass line "Refined" mono.
    const std::pair<const char*, const char*> expected[] = {
        { "Clean Lead", "Refined mono" }, { "Lead with Bends", "Refined mono" }, { "Bass Line", "Refined mono" },
        { "Chords", "Learned poly" },     { "Arpeggios", "Learned poly" },
    };
    for (const auto& [name, entry] : expected)
    {
        SCOPED_TRACE (name);
        CordivoxProcessor p;
        int index = -1;
        for (int i = 0; i < presets::count; ++i)
            if (juce::String (presets::factory[i].name) == name)
                index = i;
        ASSERT_GE (index, 0);
        p.setCurrentProgram (index);
        runner::run (p, std::vector<float> (4096, 0.0f), 48000.0, 512);
        EXPECT_STREQ (p.analyzer.trackerTable().entries()[p.shownTracker()].name, entry);
    }
}
