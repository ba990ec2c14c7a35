#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "dsp/hex/StringTrims.h"

#include <optional>
#include <vector>

namespace transcribe
{
// One parameter given on the command line, as a plain (denormalised) value.
struct ParameterSetting
{
    juce::String id;
    float value = 0.0f;
};

// How a file's channels reach the processor.
enum class InputChoice
{
    byChannels, // mono and stereo as they are, six to eight channels as a hexaphonic pickup's strings
    hex,        // six channels, one per string, then perhaps the guitar's own output and one more; any other count is an error
    mix         // mono and stereo as they are, more channels summed into one signal
};

struct Options
{
    std::vector<ParameterSetting> parameters; // in command-line order; a later one wins
    std::vector<juce::String> inputs;        // files, or folders with --out-dir
    juce::String output;                     // OUTPUT.mid, without --out-dir
    juce::String outDir;                     // one output per input in this folder
    juce::String notes;                      // note list file (.csv or .json); with --out-dir a suffix
    juce::String plot;                       // piano-roll PNG; with --out-dir a suffix
    juce::String noteTrace;                  // per note-on, when each stage of the tracker let it through (CSV); with --out-dir a suffix
    juce::String tab;                        // tablature (.musicxml, .xml or .txt); with --out-dir a suffix
    juce::String tuning;                     // a divided pickup's tuning (GuitarTunings name); empty: the preset's, or standard
    juce::String tabTuning;                  // the tuning the tablature is written for; empty: `tuning`, or standard
    std::optional<StringTrims::Set> stringTrims; // a divided pickup's trims (dB, string 1 first); none: the preset's, or 0 dB
    int tabGrid = 16;                        // the tablature's shortest note: 8, 16 or 32
    juce::String preset;                     // a state file saved by the app, applied before `parameters`
    int factoryPreset = -1;                  // a factory preset (index), applied before `parameters`; -1 for none
    double tempoBpm = 120.0;                 // the MIDI file's tempo
    int blockSize = 256;
    int jobs = 0;                            // files transcribed at once; 0: one per core
    InputChoice input = InputChoice::byChannels;
    bool live = false;
    bool verbose = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

struct ParseResult
{
    Options options;
    juce::String error; // empty when parsing succeeded
};

// Parses the arguments after the program name. Parameter options are checked
// against the processor's own parameters (IDs, kinds, ranges), so the command
// line can never drift from what the processor accepts.
ParseResult parseCommandLine (const juce::StringArray& args, const juce::AudioProcessor& processor);

// The --help text: usage, the tool's own options, then every parameter with
// its range and default taken from the processor.
juce::String helpText (const juce::AudioProcessor& processor);

// Plain value of a parameter option's text, or an error. Exposed for tests.
struct ValueParse
{
    float value = 0.0f;
    juce::String error;
};
ValueParse parseParameterValue (const juce::RangedAudioParameter& parameter, const juce::String& text);

// The factory preset `--preset` names: its name in any case, with spaces or
// hyphens ("lead-with-bends"); -1 for none. A value holding a '.' or a '/'
// is a state file's path instead, and never a name.
int findFactoryPreset (const juce::String& name);

// True when `--preset` takes this value as a file's path.
bool namesAFile (const juce::String& value);

// Sets every parameter of the list on the processor, the way a host does.
void applyParameters (juce::AudioProcessor& processor, const std::vector<ParameterSetting>& settings);

// Whether a parameter is offered on the command line: those that only change
// what a live player hears (the audio passed through) mean nothing here.
bool isOfferedOffline (const juce::RangedAudioParameter& parameter);

// One row of --help: the option (with its placeholder) and its text, wrapped
// to the width of a terminal. The text starts at `column`; a name too long to
// leave a gap before it gets a line of its own, the text following below.
juce::String helpRow (const juce::String& name, const juce::String& text, int column = 26, int width = 80);

// The files transcribed at once when --jobs is not given: the cores this
// process may run on.
int defaultJobs();

// "cordivox-transcribe 1.0.0", the answer to --version.
juce::String versionText();
} // namespace transcribe
