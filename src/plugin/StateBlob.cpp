#include "StateBlob.h"

#include <cmath>

namespace
{
constexpr uint32_t blobMagic = 0x21324356; // "VC2!" little-endian

uint32_t readLittleEndian32 (const uint8_t* p)
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

// Element depth of an XML text, counted without parsing; stops early once the
// limit is passed. Comments, CDATA and declarations do not open elements.
bool nestingWithin (const juce::String& text, int limit)
{
    int depth = 0;
    auto p = text.getCharPointer();

    while (! p.isEmpty())
    {
        if (*p == '<')
        {
            auto next = p + 1;
            const auto c = *next;

            if (c == '/')
                --depth;
            else if (c != '?' && c != '!')
            {
                // An element opens unless it is written self-closing.
                auto q = next;
                while (! q.isEmpty() && *q != '>')
                    ++q;
                if (q.isEmpty() || *(q - 1) != '/')
                    if (++depth > limit)
                        return false;
                p = q;
                continue;
            }
        }
        ++p;
    }
    return true;
}

// Only a finite number may reach a parameter; anything else lets the
// parameter fall back to its default.
void dropNonFiniteValues (juce::ValueTree& tree)
{
    for (auto child : tree)
    {
        if (! child.hasProperty ("value"))
            continue;

        const auto& v = child.getProperty ("value");
        const double d = v.isString() ? v.toString().trim().getDoubleValue() : (double) v;
        if (! std::isfinite (d))
            child.removeProperty ("value", nullptr);
    }
}
} // namespace

juce::ValueTree StateBlob::parse (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const uint8_t*> (data);
    if (readLittleEndian32 (bytes) != blobMagic)
        return {};

    const auto length = (int32_t) readLittleEndian32 (bytes + 4);
    if (length <= 0)
        return {};

    const auto textBytes = juce::jmin ((int) length, sizeInBytes - 8);
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), textBytes);
    if (text.isEmpty())
        return {};

    // Our documents never carry a DTD; refusing one rules out entity expansion tricks.
    if (text.contains ("<!DOCTYPE") || text.contains ("<!ENTITY") || ! nestingWithin (text, maxNesting))
        return {};

    const auto xml = juce::parseXML (text);
    if (xml == nullptr)
        return {};

    auto tree = juce::ValueTree::fromXml (*xml);
    if (tree.isValid())
        dropNonFiniteValues (tree);
    return tree;
}

void StateBlob::enforceRanges (juce::AudioProcessorValueTreeState& apvts)
{
    for (auto* p : apvts.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;

        const float normalised = ranged->getValue();
        const float plain = apvts.getRawParameterValue (ranged->getParameterID())->load();
        const auto& r = ranged->getNormalisableRange();

        const bool sane = std::isfinite (normalised) && normalised >= 0.0f && normalised <= 1.0f
                          && std::isfinite (plain) && plain >= r.start && plain <= r.end;
        if (! sane)
            ranged->setValueNotifyingHost (ranged->getDefaultValue());
    }
}
