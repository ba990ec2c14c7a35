/*
 * Tests the processor's host-visible parameter list against a hand-written table, and how
 * `pullParameters` turns parameter values into a `ParamSnapshot` and an input-gain target. Every
 * test builds its own `CordivoxProcessor`, so no state carries over between tests. Values are set
 * through `setPlain`, which runs them through each parameter's own range; `pullParameters` must
 * then be called before the snapshot or the gain smoother (read through `ProcessorProbe`) reflects
 * them. The last tests step the gain smoother sample by sample to check the length of its ramp and
 * where a new ramp starts.
 */
#include "plugin/PluginProcessor.h"
#include "support/Probes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Selects which JUCE parameter class the layout test expects to find through `dynamic_cast`.
enum class Kind { Choice, Float, Bool, Int };

struct ParamSpec
{
    const char* id;
    const char* name;
    Kind kind;
    // start and end are plain-unit bounds, and defaultValue is in plain units too; step and skew
    // are only checked for Float and Choice entries.
    float start, end, step, skew, defaultValue;
    int versionHint;
    float normalisedDefault; // what a host stores for a new instance
    // Left empty for every kind but Choice; the layout test fails if a non-choice entry carries
    // names.
    std::vector<const char*> choices;
};

// The host-visible parameter list, in order, with the values a new instance
// starts from (among them: Audio Thru on, Pitch Bend off). The normalised
// defaults are worked out by hand from the ranges (release: skew 0.5, so
// sqrt (70 / 480)); a slip in any range, skew or default moves one of them.
const ParamSpec expectedParams[] = {
    { "mode", "Mode", Kind::Choice, 0, 1, 1, 1, 0, 1, 0.0f, { "Mono", "Poly (exp.)" } },
    { "inputGain", "Input Gain", Kind::Float, -24, 24, 0.1f, 1, 0, 1, 0.5f, {} },
    { "gate", "Gate", Kind::Float, -70, -20, 0.5f, 1, -48, 1, 0.44f, {} },
    { "sensitivity", "Sensitivity", Kind::Float, 0, 1, 0.01f, 1, 0.6f, 1, 0.6f, {} },
    { "release", "Release", Kind::Float, 20, 500, 1, 0.5f, 90, 1, 0.3818813f, {} },
    { "minNote", "Min Note Len", Kind::Float, 20, 200, 1, 1, 45, 1, 0.1388889f, {} },
    { "bendOn", "Pitch Bend", Kind::Bool, 0, 1, 1, 1, 0, 1, 0.0f, {} },
    { "bendRange", "Bend Range", Kind::Int, 1, 12, 1, 1, 2, 1, 0.0909091f, {} },
    { "velSens", "Velocity Sens", Kind::Float, 0, 1, 0.01f, 1, 0.6f, 1, 0.6f, {} },
    { "velFixed", "Fixed Velocity (0=dyn)", Kind::Int, 0, 127, 1, 1, 0, 1, 0.0f, {} },
    { "midiChannel", "MIDI Channel", Kind::Int, 1, 16, 1, 1, 1, 1, 0.0f, {} },
    { "polyVoices", "Poly Voices", Kind::Int, 1, 4, 1, 1, 3, 1, 0.6666667f, {} },
    { "audioThru", "Audio Thru", Kind::Bool, 0, 1, 1, 1, 1, 1, 1.0f, {} },
    // A new instance runs "Refined"; the ID, choices and range are as they were.
    { "tracker", "Tracker", Kind::Choice, 0, 1, 1, 1, 1, 2, 1.0f, { "Classic", "Refined" } },
    { "midiOutput", "MIDI Output", Kind::Choice, 0, 1, 1, 1, 0, 3, 0.0f, { "One channel", "MPE" } },
    { "tuner", "Tuner", Kind::Bool, 0, 1, 1, 1, 0, 3, 0.0f, {} },
};

// Converts the plain value with the parameter's own normalisable range, so snapping and skew apply
// as they would for a host. The ID must exist, since the pointer is used unchecked.
void setPlain (CordivoxProcessor& p, const char* id, float plain)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}
} // namespace

// Entries are matched by index, so the table's order must equal the processor's parameter order,
// not just its set of IDs.
TEST (Parameters, LayoutMatchesTheHostVisibleTable)
{
    CordivoxProcessor p;
    const auto& params = p.getParameters();
    // An ASSERT rather than an EXPECT, so the loop below never indexes past the end of the table.
    ASSERT_EQ (params.size(), (int) std::size (expectedParams));

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& e = expectedParams[i];
        SCOPED_TRACE (e.id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);

        EXPECT_EQ (ranged->getParameterID(), e.id);
        EXPECT_EQ (ranged->getVersionHint(), e.versionHint);
        // The length limit of 100 keeps `getName` from shortening the longest name, "Fixed
        // Velocity (0=dyn)".
        EXPECT_EQ (ranged->getName (100), e.name);
        EXPECT_TRUE (ranged->getLabel().isEmpty());
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_FALSE (ranged->isOrientationInverted());

        switch (e.kind)
        {
            case Kind::Choice: EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (ranged), nullptr); break;
            case Kind::Float:  EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (ranged), nullptr); break;
            case Kind::Bool:   EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (ranged), nullptr); break;
            case Kind::Int:    EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (ranged), nullptr); break;
        }

        const auto& r = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (r.start, e.start);
        EXPECT_FLOAT_EQ (r.end, e.end);
        // For Int and Bool entries only start and end are compared.
        if (e.kind == Kind::Float || e.kind == Kind::Choice)
        {
            EXPECT_FLOAT_EQ (r.interval, e.step);
            EXPECT_FLOAT_EQ (r.skew, e.skew);
            EXPECT_FALSE (r.symmetricSkew);
        }
        // The default is checked in plain units, as the raw atomic the processor reads, as a
        // normalised value, and as the current value, so a new instance must start exactly at its
        // default.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), e.defaultValue);
        EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue (e.id)->load(), e.defaultValue);
        EXPECT_NEAR (ranged->getDefaultValue(), e.normalisedDefault, 1e-6f);
        EXPECT_NEAR (ranged->getValue(), e.normalisedDefault, 1e-6f);

        juce::StringArray names;
        for (const char* c : e.choices)
            names.add (c);
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged))
            EXPECT_EQ (choice->choices, names);
        else
            EXPECT_TRUE (names.isEmpty());
    }
}

// With skew 0.5, `convertFrom0to1` maps 0.5 to 20 + 480 × 0.5^(1/0.5) = 20 + 480 × 0.25 = 140.
TEST (Parameters, ReleaseKnobCentresOn140Ms)
{
    CordivoxProcessor p;
    auto* release = p.apvts.getParameter ("release");
    EXPECT_NEAR (release->convertFrom0to1 (0.5f), 140.0f, 0.5f);
}

TEST (Parameters, AChoiceListOfAnyLengthBuildsThatManyChoices)
{
    static constexpr const char* names[] = { "First", "Second", "Third (x)", "Fourth" };
    // The arguments are ID, name, kind, range 0..3, step 1, skew 1, default 2, empty label, the
    // names and version hint 3; the choice count comes from the four-element array, not from a
    // separate number.
    static constexpr params::Definition four { "four", "Four", params::Kind::choice, 0, 3, 1, 1, 2, "", names, 3 };
    static_assert (four.choices.count == 4);

    // A static builder, usable without a processor; the returned owner frees the parameter when
    // the test ends.
    const auto parameter = CordivoxProcessor::createParameter (four);
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter.get());
    ASSERT_NE (choice, nullptr);
    EXPECT_EQ (choice->choices, juce::StringArray ({ "First", "Second", "Third (x)", "Fourth" }));
    EXPECT_EQ (choice->getIndex(), 2);
    EXPECT_EQ (choice->getParameterID(), "four");
    EXPECT_EQ (choice->getVersionHint(), 3);
    EXPECT_FLOAT_EQ (choice->convertFrom0to1 (1.0f), 3.0f);
}

// Compares the pulled snapshot with a default-constructed `ParamSnapshot`, so the table defaults
// and the snapshot's initial members must agree. Input gain is not in the snapshot and is read
// from the smoother instead: 0 dB gives a target of 1.0.
TEST (Parameters, FreshSnapshotEqualsInitialValuesAndUnityGain)
{
    CordivoxProcessor p;
    const auto s = p.pullParameters();
    const ParamSnapshot initial;

    EXPECT_EQ (s.mode, initial.mode);
    EXPECT_EQ (s.tracker, initial.tracker);
    EXPECT_EQ (s.mpe, initial.mpe);
    EXPECT_FLOAT_EQ (s.gate, initial.gate);
    EXPECT_FLOAT_EQ (s.sensitivity, initial.sensitivity);
    EXPECT_FLOAT_EQ (s.release, initial.release);
    EXPECT_FLOAT_EQ (s.minNote, initial.minNote);
    EXPECT_EQ (s.bendOn, initial.bendOn);
    EXPECT_EQ (s.bendRange, initial.bendRange);
    EXPECT_FLOAT_EQ (s.velSens, initial.velSens);
    EXPECT_EQ (s.velFixed, initial.velFixed);
    EXPECT_EQ (s.midiChannel, initial.midiChannel);
    EXPECT_EQ (s.polyVoices, initial.polyVoices);
    EXPECT_FLOAT_EQ (ProcessorProbe::inputGain (p).getTargetValue(), 1.0f);
}

// Sets every parameter but inputGain, audioThru and tuner to a non-default value; midiOutput 1
// ("MPE") must come out as `mpe` true.
TEST (Parameters, SnapshotFollowsEveryParameter)
{
    CordivoxProcessor p;
    setPlain (p, "mode", 1);
    setPlain (p, "gate", -40.5f);
    setPlain (p, "sensitivity", 0.25f);
    setPlain (p, "release", 300);
    setPlain (p, "minNote", 120);
    setPlain (p, "bendOn", 1);
    setPlain (p, "bendRange", 7);
    setPlain (p, "velSens", 0.1f);
    setPlain (p, "velFixed", 99);
    setPlain (p, "midiChannel", 16);
    setPlain (p, "polyVoices", 4);
    setPlain (p, "tracker", 1);
    setPlain (p, "midiOutput", 1);

    const auto s = p.pullParameters();
    EXPECT_EQ (s.mode, 1);
    EXPECT_EQ (s.tracker, 1);
    EXPECT_TRUE (s.mpe);
    EXPECT_FLOAT_EQ (s.gate, -40.5f);
    // Compared with a tolerance because 0.25 and 0.1 pass through normalising and back.
    EXPECT_NEAR (s.sensitivity, 0.25f, 1e-6f);
    EXPECT_FLOAT_EQ (s.release, 300);
    EXPECT_FLOAT_EQ (s.minNote, 120);
    EXPECT_TRUE (s.bendOn);
    EXPECT_EQ (s.bendRange, 7);
    EXPECT_NEAR (s.velSens, 0.1f, 1e-6f);
    EXPECT_EQ (s.velFixed, 99);
    EXPECT_EQ (s.midiChannel, 16);
    EXPECT_EQ (s.polyVoices, 4);

}

TEST (Parameters, InputGainTargetIsTheDecibelValue)
{
    // Each gain is 10^(dB/20), for example 10^(6/20) ≈ 1.9952623; the tolerance scales with the
    // gain so that the small value at -24 dB is still checked tightly.
    const std::pair<float, float> cases[] = { { -24.0f, 0.0630957f }, { 0.0f, 1.0f }, { 6.0f, 1.9952623f }, { 24.0f, 15.848932f } };

    for (auto [db, gain] : cases)
    {
        SCOPED_TRACE (db);
        // A fresh processor per case, so each new target starts from the unity-gain default rather
        // than from the previous case.
        CordivoxProcessor p;
        setPlain (p, "inputGain", db);
        p.pullParameters();
        EXPECT_NEAR (ProcessorProbe::inputGain (p).getTargetValue(), gain, gain * 1e-5f);
    }
}

// After `prepareToPlay` at 44100 Hz the ramp takes 882 samples.
TEST (Parameters, UnchangedGainLeavesARunningRampAloneAndANewOneRestartsFromWhereItIs)
{
    CordivoxProcessor p;
    p.prepareToPlay (44100.0, 256);
    ASSERT_FLOAT_EQ (ProcessorProbe::inputGain (p).getCurrentValue(), 1.0f);

    setPlain (p, "inputGain", -24.0f);
    p.pullParameters();
    for (int i = 0; i < 441; ++i) // half of the 882-sample ramp
        ProcessorProbe::inputGain (p).getNextValue();
    const float halfway = ProcessorProbe::inputGain (p).getCurrentValue();
    // The ramp is linear, so after 441 of 882 steps it sits midway: (1 + 0.0630957) / 2 ≈ 0.5315.
    EXPECT_NEAR (halfway, (1.0f + 0.0630957f) / 2.0f, 1e-3f);

    const float downStep = (0.0630957f - 1.0f) / 882.0f;
    p.pullParameters(); // same value: the ramp runs on with its own step
    EXPECT_EQ (ProcessorProbe::inputGain (p).getCurrentValue(), halfway);
    const float next = ProcessorProbe::inputGain (p).getNextValue();
    EXPECT_NEAR (next, halfway + downStep, 1e-5f);

    setPlain (p, "inputGain", 0.0f);
    p.pullParameters(); // new value: a full 882-sample ramp from the gain reached so far
    // The new ramp starts from `next` and takes 882 equal steps to 1.0, so its first step adds (1
    // − next) / 882.
    EXPECT_NEAR (ProcessorProbe::inputGain (p).getNextValue(), next + (1.0f - next) / 882.0f, 1e-5f);
    // Together with the step above, this makes 881 of the 882 steps; the ramp is still smoothing
    // until the 882nd step lands exactly on 1.0.
    for (int i = 1; i < 881; ++i)
        ProcessorProbe::inputGain (p).getNextValue();
    EXPECT_TRUE (ProcessorProbe::inputGain (p).isSmoothing());
    EXPECT_FLOAT_EQ (ProcessorProbe::inputGain (p).getNextValue(), 1.0f);
    EXPECT_FALSE (ProcessorProbe::inputGain (p).isSmoothing());
}
