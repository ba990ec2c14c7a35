// The built LV2 bundle, loaded from LV2_PATH by a real lilv host (and by
// lilv's own lv2info): its description, audio thru and MIDI output.

#include "Lv2Host.h"
#include "plugin/FactoryPresets.h"
#include "plugin/ParameterTable.h"
#include "support/HexSignals.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

namespace
{
const std::string pluginUri = "https://cordivox.org/plugins/cordivox";
constexpr double sampleRate = 44100.0;
constexpr int64_t hop = 256; // samples between analysis frames at 44.1 kHz

std::string parameterUri (const std::string& id) { return pluginUri + ":" + id; }

// Index of the first sample where a and b differ, or -1.
long firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return 0;

    const auto m = std::mismatch (a.begin(), a.end(), b.begin());
    return m.first == a.end() ? -1 : (long) (m.first - a.begin());
}

float peakOf (const std::vector<float>& x)
{
    float p = 0.0f;
    for (auto v : x)
        p = std::max (p, std::abs (v));
    return p;
}

//==============================================================================
struct ListedPort
{
    std::string symbol;
    std::vector<std::string> classes;
};

// Runs lv2info (lilv-utils) on the plug-in; its port list, by port index.
std::map<int, ListedPort> portsFromLv2Info (std::string& rawOutput)
{
    const char* tool = std::getenv ("CORDIVOX_LV2INFO");
    if (tool == nullptr || *tool == '\0')
        tool = "lv2info";

    const std::string command = "\"" + std::string (tool) + "\" " + pluginUri + " 2>&1";
    FILE* pipe = popen (command.c_str(), "r");
    if (pipe == nullptr)
        return {};

    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread (chunk, 1, sizeof (chunk), pipe)) > 0)
        rawOutput.append (chunk, got);
    pclose (pipe);

    // Blocks of the form "Port N:", then "Type: <class>" with further classes
    // on continuation lines, then "Symbol: <symbol>".
    std::map<int, ListedPort> ports;
    std::istringstream lines (rawOutput);
    std::string line;
    int current = -1;
    bool inTypes = false;

    while (std::getline (lines, line))
    {
        const auto start = line.find_first_not_of (" \t");
        if (start == std::string::npos)
            continue;
        line = line.substr (start);

        auto valueAfter = [&] (const char* key)
        {
            const auto v = line.substr (std::strlen (key));
            return v.substr (std::min (v.size(), v.find_first_not_of (" \t")));
        };

        if (line.rfind ("Port ", 0) == 0)
        {
            current = std::atoi (line.c_str() + 5);
            ports[current] = {};
            inTypes = false;
        }
        else if (current >= 0 && line.rfind ("Type:", 0) == 0)
        {
            ports[current].classes.push_back (valueAfter ("Type:"));
            inTypes = true;
        }
        else if (current >= 0 && inTypes && line.rfind ("http", 0) == 0)
            ports[current].classes.push_back (line);
        else
        {
            inTypes = false;
            if (current >= 0 && line.rfind ("Symbol:", 0) == 0)
                ports[current].symbol = valueAfter ("Symbol:");
        }
    }

    return ports;
}

// A line of the text that reads `wanted` once its indentation is gone.
bool hasLine (const std::string& text, const std::string& wanted)
{
    std::istringstream lines (text);
    std::string line;
    while (std::getline (lines, line))
    {
        const auto start = line.find_first_not_of (" \t");
        if (start != std::string::npos && line.substr (start) == wanted)
            return true;
    }
    return false;
}

bool has (const std::vector<std::string>& classes, const char* uri)
{
    return std::find (classes.begin(), classes.end(), uri) != classes.end();
}

struct ExpectedPort
{
    int index;
    const char* symbol;
    const char* type;      // lv2:AudioPort, atom:AtomPort or lv2:ControlPort
    const char* direction; // lv2:InputPort or lv2:OutputPort
};

// Stereo in and out (the buses "Guitar In" / "Thru Out"), the atom sequence
// pair that carries patch messages in and MIDI out, and the wrapper's
// designated control ports.
const ExpectedPort expectedPorts[] = {
    { 0, "audio_in_1", LV2_CORE__AudioPort, LV2_CORE__InputPort },
    { 1, "audio_in_2", LV2_CORE__AudioPort, LV2_CORE__InputPort },
    { 2, "audio_out_1", LV2_CORE__AudioPort, LV2_CORE__OutputPort },
    { 3, "audio_out_2", LV2_CORE__AudioPort, LV2_CORE__OutputPort },
    { 4, "in", LV2_ATOM__AtomPort, LV2_CORE__InputPort },
    { 5, "out", LV2_ATOM__AtomPort, LV2_CORE__OutputPort },
    { 6, "latency", LV2_CORE__ControlPort, LV2_CORE__OutputPort },
    { 7, "freeWheeling", LV2_CORE__ControlPort, LV2_CORE__InputPort },
    { 8, "enabled", LV2_CORE__ControlPort, LV2_CORE__InputPort },
};
} // namespace

//==============================================================================
TEST (Lv2Description, Lv2InfoAndTheHostSeeTheSamePortsWithSixAudioAndAtomPorts)
{
    std::string raw;
    const auto listed = portsFromLv2Info (raw);

    ASSERT_EQ (raw.rfind (pluginUri, 0), 0u) << "lv2info did not list the plug-in:\n" << raw;
    EXPECT_NE (raw.find ("Name:              Cordivox\n"), std::string::npos) << raw;

    const lv2host::Host host (pluginUri);
    EXPECT_EQ (host.name(), "Cordivox");
    const auto hostPorts = host.ports();

    ASSERT_EQ (listed.size(), std::size (expectedPorts)) << raw;
    ASSERT_EQ (hostPorts.size(), std::size (expectedPorts));

    int audioOrAtom = 0;

    for (const auto& e : expectedPorts)
    {
        SCOPED_TRACE (e.symbol);
        ASSERT_EQ (listed.count (e.index), 1u);
        const auto& fromTool = listed.at (e.index);
        const auto& fromHost = hostPorts[(size_t) e.index];

        EXPECT_EQ (fromTool.symbol, e.symbol);
        EXPECT_EQ (fromHost.symbol, e.symbol);

        for (const auto* classes : { &fromTool.classes, &fromHost.classes })
        {
            EXPECT_EQ (classes->size(), 2u);
            EXPECT_TRUE (has (*classes, e.type));
            EXPECT_TRUE (has (*classes, e.direction));
        }

        if (has (fromTool.classes, LV2_CORE__AudioPort) || has (fromTool.classes, LV2_ATOM__AtomPort))
            ++audioOrAtom;
    }

    EXPECT_EQ (audioOrAtom, 6);
}

// The values themselves are pinned by the parameter tests; here the host must
// see exactly the plug-in's table, as the LV2 wrapper translates it.
TEST (Lv2Description, HostListsExactlyTheParameterTableWithLabelsRangesAndDefaults)
{
    const lv2host::Host host (pluginUri);
    const auto listed = host.parameters();

    std::map<std::string, lv2host::ParameterInfo> byUri;
    for (const auto& p : listed)
        byUri[p.uri] = p;

    EXPECT_EQ (listed.size(), std::size (params::all));
    EXPECT_EQ (byUri.size(), listed.size()) << "a parameter is listed twice";

    for (const auto* e : params::all)
    {
        SCOPED_TRACE (e->id);
        const auto found = byUri.find (parameterUri (e->id));
        ASSERT_NE (found, byUri.end());
        const auto& p = found->second;

        EXPECT_EQ (p.label, e->name);
        ASSERT_TRUE (p.minimum && p.maximum && p.defaultValue);
        // The values travel as decimal text in Turtle; float rounding is all we allow.
        EXPECT_FLOAT_EQ (*p.minimum, e->minimum);
        EXPECT_FLOAT_EQ (*p.maximum, e->maximum);
        EXPECT_FLOAT_EQ (*p.defaultValue, e->defaultValue);
    }
}

TEST (Lv2Description, AuthorIntegersUnitsAndNoUnnamedPreset)
{
    // What lv2info shows a user about the author: real addresses, not the bundle's own files.
    std::string raw;
    portsFromLv2Info (raw);
    EXPECT_NE (raw.find ("Author Email:      mailto:contact@cordivox.org\n"), std::string::npos) << raw;
    EXPECT_NE (raw.find ("Author Homepage:   https://cordivox.org\n"), std::string::npos) << raw;
    std::istringstream lines (raw);
    std::string line;
    while (std::getline (lines, line))
        if (line.find ("Author") != std::string::npos)
        {
            EXPECT_EQ (line.find ("file://"), std::string::npos) << line;
        }

    const lv2host::Host host (pluginUri);
    for (const auto& preset : host.presets())
        EXPECT_FALSE (preset.label.empty()) << preset.uri;

    // Whole-number parameters say so; parameters with a unit carry it.
    struct Expected
    {
        const char* id;
        bool integer;
        const char* unit; // units: extension URI suffix, or "" for none
    };
    const Expected expected[] = {
        { "mode", false, "" },       { "inputGain", false, "db" }, { "gate", false, "db" },         { "sensitivity", false, "" },
        { "release", false, "ms" },  { "minNote", false, "ms" },   { "bendOn", false, "" },         { "bendRange", true, "semitone12TET" },
        { "velSens", false, "" },    { "velFixed", true, "" },     { "midiChannel", true, "" },     { "polyVoices", true, "" },
        { "audioThru", false, "" },  { "tracker", false, "" },      { "tuner", false, "" },
    };

    std::map<std::string, lv2host::ParameterInfo> byUri;
    for (const auto& p : host.parameters())
        byUri[p.uri] = p;

    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.id);
        const auto found = byUri.find (parameterUri (e.id));
        ASSERT_NE (found, byUri.end());
        EXPECT_EQ (found->second.integer, e.integer);
        EXPECT_EQ (found->second.unit, *e.unit == 0 ? std::string() : std::string ("http://lv2plug.in/ns/extensions/units#") + e.unit);
    }
}

//==============================================================================
// The factory presets as a host finds them in the bundle (lilv, and lv2info
// as a user reads it) and as it applies one: lilv hands the preset's state
// to the plug-in, which then reports every parameter's new value.
TEST (Lv2Presets, ListedWithTheirDescriptionsAndEachSetsEveryParameter)
{
    std::string raw;
    portsFromLv2Info (raw);
    const lv2host::Host host (pluginUri);
    const auto listed = host.presets();
    ASSERT_EQ (listed.size(), (size_t) presets::count) << raw;

    for (const auto& preset : presets::factory)
    {
        SCOPED_TRACE (preset.name);
        EXPECT_TRUE (hasLine (raw, preset.name)) << "lv2info lists it\n" << raw;
        const auto found = std::find_if (listed.begin(), listed.end(), [&] (const auto& p) { return p.label == preset.name; });
        ASSERT_NE (found, listed.end());
        EXPECT_EQ (found->comment, preset.description);

        lv2host::Host h (pluginUri);
        lv2host::Instance instance (h, sampleRate, 512);
        const std::vector<std::vector<float>> silence (2, std::vector<float> (512, 0.0f));
        // Every parameter away from the preset's value first.
        for (const auto* d : params::all)
        {
            const float v = presets::valueOf (preset, *d);
            instance.setParameter (parameterUri (d->id), v - d->minimum < d->maximum - v ? d->maximum : d->minimum);
        }
        lv2host::process (instance, silence, { 512 });
        instance.applyPreset (found->uri);
        lv2host::process (instance, silence, { 512 });

        const auto& reported = instance.reportedParameters();
        for (const auto* d : params::all)
        {
            SCOPED_TRACE (d->id);
            const auto value = reported.find (parameterUri (d->id));
            ASSERT_NE (value, reported.end()) << "no value reported";
            EXPECT_FLOAT_EQ (value->second, presets::valueOf (preset, *d));
        }
    }
}

//==============================================================================
TEST (Lv2AudioThru, OutputEqualsInputWhenOnAndIsSilentAfterPatchSetToZero)
{
    // Different signals per side, so a swapped or mixed channel shows.
    const std::vector<std::vector<float>> in { signals::sine (440.0, 0.5, sampleRate, 0.5f),
                                               signals::sine (660.0, 0.5, sampleRate, 0.25f, 1.0) };

    const std::vector<std::vector<uint32_t>> blockPatterns { { 512 }, { 37, 512, 1, 300 } };

    for (const auto& pattern : blockPatterns)
    {
        SCOPED_TRACE ("first block length " + std::to_string (pattern.front()));
        lv2host::Host host (pluginUri);
        lv2host::Instance instance (host, sampleRate, *std::max_element (pattern.begin(), pattern.end()));
        ASSERT_EQ (instance.numAudioInputs(), 2u);
        ASSERT_EQ (instance.numAudioOutputs(), 2u);

        auto out = lv2host::process (instance, in, pattern);
        for (size_t c = 0; c < 2; ++c)
            EXPECT_EQ (firstDifference (out[c], in[c]), -1) << "channel " << c << " differs from its input";

        // A host would shift the output by a reported latency; there must be none.
        EXPECT_EQ (instance.control ("latency"), 0.0f);

        // Off takes effect in the very block whose input carries the message.
        instance.setParameter (parameterUri ("audioThru"), 0.0f);
        out = lv2host::process (instance, in, pattern);
        for (size_t c = 0; c < 2; ++c)
            EXPECT_EQ (peakOf (out[c]), 0.0f) << "channel " << c;

        instance.setParameter (parameterUri ("audioThru"), 1.0f);
        out = lv2host::process (instance, in, pattern);
        for (size_t c = 0; c < 2; ++c)
            EXPECT_EQ (firstDifference (out[c], in[c]), -1) << "channel " << c << " after switching back on";
    }
}

//==============================================================================
TEST (Lv2Midi, PluckedA3GivesNoteOn57AndALaterNoteOffOnTheChosenChannel)
{
    // A3 (220 Hz) plucked, decaying below the default gate, then silence so
    // that the release completes inside the run.
    auto note = signals::pluck (220.0, 1.5, sampleRate, 0.5f, 0.3);
    signals::append (note, signals::silence (0.5, sampleRate));
    const std::vector<std::vector<float>> in { note, note };

    struct Case
    {
        const char* name;
        std::vector<uint32_t> blocks;
        int channelToSet; // 0 leaves the default
        bool asInt;
        int expectedChannel;
    };

    const Case cases[] = {
        { "blocks of 512, default channel", { 512 }, 0, false, 1 },
        { "irregular blocks as hosts split them", { 64, 1000, 7, 333, 1 }, 0, false, 1 },
        { "channel 10 as an atom:Int", { 512 }, 10, true, 10 },
        { "channel 3 as an atom:Float", { 256 }, 3, false, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        lv2host::Host host (pluginUri);
        lv2host::Instance instance (host, sampleRate, *std::max_element (c.blocks.begin(), c.blocks.end()));

        if (c.channelToSet != 0)
        {
            if (c.asInt)
                instance.setParameterAsInt (parameterUri ("midiChannel"), c.channelToSet);
            else
                instance.setParameter (parameterUri ("midiChannel"), (float) c.channelToSet);
        }

        lv2host::process (instance, in, c.blocks);
        const auto& midi = instance.midi();

        std::vector<lv2host::MidiEvent> ons, offs;
        for (const auto& e : midi)
        {
            SCOPED_TRACE ("event at frame " + std::to_string (e.frame));
            EXPECT_LT (e.blockFrame, e.blockLength) << "frame time outside its block";
            ASSERT_EQ (e.bytes.size(), 3u);
            EXPECT_EQ (lv2host::channelOf (e), c.expectedChannel);

            if (lv2host::statusKind (e) == 0x90)
                ons.push_back (e);
            else if (lv2host::statusKind (e) == 0x80)
                offs.push_back (e);
        }

        ASSERT_EQ (ons.size(), 1u) << "one pluck, one note";
        EXPECT_EQ (ons[0].bytes[1], 57);
        EXPECT_GE (ons[0].bytes[2], 1);
        EXPECT_LE (ons[0].bytes[2], 127);
        // The pluck starts at frame 0; the note-on comes at the latest when the
        // 60 ms attack window has run out, plus the hop to the frame that ends it
        // (a frame completes every 256 samples at 44.1 kHz): the in-process bound.
        EXPECT_GE (ons[0].frame, 0);
        EXPECT_LE (ons[0].frame, (int64_t) (0.06 * sampleRate) + hop);

        ASSERT_EQ (offs.size(), 1u) << "the note must end once the string has died away";
        EXPECT_EQ (offs[0].bytes[1], 57);
        EXPECT_EQ (offs[0].bytes[2], 0);
        EXPECT_GT (offs[0].frame, ons[0].frame);
        EXPECT_LT (offs[0].frame, (int64_t) note.size());
    }
}

//==============================================================================
// "Cordivox Hex": a bundle of its own (run with LV2_PATH naming the folder
// that holds it), six inputs a host connects without being asked, one per
// string, and each string's notes on its own channel.
namespace
{
const std::string hexUri = "https://cordivox.org/plugins/cordivox-hex";

std::string portName (const lv2host::Host& host, uint32_t index)
{
    const auto* port = lilv_plugin_get_port_by_index (host.lilvPlugin(), index);
    if (port == nullptr)
        return {};
    LilvNode* name = lilv_port_get_name (host.lilvPlugin(), port);
    const std::string text = name != nullptr ? lilv_node_as_string (name) : "";
    lilv_node_free (name);
    return text;
}
} // namespace

TEST (Lv2Hex, SixStringInputsNamedByStringBesideTheMainPluginsOtherPorts)
{
    const lv2host::Host host (hexUri);
    EXPECT_EQ (host.name(), "Cordivox Hex");
    const auto ports = host.ports();

    // The main plug-in's ports after four more audio inputs.
    const ExpectedPort expected[] = {
        { 0, "audio_in_1", LV2_CORE__AudioPort, LV2_CORE__InputPort },
        { 1, "audio_in_2", LV2_CORE__AudioPort, LV2_CORE__InputPort },
        { 2, "audio_in_3", LV2_CORE__AudioPort, LV2_CORE__InputPort },
        { 3, "audio_in_4", LV2_CORE__AudioPort, LV2_CORE__InputPort },
        { 4, "audio_in_5", LV2_CORE__AudioPort, LV2_CORE__InputPort },
        { 5, "audio_in_6", LV2_CORE__AudioPort, LV2_CORE__InputPort },
        { 6, "audio_out_1", LV2_CORE__AudioPort, LV2_CORE__OutputPort },
        { 7, "audio_out_2", LV2_CORE__AudioPort, LV2_CORE__OutputPort },
        { 8, "in", LV2_ATOM__AtomPort, LV2_CORE__InputPort },
        { 9, "out", LV2_ATOM__AtomPort, LV2_CORE__OutputPort },
        { 10, "latency", LV2_CORE__ControlPort, LV2_CORE__OutputPort },
        { 11, "freeWheeling", LV2_CORE__ControlPort, LV2_CORE__InputPort },
        { 12, "enabled", LV2_CORE__ControlPort, LV2_CORE__InputPort },
    };
    ASSERT_EQ (ports.size(), std::size (expected));
    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.symbol);
        const auto& p = ports[(size_t) e.index];
        EXPECT_EQ (p.symbol, e.symbol);
        EXPECT_TRUE (has (p.classes, e.type));
        EXPECT_TRUE (has (p.classes, e.direction));
    }

    // Open strings in the project's octave naming (middle C = C3).
    const char* const stringNames[] = { "String 1 (E3)", "String 2 (B2)", "String 3 (G2)",
                                        "String 4 (D2)", "String 5 (A1)", "String 6 (E1)" };
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ (portName (host, i), stringNames[i]);
    EXPECT_EQ (portName (host, 6), "Audio Out 1");

    // The same parameters, under the hex plug-in's own URI.
    const auto listed = host.parameters();
    EXPECT_EQ (listed.size(), std::size (params::all));
    for (const auto& p : listed)
        EXPECT_EQ (p.uri.rfind (hexUri + ":", 0), 0u) << p.uri;
}

TEST (Lv2Hex, EachStringsPluckComesOnItsOwnChannelAndItsBleedGivesNoNote)
{
    constexpr double rate = 48000.0;
    constexpr int baseChannel = 14; // strings 1 ... 6 on 14, 15, 16, 1, 2, 3

    struct Case
    {
        const char* name;
        std::vector<hexsignals::StringNote> notes;
    };
    std::vector<Case> cases;
    for (int string = 1; string <= 6; ++string)
        cases.push_back ({ "string alone", { { string, 5, 0.1, 1.0 } } });
    cases.push_back ({ "all six together (E major)", hexsignals::strum ({ 0, 0, 1, 2, 2, 0 }, 0.1, 1.0, 0.0, true) });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + ", string " + std::to_string (c.notes.front().string));
        hexsignals::Pickup pickup;
        pickup.bleedDb = -15.0; // the loud end of what divided pickups show
        const auto rec = hexsignals::render (c.notes, 1.8, rate, pickup);
        const std::vector<std::vector<float>> in (rec.channels.begin(), rec.channels.end());

        lv2host::Host host (hexUri);
        lv2host::Instance instance (host, rate, 512);
        ASSERT_EQ (instance.numAudioInputs(), 6u);
        instance.setParameterAsInt (hexUri + ":midiChannel", baseChannel);
        lv2host::process (instance, in, { 512 });

        // (note, channel) of every note-on, and every note-off on its note-on's channel.
        std::multiset<std::pair<int, int>> ons, offs;
        for (const auto& e : instance.midi())
        {
            if (lv2host::statusKind (e) == 0x90)
                ons.insert ({ e.bytes[1], lv2host::channelOf (e) });
            else if (lv2host::statusKind (e) == 0x80)
                offs.insert ({ e.bytes[1], lv2host::channelOf (e) });
        }
        std::multiset<std::pair<int, int>> wanted;
        for (const auto& n : c.notes)
            wanted.insert ({ hexsignals::noteOf (n.string, n.fret), (baseChannel - 1 + n.string - 1) % 16 + 1 });
        EXPECT_EQ (ons, wanted);
        EXPECT_EQ (offs, wanted) << "every note ends on its string's channel";
    }
}
