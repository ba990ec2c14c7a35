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
};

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
