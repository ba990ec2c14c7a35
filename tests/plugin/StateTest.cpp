/*
 * Tests how the processor saves and restores its state. A saved blob is the four bytes "VC2!", a
 * 32-bit little-endian length, the XML text of the parameter tree and a closing zero byte. The
 * helpers below build such blobs by hand, with a length field that can be set to anything. Each
 * test then loads a blob into a processor and checks the result through the raw parameter values,
 * a second save, or both. The cases cover the exact default bytes, a full round trip, documents
 * that are missing children, blobs that must be rejected whole, hostile XML, older states, and the
 * tuning and string-trim attributes on the root element.
 */
#include "plugin/ParameterTable.h"
#include "plugin/PluginProcessor.h"
#include "plugin/StateBlob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
void setPlain (CordivoxProcessor& p, const char* id, float plain)
{
    // The host-facing setter takes a normalised value, so the plain value goes through the
    // parameter's own range first. For example, on a range of -24 to 24, a plain 12 becomes 0.75
    // before the host is notified.
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// Reads the atomic that the tree keeps in plain units, the same value the tests compare against
// the numbers written in the XML.
float plain (CordivoxProcessor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

juce::MemoryBlock save (CordivoxProcessor& p)
{
    juce::MemoryBlock block;
    // The processor fills the block itself; the helper only returns it, so the tests can compare
    // two saves byte for byte.
    p.getStateInformation (block);
    return block;
}

// The binary wrapper around an arbitrary text, with the length field given
// explicitly so that it can lie.
std::string wrap (const std::string& text, int64_t lengthField)
{
    std::string blob = "VC2!";
    // The cast wraps negative fields instead of rejecting them: -5 is written as the bytes FB FF
    // FF FF, and 100000 as A0 86 01 00.
    const auto len = (uint32_t) lengthField;
    // Writes the length least-significant byte first, which is the same order the fresh-blob test
    // uses to read it back.
    for (int i = 0; i < 4; ++i)
        blob.push_back ((char) ((len >> (8 * i)) & 0xff));
    blob += text;
    // Every hand-built blob ends in a zero byte, as a saved one does, so any case that is rejected
    // fails for the reason its name gives.
    blob.push_back ('\0');
    return blob;
}

// By default the field counts the text plus its terminator: the text "abc" gets 4 in the field and
// makes a 12-byte blob.
std::string wrap (const std::string& text) { return wrap (text, (int64_t) text.size() + 1); }

// The trailing space is part of what a saved blob holds between the declaration and the root, as
// the expected text in the first test shows.
const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

std::string paramsDoc (const std::string& children) { return header + "<PARAMS>" + children + "</PARAMS>"; }

// A thin wrapper, so a test can pass a std::string blob straight to the processor's raw-pointer
// loader.
void load (CordivoxProcessor& p, const std::string& blob) { p.setStateInformation (blob.data(), (int) blob.size()); }

// Every parameter finite and inside its range: what no blob may ever break.
void expectAllParametersSane (CordivoxProcessor& p)
{
    // Walks the processor's whole parameter list, not a fixed set of ids, so a parameter added
    // later is checked too.
    for (auto* param : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        // Inside a void helper a failed ASSERT returns from this helper only, and the calling test
        // carries on.
        ASSERT_NE (ranged, nullptr);
        SCOPED_TRACE (ranged->getParameterID().toStdString());
        // The normalised value and the plain value are checked separately, because a blob could
        // leave one in range while the other is not.
        const float normalised = ranged->getValue();
        const float value = plain (p, ranged->getParameterID().toRawUTF8());
        const auto& r = ranged->getNormalisableRange();
        EXPECT_TRUE (std::isfinite (normalised));
        EXPECT_GE (normalised, 0.0f);
        EXPECT_LE (normalised, 1.0f);
        EXPECT_TRUE (std::isfinite (value));
        EXPECT_GE (value, r.start);
        EXPECT_LE (value, r.end);
    }
}

// A processor with every parameter away from its default.
void setNonDefaults (CordivoxProcessor& p)
{
    // Each of these fifteen values differs from the default shown in the fresh blob below (gate
    // -30 against -48, for example), so a reset or an ignored load shows up in a later comparison.
    // The tuner parameter is left at its default.
    setPlain (p, "mode", 1);
    setPlain (p, "inputGain", 6.5f);
    setPlain (p, "gate", -30);
    setPlain (p, "sensitivity", 0.8f);
    setPlain (p, "release", 250);
    setPlain (p, "minNote", 80);
    setPlain (p, "bendOn", 1);
    setPlain (p, "bendRange", 12);
    setPlain (p, "velSens", 0.2f);
    setPlain (p, "velFixed", 100);
    setPlain (p, "midiChannel", 10);
    setPlain (p, "polyVoices", 2);
    setPlain (p, "audioThru", 0);
    setPlain (p, "tracker", 0); // "Classic": a new instance runs "Refined"
    setPlain (p, "midiOutput", 1);
    p.setGuitarTuning (GuitarTunings::indexOf ("open G"));
    // The trims include -24, the lower end that the trim tests clamp to, and a non-zero value, so
    // the state carries its stringTrims attribute.
    p.setStringTrims ({ 0.0f, 4.5f, -2.0f, 0.0f, 12.3f, -24.0f });
}
} // namespace

TEST (State, FreshBlobIsByteForByteTheDocumentedFormat)
{
    CordivoxProcessor p;
    const auto block = save (p);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    const auto size = block.getSize();

    // The smallest possible blob is nine bytes (magic, length and terminator), so anything longer
    // must hold text.
    ASSERT_GT (size, 9u);
    EXPECT_EQ (std::string ((const char*) bytes, 4), "VC2!");
    // The top byte is widened to uint32 before the 24-bit shift, so that a byte of 0x80 or more
    // cannot overflow the signed int that the promotion would otherwise give.
    const uint32_t length = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | ((uint32_t) bytes[7] << 24);
    // For a saved blob the field equals the text length without the closing zero, which is why the
    // text is taken as size - 9 bytes starting at offset 8.
    EXPECT_EQ (length, size - 9);
    EXPECT_EQ (bytes[size - 1], 0);

    // Children come out sorted by id, so the expected string lists them alphabetically rather than
    // in declaration order.
    const std::string text ((const char*) bytes + 8, size - 9);
    // 0.6 is stored as the float the 0.01 step snaps it to.
    const std::string expected = header + "<PARAMS>"
                                 "<PARAM id=\"audioThru\" value=\"1.0\"/>"
                                 "<PARAM id=\"bendOn\" value=\"0.0\"/>"
                                 "<PARAM id=\"bendRange\" value=\"2.0\"/>"
                                 "<PARAM id=\"gate\" value=\"-48.0\"/>"
                                 "<PARAM id=\"inputGain\" value=\"0.0\"/>"
                                 "<PARAM id=\"midiChannel\" value=\"1.0\"/>"
                                 "<PARAM id=\"midiOutput\" value=\"0.0\"/>"
                                 "<PARAM id=\"minNote\" value=\"45.0\"/>"
                                 "<PARAM id=\"mode\" value=\"0.0\"/>"
                                 "<PARAM id=\"polyVoices\" value=\"3.0\"/>"
                                 "<PARAM id=\"release\" value=\"90.0\"/>"
                                 "<PARAM id=\"sensitivity\" value=\"0.5999999642372131\"/>"
                                 "<PARAM id=\"tracker\" value=\"1.0\"/>"
                                 "<PARAM id=\"tuner\" value=\"0.0\"/>"
                                 "<PARAM id=\"velFixed\" value=\"0.0\"/>"
                                 "<PARAM id=\"velSens\" value=\"0.5999999642372131\"/>"
                                 "</PARAMS>";
    EXPECT_EQ (text, expected);
}

TEST (State, RoundTripRestoresEveryChangedValue)
{
    CordivoxProcessor source;
    // The source carries non-default values on every parameter it sets, so a value that silently
    // kept its default in the target would fail here.
    setNonDefaults (source);
    const auto block = save (source);

    CordivoxProcessor target;
    target.setStateInformation (block.getData(), (int) block.getSize());
    for (auto* param : source.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        SCOPED_TRACE (ranged->getParameterID().toStdString());
        const auto id = ranged->getParameterID().toRawUTF8();
        // EXPECT_FLOAT_EQ allows a few ULPs of difference, since values pass through decimal text
        // on the way.
        EXPECT_FLOAT_EQ (plain (target, id), plain (source, id));
    }
    EXPECT_EQ (target.stringTrims(), source.stringTrims());

    CordivoxProcessor fresh, other;
    const auto defaults = save (fresh);
    other.setStateInformation (defaults.getData(), (int) defaults.getSize());
    // Loading the default bytes and saving again must give the same bytes, so a load adds nothing
    // to a state that already holds every child.
    EXPECT_EQ (save (other), defaults);
}

TEST (State, MissingChildResetsToDefaultAndAnyRootNameApplies)
{
    CordivoxProcessor p;
    setNonDefaults (p);
    // The root is not named PARAMS and holds only gate plus an id the processor has no parameter
    // for. Both are accepted.
    load (p, wrap (header + "<SOMETHING><PARAM id=\"gate\" value=\"-22.5\"/><PARAM id=\"unknown\" value=\"3\"/></SOMETHING>"));

    EXPECT_FLOAT_EQ (plain (p, "gate"), -22.5f);
    // release, midiChannel and audioThru were changed by setNonDefaults, yet they read as
    // defaults: a child missing from the blob resets its parameter instead of keeping the current
    // value.
    EXPECT_FLOAT_EQ (plain (p, "release"), 90.0f);
    EXPECT_FLOAT_EQ (plain (p, "midiChannel"), 1.0f);
    EXPECT_FLOAT_EQ (plain (p, "audioThru"), 1.0f);
    // A blob saved before the tracker choice existed plays "Classic" (a
    // new instance's "Refined" is checked in OlderStatesKeepClassic...).
    EXPECT_FLOAT_EQ (plain (p, "tracker"), 0.0f);
    // ... and, before "MIDI Output" existed, one channel.
    EXPECT_FLOAT_EQ (plain (p, "midiOutput"), 0.0f);

    // The missing children were added to the tree; the unknown one stays without effect.
    const auto state = p.apvts.copyState();
    EXPECT_TRUE (state.getChildWithProperty ("id", "release").isValid());
    // The unknown child is kept in the tree even though no parameter reads it.
    EXPECT_TRUE (state.getChildWithProperty ("id", "unknown").isValid());
}

TEST (State, RejectedBlobsChangeNothing)
{
    // A well-formed blob that the cases below cut short or corrupt, so each rejection comes from
    // one defect alone.
    const std::string valid = wrap (paramsDoc ("<PARAM id=\"gate\" value=\"-22.0\"/>"));

    struct Case
    {
        const char* what;
        std::string blob;
    };

    // The "eight bytes" case is magic and length with no text, and "wrong magic" changes only the
    // first byte. "negative length field" relies on the wrap shown above.
    const Case cases[] = {
        { "empty", "" },
        { "eight bytes", valid.substr (0, 8) },
        { "wrong magic", "XC2!" + valid.substr (4) },
        { "zero length field", wrap (paramsDoc (""), 0) },
        { "negative length field", wrap (paramsDoc (""), -5) },
        { "text is not XML", wrap ("this is not xml at all") },
        { "unterminated XML", wrap (header + "<PARAMS><PARAM id=\"gate\" value=\"-22\"") },
        { "text starts with a zero byte", wrap (std::string (1, '\0') + paramsDoc ("")) },
        { "truncated in the middle", valid.substr (0, valid.size() / 2) },
        { "invalid UTF-8 (a run of 0xff bytes)", wrap (paramsDoc (std::string (69, '\xff') + "<PARAM id=\"gate\" value=\"-22.5\"/>")) },
        { "processing instruction and text inside an element", wrap (paramsDoc ("<PARAM id=\"gate\" value=\"-22\"/><?pi?>x")) },
        { "an attribute twice in one tag", wrap (paramsDoc ("<PARAM id=\"bendOn\" value=\"0\" value=\"1\"/>")) },
        { "a value also given in base64", wrap (paramsDoc ("<PARAM id=\"gate\" value=\"-22\" base64:value=\"" + juce::MemoryBlock (4, true).toBase64Encoding().toStdString() + "\"/>")) },
        { "zero byte inside the text", wrap (header + "<PARAMS>" + std::string (1, '\0') + "<PARAM id=\"gate\" value=\"-22\"/></PARAMS>") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CordivoxProcessor p;
        setNonDefaults (p);
        // Comparing whole saves before and after checks every parameter, the tuning and the trims
        // at once: a rejected blob must not touch any of them.
        const auto before = save (p);
        load (p, c.blob);
        EXPECT_EQ (save (p), before);
    }
}

TEST (State, LengthFieldLargerThanTheDataIsCutToTheData)
{
    CordivoxProcessor p;
    // A field of 100000 far exceeds the bytes that follow, yet the blob still loads, which the
    // test name calls cutting the length to the data.
    load (p, wrap (paramsDoc ("<PARAM id=\"gate\" value=\"-21.0\"/>"), 100000));
    EXPECT_FLOAT_EQ (plain (p, "gate"), -21.0f);
}

TEST (State, HostileOrNonsensicalValuesLeaveEveryParameterFiniteAndInRange)
{
    auto allParams = [] (const std::string& value)
    {
        // Sets the thirteen listed ids to one value. tracker, midiOutput and tuner are left out
        // and fall back as missing children.
        std::string children;
        for (auto id : { "mode", "inputGain", "gate", "sensitivity", "release", "minNote", "bendOn", "bendRange",
                         "velSens", "velFixed", "midiChannel", "polyVoices", "audioThru" })
            children += std::string ("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>";
        return wrap (paramsDoc (children));
    };

    std::string deep;
    // 200000 opened and never closed elements, to stress a parser that recurses per level.
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";

    // Nested entities where each level repeats the one before ten times. The test requires only
    // that gate ends up finite and in range.
    const std::string billionLaughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
                                      "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
                                      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]>"
                                      "<PARAMS><PARAM id=\"gate\" value=\"&lol3;\"/></PARAMS>";

    // A single 100 MiB junk attribute beside a valid gate value.
    const std::string hugeAttribute = paramsDoc ("<PARAM id=\"gate\" value=\"-30\" junk=\"" + std::string (100 * 1024 * 1024, 'x') + "\"/>");

    // Deep nesting disguised from a depth count that does not read the text
    // the way the parser does: each level opens an element and shows a close
    // tag or a self-closing mark that the parser does not take as one.
    auto disguised = [] (const std::string& level)
    {
        std::string text = header + "<PARAMS>";
        // Each copy of level opens one real element, so 200000 copies nest that deep even though
        // each one shows text that looks like a close.
        for (int i = 0; i < 200000; ++i)
            text += level;
        return wrap (text);
    };

    struct Case
    {
        const char* what;
        std::string blob;
    };

    const Case cases[] = {
        { "nan", allParams ("nan") },
        { "NaN", allParams ("NaN") },
        { "inf", allParams ("inf") },
        { "-inf", allParams ("-inf") },
        { "1e39 (overflows a float)", allParams ("1e39") },
        { "-1e30", allParams ("-1e30") },
        { "1e30", allParams ("1e30") },
        { "not a number", allParams ("abc") },
        { "empty value", allParams ("") },
        { "far below range", allParams ("-100000") },
        { "far above range", allParams ("100000") },
        { "deep nesting", wrap (header + deep) },
        { "deep nesting inside the root", wrap (header + "<PARAMS>" + deep) },
        { "entity expansion", wrap (billionLaughs) },
        { "huge attribute", wrap (hugeAttribute) },
        { "nesting behind close tags in comments", disguised ("<a><!--</a>-->") },
        { "nesting behind close tags in CDATA", disguised ("<a><![CDATA[</a>]]>") },
        { "nesting behind close tags in processing instructions", disguised ("<a><?pi </a>?>") },
        { "nesting behind close tags swallowed by character references", disguised ("<a>&#1</a>;") },
        { "nesting behind a self-closing mark in an attribute value", disguised ("<a x=\"/>\">") },
        { "nesting behind a self-closing mark in a comment inside the tag", disguised ("<a <!-- /> -->>") },
        { "invalid UTF-8", wrap (paramsDoc ("<PARAM id=\"g\xff\xfe" "ate\" value=\"\xc3\x28-30\"/>")) },
        { "duplicate children", wrap (paramsDoc ("<PARAM id=\"gate\" value=\"-30\"/><PARAM id=\"gate\" value=\"nan\"/>")) },
        { "children nested under a parameter", wrap (paramsDoc ("<PARAM id=\"gate\" value=\"-30\"><PARAM id=\"gate\" value=\"inf\"/></PARAM>")) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CordivoxProcessor p;
        setNonDefaults (p);
        load (p, c.blob);
        // Runs after every case; it checks both ranges but not which value was chosen.
        expectAllParametersSane (p);

        // The processor still works and saves a sane blob afterwards.
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        // After the hostile load the processor must still prepare and run a silent 512-sample
        // block, and its next save must reload sane in a fresh instance.
        p.prepareToPlay (44100.0, 512);
        p.processBlock (buffer, midi);
        CordivoxProcessor reloaded;
        const auto block = save (p);
        reloaded.setStateInformation (block.getData(), (int) block.getSize());
        expectAllParametersSane (reloaded);
    }
}

TEST (State, NonFiniteValueFallsBackToTheDefault)
{
    CordivoxProcessor p;
    setNonDefaults (p);
    // Each child falls back on its own: the non-finite gate and release get their defaults (-48
    // and 90), while the finite minNote in the same blob still applies.
    load (p, wrap (paramsDoc ("<PARAM id=\"gate\" value=\"nan\"/><PARAM id=\"release\" value=\"inf\"/><PARAM id=\"minNote\" value=\"77\"/>")));
    EXPECT_FLOAT_EQ (plain (p, "gate"), -48.0f);
    EXPECT_FLOAT_EQ (plain (p, "release"), 90.0f);
    EXPECT_FLOAT_EQ (plain (p, "minNote"), 77.0f);
}

// A new instance runs "Refined"; a state that holds no "Tracker" value (saved
// before the choice existed) still runs "Classic", and keeps it from then on.
TEST (State, OlderStatesKeepClassicWhileANewInstanceRunsRefined)
{
    // Indices are looked up by name, so the expected tracker values do not depend on the order of
    // the choices.
    const auto classic = (float) params::choiceIndex (params::trackerChoices, "Classic");
    const auto refined = (float) params::choiceIndex (params::trackerChoices, "Refined");

    // The thirteen parameters a state held before "Tracker", "MIDI Output"
    // and "Tuner" existed, as that version saved them.
    const std::string older = paramsDoc ("<PARAM id=\"audioThru\" value=\"1.0\"/><PARAM id=\"bendOn\" value=\"0.0\"/>"
                                         "<PARAM id=\"bendRange\" value=\"2.0\"/><PARAM id=\"gate\" value=\"-40.0\"/>"
                                         "<PARAM id=\"inputGain\" value=\"0.0\"/><PARAM id=\"midiChannel\" value=\"1.0\"/>"
                                         "<PARAM id=\"minNote\" value=\"45.0\"/><PARAM id=\"mode\" value=\"0.0\"/>"
                                         "<PARAM id=\"polyVoices\" value=\"3.0\"/><PARAM id=\"release\" value=\"90.0\"/>"
                                         "<PARAM id=\"sensitivity\" value=\"0.6\"/><PARAM id=\"velFixed\" value=\"0.0\"/>"
                                         "<PARAM id=\"velSens\" value=\"0.6\"/>");

    struct Case
    {
        const char* what;
        // An empty blob also skips the load at the top of the loop, so the first case sees the
        // constructor's defaults.
        std::string blob; // empty: a new instance, nothing loaded
        float tracker;
        const char* runs; // the tracker entry a block then runs
    };
    // A nan tracker value gives Classic, the same as an absent one, not the Refined of a new
    // instance.
    const Case cases[] = {
        { "a new instance", "", refined, "Refined mono" },
        { "a state saved before Tracker existed", wrap (older), classic, "Classic mono" },
        { "a state whose Tracker value is not a number", wrap (paramsDoc ("<PARAM id=\"tracker\" value=\"nan\"/>")), classic, "Classic mono" },
        { "a state that chose Refined", wrap (paramsDoc ("<PARAM id=\"tracker\" value=\"1.0\"/>")), refined, "Refined mono" },
        { "a state that chose Classic", wrap (paramsDoc ("<PARAM id=\"tracker\" value=\"0.0\"/>")), classic, "Classic mono" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CordivoxProcessor p;
        if (! c.blob.empty())
            load (p, c.blob);
        EXPECT_FLOAT_EQ (plain (p, "tracker"), c.tracker);

        p.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        // The name comes from the entry the processor reports as shown after one processed block,
        // so this checks what actually ran, not just the parameter.
        EXPECT_STREQ (p.analyzer.trackerTable().entries()[p.shownTracker()].name, c.runs);

        // Saved again, the state names its tracker and loads it as it ran.
        const auto again = save (p);
        CordivoxProcessor next;
        next.setStateInformation (again.getData(), (int) again.getSize());
        // The tracker value is saved explicitly, so a state that ran Classic keeps it even when
        // loaded into a newer instance.
        EXPECT_FLOAT_EQ (plain (next, "tracker"), c.tracker);
    }

    // The older state's own values came through with it.
    CordivoxProcessor p;
    load (p, wrap (older));
    EXPECT_FLOAT_EQ (plain (p, "gate"), -40.0f);
}

// The tuning rides in the state by name, standard as no name at all (its
// states are the bytes they were before the setting existed). A state without
// a tuning, or with a name not in the list, loads standard; the parameters
// load from it as from the same state without the tuning.
TEST (State, TheTuningRoundTripsAndAStateWithoutOneOrWithAnUnknownNameLoadsStandard)
{
    for (int i = 0; i < GuitarTunings::count; ++i)
    {
        const std::string name = GuitarTunings::all[i].name;
        SCOPED_TRACE (name);
        CordivoxProcessor source;
        // Index 0 is the one saved with no tuning attribute at all, which the two finds below
        // expect only when i is 0.
        source.setGuitarTuning (i);
        const auto blob = save (source);
        const std::string text ((const char*) blob.getData() + 8, blob.getSize() - 9);
        EXPECT_EQ (text.find ("tuning=\"" + name + "\"") != std::string::npos, i > 0) << text;
        EXPECT_EQ (text.find ("tuning") != std::string::npos, i > 0) << text;

        CordivoxProcessor target;
        // The target starts on a different tuning, so a load that ignored the attribute would
        // fail. When i is count - 1, it starts at 0.
        target.setGuitarTuning ((i + 1) % GuitarTunings::count);
        target.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (target.guitarTuning(), i);
        // Saving again gives the same bytes, so the tuning round-trips without changing anything
        // else in the text.
        EXPECT_EQ (save (target), blob);
    }

    const std::string children = "<PARAM id=\"gate\" value=\"-22.0\"/><PARAM id=\"tracker\" value=\"1.0\"/>";
    struct Case
    {
        const char* what;
        std::string attribute; // on the root element
        const char* loads;
    };
    const Case cases[] = {
        { "no tuning (saved before the setting existed)", "", "standard" },
        { "a tuning of the list", " tuning=\"drop C\"", "drop C" },
        { "a name not in the list", " tuning=\"banjo G\"", "standard" },
        { "a name in another case", " tuning=\"Drop D\"", "standard" },
        { "an empty name", " tuning=\"\"", "standard" },
    };

    // This local named plain hides the value helper of the same name for the rest of this test.
    CordivoxProcessor plain;
    load (plain, wrap (paramsDoc (children)));
    const auto parametersWithoutTuning = save (plain);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CordivoxProcessor p;
        // The starting tuning is DADGAD, so each case shows that the load replaces it even when
        // the attribute is absent or unknown.
        p.setGuitarTuning (GuitarTunings::indexOf ("DADGAD"));
        load (p, wrap (header + "<PARAMS" + c.attribute + ">" + children + "</PARAMS>"));
        EXPECT_STREQ (GuitarTunings::all[p.guitarTuning()].name, c.loads);
        EXPECT_FALSE (p.apvts.copyState().hasProperty ("tuning")) << "the parameters' tree holds parameters only";

        p.setGuitarTuning (0);
        // With the tuning set back to index 0, the bytes match a state loaded without any tuning,
        // so the attribute had no effect on the parameters.
        EXPECT_EQ (save (p), parametersWithoutTuning);
    }
}

// The strings' trims ride in the state as one property, written only when a
// trim is not 0 dB (a state of untrimmed strings is the bytes it was before
// trims existed), and read tolerantly: whatever the text, six finite trims
// within the range come out, and the parameters load as without it.
TEST (State, StringTrimsRoundTripAreNotWrittenAtZeroAndAreReadTolerantly)
{
    CordivoxProcessor fresh;
    const auto untrimmed = save (fresh);
    {
        CordivoxProcessor p;
        p.setStringTrims ({ 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f });
        const auto blob = save (p);
        const std::string text ((const char*) blob.getData() + 8, blob.getSize() - 9);
        // Values are written as shortest decimals joined by commas, with no spaces or units.
        EXPECT_NE (text.find ("stringTrims=\"1,0,0,0,0,0\""), std::string::npos) << text;

        // The test expects this call to bring the only non-zero trim back to 0 dB, because the
        // next line requires the bytes of a fresh instance.
        p.setStringTrim (1, 0.0f);
        EXPECT_EQ (save (p), untrimmed) << "back at 0 dB: the bytes of a state without trims";
    }

    // Includes both range ends and fractional values. The equality below is exact, and the resave
    // must match the blob byte for byte.
    const StringTrims::Set set { -24.0f, -0.05f, 0.1f, 3.25f, 17.8f, 24.0f };
    CordivoxProcessor source;
    source.setStringTrims (set);
    const auto blob = save (source);
    CordivoxProcessor target;
    // Presetting every trim to 5 dB means a load that skipped the attribute would be caught.
    target.setStringTrims ({ 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f });
    target.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (target.stringTrims(), set);
    EXPECT_EQ (save (target), blob);

    const std::string children = "<PARAM id=\"gate\" value=\"-22.0\"/>";
    CordivoxProcessor withoutTrims;
    load (withoutTrims, wrap (paramsDoc (children)));
    const auto parametersAlone = save (withoutTrims);

    struct Case
    {
        const char* what;
        std::string attribute; // on the root element
        StringTrims::Set loads;
    };
    const Case cases[] = {
        { "none (saved before trims existed)", "", {} },
        { "six values", " stringTrims=\"-3.5,0,2,1e1,-0.25,+4\"", { -3.5f, 0.0f, 2.0f, 10.0f, -0.25f, 4.0f } },
        { "spaces around the values", " stringTrims=\" 1 , 2,3 ,4,5, 6 \"", { 1, 2, 3, 4, 5, 6 } },
        { "a short list", " stringTrims=\"-6,7\"", { -6.0f, 7.0f, 0, 0, 0, 0 } },
        { "a long list", " stringTrims=\"1,2,3,4,5,6,7,8\"", { 1, 2, 3, 4, 5, 6 } },
        { "out of range", " stringTrims=\"30,-30,1e300,-1e300,24.5,0\"", { 24, -24, 24, -24, 24, 0 } },
        { "not finite", " stringTrims=\"nan,inf,-inf,NaN,infinity,2\"", { 0, 0, 0, 0, 0, 2 } },
        { "garbled", " stringTrims=\"abc,3dB,,--1,0x,1.5.2\"", {} },
        { "another separator", " stringTrims=\"1;2;3;4;5;6\"", {} },
        { "empty", " stringTrims=\"\"", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CordivoxProcessor p;
        p.setStringTrims ({ 9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f });
        load (p, wrap (header + "<PARAMS" + c.attribute + ">" + children + "</PARAMS>"));
        EXPECT_EQ (p.stringTrims(), c.loads);
        // The trims stay outside the parameter tree, so the tree's own saved text never carries
        // them.
        EXPECT_FALSE (p.apvts.copyState().hasProperty ("stringTrims")) << "the parameters' tree holds parameters only";
        EXPECT_FLOAT_EQ (plain (p, "gate"), -22.0f);

        p.setStringTrims ({});
        // With the trims cleared, the bytes match the same parameters loaded without the
        // attribute.
        EXPECT_EQ (save (p), parametersAlone);
    }
}
