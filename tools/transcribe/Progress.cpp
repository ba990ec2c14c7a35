/*
 * Draws progress on a terminal and keeps a batch's messages in order. ProgressBar throttles its
 * redraws by percent and by time, and it overwrites one line with a carriage return and an
 * erase-to-end-of-line escape. BatchReport owns one ProgressBar and a record per file. Under its
 * mutex it turns each worker's started, progress and finished calls into either the current file's
 * bar or one combined batch bar, and it releases the held messages of finished files in input
 * order.
 */
#include "Progress.h"

#include <cmath>

namespace transcribe
{
ProgressBar::ProgressBar (std::ostream& stream, bool isEnabled) : out (stream), enabled (isEnabled) {}

void ProgressBar::start (const juce::String& newLabel)
{
    label = newLabel;
    lastPercent = -1;
    lastDrawMs = 0;
    update (0.0);
}

void ProgressBar::update (double fraction)
{
    if (! enabled)
        return;

    const int percent = (int) std::floor (juce::jlimit (0.0, 1.0, fraction) * 100.0);
    const auto now = juce::Time::getMillisecondCounter();
    // The percent is floored, so 0.487 gives 48. A repeat of the last percent is never drawn. A
    // new percent under 100 waits until 50 ms have passed since the last drawing, while the first
    // drawing after a reset (lastPercent -1) and 100% pass at once.
    if (percent == lastPercent || (lastPercent >= 0 && percent < 100 && now - lastDrawMs < 50))
        return;

    lastPercent = percent;
    lastDrawMs = now;
    // The trailing erase removes whatever a longer earlier drawing left to the right.
    out << "\r" << render (label, fraction) << "\033[K" << std::flush;
    shown = true;
}

void ProgressBar::show (const juce::String& newLabel, double fraction)
{
    if (newLabel != label)
    {
        label = newLabel;
        lastPercent = -1; // a new label is drawn at once
    }
    update (fraction);
}

void ProgressBar::clear()
{
    if (enabled && shown)
        out << "\r\033[K" << std::flush;
    shown = false;
    lastPercent = -1; // whatever comes next is drawn on the cleared line
}

juce::String ProgressBar::render (const juce::String& label, double fraction, int barWidth)
{
    fraction = juce::jlimit (0.0, 1.0, fraction);
    // For example, fraction 0.48 at width 30 gives 14 '#' and 16 '.', and the percent is padded to
    // three places as " 48%". A label over 40 characters becomes "..." plus its last 37, exactly
    // 40 in all.
    const int filled = (int) std::floor (fraction * barWidth);

    // Long names keep their end, where the file name is.
    auto name = label.length() > 40 ? "..." + label.getLastCharacters (37) : label;

    return name + " [" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString (".", barWidth - filled)
           + "] " + juce::String ((int) std::floor (fraction * 100.0)).paddedLeft (' ', 3) + "%";
}

// perFile is true for zero or one worker, and a negative file count gives an empty list.
BatchReport::BatchReport (std::ostream& stream, bool progressEnabled, int numFiles, int numWorkers)
    : out (stream), bar (stream, progressEnabled), perFile (numWorkers <= 1), files ((size_t) juce::jmax (0, numFiles))
{
}

void BatchReport::started (int file, const juce::String& name)
{
    const std::lock_guard<std::mutex> guard (lock);
    // file indexes files directly, so it must lie in 0 ... numFiles - 1.
    auto& f = files[(size_t) file];
    f.name = name;
    f.running = true;
    // start resets the bar's throttle, so the new file's bar shows at once from 0%.
    if (perFile)
        bar.start (name);
    else
        redraw();
}

void BatchReport::progress (int file, double fraction)
{
    const std::lock_guard<std::mutex> guard (lock);
    files[(size_t) file].fraction = fraction;
    if (perFile)
        bar.update (fraction);
    else
        redraw();
}

void BatchReport::finished (int file, const std::string& lines)
{
    const std::lock_guard<std::mutex> guard (lock);
    auto& f = files[(size_t) file];
    f.running = false;
    f.done = true;
    f.lines = lines;
    ++numDone;

    // The bar goes before any text, so that a message starts on a clean line.
    bar.clear();
    // Prints every finished file from the first unprinted one up to the first still running. If
    // file 2 finishes before file 1, its lines wait, and both print once file 1 finishes. Clearing
    // lines frees the held text.
    while (nextToPrint < files.size() && files[nextToPrint].done)
    {
        out << files[nextToPrint].lines;
        files[nextToPrint].lines.clear();
        ++nextToPrint;
    }
    out.flush();
    // In per-file mode nothing is redrawn here; the next started call draws the next file's bar.
    if (! perFile && numDone < (int) files.size())
        redraw();
}

void BatchReport::redraw()
{
    juce::StringArray running;
    // Each finished file counts as 1 and each running file as its fraction. With 12 files, 3 done
    // and two running at 0.5 and 0.3, the bar shows (3 + 0.8) / 12 ≈ 0.317, drawn as 31%.
    double sum = (double) numDone;
    for (const auto& f : files)
        if (f.running)
        {
            running.add (f.name);
            sum += juce::jlimit (0.0, 1.0, f.fraction);
        }

    bar.show (batchLabel (numDone, (int) files.size(), running), files.empty() ? 1.0 : sum / (double) files.size());
}

juce::String BatchReport::batchLabel (int done, int total, const juce::StringArray& running)
{
    // The count last: a long label keeps its end when it is drawn.
    return (running.isEmpty() ? juce::String() : running.joinIntoString (", ") + " ") + "(" + juce::String (done) + "/"
           + juce::String (total) + " done)";
}
} // namespace transcribe
