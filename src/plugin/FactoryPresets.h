#pragma once

#include "plugin/ParameterTable.h"

// The factory presets, written once: starting points for how people play,
// each a full parameter set (every entry of params::all, checked below) with
// a one-line description. They are the plug-in's programs (a VST3 host's and
// the app's list), the LV2 bundle's presets and the transcriber's --preset
// NAME. Choosing one sets every parameter; the state saved afterwards holds
// the values, never the preset's name. Append new presets: a host may keep
// the index of the program it last chose.
//
// What they share: "Refined", the trackers with the best notes; Input Gain
// 0 dB, MIDI Ch 1, Audio Thru on and the tuner off, as a new instance has
// them (a preset is about playing, not about the rig). Why each differs:
// docs/CONTROLS.md, "Factory presets".
namespace presets
{
struct Setting
{
    const params::Definition* parameter;
    float value; // plain: a choice's index, a switch's 0 / 1
};

struct Preset
{
    const char* name;        // as hosts list it; no '.' or '/' (the transcriber's --preset tells names from files by them)
    const char* description; // one line
    Setting settings[params::count];
};

inline constexpr float off = 0.0f, on = 1.0f;
inline constexpr float mono = (float) params::choiceIndex (params::modeChoices, "Mono");
inline constexpr float poly = (float) params::choiceIndex (params::modeChoices, "Poly (exp.)");
inline constexpr float refined = (float) params::choiceIndex (params::trackerChoices, "Refined");
inline constexpr float oneChannel = (float) params::choiceIndex (params::midiOutputChoices, "One channel");
inline constexpr float mpe = (float) params::choiceIndex (params::midiOutputChoices, "MPE");
// "Poly Voices" at its top: the most notes a chord may hold at once.
inline constexpr float mostVoices = (float) params::polyVoices.maximum;

// The first is what a new instance holds, so a fresh plug-in truly sits on
// program 0 (checked below).
inline constexpr Preset factory[] = {
    { "Clean Lead",
      "Single notes without pitch bend: every fret a note of its own (a new instance's settings).",
      { { &params::mode, mono }, { &params::inputGain, 0 }, { &params::gate, -48 }, { &params::sensitivity, 0.6f },
        { &params::release, 90 }, { &params::minNote, 45 }, { &params::bendOn, off }, { &params::bendRange, 2 },
        { &params::velSens, 0.6f }, { &params::velFixed, 0 }, { &params::midiChannel, 1 }, { &params::polyVoices, 3 },
        { &params::audioThru, on }, { &params::tracker, refined }, { &params::midiOutput, oneChannel }, { &params::tuner, off } } },

    // Bends and vibrato bend the note it sounds; a bend stays one note up to
    // half a semitone past the range. 2 is where synths start; a 1.5-step
    // bend needs 3 here and on the synth. A bent note is held long and fades
    // slowly: the lower gate keeps it (and its bend) while it is still heard.
    { "Lead with Bends",
      "Single notes with pitch bend: bends and vibrato bend the note (Bend Range 2: set the synth to 2).",
      { { &params::mode, mono }, { &params::inputGain, 0 }, { &params::gate, -54 }, { &params::sensitivity, 0.6f },
        { &params::release, 90 }, { &params::minNote, 45 }, { &params::bendOn, on }, { &params::bendRange, 2 },
        { &params::velSens, 0.6f }, { &params::velFixed, 0 }, { &params::midiChannel, 1 }, { &params::polyVoices, 3 },
        { &params::audioThru, on }, { &params::tracker, refined }, { &params::midiOutput, oneChannel }, { &params::tuner, off } } },

    // Low strings settle last (two periods of E2 are 24 ms, and the octave
    // check waits longer): a 70 ms shortest note keeps an attack from writing
    // a short wrong note first, and loses no note of a line up to sixteenths
    // at 200 bpm (75 ms). Their level beats as the partials drift: 140 ms of
    // release keeps one note from being cut in two, and joins the notes as a
    // bass synth wants. Firm picking needs no high sensitivity (fewer ghost
    // notes from fret noise); a bass line sits at an even level.
    { "Bass Line",
      "Single notes on the low strings: joined notes, fewer short and ghost notes, an even level.",
      { { &params::mode, mono }, { &params::inputGain, 0 }, { &params::gate, -48 }, { &params::sensitivity, 0.5f },
        { &params::release, 140 }, { &params::minNote, 70 }, { &params::bendOn, off }, { &params::bendRange, 2 },
        { &params::velSens, 0.4f }, { &params::velFixed, 0 }, { &params::midiChannel, 1 }, { &params::polyVoices, 3 },
        { &params::audioThru, on }, { &params::tracker, refined }, { &params::midiOutput, oneChannel }, { &params::tuner, off } } },

    // A chord is up to six strings: Poly Voices at its top (four). A strum's notes
    // ring long and their sounding dips as strings beat: a long release holds
    // the chord through a dip instead of ending and restarting a note; 60 ms
    // shortest keeps a strum's stray partials from writing blips. Pitch bend
    // does not apply to chords on one channel.
    { "Chords",
      "Strummed and held chords: up to four notes at once, held while the chord rings.",
      { { &params::mode, poly }, { &params::inputGain, 0 }, { &params::gate, -48 }, { &params::sensitivity, 0.6f },
        { &params::release, 150 }, { &params::minNote, 60 }, { &params::bendOn, off }, { &params::bendRange, 2 },
        { &params::velSens, 0.5f }, { &params::velFixed, 0 }, { &params::midiChannel, 1 }, { &params::polyVoices, mostVoices },
        { &params::audioThru, on }, { &params::tracker, refined }, { &params::midiOutput, oneChannel }, { &params::tuner, off } } },

    // Each pick must be heard while other strings ring: a higher sensitivity
    // lowers the onset thresholds. Notes come quickly (40 ms shortest) and
    // end soon after their string is damped (the new instance's 90 ms), and
    // a softer gate lets the ringing tail of each note be followed.
    { "Arpeggios",
      "Picked chord tones that ring on: each pick heard, each note ended when its string is damped.",
      { { &params::mode, poly }, { &params::inputGain, 0 }, { &params::gate, -52 }, { &params::sensitivity, 0.7f },
        { &params::release, 90 }, { &params::minNote, 40 }, { &params::bendOn, off }, { &params::bendRange, 2 },
        { &params::velSens, 0.6f }, { &params::velFixed, 0 }, { &params::midiChannel, 1 }, { &params::polyVoices, mostVoices },
        { &params::audioThru, on }, { &params::tracker, refined }, { &params::midiOutput, oneChannel }, { &params::tuner, off } } },

    // Each string plays on its own channel (MIDI Ch + string - 1), so a bend
    // on one string bends none of the others: with Pitch Bend on, a bent
    // string stays one note. "Mode" does not apply to strings.
    { "Divided Pickup",
      "A divided pickup's six strings, string k on MIDI Ch + k - 1, each bending on its own channel.",
      { { &params::mode, mono }, { &params::inputGain, 0 }, { &params::gate, -48 }, { &params::sensitivity, 0.6f },
        { &params::release, 90 }, { &params::minNote, 45 }, { &params::bendOn, on }, { &params::bendRange, 2 },
        { &params::velSens, 0.6f }, { &params::velFixed, 0 }, { &params::midiChannel, 1 }, { &params::polyVoices, 3 },
        { &params::audioThru, on }, { &params::tracker, refined }, { &params::midiOutput, oneChannel }, { &params::tuner, off } } },

    // MPE: string k on member channel k + 1. The synth is told the bend
    // range when the audio starts, so it can be as wide as a guitar's widest
    // bend (two steps) without setting anything on the synth; a glide further
    // than 4.5 semitones is a new note, as a slide to another fret is.
    { "Divided Pickup MPE",
      "A divided pickup to an MPE synth: each string on its own member channel, bends up to two steps.",
      { { &params::mode, mono }, { &params::inputGain, 0 }, { &params::gate, -48 }, { &params::sensitivity, 0.6f },
        { &params::release, 90 }, { &params::minNote, 45 }, { &params::bendOn, on }, { &params::bendRange, 4 },
        { &params::velSens, 0.6f }, { &params::velFixed, 0 }, { &params::midiChannel, 1 }, { &params::polyVoices, 3 },
        { &params::audioThru, on }, { &params::tracker, refined }, { &params::midiOutput, mpe }, { &params::tuner, off } } },
};

inline constexpr int count = (int) (sizeof (factory) / sizeof (factory[0]));

// The value preset `p` gives parameter `d`.
constexpr float valueOf (const Preset& p, const params::Definition& d)
{
    for (const auto& s : p.settings)
        if (s.parameter == &d)
            return s.value;
    return -1.0e9f;
}

// Every preset gives every parameter exactly once, inside its range, whole
// where the parameter is; names are unique and hold no '.' or '/'.
constexpr bool complete()
{
    for (int i = 0; i < count; ++i)
    {
        const auto& p = factory[i];
        if (p.name == nullptr || *p.name == 0 || p.description == nullptr || *p.description == 0)
            return false;
        for (const char* c = p.name; *c != 0; ++c)
            if (*c == '.' || *c == '/')
                return false;
        for (int j = 0; j < i; ++j)
            if (params::sameText (factory[j].name, p.name))
                return false;

        for (const auto* d : params::all)
        {
            int given = 0;
            for (const auto& s : p.settings)
                given += s.parameter == d ? 1 : 0;
            const float v = valueOf (p, *d);
            if (given != 1 || v < d->minimum || v > d->maximum)
                return false;
            if (d->kind != params::Kind::floating && v != (float) (int) v)
                return false;
        }
    }
    return true;
}

constexpr bool firstIsANewInstance()
{
    for (const auto* d : params::all)
        if (valueOf (factory[0], *d) != d->defaultValue)
            return false;
    return true;
}

static_assert (complete(), "every factory preset gives every parameter once, inside its range");
static_assert (firstIsANewInstance(), "the first factory preset is what a new instance holds");
} // namespace presets
