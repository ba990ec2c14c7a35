// Cordivox in Ardour 7, the DAW Debian ships, run headless: the VST3 scanner
// Ardour runs on every bundle, and a Lua session (dummy audio backend) that
// puts each plug-in on an audio track after a generated pluck, lists its
// parameters, sets one, runs audio, watches the MIDI after it, saves and
// reopens the session. What the plug-in must show comes from the processor
// itself, so the checks follow its parameter set.

#include "plugin/FactoryPresets.h"
#include "plugin/PluginProcessor.h"
#include "support/ScratchDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
const juce::String ardourLua = "/usr/bin/ardour7-lua";
const juce::String ardourLibraries = "/usr/lib/ardour7";
const juce::String vst3Scanner = ardourLibraries + "/ardour-vst3-scanner";
const juce::String vst3Uid = "ABCDEF019182FAEB4364767843647678"; // JUCE's class ID for plug-in code Cdvx
const juce::String lv2Uri = "https://cordivox.org/plugins/cordivox";
// "Cordivox Hex": JUCE's class ID for manufacturer Cdvx and plug-in code Cdvh.
const juce::String hexVst3Uid = "ABCDEF019182FAEB4364767843647668";
const juce::String hexLv2Uri = "https://cordivox.org/plugins/cordivox-hex";

struct Output
{
    int exitCode = -1;
    std::string text; // stdout and stderr together
};

Output run (const juce::String& command)
{
    Output out;
    FILE* pipe = popen ((command + " 2>&1").toRawUTF8(), "r");
    if (pipe == nullptr)
        return out;
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread (chunk, 1, sizeof (chunk), pipe)) > 0)
        out.text.append (chunk, got);
    const int status = pclose (pipe);
    out.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return out;
}

juce::String quoted (const juce::String& s) { return s.quoted ('\''); }

// A private home for Ardour: the bundles where Ardour looks for plug-ins, the
// test pluck among its user scripts, its caches and sessions, all deleted after.
class ArdourHome
{
public:
    ArdourHome()
    {
        home.createDirectory();
        const juce::File vst3 (CORDIVOX_VST3_BUNDLE), lv2 (CORDIVOX_LV2_BUNDLE);
        vst3.copyDirectoryTo (home.getChildFile (".vst3/Cordivox.vst3"));
        lv2.copyDirectoryTo (home.getChildFile (".lv2/Cordivox.lv2"));
        const juce::File hexVst3 (CORDIVOX_HEX_VST3_BUNDLE), hexLv2 (CORDIVOX_HEX_LV2_BUNDLE);
        hexVst3.copyDirectoryTo (home.getChildFile (".vst3/Cordivox Hex.vst3"));
        hexLv2.copyDirectoryTo (home.getChildFile (".lv2/Cordivox Hex.lv2"));
        const auto scripts = home.getChildFile (".config/ardour7/scripts");
        scripts.createDirectory();
        for (const auto* script : { "cordivox_test_pluck.lua", "cordivox_test_strings.lua" })
            juce::File (CORDIVOX_ARDOUR_SCRIPTS).getChildFile (script).copyFileTo (scripts.getChildFile (script));
    }

    ~ArdourHome() { home.deleteRecursively(); }

    juce::File bundle (const char* relative) const { return home.getChildFile (relative); }

    // The command under this home, with the library path Ardour's own wrapper sets.
    juce::String environment() const
    {
        const auto h = quoted (home.getFullPathName());
        return "env HOME=" + h + " XDG_CONFIG_HOME=" + h + "/.config XDG_CACHE_HOME=" + h + "/.cache XDG_DATA_HOME=" + h
               + "/.local/share LD_LIBRARY_PATH=" + ardourLibraries + " ";
    }

    Output scan (const char* vst3Bundle = ".vst3/Cordivox.vst3") const
    {
        return run (environment() + vst3Scanner + " -v -f " + quoted (bundle (vst3Bundle).getFullPathName()));
    }

    // A six-input track with the plug-in on it, six strings plucked into it.
    Output strings (const juce::String& kind, const juce::String& id) const
    {
        const auto dir = home.getChildFile ("strings-" + kind + "-" + juce::String::toHexString (id.hashCode()));
        dir.deleteRecursively(); // a session of an earlier try
        return run (environment() + "timeout 300 " + ardourLua + " -- "
                    + quoted (juce::File (CORDIVOX_ARDOUR_SCRIPTS).getChildFile ("strings_session.lua").getFullPathName()) + " "
                    + quoted (dir.getFullPathName()) + " " + kind + " " + quoted (id));
    }

    Output session (const juce::String& kind, const juce::String& id, const juce::String& parameter, double value) const
    {
        const auto dir = home.getChildFile ("session-" + kind);
        // "--" so that a negative value is not taken for an option.
        return run (environment() + "timeout 300 " + ardourLua + " -- "
                    + quoted (juce::File (CORDIVOX_ARDOUR_SCRIPTS).getChildFile ("session.lua").getFullPathName()) + " "
                    + quoted (dir.getFullPathName()) + " " + kind + " " + quoted (id) + " " + quoted (parameter) + " "
                    + juce::String (value));
    }

    // Every factory preset's label, quoted, for the script to look for.
    static juce::String labels()
    {
        juce::String all;
        for (const auto& p : presets::factory)
            all << " " << quoted (p.name);
        return all;
    }

    // The presets Ardour lists, and one loaded by its label (presets_session.lua).
    Output presets (const juce::String& kind, const juce::String& id, const juce::String& preset) const
    {
        const auto dir = home.getChildFile ("presets-" + kind);
        dir.deleteRecursively();
        return run (environment() + "timeout 300 " + ardourLua + " -- "
                    + quoted (juce::File (CORDIVOX_ARDOUR_SCRIPTS).getChildFile ("presets_session.lua").getFullPathName()) + " "
                    + quoted (dir.getFullPathName()) + " " + kind + " " + quoted (id) + " " + quoted (preset) + labels());
    }

private:
    juce::File home = testsupport::makeScratchDir ("cordivox-ardour-");
};

// Why Ardour cannot run here at all, or empty when it can.
juce::String whyArdourCannotStart()
{
    if (! juce::File (ardourLua).existsAsFile() || ! juce::File (vst3Scanner).existsAsFile())
        return "Ardour 7 is not installed (Debian package ardour): " + ardourLua + " / " + vst3Scanner + " missing";

    // An empty session on the dummy backend, nothing of ours in it.
    const auto dir = testsupport::makeScratchDir ("cordivox-ardour-probe-");
    const auto script = dir.getChildFile ("probe.lua");
    script.replaceWithText ("print (create_session (" + dir.getChildFile ("s").getFullPathName().quoted() + ", 'probe', 48000) and 'STARTED' or 'NO SESSION')\n");
    const auto probe = run ("env HOME=" + quoted (dir.getFullPathName()) + " timeout 120 " + ardourLua + " " + quoted (script.getFullPathName()));
    dir.deleteRecursively();
    if (probe.text.find ("STARTED") == std::string::npos)
        return "ardour7-lua cannot open a session on its dummy backend (exit " + juce::String (probe.exitCode) + "): " + probe.text;
    return {};
}

#define SKIP_WITHOUT_ARDOUR()                                                                          \
    if (const auto why = whyArdourCannotStart(); why.isNotEmpty())                                    \
        GTEST_SKIP() << "Ardour cannot start, so it cannot load Cordivox: " << why;

// Lines "KEY: value" of the session script, by key, in order.
std::map<std::string, std::vector<std::string>> findings (const std::string& text)
{
    std::map<std::string, std::vector<std::string>> result;
    std::istringstream lines (text);
    std::string line;
    while (std::getline (lines, line))
    {
        const auto colon = line.find (": ");
        if (colon != std::string::npos && colon > 0 && line.find_first_not_of ("ABCDEFGHIJKLMNOPQRSTUVWXYZ ") == colon)
            result[line.substr (0, colon)].push_back (line.substr (colon + 2));
    }
    return result;
}

std::vector<std::string> split (const std::string& s, char separator)
{
    std::vector<std::string> parts;
    std::istringstream in (s);
    std::string part;
    while (std::getline (in, part, separator))
        parts.push_back (part);
    return parts;
}

std::string attribute (const std::string& text, const std::string& name)
{
    const auto at = text.find (" " + name + "=\"");
    if (at == std::string::npos)
        return "(none)";
    const auto start = at + name.size() + 3;
    return text.substr (start, text.find ('"', start) - start);
}
} // namespace

TEST (ArdourVst3Scanner, AcceptsTheBundleAsAnEffectWithMidiOutAndItsAuthor)
{
    SKIP_WITHOUT_ARDOUR();
    const ArdourHome home;
    const auto scan = home.scan();

    EXPECT_EQ (scan.exitCode, 0) << scan.text;
    EXPECT_NE (scan.text.find ("Found Plugin: Cordivox"), std::string::npos) << scan.text;

    // The cache entry Ardour keeps for the bundle, as the scanner prints it.
    const auto entry = scan.text.substr (std::min (scan.text.size(), scan.text.find ("<VST3Info ")));
    const std::pair<const char*, const char*> expected[] = {
        { "name", "Cordivox" },          { "vendor", "Cordivox" },       { "category", "Fx|Analyzer" },
        { "version", "1.0.0" },          { "url", "https://cordivox.org" }, { "email", "contact@cordivox.org" },
        { "n_inputs", "2" },             { "n_outputs", "2" },           { "n_midi_inputs", "0" },
        { "n_midi_outputs", "1" },
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ (attribute (entry, name), value) << name << "\n" << scan.text;
}

class ArdourSession : public ::testing::TestWithParam<const char*>
{
};

TEST_P (ArdourSession, InstantiatesListsSetsPlaysAndRestoresCordivox)
{
    SKIP_WITHOUT_ARDOUR();
    const juce::String kind (GetParam());
    const bool vst3 = kind == "VST3";
    const ArdourHome home;

    // Ardour finds a VST3 only through the cache its scanner writes.
    if (vst3)
    {
        ASSERT_EQ (home.scan().exitCode, 0);
    }

    // MIDI channel 5: a setting whose effect shows in every message. VST3
    // hosts speak normalised values, LV2 hosts plain ones.
    CordivoxProcessor reference;
    auto* channel = reference.apvts.getParameter ("midiChannel");
    ASSERT_NE (channel, nullptr);
    const int midiChannel = 5;
    const double hostValue = vst3 ? channel->convertTo0to1 ((float) midiChannel) : (double) midiChannel;

    auto out = home.session (kind, vst3 ? vst3Uid : lv2Uri, channel->getName (100), hostValue);

    // On a loaded machine Ardour now and then does not find the VST3 its
    // scanner just listed (about one run in two here while other builds ran,
    // never on a quiet machine); the same home scanned again finds it. Only
    // that message earns one more try, and the try is said.
    if (vst3 && out.text.find ("Ardour did not instantiate VST3") != std::string::npos)
    {
        std::cout << "Ardour missed the scanned VST3; scanning again and retrying once\n";
        ASSERT_EQ (home.scan().exitCode, 0);
        home.bundle ("session-VST3").deleteRecursively();
        out = home.session (kind, vst3Uid, channel->getName (100), hostValue);
    }

    // Ardour 7 itself now and then crashes when the script reopens the saved
    // session (seen in about one run in fifteen here): a segmentation fault in
    // ARDOUR::Graph::reset_thread_list(), called by AudioEngine::start() in
    // load_session while the closed session is still being dropped ("Butler
    // drops pool trash"); no Cordivox code is on that thread's stack. Only a
    // crash after that line and before anything was reloaded earns one more
    // try, and the try is said.
    const auto crashedReopening = [] (const std::string& text)
    {
        const auto dropped = text.find ("Butler drops pool trash");
        return dropped != std::string::npos && text.find ("Segmentation fault", dropped) != std::string::npos
               && text.find ("RELOADED:") == std::string::npos;
    };
    if (crashedReopening (out.text))
    {
        std::cout << "Ardour crashed while reopening the session; retrying once\n";
        home.bundle (("session-" + kind).toRawUTF8()).deleteRecursively();
        out = home.session (kind, vst3 ? vst3Uid : lv2Uri, channel->getName (100), hostValue);
    }

    SCOPED_TRACE (out.text);
    auto found = findings (out.text);
    ASSERT_EQ (found["FAIL"].size(), 0u);
    ASSERT_EQ (found["DONE"].size(), 1u) << "the session script did not finish";
    ASSERT_EQ (found["PLUGIN"].size(), 1u);
    EXPECT_EQ (found["PLUGIN"][0].rfind ("Cordivox ", 0), 0u);

    // Every parameter, by name and range; the VST3 adds its bypass switch.
    std::map<std::string, std::vector<std::string>> listed;
    for (const auto& line : found["PARAM"])
    {
        const auto fields = split (line, '|');
        ASSERT_GE (fields.size(), 4u) << line;
        listed[fields[0]] = fields;
    }
    const auto& parameters = reference.getParameters();
    EXPECT_EQ (listed.size(), (size_t) parameters.size() + (vst3 ? 1 : 0));
    if (vst3)
    {
        EXPECT_EQ (listed.count ("Bypass"), 1u);
    }

    for (auto* p : parameters)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (ranged, nullptr);
        const auto name = ranged->getName (100).toStdString();
        SCOPED_TRACE (name);
        ASSERT_EQ (listed.count (name), 1u);
        const auto& f = listed[name];
        const double lower = std::stod (f[1]), upper = std::stod (f[2]), normal = std::stod (f[3]);
        const auto& range = ranged->getNormalisableRange();
        if (vst3)
        {
            EXPECT_EQ (lower, 0.0);
            EXPECT_EQ (upper, 1.0);
            EXPECT_NEAR (normal, ranged->getDefaultValue(), 1.0e-4);
        }
        else
        {
            EXPECT_NEAR (lower, range.start, 1.0e-4);
            EXPECT_NEAR (upper, range.end, 1.0e-4);
            EXPECT_NEAR (normal, ranged->convertFrom0to1 (ranged->getDefaultValue()), 1.0e-4);
        }
    }

    ASSERT_EQ (found["SET"].size(), 1u);
    EXPECT_NEAR (std::stod (split (found["SET"][0], '|').at (1)), hostValue, 1.0e-3);

    // The pluck is A2 (MIDI 45): one note-on on the chosen channel, then its
    // note-off; the same again after the session was saved and reopened, so
    // the plug-in got its setting back.
    for (const auto* key : { "MIDI", "MIDI AFTER REOPENING" })
    {
        SCOPED_TRACE (key);
        std::vector<std::vector<int>> midi;
        for (const auto& line : found[key])
        {
            std::istringstream bytes (line);
            std::vector<int> m (3, -1);
            bytes >> m[0] >> m[1] >> m[2];
            midi.push_back (m);
        }
        ASSERT_FALSE (midi.empty()) << "no MIDI reached the plug-in after Cordivox";
        EXPECT_EQ (midi.front()[0], 0x90 | (midiChannel - 1));
        EXPECT_EQ (midi.front()[1], 45);
        EXPECT_GT (midi.front()[2], 0);
        int noteOns = 0;
        for (const auto& m : midi)
            noteOns += (m[0] & 0xf0) == 0x90 ? 1 : 0;
        EXPECT_EQ (noteOns, 1) << "one pluck, one note";
        EXPECT_EQ (midi.back()[0], 0x80 | (midiChannel - 1));
        EXPECT_EQ (midi.back()[1], 45);
    }

    // Ardour's own control shows the restored value for the VST3. Its LV2
    // property control reads 0 after reopening although the plug-in has its
    // value back (the MIDI above); that reading is Ardour's and is not checked.
    ASSERT_EQ (found["RELOADED"].size(), 1u);
    if (vst3)
    {
        EXPECT_NEAR (std::stod (split (found["RELOADED"][0], '|').at (1)), hostValue, 1.0e-3);
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, ArdourSession, ::testing::Values ("VST3", "LV2"));

TEST (ArdourVst3Scanner, SeesCordivoxHexWithSixInputsAsAPlugInOfItsOwn)
{
    SKIP_WITHOUT_ARDOUR();
    const ArdourHome home;
    const auto scan = home.scan (".vst3/Cordivox Hex.vst3");

    EXPECT_EQ (scan.exitCode, 0) << scan.text;
    const auto entry = scan.text.substr (std::min (scan.text.size(), scan.text.find ("<VST3Info ")));
    const std::pair<const char*, const char*> expected[] = {
        { "uid", hexVst3Uid.toRawUTF8() }, { "name", "Cordivox Hex" }, { "n_inputs", "6" },
        { "n_outputs", "2" },              { "n_midi_outputs", "1" },
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ (attribute (entry, name), value) << name << "\n" << scan.text;
}

// A six-input track: Ardour fits a plug-in to it by copies. "Cordivox Hex"
// must run as one copy taking all six strings, and each string's pluck must
// come out on its own channel (MIDI Channel 1: string k on channel k). The
// main plug-in's row shows what Ardour does with two inputs there: three
// copies of two, each hearing two strings as one guitar.
struct StringsCase
{
    const char* kind;
    const char* id;
    int copies;
    int inputsPerCopy;
    bool perStringMidi;
};

void PrintTo (const StringsCase& c, std::ostream* os) { *os << c.kind << " " << c.id; }

class ArdourStrings : public ::testing::TestWithParam<StringsCase>
{
};

TEST_P (ArdourStrings, SixInputTrackRunsTheExpectedCopies)
{
    SKIP_WITHOUT_ARDOUR();
    const auto& c = GetParam();
    const ArdourHome home;
    const bool vst3 = juce::String (c.kind) == "VST3";
    if (vst3)
    {
        ASSERT_EQ (home.scan (".vst3/Cordivox Hex.vst3").exitCode, 0);
    }

    auto out = home.strings (c.kind, c.id);
    // Ardour missing the VST3 its scanner just listed, as in ArdourSession:
    // only that message earns one more try after another scan, and it is said.
    if (vst3 && out.text.find ("Ardour did not instantiate VST3") != std::string::npos)
    {
        std::cout << "Ardour missed the scanned VST3; scanning again and retrying once\n";
        ASSERT_EQ (home.scan (".vst3/Cordivox Hex.vst3").exitCode, 0);
        out = home.strings (c.kind, c.id);
    }
    SCOPED_TRACE (out.text);
    auto found = findings (out.text);
    ASSERT_EQ (found["FAIL"].size(), 0u);
    ASSERT_EQ (found["DONE"].size(), 1u) << "the session script did not finish";
    ASSERT_EQ (found["INSTANCES"].size(), 1u);
    ASSERT_EQ (found["INPUTS"].size(), 1u);

    // What Ardour did, in the log also when it passes.
    std::cout << c.kind << " " << c.id << ": Ardour runs " << found["INSTANCES"][0] << " copies, inputs (one copy|insert|track) "
              << found["INPUTS"].front() << ", " << found["MIDI"].size() << " MIDI events seen after it\n";
    EXPECT_EQ (std::stoi (found["INSTANCES"][0]), c.copies);
    const auto inputs = split (found["INPUTS"][0], '|');
    ASSERT_EQ (inputs.size(), 3u);
    EXPECT_EQ (std::stoi (inputs[0]), c.inputsPerCopy) << "one copy's audio inputs";
    EXPECT_EQ (std::stoi (inputs[1]), c.copies * c.inputsPerCopy) << "the insert's audio inputs";
    EXPECT_EQ (std::stoi (inputs[2]), 6) << "the track's inputs";

    if (! c.perStringMidi)
        return;

    // (channel, note) of each note-on, and of each note-off.
    std::multiset<std::pair<int, int>> ons, offs;
    for (const auto& line : found["MIDI"])
    {
        std::istringstream bytes (line);
        int status = -1, note = -1, velocity = -1;
        bytes >> status >> note >> velocity;
        if ((status & 0xf0) == 0x90 && velocity > 0)
            ons.insert ({ (status & 0x0f) + 1, note });
        else if ((status & 0xf0) == 0x80)
            offs.insert ({ (status & 0x0f) + 1, note });
    }
    const std::multiset<std::pair<int, int>> strings { { 1, 64 }, { 2, 59 }, { 3, 55 }, { 4, 50 }, { 5, 45 }, { 6, 40 } };
    EXPECT_EQ (ons, strings) << "one note per string, on the string's channel";
    for (const auto& off : offs)
        EXPECT_EQ (strings.count (off), 1u) << "a note-off on channel " << off.first << " for " << off.second;
}

INSTANTIATE_TEST_SUITE_P (Hosts, ArdourStrings,
                          ::testing::Values (StringsCase { "VST3", "ABCDEF019182FAEB4364767843647668", 1, 6, true },
                                             StringsCase { "LV2", "https://cordivox.org/plugins/cordivox-hex", 1, 6, true },
                                             StringsCase { "LV2", "https://cordivox.org/plugins/cordivox", 3, 2, false }),
                          [] (const auto& row)
                          {
                              return std::string (row.param.kind) + (row.param.perStringMidi ? "_Hex" : "_Main");
                          });

// The factory presets in Ardour's preset list; one loaded sets every
// parameter. (Ardour 7.3 loads a VST3's last chosen preset again when it
// reopens a session, over the values saved after it: docs/CONTROLS.md.)
class ArdourPresets : public ::testing::TestWithParam<const char*>
{
};

TEST_P (ArdourPresets, ListsEveryFactoryPresetAndLoadingOneSetsEveryParameter)
{
    SKIP_WITHOUT_ARDOUR();
    const juce::String kind (GetParam());
    const bool vst3 = kind == "VST3";
    const ArdourHome home;
    if (vst3)
    {
        ASSERT_EQ (home.scan().exitCode, 0);
    }

    // "Divided Pickup MPE": on a guitar's input too its notes go out as MPE,
    // each on a member channel of its own, which the MIDI after it shows.
    const auto& preset = presets::factory[presets::count - 1];
    ASSERT_STREQ (preset.name, "Divided Pickup MPE");
    CordivoxProcessor reference;
    // A host value: VST3 hosts speak normalised values.
    auto hostValue = [] (juce::RangedAudioParameter& p, float plain) { return (double) p.convertTo0to1 (plain); };

    auto out = home.presets (kind, vst3 ? vst3Uid : lv2Uri, preset.name);
    if (vst3 && out.text.find ("Ardour did not instantiate VST3") != std::string::npos)
    {
        std::cout << "Ardour missed the scanned VST3; scanning again and retrying once\n";
        ASSERT_EQ (home.scan().exitCode, 0);
        out = home.presets (kind, vst3Uid, preset.name);
    }
    SCOPED_TRACE (out.text);
    auto found = findings (out.text);
    ASSERT_EQ (found["FAIL"].size(), 0u);
    ASSERT_EQ (found["DONE"].size(), 1u) << "the script did not finish";

    // The instance's preset list (Ardour's preset menu) holds every one; the
    // LV2's description lists them too.
    for (const auto& p : presets::factory)
    {
        EXPECT_EQ (std::count (found["OFFERED"].begin(), found["OFFERED"].end(), std::string (p.name)), 1) << p.name;
        if (! vst3)
        {
            EXPECT_EQ (std::count (found["PRESET"].begin(), found["PRESET"].end(), std::string (p.name)), 1) << p.name;
        }
    }
    ASSERT_EQ (found["LOADED"].size(), 1u);
    EXPECT_EQ (found["LOADED"][0], "true");

    auto valuesOf = [] (const std::vector<std::string>& lines)
    {
        std::map<std::string, double> values;
        for (const auto& line : lines)
        {
            const auto fields = split (line, '|');
            if (fields.size() == 2)
                values[fields[0]] = std::stod (fields[1]);
        }
        return values;
    };
    // The pluck (A2) after the preset, as the monitor keeps its latest
    // messages: its note and bends on a member channel of the MPE zone,
    // none on channel 1 (One channel would put them there).
    int notes = 0;
    for (const auto& line : found["MIDI"])
    {
        std::istringstream bytes (line);
        int status = -1, note = -1, velocity = -1;
        bytes >> status >> note >> velocity;
        const int type = status & 0xf0;
        if (type != 0x80 && type != 0x90 && type != 0xe0)
            continue;
        EXPECT_GE ((status & 0x0f) + 1, 2) << line;
        if (type != 0xe0)
        {
            EXPECT_EQ (note, 45) << line;
            ++notes;
        }
    }
    EXPECT_GE (notes, 1) << "the pluck's note went by";

    // Ardour's LV2 property controls read 0 whatever the plug-in holds (it
    // does not show the values an LV2 plug-in reports): only the VST3's
    // values are compared; the MIDI above shows the LV2 took the preset.
    if (! vst3)
        return;
    const auto loaded = valuesOf (found["VALUE"]);
    for (const auto* d : params::all)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (reference.apvts.getParameter (d->id));
        ASSERT_NE (p, nullptr);
        const auto label = p->getName (100).toStdString();
        SCOPED_TRACE (label);
        ASSERT_EQ (loaded.count (label), 1u);
        EXPECT_NEAR (loaded.at (label), hostValue (*p, presets::valueOf (preset, *d)), 1.0e-3);
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, ArdourPresets, ::testing::Values ("VST3", "LV2"));
