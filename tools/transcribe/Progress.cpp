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
    if (percent == lastPercent || (lastPercent >= 0 && percent < 100 && now - lastDrawMs < 50))
        return;

    lastPercent = percent;
    lastDrawMs = now;
    out << "\r" << render (label, fraction) << "\033[K" << std::flush;
    shown = true;
}

void ProgressBar::clear()
{
    if (enabled && shown)
        out << "\r\033[K" << std::flush;
    shown = false;
}

juce::String ProgressBar::render (const juce::String& label, double fraction, int barWidth)
{
    fraction = juce::jlimit (0.0, 1.0, fraction);
    const int filled = (int) std::floor (fraction * barWidth);

    // Long names keep their end, where the file name is.
    auto name = label.length() > 40 ? "..." + label.getLastCharacters (37) : label;

    return name + " [" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString (".", barWidth - filled)
           + "] " + juce::String ((int) std::floor (fraction * 100.0)).paddedLeft (' ', 3) + "%";
}
} // namespace transcribe
