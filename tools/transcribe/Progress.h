#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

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
} // namespace transcribe
