/*
 * Tests the transcription tool's option handling: parseParameterValue turns text into one
 * processor parameter's plain value, parseCommandLine splits arguments into tool options plus an
 * ordered list of parameter settings or an error, applyParameters writes those settings into a
 * CordivoxProcessor, and helpText/helpRow format the usage text. Ranges, choice names and defaults
 * come from the processor instance handed to the parser, so the expected limits here are those of
 * the plugin's parameter table. Most tests are case tables run in a loop under SCOPED_TRACE, so a
 * failure names its case. Settings reach the processor only when applyParameters is called after
 * parsing. The last test adds a stub tracker to the table, selects it by name and runs a whole
 * transcription over a generated pluck.
 */
#include "Options.h"
#include "ToolTestSupport.h"
#include "Transcriber.h"

#include "plugin/ParameterTable.h"
#include "plugin/PluginProcessor.h"
#include "support/ScratchDir.h"
#include "support/Signals.h"
#include "support/StubTracker.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace transcribe;

namespace
{
// Looks a parameter up in the processor's state tree by id; the id goes into the failure message,
// so a mistyped case id is named.
juce::RangedAudioParameter& parameter (CordivoxProcessor& p, const char* id)
{
    auto* param = p.apvts.getParameter (id);
    EXPECT_NE (param, nullptr) << id;
    return *param;
}
} // namespace

TEST (TranscribeOptions, ParameterValuesAreCheckedByKindAndRange)
{
    struct Case
    {
        const char* id;
        const char* text;
        float value;        // expected plain value when accepted
        const char* error;  // expected part of the error, or nullptr
    };

    // One or more rows per kind of parameter. Choices are read case-insensitively, by their whole
    // label ("Poly (exp.)"), by its first word, or by index. Booleans take on/off or 1/0. Integers
    // must be whole and inside the range. Floats refuse unit suffixes, empty text, nan, inf, hex
    // and values too large to hold (1e400). Bounds are inclusive: gate accepts -70 and -20 but not
    // -70.5 or -19.
    const Case cases[] = {
        { "mode", "mono", 0.0f, nullptr },
        { "mode", "POLY", 1.0f, nullptr },
        { "mode", "Poly (exp.)", 1.0f, nullptr },
        { "mode", "1", 1.0f, nullptr },
        { "mode", "0", 0.0f, nullptr },
        { "mode", "2", 0, "not one of mono, poly" },
        { "mode", "stereo", 0, "not one of" },
        { "bendOn", "on", 1.0f, nullptr },
        { "bendOn", "OFF", 0.0f, nullptr },
        { "bendOn", "1", 1.0f, nullptr },
        { "bendOn", "0", 0.0f, nullptr },
        { "bendOn", "maybe", 0, "is not on or off" },
        { "bendRange", "12", 12.0f, nullptr },
        { "bendRange", "1", 1.0f, nullptr },
        { "bendRange", "0", 0, "out of range (1 .. 12)" },
        { "bendRange", "13", 0, "out of range (1 .. 12)" },
        { "bendRange", "2.5", 0, "not a whole number" },
        { "velFixed", "127", 127.0f, nullptr },
        { "velFixed", "-1", 0, "out of range (0 .. 127)" },
        { "midiChannel", "16", 16.0f, nullptr },
        { "midiChannel", "17", 0, "out of range (1 .. 16)" },
        { "polyVoices", "4", 4.0f, nullptr },
        { "polyVoices", "5", 0, "out of range (1 .. 4)" },
        { "gate", "-40", -40.0f, nullptr },
        { "gate", "-70", -70.0f, nullptr },
        { "gate", "-20", -20.0f, nullptr },
        { "gate", "-70.5", 0, "out of range (-70 .. -20)" },
        { "gate", "-19", 0, "out of range" },
        { "gate", "-40dB", 0, "not a number" },
        { "gate", "", 0, "not a number" },
        { "gate", "nan", 0, "not a number" },
        { "gate", "-inf", 0, "not a number" },
        { "gate", "-0x28", 0, "not a number" },
        { "inputGain", "1e400", 0, "not a number" },
        { "inputGain", "24", 24.0f, nullptr },
        { "inputGain", "-24.1", 0, "out of range (-24 .. 24)" },
        { "sensitivity", "0.35", 0.35f, nullptr },
        { "sensitivity", "1.01", 0, "out of range (0 .. 1)" },
        { "release", "500", 500.0f, nullptr },
        { "release", "19", 0, "out of range (20 .. 500)" },
        { "minNote", "200", 200.0f, nullptr },
        { "velSens", "abc", 0, "not a number" },
    };

    // One processor instance supplies the parameters for every case.
    CordivoxProcessor p;
    for (const auto& c : cases)
    {
        // The trace reads as the option was written, e.g. --gate '-40dB'.
        SCOPED_TRACE (std::string ("--") + c.id + " '" + c.text + "'");
        const auto r = parseParameterValue (parameter (p, c.id), c.text);
        if (c.error == nullptr)
        {
            EXPECT_TRUE (r.error.isEmpty()) << r.error;
            // The accepted value is the plain value in the parameter's own units, e.g. 127 for
            // velFixed, not a 0..1 fraction.
            EXPECT_FLOAT_EQ (r.value, c.value);
        }
        else
        {
            EXPECT_TRUE (r.error.contains (c.error)) << r.error;
            // Every rejection begins with the option's own name, so a user sees which argument
            // failed.
            EXPECT_TRUE (r.error.startsWith (juce::String ("--") + c.id)) << r.error;
        }
    }
}

// Choice handling does not depend on the plugin's two-entry lists: four names, one carrying a
// suffix, all resolve.
TEST (TranscribeOptions, AChoiceOfAnyLengthIsReadByNameWordOrIndex)
{
    static constexpr const char* names[] = { "Alpha", "Beta (exp.)", "Gamma", "Delta" };
    // A standalone choice parameter built from a definition with the four names above, outside the
    // processor's table.
    static constexpr params::Definition four { "four", "Four", params::Kind::choice, 0, 3, 1, 1, 0, "", names, 3 };
    const auto parameter = CordivoxProcessor::createParameter (four);

    // "beta" matches "Beta (exp.)" by its first word; "3" is the last valid index.
    const std::pair<const char*, float> accepted[] = { { "alpha", 0.0f }, { "Beta (exp.)", 1.0f }, { "beta", 1.0f },
                                                       { "GAMMA", 2.0f }, { "3", 3.0f }, { "delta", 3.0f } };
    for (auto [text, index] : accepted)
    {
        SCOPED_TRACE (text);
        const auto r = parseParameterValue (*parameter, text);
        EXPECT_TRUE (r.error.isEmpty()) << r.error;
        EXPECT_FLOAT_EQ (r.value, index);
    }

    // "4" is one past the last index, "-1" is below the first, and "epsilon" names nothing; the
    // error lists each choice's first word in lower case.
    for (auto* text : { "4", "epsilon", "-1" })
    {
        SCOPED_TRACE (text);
        EXPECT_TRUE (parseParameterValue (*parameter, text).error.contains ("not one of alpha, beta, gamma, delta"));
    }
}

TEST (TranscribeOptions, CommandLineForms)
{
    struct Case
    {
        std::vector<const char*> args;
        const char* error; // part of the error, or nullptr when parsing succeeds
    };

    // Options may come before, between or after the file names, and "--name=value" equals "--name
    // value". "--" ends options, so "-odd.wav" is a file. Option names are case-sensitive
    // ("--Gate" is unknown) even though values are not. Flags such as --live, --mpe and --version
    // refuse "=value". Without --out-dir exactly two files are required; with it every positional
    // is an input. A value-taking option consumes the next argument whatever it looks like:
    // "--tempo in.wav" reports 'in.wav' as not a number.
    const Case cases[] = {
        { { "in.wav", "out.mid" }, nullptr },
        { { "--gate", "-40", "in.wav", "out.mid" }, nullptr },
        { { "--gate=-40", "in.wav", "out.mid" }, nullptr },
        { { "in.wav", "--mode", "poly", "out.mid" }, nullptr },
        { { "--block-size", "1", "in.wav", "out.mid" }, nullptr },
        { { "--block-size", "65536", "in.wav", "out.mid" }, nullptr },
        { { "--", "-odd.wav", "out.mid" }, nullptr },
        { { "--block-size", "0", "in.wav", "out.mid" }, "--block-size: 0 is out of range (1 .. 65536)" },
        { { "--block-size", "65537", "in.wav", "out.mid" }, "out of range" },
        { { "--block-size", "256x", "in.wav", "out.mid" }, "not a whole number" },
        { { "--gate", "-80", "in.wav", "out.mid" }, "--gate: -80 is out of range (-70 .. -20)" },
        { { "--gate", "loud", "in.wav", "out.mid" }, "not a number" },
        { { "--bogus", "1", "in.wav", "out.mid" }, "unknown option '--bogus'" },
        { { "--Gate", "-40", "in.wav", "out.mid" }, "unknown option '--Gate'" },
        { { "in.wav", "out.mid", "--gate" }, "option --gate needs a value" },
        { { "in.wav", "out.mid", "--notes" }, "option --notes needs a value" },
        { { "--live=yes", "in.wav", "out.mid" }, "--live takes no value" },
        { { "--mpe=yes", "in.wav", "out.mid" }, "--mpe takes no value" },
        { { "in.wav" }, "expected INPUT and OUTPUT.mid" },
        { {}, "expected INPUT and OUTPUT.mid" },
        { { "a.wav", "b.wav", "out.mid" }, "too many arguments" },
        { { "--quiet", "--verbose", "in.wav", "out.mid" }, "contradict" },
        { { "--out-dir", "outs" }, "--out-dir needs at least one INPUT" },
        { { "--out-dir", "outs", "a.wav", "b.wav", "folder" }, nullptr },
        { { "--tempo", "90", "in.wav", "out.mid" }, nullptr },
        { { "--tempo=20", "in.wav", "out.mid" }, nullptr },
        { { "--tempo", "400", "in.wav", "out.mid" }, nullptr },
        { { "--tempo", "19.9", "in.wav", "out.mid" }, "--tempo: 19.9 is out of range (20 .. 400 bpm)" },
        { { "--tempo", "401", "in.wav", "out.mid" }, "out of range" },
        { { "--tempo", "fast", "in.wav", "out.mid" }, "--tempo: 'fast' is not a number" },
        { { "--tempo", "in.wav", "out.mid" }, "--tempo: 'in.wav' is not a number" },
        { { "in.wav", "out.mid", "--preset" }, "option --preset needs a value" },
        { { "--preset=", "in.wav", "out.mid" }, "--preset needs a non-empty value" },
        { { "--preset", "chrods", "in.wav", "out.mid" }, "--preset: 'chrods' is not a factory preset (clean-lead, lead-with-bends, bass-line, chords, arpeggios, divided-pickup, divided-pickup-mpe); a state file is named with its extension or folder, e.g. ./chrods.cordivox" },
        { { "--tab", "t.musicxml", "in.wav", "out.mid" }, nullptr },
        { { "--tab=t.TXT", "in.wav", "out.mid" }, nullptr },
        { { "--out-dir", "outs", "--tab", ".xml", "a.wav" }, nullptr },
        { { "--tab", "t.pdf", "in.wav", "out.mid" }, "--tab: 't.pdf' ends in neither .musicxml, .xml (MusicXML) nor .txt (ASCII tab)" },
        { { "--tab", "tab", "in.wav", "out.mid" }, "ends in neither" },
        { { "--tab-tuning", "nashville", "in.wav", "out.mid" }, "--tab-tuning: 'nashville' is not one of standard, drop-d, half-step-down, whole-step-down, drop-c, open-g, open-d, dadgad" },
        { { "--tab-tuning", "Drop D", "in.wav", "out.mid" }, nullptr },
        { { "--tuning", "banjo", "in.wav", "out.mid" }, "--tuning: 'banjo' is not one of standard, drop-d, half-step-down, whole-step-down, drop-c, open-g, open-d, dadgad" },
        { { "--tuning=open_g", "in.wav", "out.mid" }, nullptr },
        { { "in.wav", "out.mid", "--tuning" }, "option --tuning needs a value" },
        { { "--tab-grid", "12", "in.wav", "out.mid" }, "--tab-grid: '12' is not one of 8, 16, 32" },
        { { "--tab-grid=32", "in.wav", "out.mid" }, nullptr },
        { { "--version=1" }, "--version takes no value" },
        { { "--version" }, nullptr }, // no files needed
        // The tool writes no audio: passing it through means nothing here.
        { { "--audioThru", "off", "in.wav", "out.mid" }, "--audioThru means nothing here" },
        { { "--jobs", "1", "--out-dir", "outs", "a.wav" }, nullptr },
        { { "-j", "256", "--out-dir", "outs", "a.wav" }, nullptr },
        { { "--jobs=3", "in.wav", "out.mid" }, nullptr },
        { { "--jobs", "0", "--out-dir", "outs", "a.wav" }, "--jobs: 0 is out of range (1 .. 256)" },
        { { "--jobs", "257", "--out-dir", "outs", "a.wav" }, "--jobs: 257 is out of range" },
        { { "--jobs", "two", "--out-dir", "outs", "a.wav" }, "--jobs: 'two' is not a whole number" },
        { { "--out-dir", "outs", "a.wav", "-j" }, "option -j needs a value" },
        { { "--input", "hex", "in.wav", "out.mid" }, nullptr },
        { { "--input=MIX", "in.wav", "out.mid" }, nullptr },
        { { "--input", "auto", "in.wav", "out.mid" }, nullptr },
        { { "--input", "six", "in.wav", "out.mid" }, "--input: 'six' is not one of auto, hex, mix" },
        { { "in.wav", "out.mid", "--input" }, "option --input needs a value" },
        { { "--string-trims", "0,3.5,-2,0,+24,-24", "in.wav", "out.mid" }, nullptr },
        { { "--string-trims= 1, 2 ,3,4,5,6", "in.wav", "out.mid" }, nullptr },
        { { "--string-trims", "1,2,3,4,5", "in.wav", "out.mid" }, "--string-trims: '1,2,3,4,5' is not six values separated by commas" },
        { { "--string-trims", "1,2,3,4,5,6,7", "in.wav", "out.mid" }, "is not six values" },
        { { "--string-trims", "1 2 3 4 5 6", "in.wav", "out.mid" }, "is not six values" },
        { { "--string-trims", "1,2,x,4,5,6", "in.wav", "out.mid" }, "--string-trims: 'x' is not a number" },
        { { "--string-trims", "1,2,,4,5,6", "in.wav", "out.mid" }, "--string-trims: '' is not a number" },
        { { "--string-trims", "1,2,nan,4,5,6", "in.wav", "out.mid" }, "is not a number" },
        { { "--string-trims", "1,2,3dB,4,5,6", "in.wav", "out.mid" }, "is not a number" },
        { { "--string-trims", "0,0,0,0,0,24.5", "in.wav", "out.mid" }, "--string-trims: 24.5 is out of range (-24 .. 24 dB)" },
        { { "in.wav", "out.mid", "--string-trims" }, "option --string-trims needs a value" },
    };

    // One processor instance serves every case here.
    CordivoxProcessor p;
    for (const auto& c : cases)
    {
        // An empty case gives an empty array, which must report the missing INPUT and OUTPUT.
        juce::StringArray args;
        for (auto* a : c.args)
            args.add (a);
        SCOPED_TRACE (args.joinIntoString (" ").toStdString());

        // Only the error is checked here; the test below checks where accepted values land.
        const auto r = parseCommandLine (args, p);
        if (c.error == nullptr)
        {
            EXPECT_TRUE (r.error.isEmpty()) << r.error;
        }
        else
        {
            EXPECT_TRUE (r.error.contains (c.error)) << r.error;
        }
    }
}

TEST (TranscribeOptions, ParsedValuesLandInTheirFields)
{
    CordivoxProcessor p;
    // --gate appears twice and "--" precedes "-in.wav", so the second file-like word is still
    // taken as an input.
    const auto r = parseCommandLine (juce::StringArray { "--block-size", "1000", "--notes", "n.csv", "--live", "-v", "--gate",
                                                         "-40", "--gate", "-30", "--bendOn", "on", "--tempo", "92.5", "-j", "3",
                                                         "--", "-in.wav", "out.mid" },
                                     p);
    ASSERT_TRUE (r.error.isEmpty()) << r.error;
    const auto& o = r.options;
    EXPECT_EQ (o.blockSize, 1000);
    EXPECT_EQ (o.jobs, 3);
    // A command line without -j leaves jobs at 0.
    EXPECT_EQ (parseCommandLine (juce::StringArray { "in.wav", "out.mid" }, p).options.jobs, 0) << "0: one per core";
    // 92.5 is exactly representable, so an exact comparison is sound.
    EXPECT_EQ (o.tempoBpm, 92.5);
    EXPECT_EQ (o.notes, "n.csv");
    EXPECT_TRUE (o.live);
    EXPECT_TRUE (o.verbose);
    ASSERT_EQ (o.inputs.size(), 1u);
    EXPECT_EQ (o.inputs[0], "-in.wav");
    EXPECT_EQ (o.output, "out.mid");

    // No trims given: the preset's, or 0 dB; given, string 1 first.
    EXPECT_FALSE (o.stringTrims.has_value());
    // Six trims in string order, reaching both ends of the -24 .. 24 range.
    const auto trims = parseCommandLine (juce::StringArray { "--string-trims", "-1.5,0,2,-24,24,0.25", "in.wav", "out.mid" }, p);
    ASSERT_TRUE (trims.error.isEmpty()) << trims.error;
    EXPECT_EQ (trims.options.stringTrims, (StringTrims::Set { -1.5f, 0.0f, 2.0f, -24.0f, 24.0f, 0.25f }));

    // Neither tuning given: the tablature's follows the processor's, standard unless a preset says otherwise.
    EXPECT_TRUE (o.tuning.isEmpty());
    EXPECT_TRUE (o.tabTuning.isEmpty());
    // Tuning names are matched loosely but stored in the list's own spelling: "Drop-C" becomes
    // "drop C" and "dadgad" becomes "DADGAD".
    const auto tunings = parseCommandLine (juce::StringArray { "--tuning", "Drop-C", "--tab-tuning", "dadgad", "in.wav", "out.mid" }, p);
    ASSERT_TRUE (tunings.error.isEmpty()) << tunings.error;
    EXPECT_EQ (tunings.options.tuning, "drop C") << "the list's own spelling";
    EXPECT_EQ (tunings.options.tabTuning, "DADGAD");

    // In command-line order; the tool adds none of its own.
    ASSERT_EQ (o.parameters.size(), 3u);
    // Both gate settings are kept, -40 at index 0 and -30 at index 1, so the list is ordered
    // rather than keyed; bendOn follows as the third.
    EXPECT_EQ (o.parameters[0].id, "gate");
    EXPECT_EQ (o.parameters[1].value, -30.0f);
    EXPECT_EQ (o.parameters[2].id, "bendOn");
}

// --mpe is --midiOutput mpe; the last word given wins.
TEST (TranscribeOptions, MpeFlagSelectsMpeOutput)
{
    const struct
    {
        juce::StringArray args;
        float midiOutput;
    } cases[] = {
        { { "in.wav", "out.mid" }, 0.0f },
        { { "--mpe", "in.wav", "out.mid" }, 1.0f },
        { { "--midiOutput", "mpe", "in.wav", "out.mid" }, 1.0f },
        { { "--mpe", "--midiOutput", "one", "in.wav", "out.mid" }, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" ").toStdString());
        // A fresh processor per case, because applyParameters changes its state.
        CordivoxProcessor p;
        const auto r = parseCommandLine (c.args, p);
        ASSERT_TRUE (r.error.isEmpty()) << r.error;
        // --mpe adds a midiOutput setting to the list; a later "--midiOutput one" comes after it
        // and is applied last, leaving 0.
        applyParameters (p, r.options.parameters);
        EXPECT_EQ (p.apvts.getRawParameterValue ("midiOutput")->load(), c.midiOutput);
    }
}

TEST (TranscribeOptions, TheTrackerIsThePluginsOwnUnlessTheCommandLineSaysAnother)
{
    struct Case
    {
        juce::StringArray args;
        float tracker;
    };
    // Where --tracker sits relative to --preset does not change the setting it produces; applying
    // parameters alone does not load a preset.
    const Case cases[] = {
        // "Refined": a new plug-in instance's own default, no special case.
        { { "in.wav", "out.mid" }, 1.0f },
        { { "--tracker", "classic", "in.wav", "out.mid" }, 0.0f },
        { { "--tracker=Refined", "in.wav", "out.mid" }, 1.0f },
        { { "--preset", "lead.cordivox", "--tracker", "classic", "in.wav", "out.mid" }, 0.0f },
        { { "--tracker", "classic", "--preset", "chords", "in.wav", "out.mid" }, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" ").toStdString());
        CordivoxProcessor p;
        const auto r = parseCommandLine (c.args, p);
        ASSERT_TRUE (r.error.isEmpty()) << r.error;
        applyParameters (p, r.options.parameters);
        EXPECT_EQ (p.apvts.getRawParameterValue ("tracker")->load(), c.tracker);
    }

    // Without --tracker a preset's own tracker stands: the command line sets none.
    CordivoxProcessor p;
    // With no --tracker the list holds no tracker setting at all, so nothing overrides a preset's
    // own choice once applied.
    for (const auto* preset : { "lead.cordivox", "chords" })
    {
        const auto r = parseCommandLine ({ "--preset", preset, "in.wav", "out.mid" }, p);
        ASSERT_TRUE (r.error.isEmpty()) << r.error;
        for (const auto& setting : r.options.parameters)
            EXPECT_NE (setting.id, "tracker") << preset;
    }

    // Read as words: the text wraps wherever the terminal's width puts it.
    auto words = juce::StringArray::fromTokens (helpText (p), " \n", "");
    words.removeEmptyStrings();
    const auto help = words.joinIntoString (" ");
    EXPECT_TRUE (help.contains ("Tracker: Classic, Refined (also 0/1); default refined")) << help;
    EXPECT_FALSE (help.contains ("classic)")) << help;
}

// Factory names match case-insensitively, with spaces, hyphens and underscores treated alike, and
// yield the preset's index. A value containing a slash or a dot is a file path, kept verbatim with
// index -1, even when the rest spells a factory name ("./chords").
TEST (TranscribeOptions, PresetNamesAFactoryPresetUnlessItLooksLikeAPath)
{
    struct Case
    {
        const char* value;
        int factory;      // index, -1 for a file
        const char* file; // the path kept, for a file
    };
    const Case cases[] = {
        { "chords", 3, "" },
        { "Lead with Bends", 1, "" },
        { "lead-with-bends", 1, "" },
        { "DIVIDED_PICKUP_MPE", 6, "" },
        { "clean-lead", 0, "" },
        // A path is never taken for a name, nor a name for a path.
        { "./chords", -1, "./chords" },
        { "chords.cordivox", -1, "chords.cordivox" },
        { "presets/chords", -1, "presets/chords" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        CordivoxProcessor p;
        const auto r = parseCommandLine ({ "--preset", c.value, "in.wav", "out.mid" }, p);
        ASSERT_TRUE (r.error.isEmpty()) << r.error;
        EXPECT_EQ (r.options.factoryPreset, c.factory);
        EXPECT_EQ (r.options.preset, juce::String (c.file));
    }

    // The last --preset wins, whichever kind it is.
    CordivoxProcessor p;
    // The later factory name replaces the earlier file: index 2 is set and the path is cleared.
    const auto r = parseCommandLine ({ "--preset", "x.cordivox", "--preset", "bass-line", "in.wav", "out.mid" }, p);
    EXPECT_EQ (r.options.factoryPreset, 2);
    EXPECT_TRUE (r.options.preset.isEmpty());
}

TEST (TranscribeOptions, AppliedValuesReachTheProcessorSnappedToTheirStep)
{
    // Applied in list order, so -40.3 overrides -40.
    CordivoxProcessor p;
    // Later settings of the same parameter win, as on any command line.
    applyParameters (p, { { "gate", -40.0f }, { "gate", -40.3f }, { "release", 250.0f }, { "mode", 1.0f },
                          { "bendOn", 1.0f }, { "midiChannel", 10.0f }, { "inputGain", -6.0f } });

    // -40.3 snaps to the nearest 0.5 step: -40.5 is 0.2 away and -40.0 is 0.3 away.
    EXPECT_EQ (p.apvts.getRawParameterValue ("gate")->load(), -40.5f); // step 0.5
    // Going through the skewed 0..1 mapping loses a little precision, hence the tolerance;
    // inputGain below is given one for the same reason.
    EXPECT_NEAR (p.apvts.getRawParameterValue ("release")->load(), 250.0f, 1.0e-3f); // skewed range
    EXPECT_EQ (p.apvts.getRawParameterValue ("mode")->load(), 1.0f);
    EXPECT_EQ (p.apvts.getRawParameterValue ("bendOn")->load(), 1.0f);
    EXPECT_EQ (p.apvts.getRawParameterValue ("midiChannel")->load(), 10.0f);
    EXPECT_NEAR (p.apvts.getRawParameterValue ("inputGain")->load(), -6.0f, 1.0e-4f);

    // The snapshot the audio code reads holds choices and whole numbers as integers.
    const auto s = p.pullParameters();
    EXPECT_EQ (s.mode, 1);
    EXPECT_EQ (s.midiChannel, 10);
}

TEST (TranscribeOptions, HelpListsEveryParameterWithTheProcessorsRangeAndDefault)
{
    CordivoxProcessor p;
    const auto help = helpText (p);
    const auto lines = juce::StringArray::fromLines (help);

    // Every processor parameter must be ranged, otherwise its range and default cannot be compared
    // with the help.
    for (auto* param : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        ASSERT_NE (ranged, nullptr);
        SCOPED_TRACE (ranged->paramID.toStdString());

        // The option's row: its line and the lines its text wraps onto.
        juce::String line;
        // A row starts with "--id " once leading spaces are dropped; following lines indented by
        // four spaces are its wrapped continuation and are appended. If several rows match, the
        // last one wins.
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].trimStart().startsWith ("--" + ranged->paramID + " "))
            {
                line = lines[i];
                for (int j = i + 1; j < lines.size() && lines[j].startsWith ("    "); ++j)
                    line << " " << lines[j].trim();
            }

        // Every parameter but the audio pass-through, which means nothing without audio out.
        if (ranged->paramID == "audioThru")
        {
            EXPECT_TRUE (line.isEmpty()) << line;
            continue;
        }
        ASSERT_TRUE (line.isNotEmpty()) << help;

        // The help must show the parameter's display name, read with room for up to 100
        // characters.
        EXPECT_TRUE (line.contains (ranged->getName (100))) << line;
        const auto& range = ranged->getNormalisableRange();
        // Prints whole values without decimals, so 127.0 is compared as "127" and 0.35 as "0.35",
        // matching the help's wording.
        auto num = [] (float v) { return v == std::round (v) ? juce::String ((int) v) : juce::String (v); };
        // The default is stored normalised; converting it back gives the plain value the help
        // prints.
        const auto plainDefault = ranged->convertFrom0to1 (ranged->getDefaultValue());
        // Only float and int parameters are checked for a printed range and default; choices and
        // booleans are not.
        if (dynamic_cast<juce::AudioParameterFloat*> (ranged) != nullptr || dynamic_cast<juce::AudioParameterInt*> (ranged) != nullptr)
        {
            EXPECT_TRUE (line.contains (num (range.start) + " .. " + num (range.end))) << line;
            EXPECT_TRUE (line.contains ("default " + num (plainDefault))) << line;
        }
    }

    // Options of the tool itself, which have no processor parameter behind them.
    for (auto* option : { "--block-size", "--notes", "--plot", "--live", "--out-dir", "--verbose", "--quiet", "--help", "--tempo",
                          "--preset", "--version", "--mpe" })
        EXPECT_TRUE (help.contains (option)) << option;
}

TEST (TranscribeOptions, HelpRowsKeepAGapBetweenNameAndText)
{
    // Column 12, lines of at most 40 characters: the name "  " + name must
    // leave two spaces before the column, or the text moves below it.
    struct Case
    {
        const char* name;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        { "--a N", "short", "  --a N     short\n" },
        { "--abcdef", "fits", "  --abcdef  fits\n" },           // 2 + 8 + 2 = 12: just fits
        { "--abcdefg", "too long", "  --abcdefg\n            too long\n" }, // one more: its own line
        { "--tracker classic|refined", "Tracker", "  --tracker classic|refined\n            Tracker\n" },
        { "--x", "one two three four five six seven eight",
          "  --x       one two three four five six\n            seven eight\n" }, // wrapped at the column
        { "--x", "", "  --x\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Column 12, width 40. "--abcdef" gives 2 + 8 + 2 = 12 and fits; "--abcdefg" leaves only
        // one space, so its text moves to a new line indented 12. "one two three four five six" is
        // 27 characters, 12 + 27 = 39 fits, and adding " seven" would reach 45, so the wrap comes
        // there. Empty text gives the name line alone.
        EXPECT_EQ (helpRow (c.name, c.text, 12, 40), juce::String (c.expected));
    }
}

// "--tracker" offers the processor's own choices: a tracker added to the
// table is chosen by its name on the command line and runs over a file, with
// no edit of the tool.
TEST (TranscribeOptions, ATrackerAddedToTheTableIsChosenByNameAndRuns)
{
    // The stub entry is appended to the product's trackers with its settings and labels passed
    // through as given; the processor is built from this extended table.
    const auto table = productTrackers().with (StubTracker::entry ({ 0.1, 256, 0.0, false }, "Mono", "Stub"));
    CordivoxProcessor source (table);
    // "stub" matches the added "Stub" case-insensitively, as any choice name does.
    const auto parsed = parseCommandLine (juce::StringArray { "--tracker", "stub", "in.wav", "out.mid" }, source);
    ASSERT_TRUE (parsed.error.isEmpty()) << parsed.error;
    // The -1 start makes a missing tracker setting fail the check below.
    float tracker = -1.0f;
    for (const auto& s : parsed.options.parameters)
        if (s.id == params::tracker.id)
            tracker = s.value; // the last one wins
    // Index 2 is the next position after the product's Classic and Refined.
    EXPECT_EQ (tracker, 2.0f);

    const auto dir = testsupport::makeScratchDir ("cordivox_stub_tool_");
    ASSERT_TRUE (dir.isDirectory());
    const auto wav = dir.getChildFile ("pluck.wav");
    // A pluck at MIDI 57's frequency, written into the scratch folder as the input file.
    const auto pluck = signals::pluck (signals::midiToHz (57), 0.5, 44100.0, 0.5f);
    tooltest::writeAudio (wav, { pluck }, 44100.0);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::String error;
    // open returns null and fills error when the file cannot be read.
    auto input = AudioInput::open (formats, wav, error);
    ASSERT_NE (input, nullptr) << error;

    RunSettings settings;
    // The run gets the same extended table, so tracker index 2 resolves to the stub rather than to
    // a product tracker.
    settings.trackers = table;
    settings.parameters = parsed.options.parameters;
    Transcription result;
    // run reports success with an empty string.
    ASSERT_EQ (run (*input, settings, result), "");
    ASSERT_FALSE (result.events.empty());
    EXPECT_TRUE (result.events.front().message.isNoteOn());
    // The first note carries the stub's fixed note number, which shows the stub produced the
    // result.
    EXPECT_EQ (result.events.front().message.getNoteNumber(), StubTracker::stubNote);
    dir.deleteRecursively();
}
