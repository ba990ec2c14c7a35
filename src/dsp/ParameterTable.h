#pragma once

// Every host-visible parameter, written once: identifier, name, kind, range,
// step, skew, default, unit and choice names. The plug-in's layout, the
// snapshot, the editor, the transcriber's options and the benchmarks all read
// it. Order is the order the host sees; never reorder or renumber.
namespace params
{
enum class Kind { choice, floating, integer, boolean };

struct Definition
{
    const char* id;
    const char* name;
    Kind kind;
    float minimum;
    float maximum;
    float step;         // floats only
    float skew;         // floats only; 1 = linear
    float defaultValue; // plain value; a choice's index, a boolean's 0 / 1
    const char* unit;   // "" when the value has none
    const char* choices[2];
    int versionHint;    // the plug-in version that added the parameter
};

inline constexpr Definition mode { "mode", "Mode", Kind::choice, 0, 1, 1, 1, 0, "", { "Mono", "Poly (exp.)" }, 1 };
inline constexpr Definition inputGain { "inputGain", "Input Gain", Kind::floating, -24, 24, 0.1f, 1, 0, "dB", {}, 1 };
inline constexpr Definition gate { "gate", "Gate", Kind::floating, -70, -20, 0.5f, 1, -48, "dB", {}, 1 };
inline constexpr Definition sensitivity { "sensitivity", "Sensitivity", Kind::floating, 0, 1, 0.01f, 1, 0.6f, "", {}, 1 };
// Skew 0.5: the middle of the knob sits at 140 ms, where most players set it.
inline constexpr Definition release { "release", "Release", Kind::floating, 20, 500, 1, 0.5f, 90, "ms", {}, 1 };
inline constexpr Definition minNote { "minNote", "Min Note Len", Kind::floating, 20, 200, 1, 1, 45, "ms", {}, 1 };
inline constexpr Definition bendOn { "bendOn", "Pitch Bend", Kind::boolean, 0, 1, 1, 1, 0, "", {}, 1 };
inline constexpr Definition bendRange { "bendRange", "Bend Range", Kind::integer, 1, 12, 1, 1, 2, "st", {}, 1 };
inline constexpr Definition velSens { "velSens", "Velocity Sens", Kind::floating, 0, 1, 0.01f, 1, 0.6f, "", {}, 1 };
inline constexpr Definition velFixed { "velFixed", "Fixed Velocity (0=dyn)", Kind::integer, 0, 127, 1, 1, 0, "", {}, 1 };
inline constexpr Definition midiChannel { "midiChannel", "MIDI Channel", Kind::integer, 1, 16, 1, 1, 1, "", {}, 1 };
inline constexpr Definition polyVoices { "polyVoices", "Poly Voices", Kind::integer, 1, 4, 1, 1, 3, "", {}, 1 };
inline constexpr Definition audioThru { "audioThru", "Audio Thru", Kind::boolean, 0, 1, 1, 1, 1, "", {}, 1 };
inline constexpr Definition tracker { "tracker", "Tracker", Kind::choice, 0, 1, 1, 1, 0, "", { "Classic", "Refined" }, 2 };
// On: the editor shows the tuner and no MIDI goes out; the notes sounding are ended first.
inline constexpr Definition tuner { "tuner", "Tuner", Kind::boolean, 0, 1, 1, 1, 0, "", {}, 3 };

inline constexpr const Definition* all[] = { &mode, &inputGain, &gate, &sensitivity, &release, &minNote, &bendOn,
                                       &bendRange, &velSens, &velFixed, &midiChannel, &polyVoices, &audioThru,
                                       &tracker, &tuner };
} // namespace params
