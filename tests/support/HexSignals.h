#pragma once

// Six-channel test material: what the six coils of a divided ("hexaphonic")
// pickup deliver, generated and deterministic. Each string's part is rendered
// alone from notes with a string and fret, then every coil hears its own
// string plus its neighbours' bleed, with per-string level differences.
// Channel k - 1 carries string k: string 1 = high E ... string 6 = low E.
//
// The pickup's tone: a coil sits near the bridge, where the string barely
// moves at its fundamental; each harmonic h is weighted by |sin (pi h x)| for
// the pickup's distance x from the bridge (as a fraction of the string), so
// the fundamental is weak and the upper harmonics strong (thin and bright),
// and a first-order high-pass takes away the body the coil does not hear.

#include <array>
#include <cstddef>
#include <vector>

namespace hexsignals
{
constexpr int numStrings = 6;
// Standard tuning's open strings, string 1 (high E) first.
constexpr int openNotes[numStrings] = { 64, 59, 55, 50, 45, 40 };

struct StringNote
{
    int string;     // 1 ... 6
    int fret;       // 0 ... 24
    double start;   // s
    double length;  // s; a later note on the same string cuts it
    float peak = 0.4f;
    double bendSemitones = 0.0; // rise reached bendSeconds after bendStart
    double bendStart = 0.0;     // s after the note's start
    double bendSeconds = 0.1;
};

struct Pickup
{
    double bleedDb = -20.0;            // a neighbouring string on a coil
    double farBleedExtraDb = -10.0;    // strings two away: this much further down
    std::array<double, numStrings> levelDb {}; // per-string level, string 1 first
    double position = 0.08;            // the coil's distance from the bridge, fraction of the string
    double highPassHz = 150.0;
    // Bleed as a neighbour's coil hears it (see filteredBleed below) instead
    // of a scaled copy of the string's own coil.
    bool filteredBleed = false;
    // Open strings not played ring in sympathy with the others' partials at
    // their own harmonics: a real sound, no pick, no truth note.
    bool sympathetic = false;
};

// Bleed through a neighbour's coil: that coil hears the string through the
// fringe of its field, which meets the string further from the bridge than
// its own coil does, so later (the wave's travel), combed (the bridge's
// inverted reflection seen from there) and duller (the field spreads over
// some 2 cm of string); scaled to keep its broadband level.
namespace filteredBleed
{
constexpr double scaleLengthM = 0.648;  // a wave runs the string there and back once a period: v = 2 L f0
constexpr double ownSensingM = 0.04;    // where a bridge coil hears its own string, m from the bridge
constexpr double bleedSensingM = 0.09;  // where the neighbouring coil's fringe field meets it
constexpr double reflection = 0.9;      // the bridge reflects the wave inverted, almost whole
constexpr double lowPassHz = 3000.0;    // partials shorter than the field's spread average out
} // namespace filteredBleed

// Sympathetic strings: a resonator bank at the open string's harmonics,
// driven by the other strings while it is free (not played, nor held within
// holdSeconds after its note), unity gain at resonance times the coupling.
namespace sympathy
{
constexpr double t60Seconds = 2.5;   // an open string rings for seconds: each mode about 1 Hz wide
constexpr int harmonics = 6;         // the modes that ring, weighted 1/h
constexpr double couplingDb = -20.0; // what the bridge passes between strings, at a held unison
constexpr double holdSeconds = 0.3;  // a string played is held this long after its note ends
} // namespace sympathy

// A played note as the ground truth has it.
struct TruthNote
{
    double onset;  // s
    double offset; // s
    int note;      // MIDI, as fretted (a bend does not change it)
    int string;    // 1 ... 6
};

struct Recording
{
    std::array<std::vector<float>, numStrings> channels; // index = string - 1
    std::vector<TruthNote> truth;                        // by onset
    double sampleRate = 48000.0;
};

int noteOf (int string, int fret);

// Renders the notes into six coils' signals, `seconds` long.
Recording render (const std::vector<StringNote>& notes, double seconds, double sampleRate, const Pickup& pickup = {});

// A strum: frets[k] for string k + 1 (-1: not played), strings `gap` seconds
// apart, from the low strings up (down-strum) or from the high strings down.
std::vector<StringNote> strum (const std::array<int, numStrings>& frets, double start, double length, double gap, bool down,
                               float peak = 0.35f);
} // namespace hexsignals
