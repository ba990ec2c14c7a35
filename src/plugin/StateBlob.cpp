#include "StateBlob.h"

#include "dsp/hex/GuitarTunings.h"
#include "plugin/ParameterTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
constexpr uint32_t blobMagic = 0x21324356; // "VC2!" little-endian

uint32_t readLittleEndian32 (const uint8_t* p)
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

// The parameter tree's property that holds the tuning's name.
const juce::Identifier tuningProperty ("tuning");
// The parameter tree's property that holds the strings' trims.
const juce::Identifier stringTrimsProperty ("stringTrims");

using TextPointer = juce::String::CharPointerType;

bool startsWith (TextPointer p, const char* prefix)
{
    return juce::CharacterFunctions::compareUpTo (p, juce::CharPointer_ASCII (prefix), (int) std::strlen (prefix)) == 0;
}

// Moves p past the next `terminator`; false when there is none (the parser
// then runs out of input without going any deeper).
bool skipPast (TextPointer& p, const char* terminator)
{
    const int at = p.indexOf (juce::CharPointer_ASCII (terminator));
    if (at < 0)
        return false;
    p += at + (int) std::strlen (terminator);
    return true;
}

// The parser never gets past a processing instruction followed by text
// inside an element (it skips the instruction, finds text, steps back to
// read the text and stops at the instruction again). Ours carry none after
// the XML declaration.
bool instructionsOnlyBeforeTheRoot (const juce::String& text)
{
    auto p = text.getCharPointer();
    for (;;)
    {
        p.incrementToEndOfWhitespace();
        if (*p != '<' || p[1] != '?')
            break;
        if (! skipPast (p, "?>"))
            return true;
    }
    return p.indexOf (juce::CharPointer_ASCII ("<?")) < 0;
}

// The parser's entity reader runs on past quotes and tags when a reference
// is malformed (a character reference reads up to 12 characters whatever
// they are), so such text hides structure from any scan. We write only the
// five named entities and well-formed character references.
bool entitiesWellFormed (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (*p != '&')
            continue;

        auto q = p + 1;
        bool named = false;
        for (auto name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            named = named || q.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), (int) std::strlen (name)) == 0;
        if (named)
            continue;

        if (*q != '#')
            return false;
        ++q;
        const bool hex = *q == 'x' || *q == 'X';
        if (hex)
            ++q;

        int digits = 0;
        for (; *q != ';'; ++q, ++digits)
        {
            const bool digit = hex ? juce::CharacterFunctions::getHexDigitValue (*q) >= 0 : (*q >= '0' && *q <= '9');
            if (! digit || digits == (hex ? 8 : 12))
                return false;
        }
        if (digits == 0)
            return false;
    }
    return true;
}

// The deepest element nesting the parser reaches on this text, followed the
// way it reads: comments and processing instructions skipped everywhere,
// CDATA between elements, quoted attribute values inside tags, and a close
// tag ending the innermost element wherever it stands. Stops early once the
// limit is passed, or when the document element has ended.
bool nestingWithin (const juce::String& text, int limit)
{
    int depth = 0;
    bool inTag = false; // between an element's '<' and the '>' or '/>' that ends its opening tag

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = *p;

        if (c == '<' && (startsWith (p, "<!--") || p[1] == '?'))
        {
            if (! skipPast (p, p[1] == '?' ? "?>" : "-->"))
                return true;
            continue;
        }

        if (inTag)
        {
            if (c == '"' || c == '\'')
            {
                ++p;
                while (! p.isEmpty() && *p != c)
                    ++p;
                if (p.isEmpty())
                    return true;
            }
            else if (c == '/' && p[1] == '>')
            {
                inTag = false;
                ++p;
                if (depth == 0)
                    return true; // an empty document element: the parser reads no further
            }
            else if (c == '>')
            {
                inTag = false;
                if (++depth > limit)
                    return false;
            }
            ++p;
            continue;
        }

        if (c == '<' && p[1] == '/')
        {
            if (--depth <= 0 || ! skipPast (p, ">"))
                return true;
            continue;
        }

        if (c == '<' && startsWith (p, "<![CDATA["))
        {
            if (! skipPast (p, "]]>"))
                return true;
            continue;
        }

        inTag = c == '<';
        ++p;
    }
    return true;
}

// XML allows an attribute only once per tag, but the parser keeps every
// copy: the tree then reads the first while a save writes the last, so the
// saved state would load differently from the one in use.
bool propertyNamesUnique (const juce::ValueTree& tree)
{
    std::vector<const void*> names; // identifiers are pooled: equal names share a pointer
    names.reserve ((size_t) tree.getNumProperties());
    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.push_back (tree.getPropertyName (i).getCharPointer().getAddress());

    std::sort (names.begin(), names.end());
    if (std::adjacent_find (names.begin(), names.end()) != names.end())
        return false;

    for (auto child : tree)
        if (! propertyNamesUnique (child))
            return false;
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
    const auto* textStart = reinterpret_cast<const char*> (bytes + 8);

    // JUCE's strings step over a broken UTF-8 sequence by its lead byte
    // alone, past the terminating zero; we write only valid UTF-8.
    if (! juce::CharPointer_UTF8::isValidString (textStart, textBytes))
        return {};

    const auto text = juce::String::fromUTF8 (textStart, textBytes);
    if (text.isEmpty())
        return {};

    // Our documents never carry a DTD; refusing one rules out entity expansion tricks.
    if (text.contains ("<!DOCTYPE") || text.contains ("<!ENTITY") || ! instructionsOnlyBeforeTheRoot (text)
        || ! entitiesWellFormed (text) || ! nestingWithin (text, maxNesting))
        return {};

    const auto xml = juce::parseXML (text);
    if (xml == nullptr)
        return {};

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid() || ! propertyNamesUnique (tree))
        return {};

    dropNonFiniteValues (tree);
    return tree;
}

void StateBlob::addOlderStatesValues (juce::ValueTree& tree)
{
    for (const auto& older : params::olderStatesValues)
    {
        auto child = tree.getChildWithProperty ("id", older.parameter->id);
        if (! child.isValid())
        {
            // The child the parameter tree would add for it, with the value.
            child = juce::ValueTree ("PARAM");
            child.setProperty ("id", older.parameter->id, nullptr);
            tree.appendChild (child, nullptr);
        }
        if (! child.hasProperty ("value"))
            child.setProperty ("value", older.value, nullptr);
    }
}

void StateBlob::setTuning (juce::ValueTree& tree, int tuningIndex)
{
    // Standard is left unwritten, what a state without a tuning loads: its
    // states stay byte for byte what they were before the setting existed.
    if (tuningIndex > 0 && tuningIndex < GuitarTunings::count)
        tree.setProperty (tuningProperty, juce::String (GuitarTunings::all[tuningIndex].name), nullptr);
    else
        tree.removeProperty (tuningProperty, nullptr);
}

int StateBlob::takeTuning (juce::ValueTree& tree)
{
    const auto name = tree.getProperty (tuningProperty).toString();
    tree.removeProperty (tuningProperty, nullptr);
    return std::max (GuitarTunings::indexOf (name.toStdString()), 0);
}

juce::String StateBlob::stringTrimsText (const StringTrims::Set& trims)
{
    juce::StringArray values;
    for (const auto t : trims)
    {
        char text[32];
        // + 0.0: a value rounded to nothing is written 0, never -0.
        std::snprintf (text, sizeof (text), "%g", std::round ((double) StringTrims::clampDb (t) * 100.0) / 100.0 + 0.0);
        values.add (text);
    }
    return values.joinIntoString (",");
}

StringTrims::Set StateBlob::parseStringTrims (const juce::String& text)
{
    StringTrims::Set trims {};
    juce::StringArray values;
    values.addTokens (text, ",", "");
    for (int k = 0; k < juce::jmin (values.size(), GuitarStrings::count); ++k)
    {
        const auto value = values[k].trim().toStdString();
        char* end = nullptr;
        const double db = std::strtod (value.c_str(), &end);
        // Only a whole, finite number counts: "3dB", "", "abc" or "nan" leave
        // the string at 0 dB; clamped before it becomes a float, which would
        // turn 1e300 into inf.
        const bool whole = ! value.empty() && end == value.c_str() + value.size() && std::isfinite (db);
        trims[(size_t) k] = whole ? (float) std::clamp (db, (double) -StringTrims::maxDb, (double) StringTrims::maxDb) : 0.0f;
    }
    return trims;
}

void StateBlob::setStringTrims (juce::ValueTree& tree, const StringTrims::Set& trims)
{
    if (StringTrims::allZero (trims))
        tree.removeProperty (stringTrimsProperty, nullptr);
    else
        tree.setProperty (stringTrimsProperty, stringTrimsText (trims), nullptr);
}

StringTrims::Set StateBlob::takeStringTrims (juce::ValueTree& tree)
{
    const auto text = tree.getProperty (stringTrimsProperty).toString();
    tree.removeProperty (stringTrimsProperty, nullptr);
    return parseStringTrims (text);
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
