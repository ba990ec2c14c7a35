#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace transcribe
{
// A one-line progress bar on a terminal: "name.wav [#######.......]  48%",
// redrawn in place with a carriage return, at most once per percent and
// never faster than every 50 ms. Disabled, it writes nothing.
class ProgressBar
{
public:
    ProgressBar (std::ostream& stream, bool enabled);

    void start (const juce::String& label);
    void update (double fraction);
    // Draws with another label (at once when the label changed).
    void show (const juce::String& label, double fraction);

    // Erases the line, so that a message can follow on a clean line.
    void clear();

    // The text of one drawing, without control characters. Exposed for tests.
    static juce::String render (const juce::String& label, double fraction, int barWidth = 30);

private:
    std::ostream& out;
    bool enabled;
    bool shown = false;
    juce::String label;
    int lastPercent = -1;
    juce::uint32 lastDrawMs = 0;
};

// What a batch says on standard error while several workers run its files:
// the progress bar and each file's messages. Safe to call from any worker.
// Each file's lines are held until every file before it has finished and then
// written whole, so the messages come in input order, never interleaved, and
// read the same whatever the number of workers. One worker draws the per-file
// bar; several draw one bar for the batch ("a.wav, b.wav (3/12 done) [###...]  40%").
class BatchReport
{
public:
    BatchReport (std::ostream& stream, bool progressEnabled, int numFiles, int numWorkers);

    void started (int file, const juce::String& name);
    void progress (int file, double fraction);

    // The file is done; `lines` (whole lines, possibly none) are its messages.
    void finished (int file, const std::string& lines);

    // The batch bar's label: "a.wav, b.wav (3/12 done)". Exposed for tests.
    static juce::String batchLabel (int done, int total, const juce::StringArray& running);

private:
    void redraw();

    std::mutex lock;
    std::ostream& out;
    ProgressBar bar;
    bool perFile;
    struct File
    {
        juce::String name;
        double fraction = 0.0;
        bool running = false, done = false;
        std::string lines;
    };
    std::vector<File> files;
    size_t nextToPrint = 0;
    int numDone = 0;
};
} // namespace transcribe
