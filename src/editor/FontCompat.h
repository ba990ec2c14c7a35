#pragma once

#include <juce_graphics/juce_graphics.h>

// The one place that bridges JUCE 7 and JUCE 8 fonts: JUCE 8 builds fonts from
// juce::FontOptions, JUCE 7 has only juce::Font. Call sites stay the same.
namespace FontCompat
{
#if JUCE_MAJOR_VERSION >= 8
inline juce::Font make (float height, bool bold = false)
{
    return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain));
}
#else
inline juce::Font make (float height, bool bold = false)
{
    return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
}
#endif
} // namespace FontCompat
