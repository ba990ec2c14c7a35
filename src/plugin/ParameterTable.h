#pragma once

#include "dsp/product/ProductTrackers.h"

#include <cstddef>

// Every host-visible parameter, written once: identifier, name, kind, range,
// step, skew, default, unit and choice names. The plug-in's layout, the
// snapshot, the editor, the transcriber's options and the benchmarks all read
// it. Order is the order the host sees; never reorder or renumber. A new
// parameter is one entry here, appended to `all`, and the line that reads it.
namespace params
{
enum class Kind { choice, floating, integer, boolean };

// The names of a choice parameter, in index order: a view of a constant array
// of any length.
struct ChoiceList
{
    const char* const* names = nullptr;
    int count = 0;

    constexpr ChoiceList() = default;

    template <std::size_t N>
    constexpr ChoiceList (const char* const (&list)[N]) : names (list), count ((int) N) {}

    constexpr ChoiceList (const char* const* list, int n) : names (list), count (n) {}

    constexpr const char* operator[] (int index) const { return names[index]; }
    constexpr const char* const* begin() const { return names; }
    constexpr const char* const* end() const { return names + count; }
};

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
    ChoiceList choices; // choices only; index 0 ... maximum
    int versionHint;    // the plug-in version that added the parameter
};

// "Mode" and "Tracker" list the tracker table's choices (the processor builds
// both from its table, which for the product holds exactly these).
inline constexpr const auto& modeChoices = productChoices::mode;
inline constexpr const auto& trackerChoices = productChoices::tracker;
inline constexpr const char* midiOutputChoices[] = { "One channel", "MPE" };

inline constexpr Definition mode { "mode", "Mode", Kind::choice, 0, 1, 1, 1, 0, "", modeChoices, 1 };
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
// A new instance runs "Refined", the trackers with the best notes; a state
// saved before "Tracker" existed loads "Classic" (`olderStatesValues`).
inline constexpr Definition tracker { "tracker", "Tracker", Kind::choice, 0, 1, 1, 1, 1, "", trackerChoices, 2 };
// "MPE" gives every note its own channel of an MPE lower zone (master channel 1).
inline constexpr Definition midiOutput { "midiOutput", "MIDI Output", Kind::choice, 0, 1, 1, 1, 0, "", midiOutputChoices, 3 };
// On: the editor shows the tuner and no MIDI goes out; the notes sounding are ended first.
inline constexpr Definition tuner { "tuner", "Tuner", Kind::boolean, 0, 1, 1, 1, 0, "", {}, 3 };

inline constexpr const Definition* all[] = { &mode, &inputGain, &gate, &sensitivity, &release, &minNote, &bendOn,
                                       &bendRange, &velSens, &velFixed, &midiChannel, &polyVoices, &audioThru,
                                       &tracker, &midiOutput, &tuner };

inline constexpr int count = (int) (sizeof (all) / sizeof (all[0]));

// Whether two texts are equal, at compile time.
constexpr bool sameText (const char* a, const char* b)
{
    for (; *a != 0 && *a == *b; ++a, ++b)
    {
    }
    return *a == *b;
}

// The index of a choice name in its list, -1 for a name not in it.
constexpr int choiceIndex (const ChoiceList& list, const char* name)
{
    for (int i = 0; i < list.count; ++i)
        if (sameText (list[i], name))
            return i;
    return -1;
}

// What a saved state that holds no value for a parameter loads, where that
// differs from a new instance's default: the value the plug-in played with
// before the parameter existed. Before "Tracker" there was only "Classic".
struct OlderStatesValue
{
    const Definition* parameter;
    float value;
};
inline constexpr OlderStatesValue olderStatesValues[] = { { &tracker, (float) choiceIndex (trackerChoices, "Classic") } };

// Position of a definition in `all` (the host's order), -1 for one not listed.
constexpr int indexOf (const Definition& p)
{
    for (int i = 0; i < count; ++i)
        if (all[i] == &p)
            return i;
    return -1;
}

// Every default lies in its range; a choice's range is its list, 0 ... count - 1,
// and only a choice has names.
constexpr bool definitionsConsistent()
{
    for (const auto* p : all)
    {
        const bool isChoice = p->kind == Kind::choice;
        if (p->defaultValue < p->minimum || p->defaultValue > p->maximum)
            return false;
        if (isChoice != (p->choices.count > 0))
            return false;
        if (isChoice && (p->minimum != 0.0f || p->maximum != (float) (p->choices.count - 1)))
            return false;
    }
    return true;
}

static_assert (definitionsConsistent(), "a parameter's default must lie in its range, a choice's range span its names");
// Every value an older state loads lies in its parameter's range.
constexpr bool olderStatesValuesInRange()
{
    for (const auto& v : olderStatesValues)
        if (indexOf (*v.parameter) < 0 || v.value < v.parameter->minimum || v.value > v.parameter->maximum)
            return false;
    return true;
}

static_assert (olderStatesValuesInRange(), "an older state's value must lie in its parameter's range");
} // namespace params
