/*
 * Builds deterministic test signals as float vectors: sines, plucked strings with decaying
 * partials, steady harmonic tones, seeded noise and silence. mixInto and append combine them.
 * Every length goes through samplesFor, so durations round the same way everywhere. chord and
 * phrase are both built by mixing plucks, and phrase adds a short fade at each note's end and
 * trims the result to the requested total length.
 */
#include "Signals.h"

#include <algorithm>
#include <cmath>

namespace signals
{
namespace
{
constexpr double twoPi = 6.283185307179586;

size_t samplesFor (double seconds, double sampleRate)
{
    // Rounds to the nearest sample, and negative durations give 0. For example, 0.5 s at 44100 Hz
    // gives 22050 samples.
    return (size_t) std::max (0.0, std::floor (seconds * sampleRate + 0.5));
}
} // namespace

// Equal temperament with note 69 at 440 Hz. For example, note 81 gives 880 Hz and note 60 about
// 261.63 Hz.
double midiToHz (double midiNote) { return 440.0 * std::pow (2.0, (midiNote - 69.0) / 12.0); }

std::vector<float> sine (double hz, double seconds, double sampleRate, float amplitude, double phase)
{
    std::vector<float> out (samplesFor (seconds, sampleRate));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = amplitude * (float) std::sin (twoPi * hz * (double) i / sampleRate + phase);
    return out;
}

std::vector<float> pluck (double hz, double seconds, double sampleRate, float peak, double decaySeconds,
                          int numHarmonics, double rolloff)
{
    std::vector<float> out (samplesFor (seconds, sampleRate));
    // Sums the weights of the partials that will be played, so dividing by it keeps the summed
    // partials within peak. For example, with rolloff 1, three partials give norm = 1 + 0.5 +
    // 0.333 = 1.833.
    double norm = 0.0;
    for (int h = 1; h <= numHarmonics; ++h)
        if (h * hz < sampleRate * 0.45)
            norm += 1.0 / std::pow ((double) h, rolloff);

    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = (double) i / sampleRate;
        // A linear rise over the first 2 ms.
        const double attack = std::min (1.0, t / 0.002);
        // Upper partials die away faster, as on a real string.
        double v = 0.0;
        for (int h = 1; h <= numHarmonics; ++h)
        {
            if (h * hz >= sampleRate * 0.45)
                break;
            // Partial h decays at rate (1 + 0.3 (h − 1)) / decaySeconds. For example, the fourth
            // partial fades 1.9 times as fast as the fundamental.
            const double decay = std::exp (-t * (1.0 + 0.3 * (h - 1)) / decaySeconds);
            v += decay * std::sin (twoPi * h * hz * t) / std::pow ((double) h, rolloff);
        }
        out[i] = (float) (peak * attack * v / norm);
    }
    return out;
}

std::vector<float> harmonicTone (double hz, const std::vector<float>& partials, double seconds, double sampleRate,
                                 float amplitude)
{
    std::vector<float> out (samplesFor (seconds, sampleRate));
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = (double) i / sampleRate;
        double v = 0.0;
        for (size_t h = 0; h < partials.size(); ++h)
            v += partials[h] * std::sin (twoPi * (double) (h + 1) * hz * t);
        out[i] = (float) (amplitude * v);
    }
    return out;
}

std::vector<float> chord (const std::vector<int>& midiNotes, double seconds, double sampleRate, float peakPerNote,
                          double decaySeconds)
{
    std::vector<float> out (samplesFor (seconds, sampleRate), 0.0f);
    for (auto n : midiNotes)
        mixInto (out, pluck (midiToHz (n), seconds, sampleRate, peakPerNote, decaySeconds), 0);
    return out;
}

std::vector<float> noise (double seconds, double sampleRate, float amplitude, uint32_t seed)
{
    std::vector<float> out (samplesFor (seconds, sampleRate));
    // A xorshift state of 0 would stay 0 forever, so seed 0 becomes 1.
    uint32_t state = seed == 0 ? 1u : seed;
    for (auto& x : out)
    {
        // xorshift32: fast, deterministic, good enough for test noise
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The state runs from 1 to 2^32 − 1, so dividing by half the range and subtracting 1 maps
        // it to roughly −1 to 1 before scaling.
        x = amplitude * (float) ((double) state / 2147483647.5 - 1.0);
    }
    return out;
}

std::vector<float> silence (double seconds, double sampleRate) { return std::vector<float> (samplesFor (seconds, sampleRate), 0.0f); }

void append (std::vector<float>& a, const std::vector<float>& b) { a.insert (a.end(), b.begin(), b.end()); }

void mixInto (std::vector<float>& a, const std::vector<float>& b, size_t atSample)
{
    // Grows a with zeros when b runs past its end.
    if (a.size() < atSample + b.size())
        a.resize (atSample + b.size(), 0.0f);
    for (size_t i = 0; i < b.size(); ++i)
        a[atSample + i] += b[i];
}

std::vector<float> phrase (const std::vector<PhraseNote>& notes, double totalSeconds, double sampleRate)
{
    std::vector<float> out (samplesFor (totalSeconds, sampleRate), 0.0f);
    for (const auto& n : notes)
    {
        auto tone = pluck (midiToHz (n.midiNote), n.length, sampleRate, n.peak, 0.8);
        // A short fade at the note's end, like a damped string.
        const size_t fade = std::min (tone.size(), samplesFor (0.01, sampleRate));
        // A linear ramp over the last 10 ms; the final sample is multiplied by 0.
        for (size_t i = 0; i < fade; ++i)
            tone[tone.size() - 1 - i] *= (float) i / (float) fade;
        mixInto (out, tone, samplesFor (n.start, sampleRate));
    }
    // Cuts off any note that mixInto let run past totalSeconds.
    out.resize (samplesFor (totalSeconds, sampleRate), 0.0f);
    return out;
}
} // namespace signals
