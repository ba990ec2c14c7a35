#pragma once

// Signal factory for the tests: every signal is generated, deterministic and
// described in physical units (Hz, seconds, linear amplitude, full scale 1.0).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace signals
{
double midiToHz (double midiNote);

// A steady sine.
std::vector<float> sine (double hz, double seconds, double sampleRate, float amplitude = 0.5f, double phase = 0.0);

// A plucked-string-like tone: harmonics 1..numHarmonics with amplitude 1/h^rolloff,
// a 2 ms attack and an exponential decay with the given time constant.
std::vector<float> pluck (double hz, double seconds, double sampleRate, float peak = 0.5f,
                          double decaySeconds = 0.8, int numHarmonics = 8, double rolloff = 1.0);

// Harmonic tone with chosen partial weights (index 0 = fundamental), steady.
std::vector<float> harmonicTone (double hz, const std::vector<float>& partials, double seconds,
                                 double sampleRate, float amplitude = 0.3f);

// Sum of plucked notes started together (MIDI note numbers).
std::vector<float> chord (const std::vector<int>& midiNotes, double seconds, double sampleRate,
                          float peakPerNote = 0.25f, double decaySeconds = 1.5);

// Deterministic white noise, uniform in [-amplitude, amplitude].
std::vector<float> noise (double seconds, double sampleRate, float amplitude, uint32_t seed = 1);

std::vector<float> silence (double seconds, double sampleRate);

// Appends b to a; mixes b into a starting at a given sample (growing a when needed).
void append (std::vector<float>& a, const std::vector<float>& b);
void mixInto (std::vector<float>& a, const std::vector<float>& b, size_t atSample);

// A phrase of plucked notes: note i starts at i * spacing seconds and lasts `length`.
struct PhraseNote
{
    int midiNote;
    double start;  // s
    double length; // s
    float peak;
};
std::vector<float> phrase (const std::vector<PhraseNote>& notes, double totalSeconds, double sampleRate);
} // namespace signals
