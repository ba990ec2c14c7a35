/*
 * Builds a deterministic six-channel hex-pickup recording and its ground-truth notes from
 * string-and-fret notes. render splits the notes by string, sorts each part by start, and has
 * renderString synthesize it as pickup-weighted, decaying harmonics with bends and cut fades, then
 * high-pass it. renderString also appends the truth notes. Two optional stages follow: sympathetic
 * ringing, worked out from the played strings, is added to each string, and bleedPath replaces the
 * neighbours' bleed with a delayed, combed, duller copy. Each coil then mixes its own string with
 * bleed from strings one and two away, scaled by that coil's level. strum builds the notes of a
 * chord played string by string.
 */
#include "HexSignals.h"

#include "Signals.h"

#include <algorithm>
#include <cmath>

namespace hexsignals
{
namespace
{
constexpr double pi = 3.14159265358979323846;
// Harmonics rendered per note; enough for the pickup's treble up to E6's 8th.
constexpr int numHarmonics = 16;
// Where the string is picked, fraction of its length from the bridge: it
// weights harmonic h by |sin (pi h x)| like the pickup position does.
constexpr double pluckPosition = 0.2;
// Decay of the fundamental, s; harmonic h decays h^0.5 times faster.
constexpr double decaySeconds = 1.6;
// The fade when a later pluck cuts a note (the pick stops the string), s.
constexpr double cutFadeSeconds = 0.004;

double dbToGain (double db) { return std::pow (10.0, db / 20.0); }

// One string's part, alone, through its coil.
std::vector<double> renderString (const std::vector<StringNote>& notes, size_t length, double sampleRate, const Pickup& pickup,
                                  std::vector<TruthNote>& truth)
{
    std::vector<double> out (length, 0.0);

    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto& n = notes[i];
        // A note ends at its own length or at the next pluck on the same string, whichever comes
        // first; this needs the part sorted by start, which render does.
        double end = n.start + n.length;
        if (i + 1 < notes.size())
            end = std::min (end, notes[i + 1].start);
        // Truth keeps the fretted pitch and the cut end without the fade tail, so a bend never
        // changes the truth note.
        truth.push_back ({ n.start, end, noteOf (n.string, n.fret), n.string });

        const auto first = (size_t) std::max (0.0, std::round (n.start * sampleRate));
        // Samples run on for the cut fade past end, so consecutive notes overlap for 4 ms and add
        // in out.
        const auto last = std::min (length, (size_t) std::round ((end + cutFadeSeconds) * sampleRate));
        // Phase restarts for each note and accumulates the momentary frequency, so a bend glides
        // without a phase jump.
        double phase = 0.0;

        for (size_t s = first; s < last; ++s)
        {
            const double t = (double) (s - first) / sampleRate;
            // With bendSemitones 2, bendStart 0.1 and bendSeconds 0.1, t = 0.15 gives rise 0.5,
            // one semitone up; rise clamps to 0 before the bend and to 1 after it.
            const double rise = n.bendSemitones == 0.0 ? 0.0 : std::clamp ((t - n.bendStart) / n.bendSeconds, 0.0, 1.0);
            const double hz = signals::midiToHz (noteOf (n.string, n.fret) + n.bendSemitones * rise);
            phase += 2.0 * pi * hz / sampleRate;

            const double attack = std::min (1.0, t / 0.002);
            // 1 up to end, then falling linearly to 0 at end + cutFadeSeconds.
            const double cut = std::clamp ((end + cutFadeSeconds - (double) s / sampleRate) / cutFadeSeconds, 0.0, 1.0);
            double v = 0.0;
            // Harmonics stop at 16 or below 0.45 of the sample rate, whichever comes first, so
            // none reaches Nyquist.
            for (int h = 1; h <= numHarmonics && hz * h < 0.45 * sampleRate; ++h)
            {
                // With pluckPosition 0.2, sin (pi h 0.2) is zero at h = 5, 10 and 15, so those
                // harmonics are silent.
                const double weight = std::abs (std::sin (pi * h * pickup.position)) * std::abs (std::sin (pi * h * pluckPosition)) / h;
                v += weight * std::exp (-t * std::sqrt ((double) h) / decaySeconds) * std::sin (phase * h);
            }
            out[s] += n.peak * attack * cut * v;
        }
    }

    // The coil hears no body: a first-order high-pass.
    const double a = std::exp (-2.0 * pi * pickup.highPassHz / sampleRate);
    double prevIn = 0.0, prevOut = 0.0;
    for (auto& x : out)
    {
        // y[n] = a (y[n-1] + x[n] - x[n-1]): a constant input decays to zero, and a = exp (-2 pi
        // fc / fs) puts the corner at highPassHz.
        const double y = a * (prevOut + x - prevIn);
        prevIn = x;
        prevOut = y;
        x = y;
    }

    return out;
}

// What a neighbour's coil hears of string signal x (filteredBleed).
std::vector<double> bleedPath (const std::vector<double>& x, int openNote, double sampleRate)
{
    using namespace filteredBleed;
    const double v = 2.0 * scaleLengthM * signals::midiToHz (openNote);
    // Open E4 at 48 kHz: v = 2 * 0.648 * 329.6, about 427 m/s, so lag is about 5.6 samples and
    // comb about 20.2.
    const double lag = (bleedSensingM - ownSensingM) / v * sampleRate;
    const double comb = 2.0 * bleedSensingM / v * sampleRate;
    // The direct wave and its 0.9 reflection add in power as 1 + 0.81; 1 / sqrt (1.81), about
    // 0.743, restores the broadband level.
    const double norm = 1.0 / std::sqrt (1.0 + reflection * reflection);

    // x at a fractional delay, by linear interpolation.
    const auto at = [&x] (double i)
    {
        // Outside x, before its start or past its end, the signal counts as silence.
        if (i < 0.0)
            return 0.0;
        const auto k = (size_t) i;
        const double f = i - (double) k;
        const double a = k < x.size() ? x[k] : 0.0;
        const double b = k + 1 < x.size() ? x[k + 1] : 0.0;
        return (1.0 - f) * a + f * b;
    };

    // Second-order Butterworth low-pass by the bilinear transform.
    const double K = std::tan (pi * lowPassHz / sampleRate);
    const double q = 1.0 / (1.0 + std::sqrt (2.0) * K + K * K);
    const double b0 = K * K * q, b1 = 2.0 * b0, b2 = b0;
    const double a1 = 2.0 * (K * K - 1.0) * q, a2 = (1.0 - std::sqrt (2.0) * K + K * K) * q;

    std::vector<double> out (x.size(), 0.0);
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        // The lagged wave minus its inverted reflection, comb samples later.
        const double in = norm * (at ((double) i - lag) - reflection * at ((double) i - lag - comb));
        const double y = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = y;
        out[i] = y;
    }
    return out;
}

// Each open string's sympathetic ringing (sympathy), from the strings as played.
std::array<std::vector<double>, numStrings> sympatheticRinging (const std::array<std::vector<double>, numStrings>& strings,
                                                                 const std::vector<TruthNote>& truth, double sampleRate)
{
    const size_t length = strings[0].size();
    // After T60 * fs samples, r^n = 10^-3, 60 dB down in amplitude.
    const double r = std::pow (10.0, -3.0 / (sympathy::t60Seconds * sampleRate)); // amplitude falls 60 dB in T60
    const double coupling = dbToGain (sympathy::couplingDb);
    std::array<std::vector<double>, numStrings> out;

    for (int s = 1; s <= numStrings; ++s)
    {
        auto& y = out[(size_t) s - 1];
        y.assign (length, 0.0);

        // Free where the string is neither played nor held, with 20 ms fades.
        std::vector<double> free (length, 1.0);
        for (const auto& n : truth)
            if (n.string == s)
                for (auto i = (size_t) std::max (0.0, n.onset * sampleRate); i < std::min (length, (size_t) ((n.offset + sympathy::holdSeconds) * sampleRate)); ++i)
                    free[i] = 0.0;
        const auto fade = (size_t) (0.02 * sampleRate);
        std::vector<double> smooth (length, 0.0);
        double run = 0.0;
        for (size_t i = 0; i < length; ++i)
        {
            // Running sum over the last fade samples, so smooth ramps over 20 ms at each edge of
            // free, and from 0 at the file's start.
            run += free[i] - (i >= fade ? free[i - fade] : 0.0);
            smooth[i] = run / (double) fade;
        }

        std::vector<double> drive (length, 0.0);
        for (int j = 1; j <= numStrings; ++j)
            if (j != s)
                for (size_t i = 0; i < length; ++i)
                    drive[i] += strings[(size_t) j - 1][i] * smooth[i];

        const double f0 = signals::midiToHz (openNotes[s - 1]);
        for (int h = 1; h <= sympathy::harmonics && h * f0 < 0.45 * sampleRate; ++h)
        {
            const double w = 2.0 * pi * h * f0 / sampleRate;
            // The two-pole peak is about 1 / ((1 - r) |1 - r e^(-2jw)|); this factor cancels it
            // for unity at resonance, then weights the mode by 1/h.
            const double gain = (1.0 - r) * std::hypot (1.0 - r * std::cos (2.0 * w), r * std::sin (2.0 * w)) / h;
            double y1 = 0.0, y2 = 0.0;
            for (size_t i = 0; i < length; ++i)
            {
                // A resonator with poles at r e^(±jw), ringing at harmonic h of the open string.
                const double v = gain * drive[i] + 2.0 * r * std::cos (w) * y1 - r * r * y2;
                y2 = y1;
                y1 = v;
                y[i] += v;
            }
        }
        // Gated again by smooth, so the ringing dies out within 20 ms once the string is picked.
        for (size_t i = 0; i < length; ++i)
            y[i] *= coupling * smooth[i];
    }
    return out;
}
} // namespace

// The string is clamped to 1 ... 6 and the fret is added as given: string 6, fret 3 gives 40 + 3 =
// 43.
int noteOf (int string, int fret) { return openNotes[std::clamp (string, 1, numStrings) - 1] + fret; }

Recording render (const std::vector<StringNote>& notes, double seconds, double sampleRate, const Pickup& pickup)
{
    Recording r;
    r.sampleRate = sampleRate;
    const auto length = (size_t) std::round (seconds * sampleRate);

    std::array<std::vector<double>, numStrings> strings;
    for (int s = 1; s <= numStrings; ++s)
    {
        std::vector<StringNote> part;
        for (const auto& n : notes)
            if (n.string == s)
                part.push_back (n);
        // renderString cuts each note at the next one's start, so the part must be in start order.
        std::stable_sort (part.begin(), part.end(), [] (const StringNote& a, const StringNote& b) { return a.start < b.start; });
        strings[(size_t) s - 1] = renderString (part, length, sampleRate, pickup, r.truth);
    }

    if (pickup.sympathetic)
    {
        // Ringing is worked out from the strings before any is added, so one string's ringing
        // never drives another.
        const auto ringing = sympatheticRinging (strings, r.truth, sampleRate);
        for (size_t k = 0; k < (size_t) numStrings; ++k)
            for (size_t s = 0; s < length; ++s)
                strings[k][s] += ringing[k][s];
    }

    // What the other coils hear of each string.
    std::array<std::vector<double>, numStrings> heard;
    if (pickup.filteredBleed)
        for (int s = 1; s <= numStrings; ++s)
            heard[(size_t) s - 1] = bleedPath (strings[(size_t) s - 1], openNotes[s - 1], sampleRate);

    const double near = dbToGain (pickup.bleedDb);
    const double far = dbToGain (pickup.bleedDb + pickup.farBleedExtraDb);

    for (int k = 0; k < numStrings; ++k)
    {
        auto& channel = r.channels[(size_t) k];
        channel.assign (length, 0.0f);
        const double level = dbToGain (pickup.levelDb[(size_t) k]);

        for (int j = 0; j < numStrings; ++j)
        {
            const int distance = std::abs (j - k);
            // With bleedDb -20 and farBleedExtraDb -10: gain 1 for the coil's own string, 0.1 one
            // string away, about 0.032 two away, none beyond.
            const double w = distance == 0 ? 1.0 : distance == 1 ? near : distance == 2 ? far : 0.0;
            if (w == 0.0)
                continue;
            // A coil's own string always uses the unfiltered signal.
            const auto& source = distance > 0 && pickup.filteredBleed ? heard[(size_t) j] : strings[(size_t) j];
            for (size_t s = 0; s < length; ++s)
                channel[s] += (float) (level * w * source[s]);
        }
    }

    // Truth was built string by string; a stable sort keeps notes with equal onsets in string
    // order.
    std::stable_sort (r.truth.begin(), r.truth.end(), [] (const TruthNote& a, const TruthNote& b) { return a.onset < b.onset; });
    return r;
}

std::vector<StringNote> strum (const std::array<int, numStrings>& frets, double start, double length, double gap, bool down, float peak)
{
    std::vector<StringNote> out;
    for (int i = 0; i < numStrings; ++i)
    {
        // A down-strum runs 6, 5, ..., 1 (low E first); an up-strum runs 1 ... 6.
        const int string = down ? numStrings - i : i + 1;
        const int fret = frets[(size_t) string - 1];
        if (fret < 0)
            continue;
        // The offset counts only played strings, so a skipped string leaves no gap: with gap 0.01
        // and three played strings they start at 0, 0.01 and 0.02 s.
        const double at = start + gap * (double) out.size();
        // Length is shortened by the delay, so every string of the strum ends at start + length.
        out.push_back ({ string, fret, at, length - (at - start), peak });
    }
    return out;
}
} // namespace hexsignals
