#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

namespace transcribe
{
enum ExitCode
{
    exitOk = 0,
    exitIoError = 1,    // an input unreadable or an output unwritable
    exitUsageError = 2, // bad options or arguments
};

// The whole command line tool after JUCE's initialisation: parses the
// arguments (without the program name), runs every input and reports on
// `err`; `help` goes to `out`. The progress bar is drawn only when
// `errIsTerminal` is true.
int runCommandLine (const juce::StringArray& args, std::ostream& out, std::ostream& err, bool errIsTerminal);

// The line that ends an --out-dir run: "3 files, 41 notes, 1 failure".
juce::String batchSummary (int files, int notes, int failed);
} // namespace transcribe
