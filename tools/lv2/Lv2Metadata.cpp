// Completes the LV2 bundle that JUCE's writer leaves short, after it ran:
// hosts read from these files what the processor's parameters already say.
//
//   cordivox_lv2_metadata [--strings] BUNDLE_DIR
//
// - integer parameters get lv2:integer, so hosts offer whole values only;
// - parameters with a unit in the parameter table get units:unit;
// - the author's e-mail becomes a mailto: IRI (written bare, it resolves to
//   the bundle's own dsp.ttl);
// - a preset with an empty label goes: it would mean nothing to a user;
// - each factory preset (JUCE writes one per program, by name) gets its
//   one-line description as rdfs:comment;
// - --strings (the hex bundle): the six audio inputs are named after the
//   strings they carry ("String 1 (E3)" ... "String 6 (E1)"); JUCE's writer
//   calls them "Audio In 1" ... and takes no name from the processor. Their
//   symbols stay JUCE's (audio_in_1 ...), which hosts name JACK ports after.
//   A bundle without exactly six audio inputs is refused: it was built with
//   another default layout than a divided pickup's.
//
// Running it twice changes nothing the second time.

#include "plugin/FactoryPresets.h"
#include "plugin/ParameterTable.h"
#include "dsp/hex/GuitarStrings.h"
#include "plugin/NoteNames.h"

#include <juce_core/juce_core.h>

#include <iostream>

namespace
{
// The units of the LV2 units extension for the units of the parameter table.
juce::String lv2UnitFor (const juce::String& unit)
{
    const auto l = unit.trim();
    if (l == "dB")
        return "units:db";
    if (l == "ms")
        return "units:ms";
    if (l == "st" || l == "semitones")
        return "units:semitone12TET";
    if (l == "Hz")
        return "units:hz";
    if (l == "%")
        return "units:pc";
    return {};
}

// Turtle blocks are separated by blank lines in JUCE's writer.
juce::String withoutEmptyPresets (const juce::String& ttl)
{
    juce::StringArray blocks;
    blocks.addTokens (ttl, "\n", {});
    juce::String out, block;
    auto flush = [&]
    {
        const bool emptyPreset = block.contains ("a pset:Preset") && block.contains ("rdfs:label \"\"");
        if (! emptyPreset)
            out << block;
        block.clear();
    };
    for (const auto& line : blocks)
    {
        block << line << "\n";
        if (line.trim().isEmpty())
            flush();
    }
    flush();
    return out.trimEnd() + "\n";
}

juce::String mailtoAuthor (const juce::String& ttl)
{
    const auto tag = juce::String ("foaf:mbox <");
    const int at = ttl.indexOf (tag);
    if (at < 0)
        return ttl;
    const int start = at + tag.length();
    const int end = ttl.indexOfChar (start, '>');
    const auto address = ttl.substring (start, end);
    if (end < 0 || address.startsWith ("mailto:") || address.isEmpty())
        return ttl;
    return ttl.substring (0, start) + "mailto:" + ttl.substring (start);
}

juce::String parameterFacts()
{
    juce::String facts;
    for (const auto* p : params::all)
    {
        // JUCE names a parameter's subject plug:<ID> (our IDs need no escaping).
        const auto subject = juce::String ("plug:") + p->id;
        if (p->kind == params::Kind::integer)
            facts << subject << " lv2:portProperty lv2:integer .\n";
        const auto unit = lv2UnitFor (p->unit);
        if (unit.isNotEmpty())
            facts << subject << " units:unit " << unit << " .\n";
    }
    return facts;
}

// The name JUCE's writer gives audio input `n` (1 ...), and ours for a string.
juce::String juceInputName (int n) { return "lv2:name \"Audio In " + juce::String (n) + "\""; }
juce::String stringInputName (int string)
{
    return "lv2:name \"String " + juce::String (string) + " ("
           + NoteNames::name (GuitarStrings::openNote[string - 1]) + ")\"";
}

// The audio input ports' names by string, or an empty text when the
// description does not hold exactly six audio inputs (named either way).
juce::String withStringNames (const juce::String& ttl)
{
    int inputs = 0;
    for (int start = ttl.indexOf ("lv2:InputPort , lv2:AudioPort"); start >= 0;
         start = ttl.indexOf (start + 1, "lv2:InputPort , lv2:AudioPort"))
        ++inputs;
    if (inputs != GuitarStrings::count)
        return {};

    auto out = ttl;
    for (int string = 1; string <= GuitarStrings::count; ++string)
    {
        if (! out.contains (juceInputName (string)) && ! out.contains (stringInputName (string)))
            return {};
        out = out.replace (juceInputName (string) + " ;", stringInputName (string) + " ;");
    }
    return out;
}

// A Turtle string literal's text: quotes and backslashes escaped.
juce::String turtleText (const juce::String& s) { return s.replace ("\\", "\\\\").replace ("\"", "\\\""); }

// Each factory preset's description after its label, once.
juce::String withPresetDescriptions (const juce::String& ttl)
{
    auto out = ttl;
    for (const auto& preset : presets::factory)
    {
        const auto label = "\trdfs:label \"" + turtleText (preset.name) + "\" ;\n";
        const auto comment = "\trdfs:comment \"" + turtleText (preset.description) + "\" ;\n";
        const int at = out.indexOf (label);
        if (at >= 0 && ! out.substring (at + label.length()).startsWith (comment))
            out = out.substring (0, at + label.length()) + comment + out.substring (at + label.length());
    }
    return out;
}

constexpr const char* factsMarker = "# Parameter kinds and units, added after JUCE's writer.\n";
} // namespace

int main (int argc, char* argv[])
{
    const bool strings = argc == 3 && juce::String (argv[1]) == "--strings";
    if (argc != 2 && ! strings)
    {
        std::cerr << "usage: cordivox_lv2_metadata [--strings] BUNDLE_DIR\n";
        return 2;
    }

    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[argc - 1])));
    const auto manifest = bundle.getChildFile ("manifest.ttl");
    const auto dsp = bundle.getChildFile ("dsp.ttl");
    if (! manifest.existsAsFile() || ! dsp.existsAsFile())
    {
        std::cerr << "cordivox_lv2_metadata: " << bundle.getFullPathName() << " holds no manifest.ttl and dsp.ttl\n";
        return 1;
    }

    auto dspText = mailtoAuthor (dsp.loadFileAsString());
    if (! dspText.contains (factsMarker))
        dspText = dspText.trimEnd() + "\n\n" + factsMarker + parameterFacts();
    if (strings)
    {
        dspText = withStringNames (dspText);
        if (dspText.isEmpty())
        {
            std::cerr << "cordivox_lv2_metadata: " << bundle.getFullPathName()
                      << " does not describe six audio inputs, one per string\n";
            return 1;
        }
    }

    if (! manifest.replaceWithText (withPresetDescriptions (withoutEmptyPresets (manifest.loadFileAsString())))
        || ! dsp.replaceWithText (withoutEmptyPresets (dspText)))
    {
        std::cerr << "cordivox_lv2_metadata: cannot rewrite the bundle's files\n";
        return 1;
    }
    return 0;
}
