/*
 * Turns the command line into Options and describes the same options back as help.
 * parseCommandLine walks the arguments once: the tool's own options get dedicated checks, and any
 * other "--ID" names one of the processor's parameters, whose text parseParameterValue checks
 * against that parameter's type and range. The settings keep command-line order, and
 * applyParameters later looks each one up again and applies it. helpText builds the usage text
 * from the same parameters, with every row wrapped by helpRow. The first problem found ends
 * parsing with a single message, and the arguments after it are not read.
 */
#include "Options.h"

#include "MidiFileOutput.h"
#include "Tablature.h"
#include "plugin/FactoryPresets.h"
#include "plugin/ParameterTable.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sched.h>
#include <thread>

namespace transcribe
{
namespace
{
constexpr int maxBlockSize = 65536;
// More workers than this only queue on each other; it also bounds the memory
// of a mistyped --jobs (each worker holds a processor and its file's events).
constexpr int maxJobs = 256;

// Only ranged parameters that isOfferedOffline lets through are found, so the excluded one can be
// neither set here nor listed in the help.
juce::RangedAudioParameter* findParameter (const juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (ranged->paramID == id && isOfferedOffline (*ranged))
                return ranged;
    return nullptr;
}

// Strict number parsing: the whole text must be a finite number, so "12abc",
// "nan" and "inf" are rejected instead of being read as 12 or as garbage.
bool parseFiniteDouble (const juce::String& text, double& result)
{
    // Trimming first lets a value with surrounding spaces through, e.g. " 90" for --tempo.
    const auto s = text.trim();
    if (s.isEmpty())
        return false;

    const auto utf8 = s.toStdString();
    char* end = nullptr;
    // strtod only sets errno on failure, so it must be cleared before the call; ERANGE then
    // catches text like "1e999".
    errno = 0;
    const double v = std::strtod (utf8.c_str(), &end);
    // end at the start means no number was read, and anything left after it means trailing text,
    // as in "12abc".
    if (end == utf8.c_str() || *end != '\0' || errno == ERANGE || ! std::isfinite (v))
        return false;

    // strtod also reads hexadecimal floats and "infinity"; neither belongs on this command line.
    if (s.containsIgnoreCase ("x") || s.containsIgnoreCase ("inf") || s.containsIgnoreCase ("nan"))
        return false;

    result = v;
    return true;
}

bool parseInteger (const juce::String& text, long long& result)
{
    const auto s = text.trim();
    // One leading sign is allowed, then digits only and at most twelve of them, so "3.0" and "1e3"
    // fail and the value always fits a long long; getLargeIntValue reads the sign itself.
    const auto digits = s.startsWithChar ('-') || s.startsWithChar ('+') ? s.substring (1) : s;
    if (digits.isEmpty() || ! digits.containsOnly ("0123456789") || digits.length() > 12)
        return false;

    result = s.getLargeIntValue();
    return true;
}

// "Poly (exp.)" -> "poly": the word a user types for a choice.
juce::String choiceKeyword (const juce::String& choice)
{
    // Only the first word counts, and of it only letters and digits, lower-cased.
    return choice.upToFirstOccurrenceOf (" ", false, false).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789").toLowerCase();
}

juce::String formatNumber (double v)
{
    // Values within a millionth of a whole number print without decimals (20.0000001 gives "20");
    // others get three decimals with trailing zeros dropped, so 0.25 goes "0.250" to "0.25".
    if (std::abs (v - std::round (v)) < 1.0e-6)
        return juce::String ((long long) std::llround (v));

    auto s = juce::String (v, 3);
    while (s.endsWithChar ('0'))
        s = s.dropLastCharacters (1);
    return s;
}

juce::String unitOf (const juce::String& id)
{
    // An ID that params::all does not list gets no unit, and its help then shows a bare range.
    for (const auto* p : params::all)
        if (id == p->id)
            return p->unit;
    return {};
}

// A preset's name as typed: lower case, words joined by hyphens.
juce::String presetKeyword (const juce::String& name)
{
    // For example, "Big Room" and "big_room" both become "big-room".
    return name.trim().toLowerCase().replaceCharacters (" _", "--");
}

juce::String factoryPresetKeywords()
{
    juce::StringArray words;
    // The keywords of all the factory presets, comma-separated, for help and error messages.
    for (const auto& p : presets::factory)
        words.add (presetKeyword (p.name));
    return words.joinIntoString (", ");
}

// The tool's default of a parameter: the processor's own.
float plainDefault (const juce::RangedAudioParameter& p) { return p.convertFrom0to1 (p.getDefaultValue()); }

// Returns the help description and sets `placeholder` to the word that stands for the option's
// argument in its help row.
juce::String describeParameter (const juce::RangedAudioParameter& p, juce::String& placeholder)
{
    const auto& range = p.getNormalisableRange();
    const auto unit = unitOf (p.paramID);
    const auto withUnit = [&unit] (const juce::String& s) { return unit.isEmpty() ? s : s + " " + unit; };

    // A choice's plain default is its index, so it picks the keyword shown as the default; the
    // placeholder lists keywords like "a|b" and the description adds the indices that are also
    // accepted.
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&p))
    {
        juce::StringArray words, indices;
        for (int i = 0; i < choice->choices.size(); ++i)
        {
            words.add (choiceKeyword (choice->choices[i]));
            indices.add (juce::String (i));
        }
        placeholder = words.joinIntoString ("|");
        return p.getName (100) + ": " + choice->choices.joinIntoString (", ") + " (also " + indices.joinIntoString ("/")
               + "); default " + choiceKeyword (choice->choices[(int) plainDefault (p)]);
    }

    if (dynamic_cast<const juce::AudioParameterBool*> (&p) != nullptr)
    {
        placeholder = "on|off";
        // Anything above one half counts as on.
        return p.getName (100) + ": on or off (also 1/0); default " + (plainDefault (p) > 0.5f ? "on" : "off");
    }

    const bool isInt = dynamic_cast<const juce::AudioParameterInt*> (&p) != nullptr;
    // Whole numbers show N; other values show their unit in capitals, e.g. "ms" becomes "MS", or X
    // when there is no unit.
    placeholder = isInt ? "N" : (unit.isEmpty() ? "X" : unit.toUpperCase());

    auto text = p.getName (100) + ": " + withUnit (formatNumber (range.start) + " .. " + formatNumber (range.end));
    // A step is shown only for continuous parameters whose range has an interval; whole-number
    // steps go without saying.
    if (! isInt && range.interval > 0.0f)
        text << ", step " << formatNumber (range.interval);
    text << "; default " << formatNumber (plainDefault (p));
    return text;
}
} // namespace

// Gives the plain (not normalised) value with an empty error, or 0 and a message that names the
// option. No value outside the range passes, and a float between steps passes unchanged.
ValueParse parseParameterValue (const juce::RangedAudioParameter& parameter, const juce::String& text)
{
    const auto name = "--" + parameter.paramID;
    const auto& range = parameter.getNormalisableRange();
    const auto t = text.trim();

    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
    {
        // A choice matches by its full name or its keyword, ignoring case, or by its index written
        // exactly ("1", not "01"); the first choice that matches wins.
        for (int i = 0; i < choice->choices.size(); ++i)
            if (t.equalsIgnoreCase (choice->choices[i]) || t.equalsIgnoreCase (choiceKeyword (choice->choices[i]))
                || t == juce::String (i))
                return { (float) i, {} };

        juce::StringArray words;
        for (auto& c : choice->choices)
            words.add (choiceKeyword (c));
        return { 0.0f, name + ": '" + text + "' is not one of " + words.joinIntoString (", ") };
    }

    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
    {
        // Each accepted word is compared ignoring case, so "ON" and "Yes" also work.
        for (auto* on : { "on", "1", "true", "yes" })
            if (t.equalsIgnoreCase (on))
                return { 1.0f, {} };
        for (auto* off : { "off", "0", "false", "no" })
            if (t.equalsIgnoreCase (off))
                return { 0.0f, {} };
        return { 0.0f, name + ": '" + text + "' is not on or off" };
    }

    // One message serves both the whole-number and the real case below, and it quotes the trimmed
    // text.
    const auto outOfRange = name + ": " + text.trim() + " is out of range (" + formatNumber (range.start) + " .. "
                            + formatNumber (range.end) + ")";

    if (dynamic_cast<const juce::AudioParameterInt*> (&parameter) != nullptr)
    {
        long long v = 0;
        if (! parseInteger (t, v))
            return { 0.0f, name + ": '" + text + "' is not a whole number" };
        if ((double) v < range.start || (double) v > range.end)
            return { 0.0f, outOfRange };
        return { (float) v, {} };
    }

    double v = 0.0;
    if (! parseFiniteDouble (t, v))
        return { 0.0f, name + ": '" + text + "' is not a number" };
    if (v < range.start || v > range.end)
        return { 0.0f, outOfRange };
    return { (float) v, {} };
}

// Options may come in any order. A single-valued option given twice keeps its last value, while
// parameter settings pile up in order, so the one that comes later wins when they are applied.
ParseResult parseCommandLine (const juce::StringArray& args, const juce::AudioProcessor& processor)
{
    ParseResult result;
    auto& o = result.options;
    bool optionsEnded = false;

    auto fail = [&result] (const juce::String& message)
    {
        result.error = message;
        return result;
    };

    for (int i = 0; i < args.size(); ++i)
    {
        const auto arg = args[i];

        // A lone "-" and everything after "--" count as inputs, even if they look like options.
        if (optionsEnded || ! arg.startsWith ("-") || arg == "-")
        {
            o.inputs.push_back (arg);
            continue;
        }

        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        // Both "--name value" and "--name=value".
        const auto name = arg.upToFirstOccurrenceOf ("=", false, false);
        // The name ends at the first '=', so "--tempo=a=b" gives the value "a=b", and "--verbose="
        // counts as having a value.
        const bool inlineValue = arg.containsChar ('=');
        const auto inlineText = arg.fromFirstOccurrenceOf ("=", false, false);

        // A separate value is consumed by moving i past it, so it may itself begin with '-', e.g.
        // "--notes -x.csv".
        auto takeValue = [&] (juce::String& value) -> bool
        {
            if (inlineValue)
            {
                value = inlineText;
                return true;
            }
            if (i + 1 >= args.size())
                return false;
            value = args[++i];
            return true;
        };

        // A flag given with an '=' is refused, even with nothing after it.
        auto flag = [&] (bool& target) -> juce::String
        {
            if (inlineValue)
                return name + " takes no value";
            target = true;
            return {};
        };

        juce::String problem;

        if (name == "--help" || name == "-h")
            problem = flag (o.help);
        else if (name == "--verbose" || name == "-v")
            problem = flag (o.verbose);
        else if (name == "--quiet" || name == "-q")
            problem = flag (o.quiet);
        else if (name == "--live")
            problem = flag (o.live);
        else if (name == "--version")
            problem = flag (o.version);
        else if (name == "--mpe")
        {
            // Appends a midiOutput setting of 1 at this point among the parameters, so a
            // --midiOutput given later overrides it.
            bool mpe = false;
            problem = flag (mpe);
            if (mpe)
                o.parameters.push_back ({ params::midiOutput.id, 1.0f });
        }
        else if (name == "--block-size" || name == "--notes" || name == "--plot" || name == "--out-dir"
                 || name == "--tempo" || name == "--preset" || name == "--jobs" || name == "-j" || name == "--input"
                 || name == "--tab" || name == "--tab-tuning" || name == "--tab-grid" || name == "--tuning"
                 || name == "--string-trims" || name == "--note-trace")
        {
            juce::String value;
            // The numeric and keyword options are checked first; the name and path options further
            // down also refuse an empty value.
            if (! takeValue (value))
                return fail ("option " + name + " needs a value");

            if (name == "--block-size")
            {
                long long n = 0;
                if (! parseInteger (value, n))
                    return fail ("--block-size: '" + value + "' is not a whole number");
                if (n < 1 || n > maxBlockSize)
                    return fail ("--block-size: " + value.trim() + " is out of range (1 .. " + juce::String (maxBlockSize) + ")");
                o.blockSize = (int) n;
            }
            else if (name == "--jobs" || name == "-j")
            {
                long long n = 0;
                if (! parseInteger (value, n))
                    return fail ("--jobs: '" + value + "' is not a whole number");
                if (n < 1 || n > maxJobs)
                    return fail ("--jobs: " + value.trim() + " is out of range (1 .. " + juce::String (maxJobs) + ")");
                o.jobs = (int) n;
            }
            else if (name == "--input")
            {
                const auto word = value.trim().toLowerCase();
                if (word == "hex")
                    o.input = InputChoice::hex;
                else if (word == "mix")
                    o.input = InputChoice::mix;
                else if (word == "auto")
                    o.input = InputChoice::byChannels;
                else
                    return fail ("--input: '" + value + "' is not one of auto, hex, mix");
            }
            else if (name == "--tab-tuning" || name == "--tuning")
            {
                const auto* tuning = findTuning (value);
                if (tuning == nullptr)
                    return fail (name + ": '" + value + "' is not one of " + tuningKeywords());
                (name == "--tuning" ? o.tuning : o.tabTuning) = tuning->name;
            }
            else if (name == "--string-trims")
            {
                juce::StringArray values;
                values.addTokens (value, ",", "");
                // Exactly GuitarStrings::count values must be given; each is then parsed strictly
                // and bounded by plus or minus StringTrims::maxDb.
                if (values.size() != GuitarStrings::count)
                    return fail ("--string-trims: '" + value + "' is not six values separated by commas (string 1, the high E, first)");
                StringTrims::Set trims {};
                for (int k = 0; k < GuitarStrings::count; ++k)
                {
                    double db = 0.0;
                    if (! parseFiniteDouble (values[k], db))
                        return fail ("--string-trims: '" + values[k] + "' is not a number");
                    if (std::abs (db) > (double) StringTrims::maxDb)
                        return fail ("--string-trims: " + values[k].trim() + " is out of range (-" + formatNumber (StringTrims::maxDb)
                                     + " .. " + formatNumber (StringTrims::maxDb) + " dB)");
                    trims[(size_t) k] = (float) db;
                }
                o.stringTrims = trims;
            }
            else if (name == "--tab-grid")
            {
                const auto grid = value.trim();
                // Only these exact texts are accepted after trimming, so "016" fails.
                if (grid != "8" && grid != "16" && grid != "32")
                    return fail ("--tab-grid: '" + value + "' is not one of 8, 16, 32");
                o.tabGrid = grid.getIntValue();
            }
            else if (name == "--tempo")
            {
                double bpm = 0.0;
                if (! parseFiniteDouble (value, bpm))
                    return fail ("--tempo: '" + value + "' is not a number");
                if (bpm < minTempoBpm || bpm > maxTempoBpm)
                    return fail ("--tempo: " + value.trim() + " is out of range (" + formatNumber (minTempoBpm) + " .. "
                                 + formatNumber (maxTempoBpm) + " bpm)");
                o.tempoBpm = bpm;
            }
            else if (value.isEmpty())
                return fail ("option " + name + " needs a non-empty value");
            else if (name == "--notes")
                o.notes = value;
            else if (name == "--note-trace")
                o.noteTrace = value;
            else if (name == "--plot")
                o.plot = value;
            else if (name == "--tab")
            {
                // A value that starts with a dot, such as ".txt", gets a name in front so that its
                // suffix is tested as an extension.
                const juce::File named (value.startsWithChar ('.') ? "x" + value : value);
                if (! named.hasFileExtension ("musicxml;xml;txt"))
                    return fail ("--tab: '" + value + "' ends in neither .musicxml, .xml (MusicXML) nor .txt (ASCII tab)");
                o.tab = value;
            }
            else if (name == "--preset")
            {
                // A name never reaches the file system: only a value that
                // looks like a path is read as one.
                o.preset = {};
                o.factoryPreset = -1;
                // Any '.' or '/' makes the value a path, so "./big-room" names a file and
                // "big-room" a factory preset.
                if (namesAFile (value))
                    o.preset = value;
                else if ((o.factoryPreset = findFactoryPreset (value)) < 0)
                    return fail ("--preset: '" + value + "' is not a factory preset (" + factoryPresetKeywords()
                                 + "); a state file is named with its extension or folder, e.g. ./" + value + ".cordivox");
            }
            else
                o.outDir = value;
        }
        else if (auto* parameter = name.startsWith ("--") ? findParameter (processor, name.substring (2)) : nullptr)
        {
            juce::String value;
            if (! takeValue (value))
                return fail ("option " + name + " needs a value");

            // The text is checked according to the parameter's type; a bad value ends parsing with
            // that check's message.
            const auto parsed = parseParameterValue (*parameter, value);
            if (parsed.error.isNotEmpty())
                return fail (parsed.error);
            // The plain value is stored here; applyParameters converts it to the parameter's
            // normalised range.
            o.parameters.push_back ({ parameter->paramID, parsed.value });
        }
        else if (name.startsWith ("--") && processor.getParameters().size() > 0
                 && std::any_of (processor.getParameters().begin(), processor.getParameters().end(), [&name] (auto* p)
                                 {
                                     // This test is reached only for an ID that findParameter
                                     // refused, which is a real parameter that isOfferedOffline
                                     // excludes, so it gets its own message instead of "unknown
                                     // option".
                                     auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
                                     return ranged != nullptr && "--" + ranged->paramID == name;
                                 }))
            return fail (name + " means nothing here: the tool writes MIDI, no audio");
        else
            return fail ("unknown option '" + name + "'");

        if (problem.isNotEmpty())
            return fail (problem);
    }

    // Help and version skip the checks on inputs, so either one works on its own.
    if (o.help || o.version)
        return result;

    if (o.quiet && o.verbose)
        return fail ("--quiet and --verbose contradict each other");

    if (o.outDir.isEmpty())
    {
        // Without --out-dir there must be exactly two positional arguments, and the last of them
        // is the output.
        if (o.inputs.size() != 2)
            return fail (o.inputs.size() < 2 ? "expected INPUT and OUTPUT.mid" : "too many arguments; use --out-dir DIR for several inputs");
        o.output = o.inputs.back();
        o.inputs.pop_back();
    }
    else if (o.inputs.empty())
        return fail ("--out-dir needs at least one INPUT");

    return result;
}

// Each row indents the name by two spaces and starts the text at `column`, wrapping lines so none
// is longer than width - 1 characters.
juce::String helpRow (const juce::String& name, const juce::String& text, int column, int width)
{
    // Two spaces at least between a name and its text, or the two read as one.
    constexpr int minGap = 2;
    const auto indent = juce::String::repeatedString (" ", column);
    auto head = "  " + name;

    juce::String result;
    // A name too long to keep two spaces before the column, e.g. "  --string-trims A,B,C,D,E,F"
    // against a column of 24, takes a line of its own, and the text starts under the column on the
    // next line.
    if (head.length() + minGap > column)
    {
        result << head << "\n";
        head = indent;
    }
    else
        head = head.paddedRight (' ', column);

    // Word wrap; a word longer than the whole line stands alone and overflows.
    juce::String line = head;
    bool lineHasWord = false;
    for (const auto& word : juce::StringArray::fromTokens (text, " ", ""))
    {
        if (word.isEmpty())
            continue;
        // A line never breaks before its first word, which is how an overlong word stands alone.
        if (lineHasWord && line.length() + 1 + word.length() > width - 1)
        {
            result << line.trimEnd() << "\n";
            line = indent;
            lineHasWord = false;
        }
        line << (lineHasWord ? " " : "") << word;
        lineHasWord = true;
    }
    // With empty text the row still ends with a newline; the test also covers a name printed with
    // no words after it.
    if (lineHasWord || result.isEmpty())
        result << line.trimEnd() << "\n";
    return result;
}

int defaultJobs()
{
    // The affinity mask, not the machine's count: under taskset or a
    // container's CPU limit only those cores are ours.
    cpu_set_t set;
    CPU_ZERO (&set);
    // The affinity count is capped at maxJobs as well.
    if (sched_getaffinity (0, sizeof (set), &set) == 0 && CPU_COUNT (&set) > 0)
        return juce::jmin (CPU_COUNT (&set), maxJobs);
    // hardware_concurrency may give 0, and the lower limit then makes that one job.
    return juce::jlimit (1, maxJobs, (int) std::thread::hardware_concurrency());
}

juce::String helpText (const juce::AudioProcessor& processor)
{
    juce::String text;
    text << "Usage: cordivox-transcribe [options] INPUT OUTPUT.mid\n"
            "       cordivox-transcribe [options] --out-dir DIR INPUT...\n"
            "\n"
            "Runs the Cordivox processor over an audio file block by block and writes the MIDI\n"
            "it sends as a Standard MIDI File, every event at the sample the processor stamped.\n"
            "Input: WAV, AIFF, FLAC, OGG or MP3, 8 to 192 kHz: mono, stereo, or six channels from\n"
            "a hexaphonic (divided) pickup, channel 1 = string 1 (high E) ... channel 6 = low E,\n"
            "perhaps followed by the guitar's own output (channel 7, not tracked) and an eighth\n"
            "channel, which is ignored.\n"
            "\n"
            "Options:\n";

    // The rows print in this order.
    const std::pair<const char*, juce::String> options[] = {
        { "--block-size N", "samples per processing block, 1 .. " + juce::String (maxBlockSize) + "; default 256" },
        { "--notes FILE", "also write the notes: FILE.json (notes and pitch bends) or any other name as CSV "
                          "(onset_s,offset_s,note,velocity; a hexaphonic file adds string, 1 = high E ... 6 = low E)" },
        { "--plot FILE.png", "also draw the notes as a piano roll over a spectrogram, coloured by string for a "
                             "hexaphonic file" },
        { "--note-trace FILE", "also write, per note-on, the sample at which each stage of the tracker let it through "
                               "(attack, its detection, the Gate, first period estimate, clarity, confirming hops, "
                               "periodicity and octave checks, decision, note-on, the end of its block) as CSV; "
                               "trackers that keep no such trace give no rows" },
        { "--preset NAME|FILE", "start from a factory preset (" + factoryPresetKeywords() + ") or from a state the "
                                "Cordivox app saved (Options > Save current state...), named by a path with a '.' or a "
                                "'/' in it; options given here still apply on top" },
        { "--tab FILE", "also write the notes as guitar tablature: FILE.musicxml or FILE.xml as MusicXML with a "
                        "tablature staff, FILE.txt as ASCII tab; a hexaphonic file's notes on their own strings, any "
                        "other's fingered in the lowest hand position that keeps a phrase under the hand" },
        { "--tuning NAME", "a hexaphonic file's tuning: each string is tracked around its open note in it, and --tab "
                           "writes for it. One of " + tuningKeywords() + "; default standard (or a --preset state's)" },
        { "--string-trims A,B,C,D,E,F", "a hexaphonic file's trims: six levels in dB (-" + formatNumber (StringTrims::maxDb) + " .. "
                                        + formatNumber (StringTrims::maxDb) + "), string 1 (high E) first, each applied to its "
                                        "string before it is tracked, as the app's Calibrate sets them; default 0 (or a --preset "
                                        "state's)" },
        { "--tab-tuning NAME", "the guitar's tuning for --tab: " + tuningKeywords() + "; default --tuning's, or standard" },
        { "--tab-grid 8|16|32", "the tablature's rhythm grid, its shortest note: eighths, sixteenths (default) or "
                                "thirty-seconds at --tempo" },
        { "--tempo BPM", "tempo of the MIDI file, 20 .. 400; default 120. Events keep their times whatever the "
                         "tempo; it only sets the DAW's grid" },
        { "--live", "stamp every event at the end of the block that produced it, when a player hears it, instead "
                    "of at its own sample" },
        { "--input auto|hex|mix", "how the file's channels are heard. auto (default): mono and stereo as they are, "
                                  "a six-channel file as a hexaphonic pickup, one tracker per string, string k's notes on "
                                  "channel midiChannel + k - 1 (wrapping after 16); a seven- or eight-channel file as the "
                                  "same six strings, channel 7 (the guitar's own output) and 8 not tracked. hex: insist "
                                  "on that (six to eight channels). "
                                  "mix: files of more than two channels are summed into one signal, as one pickup under "
                                  "all strings would hear them" },
        { "--mpe", "write MPE: every note on a channel of its own (the same as --midiOutput mpe); a hexaphonic "
                   "file's strings 1 ... 6 on member channels 2 ... 7" },
        { "--out-dir DIR", "write DIR/NAME.mid for every INPUT (files or folders of audio files); --notes and "
                           "--plot then give a suffix, e.g. .csv, .png" },
        { "--jobs N, -j N", "transcribe N files at once, 1 .. " + juce::String (maxJobs) + "; default: one per core ("
                                + juce::String (defaultJobs()) + " here). The outputs do not depend on it" },
        { "--verbose, -v", "report audio seconds, CPU seconds and the real-time factor" },
        { "--quiet, -q", "no progress bar and no batch summary" },
        { "--version", "the program's version" },
        { "--help, -h", "this text" },
    };
    for (const auto& [name, description] : options)
        text << helpRow (name, description);

    text << "\n"
            "Parameters (the plug-in's own, by ID; a value outside the range is an error,\n"
            "a value between steps is snapped to the step as in a host):\n";

    // The parameters are listed in the processor's order, with the same filter that parsing uses.
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr || ! isOfferedOffline (*ranged))
            continue;

        juce::String placeholder;
        const auto description = describeParameter (*ranged, placeholder);
        text << helpRow ("--" + ranged->paramID + " " + placeholder, description);
    }

    text << "\nExit status: 0 on success, 1 when an input could not be read or an output not\n"
            "written, 2 on a usage error. Outputs appear whole or not at all.\n";
    return text;
}

// Any value containing '.' or '/' counts as a path.
bool namesAFile (const juce::String& value) { return value.containsAnyOf ("./"); }

// Both sides become keywords, so case, spaces and underscores don't matter; the index of the first
// match is returned, or -1 when none matches.
int findFactoryPreset (const juce::String& name)
{
    for (int i = 0; i < presets::count; ++i)
        if (presetKeyword (name) == presetKeyword (presets::factory[i].name))
            return i;
    return -1;
}

bool isOfferedOffline (const juce::RangedAudioParameter& parameter)
{
    // Exactly one parameter is kept off the command line and out of the help.
    return parameter.paramID != params::audioThru.id;
}

juce::String versionText()
{
    return juce::String ("cordivox-transcribe ") + CORDIVOX_VERSION;
}

// Settings are applied in order, so a later one for the same ID wins; an ID that findParameter
// does not find is skipped without a message.
void applyParameters (juce::AudioProcessor& processor, const std::vector<ParameterSetting>& settings)
{
    for (const auto& s : settings)
        if (auto* p = findParameter (processor, s.id))
            p->setValueNotifyingHost (p->convertTo0to1 (s.value));
}
} // namespace transcribe
