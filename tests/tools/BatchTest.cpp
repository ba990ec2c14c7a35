// Batches on several workers (--jobs): the outputs and the messages must be
// those of one worker, and what stands on standard error must stay readable
// while workers finish in any order.

#include "App.h"
#include "Options.h"
#include "Progress.h"
#include "ToolTestSupport.h"
#include "support/Signals.h"

#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

using namespace tooltest;

namespace
{
std::vector<float> lick (double rate, int firstNote)
{
    std::vector<signals::PhraseNote> notes;
    for (int i = 0; i < 4; ++i)
        notes.push_back ({ firstNote + 3 * i, 0.15 + 0.3 * i, 0.25, 0.5f - 0.05f * (float) i });
    return signals::phrase (notes, 1.5, rate);
}

// Every file of a folder, name and bytes.
std::map<juce::String, juce::MemoryBlock> contents (const juce::File& folder)
{
    std::map<juce::String, juce::MemoryBlock> files;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        f.loadFileAsData (files[f.getFileName()]);
    return files;
}
} // namespace

TEST (TranscribeBatch, AnyNumberOfJobsGivesTheBytesAndMessagesOfOne)
{
    TempDir dir;
    const auto inputs = dir.file ("in");
    inputs.createDirectory();
    // Different lengths, rates, channels and formats, a file that fails and
    // one without notes, so workers finish out of order and say something.
    writeAudio (inputs.getChildFile ("a.wav"), { lick (44100.0, 45) }, 44100.0);
    writeAudio (inputs.getChildFile ("b.flac"), onGrid ({ lick (48000.0, 52), lick (48000.0, 52) }, 16), 48000.0, Format::flac);
    inputs.getChildFile ("c.wav").replaceWithText ("not audio");
    writeAudio (inputs.getChildFile ("d.wav"), { signals::silence (0.5, 22050.0) }, 22050.0);
    writeAudio (inputs.getChildFile ("e.aiff"), { signals::chord ({ 40, 47, 52 }, 2.0, 44100.0) }, 44100.0, Format::aiff);
    writeAudio (inputs.getChildFile ("f.wav"), { lick (96000.0, 60) }, 96000.0);

    struct Run
    {
        ToolResult result;
        std::map<juce::String, juce::MemoryBlock> files;
    };
    auto run = [&] (const char* jobs, const char* mode)
    {
        const auto outs = dir.file (juce::String ("out-") + jobs + "-" + mode);
        Run r;
        r.result = runTool ({ "--jobs", jobs, "--mode", mode, "--out-dir", outs.getFullPathName(), "--notes", ".json", "--plot", ".png",
                              inputs.getFullPathName() });
        r.files = contents (outs);
        return r;
    };

    for (auto* mode : { "mono", "poly" })
    {
        SCOPED_TRACE (mode);
        const auto one = run ("1", mode);
        EXPECT_EQ (one.result.exitCode, 1) << one.result.err;
        // Five inputs ran, each with three outputs; the broken one wrote none.
        ASSERT_EQ (one.files.size(), 15u);

        // In input order: c's failure, d's warning, and the summary last.
        const auto lines = juce::StringArray::fromLines (juce::String (one.result.err).trimEnd());
        int failure = -1, warning = -1;
        for (int i = 0; i < lines.size(); ++i)
        {
            failure = lines[i].contains ("c.wav: not a readable audio file") ? i : failure;
            warning = lines[i].contains ("d.wav: no notes found") ? i : warning;
        }
        EXPECT_GE (failure, 0) << one.result.err;
        EXPECT_GT (warning, failure) << one.result.err;
        EXPECT_TRUE (lines[lines.size() - 1].startsWith ("cordivox-transcribe: 6 files, ")) << one.result.err;

        for (auto* jobs : { "2", "4", "6" })
        {
            SCOPED_TRACE (jobs);
            const auto many = run (jobs, mode);
            EXPECT_EQ (many.result.exitCode, one.result.exitCode);
            EXPECT_EQ (many.result.err, one.result.err);
            ASSERT_EQ (many.files.size(), one.files.size());
            for (const auto& [name, bytes] : one.files)
            {
                ASSERT_TRUE (many.files.count (name) == 1) << name;
                EXPECT_TRUE (many.files.at (name) == bytes) << name << " differs from the one of --jobs 1";
            }
        }
    }
}

TEST (TranscribeBatch, MessagesComeWholeInInputOrderAndNeverShareTheBarsLine)
{
    std::ostringstream out;
    {
        transcribe::BatchReport report (out, true, 3, 2);
        report.started (0, "first.wav");
        report.started (1, "second.wav");
        report.progress (0, 0.5);
        report.progress (1, 0.25);
        // The second file ends first: its lines wait for the first's.
        report.finished (1, "second: b1\nsecond: b2\n");
        EXPECT_EQ (out.str().find ("second: b1"), std::string::npos);
        report.started (2, "third.wav");
        report.finished (0, "first: a1\n");
        report.finished (2, "");
    }
    const auto text = out.str();

    const auto at = text.find ("first: a1\nsecond: b1\nsecond: b2\n");
    ASSERT_NE (at, std::string::npos) << text;
    // The bar was erased just before them, so they start on a clean line.
    EXPECT_EQ (text.substr (at - 4, 4), "\r\033[K");
    EXPECT_NE (text.find ("first.wav, second.wav (0/3 done)"), std::string::npos) << "the bar names the running files";
    EXPECT_EQ (text.substr (text.size() - 4), "\r\033[K") << "the bar is erased at the end";

    // Without a terminal the same report is only the lines, in order.
    std::ostringstream plain;
    {
        transcribe::BatchReport report (plain, false, 3, 3);
        report.finished (2, "c\n");
        report.finished (0, "a\n");
        report.finished (1, "b\n");
    }
    EXPECT_EQ (plain.str(), "a\nb\nc\n");

    EXPECT_EQ (transcribe::BatchReport::batchLabel (3, 12, { "a.wav", "b.wav" }), "a.wav, b.wav (3/12 done)");
}

TEST (TranscribeBinary, HelpColumnsNeverRunTogether)
{
    const auto help = runBinary ({ "--help" });
    ASSERT_EQ (help.exitCode, 0);
    const auto lines = juce::StringArray::fromLines (juce::String (help.out));

    // An option's name: the option, maybe one placeholder, maybe a short alias.
    const std::regex name (R"(^-{1,2}[A-Za-z][-A-Za-z0-9]*( [^ ]+)?(, -[A-Za-z]( [^ ]+)?)?$)");
    int column = -1, rows = 0;
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        if (! line.startsWith ("  -"))
            continue;
        ++rows;
        SCOPED_TRACE (line.toStdString());
        EXPECT_LE (line.length(), 79);

        const auto rest = line.substring (2);
        const int gap = rest.indexOf ("  ");
        const auto optionName = gap < 0 ? rest : rest.substring (0, gap);
        EXPECT_TRUE (std::regex_match (optionName.toStdString(), name)) << "the name runs into its text";

        // The text, on this line after the gap or alone on the next, starts
        // at the same column for every option.
        juce::String textLine = line;
        int textColumn = 2 + gap;
        if (gap < 0)
        {
            textLine = lines[i + 1];
            textColumn = textLine.length() - textLine.trimStart().length();
        }
        while (textColumn < textLine.length() && textLine[textColumn] == ' ')
            ++textColumn;
        EXPECT_TRUE (textLine.substring (textColumn).isNotEmpty() && ! textLine.substring (textColumn).startsWith ("-"))
            << "no text for this option";
        if (column < 0)
            column = textColumn;
        EXPECT_EQ (textColumn, column) << "the texts do not line up";
    }
    // The tool's own options and the plug-in's parameters.
    EXPECT_GE (rows, 12 + CordivoxProcessor().getParameters().size() - 1) << help.out;
}

TEST (TranscribeOptions, ManualPageNamesEveryOptionOfTheHelp)
{
    const auto page = juce::File (CORDIVOX_MAN_DIR).getChildFile ("cordivox-transcribe.1").loadFileAsString();
    ASSERT_TRUE (page.isNotEmpty());

    CordivoxProcessor p;
    for (const auto& line : juce::StringArray::fromLines (transcribe::helpText (p)))
    {
        if (! line.startsWith ("  -"))
            continue;
        // "--jobs N, -j N": both spellings; roff writes each '-' as "\-".
        for (auto option : juce::StringArray::fromTokens (line.trim().upToFirstOccurrenceOf ("  ", false, false), " ,", ""))
        {
            if (option.startsWith ("-"))
            {
                EXPECT_TRUE (page.contains (option.replace ("-", "\\-"))) << option << " is missing from docs/man/cordivox-transcribe.1";
            }
        }
    }
}
