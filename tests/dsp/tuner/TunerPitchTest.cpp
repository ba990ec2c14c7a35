// The tuner's pitch reading: within a cent of the played pitch after 200 ms
// of tone, over the guitar's range, at the rates hosts use; steady on a steady
// tone with some noise; nothing shown for silence, noise or a chord.

#include "dsp/tuner/TunerPitch.h"

#include "support/AllocationCounter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
// Positive when hz is above the reference and negative below it; for example, 443.06 Hz against
// 440 Hz gives about +12 cents.
double cents (double hz, double referenceHz) { return 1200.0 * std::log2 (hz / referenceHz); }

// Splits the signal into runs of blockSize samples, and the last run takes whatever is left; for
// example, 0.2 s at 44100 Hz is 8820 samples, so 256-sample blocks give 34 full blocks and a final
// block of 116.
void feed (TunerPitch& t, const std::vector<float>& x, int blockSize)
{
    for (size_t i = 0; i < x.size(); i += (size_t) blockSize)
        t.process (x.data() + i, (int32_t) std::min ((size_t) blockSize, x.size() - i));
}

enum class Tone { sine, guitarLike, weakFundamental, pluck, afterAnotherString };

const char* nameOf (Tone t)
{
    switch (t)
    {
        case Tone::sine: return "sine";
        case Tone::guitarLike: return "guitar-like harmonics";
        case Tone::weakFundamental: return "weak fundamental";
        case Tone::pluck: return "decaying pluck";
        case Tone::afterAnotherString: return "after a fourth lower";
    }
    // Reached only for a value outside the five listed kinds.
    return "";
}

// The signal whose last 200 ms are the tone at hz (earlier audio, if any, is another tone).
std::vector<float> toneEnding (Tone kind, double hz, double rate, double phase)
{
    // The 200 ms after which the first test requires a reading within one cent.
    constexpr double toneSeconds = 0.2;
    switch (kind)
    {
        case Tone::sine: return signals::sine (hz, toneSeconds, rate, 0.4f, phase);
        case Tone::guitarLike: return signals::harmonicTone (hz, { 1.0f, 0.6f, 0.45f, 0.3f, 0.2f, 0.12f, 0.08f }, toneSeconds, rate);
        // The second harmonic is four times as strong as the fundamental, so reading it would put
        // the answer an octave high (1200 cents off).
        case Tone::weakFundamental: return signals::harmonicTone (hz, { 0.25f, 1.0f, 0.7f, 0.5f, 0.3f }, toneSeconds, rate);
        case Tone::pluck: return signals::pluck (hz, toneSeconds, rate, 0.5f, 0.4);
        case Tone::afterAnotherString:
        {
            // Half a second of a tone five semitones below hz comes first, so the reading taken at
            // the end must have let go of the earlier pitch within 200 ms.
            auto x = signals::harmonicTone (hz * std::pow (2.0, -5.0 / 12.0), { 1.0f, 0.5f, 0.3f }, 0.5, rate);
            signals::append (x, signals::harmonicTone (hz, { 1.0f, 0.5f, 0.3f }, toneSeconds, rate));
            return x;
        }
    }
    return {};
}
} // namespace

TEST (TunerPitch, ReadsWithinOneCentAfter200MillisecondsOfTone)
{
    // E2, A2, D3, G3, B3, E4 (the open strings) and A4, E5 (twelfth and
    // seventeenth frets of the top string), each off by these amounts.
    const int notes[] = { 40, 45, 50, 55, 59, 64, 69, 76 };
    // These offsets include readings far from the equal-tempered note, up to 49 cents, just short
    // of the next semitone.
    const double offsets[] = { -37.0, -3.0, 0.0, 12.0, 49.0 };
    const Tone kinds[] = { Tone::sine, Tone::guitarLike, Tone::weakFundamental, Tone::pluck, Tone::afterAnotherString };
    const double rates[] = { 44100.0, 48000.0, 96000.0 };

    // Advanced on every case to give each one a different start phase in steps of 0.37, although
    // only the sine kind passes the phase on.
    int caseIndex = 0;
    for (const double rate : rates)
    {
        // A single tuner serves every case at this rate, so reset() must clear everything the
        // previous case left behind.
        TunerPitch t;
        t.prepare (rate);
        for (const auto kind : kinds)
            for (const int note : notes)
                for (const double offset : offsets)
                {
                    // For example, note 69 offset by +12 cents is 440 × 2^(12/1200) ≈ 443.06 Hz.
                    const double hz = signals::midiToHz (note) * std::pow (2.0, offset / 1200.0);
                    SCOPED_TRACE (std::string (nameOf (kind)) + ", MIDI " + std::to_string (note) + " "
                                  + std::to_string (offset) + " cents at " + std::to_string ((int) rate) + " Hz");
                    t.reset();
                    feed (t, toneEnding (kind, hz, rate, 0.37 * caseIndex++), 256);
                    EXPECT_NEAR (cents (t.frequency(), hz), 0.0, 1.0);
                    EXPECT_GT (t.confidence(), 0.9f);
                }
    }
}

TEST (TunerPitch, SteadyWithinOneCentOnASteadyNoisyTone)
{
    constexpr double rate = 48000.0;
    for (const double hz : { 82.41, 146.83, 329.63 })
    {
        SCOPED_TRACE (std::to_string (hz) + " Hz");
        auto x = signals::harmonicTone (hz, { 1.0f, 0.6f, 0.4f, 0.25f }, 3.0, rate, 0.3f);
        signals::mixInto (x, signals::noise (3.0, rate, 0.01f, 7), 0); // about 30 dB below the tone

        TunerPitch t;
        t.prepare (rate);
        // Sentinels that the first counted reading always replaces.
        double lowest = 1.0e9, highest = -1.0e9;
        const int block = 128;
        // Only whole blocks are fed, so a trailing partial block is dropped.
        for (size_t i = 0; i + block <= x.size(); i += block)
        {
            t.process (x.data() + i, block);
            // Readings from blocks that start before 0.2 s (9600 samples at 48000 Hz) are not
            // counted, because the one-cent promise only holds after 200 ms of tone.
            if (i < (size_t) (0.2 * rate))
                continue;
            const double c = cents (t.frequency(), hz);
            lowest = std::min (lowest, c);
            highest = std::max (highest, c);
        }
        EXPECT_GT (lowest, -1.0);
        EXPECT_LT (highest, 1.0);
        // Besides staying within ±1 cent, the readings may not wander more than one cent in total.
        EXPECT_LE (highest - lowest, 1.0);
    }
}

TEST (TunerPitch, ShowsNothingWithoutASinglePitch)
{
    constexpr double rate = 44100.0;
    struct Case
    {
        const char* name;
        std::vector<float> signal;
    };
    auto dying = signals::sine (110.0, 0.3, rate, 0.5f);
    signals::append (dying, signals::sine (110.0, 0.3, rate, 0.00005f)); // -92 dBFS
    const Case cases[] = {
        { "silence", signals::silence (0.5, rate) },
        { "white noise", signals::noise (0.5, rate, 0.3f) },
        { "a tone that fell under the silence level", dying },
        { "a dissonant cluster", signals::chord ({ 52, 53, 58, 61 }, 0.5, rate, 0.25f, 5.0) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TunerPitch t;
        t.prepare (rate);
        // Starting from a real 220 Hz reading shows that each case clears a reading rather than
        // never producing one.
        feed (t, signals::sine (220.0, 0.3, rate), 512); // a reading to be replaced
        ASSERT_GT (t.frequency(), 0.0f);
        feed (t, c.signal, 512);
        EXPECT_EQ (t.frequency(), 0.0f);
        EXPECT_EQ (t.confidence(), 0.0f);
    }

    TunerPitch t;
    t.prepare (rate);
    feed (t, signals::sine (220.0, 0.3, rate), 512);
    // reset() alone, with no silence fed after it, must clear the reading.
    t.reset();
    EXPECT_EQ (t.frequency(), 0.0f) << "reset forgets the reading";
}

TEST (TunerPitch, ReadingsDoNotDependOnTheBlockSizeAndNeverAllocate)
{
    for (const double rate : { 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        // A G3 pluck followed by a B3 pluck, so the checkpoints cross a change of pitch.
        auto x = signals::pluck (196.0, 1.0, rate, 0.5f, 0.5);
        signals::append (x, signals::pluck (246.94, 1.0, rate, 0.5f, 0.5));

        std::vector<std::vector<float>> readings;
        for (const int block : { 1, 64, 441, 4096 })
        {
            TunerPitch t;
            t.prepare (rate);
            // Checkpoints every 0.1 s; blocks end on them.
            const auto step = (size_t) (0.1 * rate);
            std::vector<float> r;
            // Reserved before the counter starts, so the push_back calls inside the counted region
            // need no allocation.
            r.reserve (x.size() / step + 1);
            ScopedAllocationCounter counter;
            for (size_t at = 0; at + step <= x.size(); at += step)
            {
                for (size_t i = at; i < at + step; i += (size_t) block)
                    t.process (x.data() + i, (int32_t) std::min ((size_t) block, at + step - i));
                r.push_back (t.frequency());
            }
            EXPECT_EQ (counter.allocations(), 0);
            readings.push_back (r);
        }
        for (size_t i = 1; i < readings.size(); ++i)
            EXPECT_EQ (readings[i], readings[0]);
        // The final checkpoint falls one second into the B3 pluck.
        EXPECT_NEAR (cents (readings[0].back(), 246.94), 0.0, 1.0);
    }
}
