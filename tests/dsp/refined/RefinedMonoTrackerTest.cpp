#include "dsp/core/OnsetDetector.h"
#include "dsp/refined/RefinedMonoTracker.h"

#include "dsp/hex/GuitarStrings.h"
#include "support/AllocationCounter.h"
#include "support/Probes.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;

struct Event
{
    int64_t stamped; // absolute sample the message carries
    int64_t heard;   // absolute sample at the end of the block that sent it
    int status, data1, data2;

    bool isNoteOn() const { return (status & 0xf0) == 0x90; }
    bool isBend() const { return (status & 0xf0) == 0xE0; }
    int bend() const { return data1 | (data2 << 7); }
};

// The input stage as the Analyzer keeps it (DC blocker, level follower, the
// history), driving the tracker block by block on its own hop.
struct Rig
{
    double rate;
    TrackerSettings params;
    InputHistory history;
    OnsetDetector level;
    RefinedMonoTracker tracker;
    float dcIn = 0.0f, dcOut = 0.0f;
    int32_t hopCount = 0;
    int64_t allocationsInFrames = 0;

    explicit Rig (double sampleRate, TrackerSettings p = {},
                  RefinedMonoTracker::Listening listening = RefinedMonoTracker::wholeInstrument())
        : rate (sampleRate), params (p), tracker (listening)
    {
        history.prepare ((int32_t) (rate * 0.1) + 1);
        level.prepare (rate);
        level.updateSettings (params);
        tracker.prepare (TrackerContext { rate });
        tracker.updateSettings (params);
    }

    std::vector<Event> run (const std::vector<float>& x, int blockSize = 256)
    {
        std::vector<Event> events;
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        MidiCapture capture;

        for (size_t start = 0; start < x.size(); start += (size_t) blockSize)
        {
            const auto n = (int32_t) std::min<size_t> ((size_t) blockSize, x.size() - start);
            midi.clear();
            tracker.beginBlock();

            for (int32_t k = 0; k < n; ++k)
            {
                const float in = x[start + (size_t) k];
                const float y = (in - dcIn) + 0.9985f * dcOut;
                dcIn = in;
                dcOut = y;
                level.process (y);
                history.push (y, y);

                if (++hopCount >= tracker.hopSize())
                {
                    hopCount = 0;
                    TrackerFrame f;
                    f.input = &history;
                    f.sample = k;
                    f.onsetSample = k;
                    f.levelDb = level.currentLevelDb();
                    ScopedAllocationCounter counter;
                    tracker.processFrame (f, capture.writer);
                    allocationsInFrames += counter.allocations();
                }
            }

            capture.writeTo (midi);
            for (const auto m : midi)
            {
                const auto* d = m.data;
                events.push_back ({ (int64_t) start + m.samplePosition, (int64_t) (start + (size_t) n), d[0], d[1], d[2] });
            }
        }
        return events;
    }
};

std::vector<Event> noteOns (const std::vector<Event>& events)
{
    std::vector<Event> ons;
    for (const auto& e : events)
        if (e.isNoteOn())
            ons.push_back (e);
    return ons;
}

std::string describe (const std::vector<Event>& ons, double rate)
{
    std::string s;
    for (const auto& e : ons)
        s += std::to_string (e.data1) + " at " + std::to_string ((double) e.stamped / rate * 1000.0) + " ms; ";
    return s;
}

// A pick's click: 1 ms of noise, as a real attack starts.
void addClick (std::vector<float>& x, size_t at, double rate, float amplitude)
{
    signals::mixInto (x, signals::noise (0.001, rate, amplitude, (uint32_t) at + 7u), at);
}

// A plucked tone whose pitch follows `midiAt` (continuous phase): legato moves.
std::vector<float> glidingPluck (double seconds, double rate, const std::function<double (double)>& midiAt, double decay = 2.0)
{
    std::vector<float> out ((size_t) (seconds * rate));
    double phase = 0.0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = (double) i / rate;
        const double f = signals::midiToHz (midiAt (t));
        phase += twoPi * f / rate;
        double v = 0.0;
        for (int h = 1; h <= 6; ++h)
            v += std::sin ((double) h * phase) / (double) h;
        out[i] = (float) (0.25 * std::min (1.0, t / 0.002) * std::exp (-t / decay) * v);
    }
    return out;
}
} // namespace

TEST (RefinedMono, OnePluckInEachRegisterGivesOneNoteAtItsPitchSoonAfterItsOnset)
{
    struct Case
    {
        int note;
        double rate;
    };
    const Case cases[] = { { 40, 44100.0 }, { 45, 48000.0 }, { 50, 44100.0 }, { 55, 48000.0 }, { 59, 44100.0 },
                           { 64, 48000.0 }, { 69, 44100.0 }, { 76, 48000.0 }, { 83, 44100.0 }, { 88, 48000.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("note " + std::to_string (c.note) + " at " + std::to_string ((int) c.rate) + " Hz");
        const double onset = 0.2;
        auto x = signals::silence (onset, c.rate);
        signals::append (x, signals::pluck (signals::midiToHz (c.note), 1.0, c.rate, 0.4f, 0.8));

        // Heard within two periods and 3 ms of the attack, plus the block of
        // 64 that sends it. Above about C5 the shortest window (4 ms, lest a
        // few samples look periodic at any lag) decides instead: one period
        // and that window.
        Rig live (c.rate);
        const auto ons = noteOns (live.run (x, 64));
        ASSERT_EQ (ons.size(), 1u) << describe (ons, c.rate);
        EXPECT_EQ (ons[0].data1, c.note);
        const double period = 1.0 / signals::midiToHz (c.note);
        const double block = 64.0 / c.rate;
        EXPECT_LT ((double) ons[0].heard / c.rate - onset, std::max (2.0 * period, period + 0.004) + 0.003 + block);

        // Stamped at the attack when the attack lies in the deciding block.
        Rig stamped (c.rate);
        const auto stampedOns = noteOns (stamped.run (x, 8192));
        ASSERT_EQ (stampedOns.size(), 1u) << describe (stampedOns, c.rate);
        EXPECT_NEAR ((double) stampedOns[0].stamped / c.rate, onset, 0.0015);
    }
}

TEST (RefinedMono, RepluckOfTheSameRingingNoteGivesASecondNote)
{
    const double rate = 44100.0;
    const double f = signals::midiToHz (55);
    auto x = signals::silence (0.1, rate);
    signals::append (x, signals::pluck (f, 2.0, rate, 0.4f, 1.5));
    const auto second = (size_t) (0.6 * rate);
    signals::mixInto (x, signals::pluck (f, 1.0, rate, 0.35f, 1.5), second);
    addClick (x, second, rate, 0.1f);

    Rig rig (rate);
    const auto ons = noteOns (rig.run (x));
    ASSERT_EQ (ons.size(), 2u) << describe (ons, rate);
    EXPECT_EQ (ons[1].data1, 55);
    EXPECT_NEAR ((double) ons[1].stamped / rate, 0.6, 0.01);
}

TEST (RefinedMono, PlayingTechniquesGiveTheirNotesAndNothingInBetween)
{
    const double rate = 48000.0;
    const auto legato = [rate] (std::function<double (double)> midiAt)
    {
        return [rate, midiAt]
        {
            auto x = signals::silence (0.1, rate);
            signals::append (x, glidingPluck (1.0, rate, [&] (double t) { return midiAt (t + 0.1); }));
            return x;
        };
    };
    // Tremolo picking: the same string picked again every 80 ms, each pick
    // with its click and a fresh excitation over the ring of the last one.
    const auto tremoloPicked = [rate]
    {
        auto x = signals::silence (1.2, rate);
        for (int i = 0; i < 8; ++i)
        {
            const auto at = (size_t) ((0.1 + 0.08 * i) * rate);
            for (size_t k = at; k < x.size(); ++k)
                x[k] *= 0.3f;
            signals::mixInto (x, signals::pluck (signals::midiToHz (52), 0.6, rate, 0.35f, 0.5), at);
            addClick (x, at, rate, 0.1f);
        }
        return x;
    };

    struct Case
    {
        const char* name;
        std::function<std::vector<float>()> make;
        std::vector<int> notes;
        double lastBy; // s: the last note is heard by then
    };
    const Case cases[] = {
        { "hammer-on A3 to B3", legato ([] (double t) { return t < 0.4 ? 57.0 : 59.0; }), { 57, 59 }, 0.485 },
        { "pull-off E4 to D4", legato ([] (double t) { return t < 0.4 ? 64.0 : 62.0; }), { 64, 62 }, 0.485 },
        { "slide A3 to D4 over 40 ms", legato ([] (double t) { return 57.0 + 5.0 * std::clamp ((t - 0.4) / 0.04, 0.0, 1.0); }), { 57, 62 }, 0.485 },
        { "slide G2 to C3 over 30 ms", legato ([] (double t) { return 43.0 + 5.0 * std::clamp ((t - 0.4) / 0.03, 0.0, 1.0); }), { 43, 48 }, 0.485 },
        { "tremolo-picked E3, 8 picks 80 ms apart", tremoloPicked, { 52, 52, 52, 52, 52, 52, 52, 52 }, 0.7 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig (rate);
        const auto ons = noteOns (rig.run (c.make()));
        ASSERT_EQ (ons.size(), c.notes.size()) << describe (ons, rate);
        for (size_t i = 0; i < ons.size(); ++i)
            EXPECT_EQ (ons[i].data1, c.notes[i]);

        // The new note follows within a few of its periods.
        EXPECT_LT ((double) ons.back().heard / rate, c.lastBy);
    }
}

// On one string of a divided pickup a pitch move without a pick is still a
// new note when it is a step (hammer-on, pull-off) or a slide: with Pitch
// Bend off a guitarist's legato line must come out whole, even where a bend
// of the same size would be heard as one bent note.
TEST (RefinedMono, LegatoNotesOnOneStringAreNewNotes)
{
    const double rate = 48000.0;
    const auto legato = [rate] (std::function<double (double)> midiAt)
    {
        auto x = signals::silence (0.1, rate);
        signals::append (x, glidingPluck (1.0, rate, [&] (double t) { return midiAt (t + 0.1); }));
        return x;
    };

    struct Case
    {
        const char* name;
        int string;
        std::vector<float> x;
        std::vector<int> notes;
    };
    const Case cases[] = {
        { "hammer-on E4 to F#4 on string 1", 1, legato ([] (double t) { return t < 0.4 ? 64.0 : 66.0; }), { 64, 66 } },
        { "pull-off E4 to D4 on string 2", 2, legato ([] (double t) { return t < 0.4 ? 64.0 : 62.0; }), { 64, 62 } },
        { "hammer-on A3 to B3 on string 3", 3, legato ([] (double t) { return t < 0.4 ? 57.0 : 59.0; }), { 57, 59 } },
        { "hammer-on G3 to A3 on string 4", 4, legato ([] (double t) { return t < 0.4 ? 55.0 : 57.0; }), { 55, 57 } },
        { "slide A3 to D4 over 40 ms on string 3", 3, legato ([] (double t) { return 57.0 + 5.0 * std::clamp ((t - 0.4) / 0.04, 0.0, 1.0); }), { 57, 62 } },
        { "slide G2 to C3 over 30 ms on string 6", 6, legato ([] (double t) { return 43.0 + 5.0 * std::clamp ((t - 0.4) / 0.03, 0.0, 1.0); }), { 43, 48 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TrackerSettings p;
        p.lowestNote = GuitarStrings::lowestNote (c.string);
        p.highestNote = GuitarStrings::highestNote (c.string);
        Rig rig (rate, p, RefinedMonoTracker::oneString (GuitarStrings::lowestTunedOpenNote));
        const auto ons = noteOns (rig.run (c.x));
        ASSERT_EQ (ons.size(), c.notes.size()) << describe (ons, rate);
        for (size_t i = 0; i < ons.size(); ++i)
            EXPECT_EQ (ons[i].data1, c.notes[i]);
        EXPECT_LT ((double) ons.back().heard / rate, 0.485);
    }
}

// A string tuned low is searched down to a semitone under its open note and
// no further; a whole instrument and a string in standard keep the usual
// floor (72 Hz, E2 a tone down). Retuning a string a few milliseconds into a
// pluck, as the audio thread does, allocates nothing and still hears it.
TEST (RefinedMono, AStringTunedLowIsSearchedDownToASemitoneUnderItsOpenNote)
{
    struct Case
    {
        const char* name;
        int openNote; // the string's in its tuning; 0: a whole instrument
        int plucked;
        int expected; // -1: no note
        bool retuned; // the string starts in standard, and gets `openNote` 5 ms after the pluck
    };
    const Case cases[] = {
        { "whole instrument, D2 (73 Hz)", 0, 38, 38, false },
        { "whole instrument, C2 (65 Hz)", 0, 36, -1, false },
        { "string in standard, D2", 40, 38, 38, false },
        { "string in standard, C2", 40, 36, -1, false },
        { "string in drop C, its open C2", 36, 36, 36, false },
        { "string in drop C, C#2", 36, 37, 37, false },
        { "string in drop C, A1 (55 Hz) under its floor", 36, 33, -1, false },
        { "string tuned down to B1, its open B1 (62 Hz)", 35, 35, 35, false },
        { "string retuned to drop C during the pluck, C2", 36, 36, 36, true },
    };

    for (const double rate : { 44100.0, 48000.0 })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.name) + " at " + std::to_string ((int) rate) + " Hz");
            const auto settingsFor = [] (int open)
            {
                TrackerSettings p;
                if (open > 0)
                {
                    p.lowestNote = GuitarStrings::lowestNoteOf (open);
                    p.highestNote = GuitarStrings::highestNoteOf (open);
                    p.openNote = open;
                }
                return p;
            };
            const auto listening = c.openNote > 0 ? RefinedMonoTracker::oneString (GuitarStrings::lowestTunedOpenNote)
                                                  : RefinedMonoTracker::wholeInstrument();

            const double onset = 0.2;
            auto x = signals::silence (onset, rate);
            signals::append (x, signals::pluck (signals::midiToHz (c.plucked), 1.0, rate, 0.4f, 0.8));

            Rig rig (rate, settingsFor (c.retuned ? GuitarStrings::openNote[GuitarStrings::count - 1] : c.openNote), listening);
            std::vector<Event> events;
            if (c.retuned)
            {
                const auto split = (size_t) ((onset + 0.005) * rate);
                events = rig.run (std::vector<float> (x.begin(), x.begin() + (std::ptrdiff_t) split));
                {
                    ScopedAllocationCounter counter;
                    rig.tracker.updateSettings (settingsFor (c.openNote));
                    EXPECT_EQ (counter.allocations(), 0);
                }
                x.erase (x.begin(), x.begin() + (std::ptrdiff_t) split);
            }
            const auto rest = rig.run (x);
            events.insert (events.end(), rest.begin(), rest.end());

            const auto ons = noteOns (events);
            if (c.expected < 0)
            {
                EXPECT_TRUE (ons.empty()) << describe (ons, rate);
                continue;
            }
            ASSERT_EQ (ons.size(), 1u) << describe (ons, rate);
            EXPECT_EQ (ons[0].data1, c.expected);
        }
    }
}

TEST (RefinedMono, BendWithinRangeStaysOneNoteWithPitchBend)
{
    const double rate = 44100.0;
    ParamSnapshot p;
    p.bendOn = true;
    p.bendRange = 2;
    auto x = signals::silence (0.1, rate);
    // Up a whole tone and back, the way a string is bent.
    signals::append (x, glidingPluck (1.2, rate, [] (double t) { return 57.0 + 2.0 * std::sin (3.14159 * std::clamp ((t - 0.2) / 0.6, 0.0, 1.0)); }));

    Rig rig (rate, p);
    const auto events = rig.run (x);
    const auto ons = noteOns (events);
    ASSERT_EQ (ons.size(), 1u) << describe (ons, rate);
    EXPECT_EQ (ons[0].data1, 57);

    int highest = 8192;
    for (const auto& e : events)
        if (e.isBend())
            highest = std::max (highest, e.bend());

    // A whole tone is the full range: close to the top value.
    EXPECT_GT (highest, 8192 + 8191 * 9 / 10);

    // "Pitch Bend" switched off while the string is held bent: the note still
    // ends with the bend centred, or the synth's next note would sound bent.
    Rig held (rate, p);
    auto bentUp = signals::silence (0.1, rate);
    signals::append (bentUp, glidingPluck (0.8, rate, [] (double t) { return 57.0 + 2.0 * std::clamp ((t - 0.2) / 0.3, 0.0, 1.0); }, 0.5));
    auto before = held.run (bentUp);
    ASSERT_FALSE (before.empty());
    ASSERT_TRUE (before.back().isBend());
    ASSERT_GT (before.back().bend(), 8192 + 8191 * 9 / 10);
    held.params.bendOn = false;
    held.tracker.updateSettings (held.params);
    const auto after = held.run (signals::silence (1.5, rate));
    ASSERT_EQ (after.size(), 2u);
    EXPECT_EQ (after[0].status, 0x80);
    EXPECT_TRUE (after[1].isBend());
    EXPECT_EQ (after[1].bend(), 8192);
}

TEST (RefinedMono, AttackRichInSubharmonicsStartsTheRightOctave)
{
    struct Case
    {
        const char* name;
        int note;
        std::vector<float> partials; // of the note; the attack adds f/2 or f/3
        int divisor;
    };
    const Case cases[] = {
        { "f/2 in the attack of A3", 57, { 1.0f, 0.5f, 0.3f, 0.2f }, 2 },
        { "f/3 in the attack of E5", 76, { 1.0f, 0.6f, 0.3f }, 3 },
        { "weak fundamental D4", 62, { 0.15f, 1.0f, 0.7f, 0.5f, 0.3f }, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const double rate = 48000.0;
        const double f = signals::midiToHz (c.note);
        auto tone = signals::harmonicTone (f, c.partials, 0.8, rate, 0.3f);
        // The sub-harmonic dies within a few of its periods, as at a real attack.
        for (size_t i = 0; i < tone.size(); ++i)
        {
            const double t = (double) i / rate;
            tone[i] = (float) (tone[i] * std::min (1.0, t / 0.002) * std::exp (-t / 0.8)
                               + 0.25 * std::exp (-t / 0.008) * std::sin (twoPi * f / c.divisor * t));
        }
        auto x = signals::silence (0.15, rate);
        signals::append (x, tone);

        Rig rig (rate);
        const auto ons = noteOns (rig.run (x));
        ASSERT_GE (ons.size(), 1u);
        EXPECT_EQ (ons[0].data1, c.note) << describe (ons, rate);
        EXPECT_EQ (ons.size(), 1u) << describe (ons, rate);
    }
}

TEST (RefinedMono, NoNoteFromNoiseBelowTheGatePickNoiseAloneOrTremolo)
{
    const double rate = 44100.0;

    {
        SCOPED_TRACE ("noise below the gate");
        Rig rig (rate);
        EXPECT_TRUE (noteOns (rig.run (signals::noise (1.0, rate, 0.002f))).empty());
    }
    {
        SCOPED_TRACE ("pick clicks without a string");
        auto x = signals::silence (1.0, rate);
        for (double t : { 0.1, 0.35, 0.6 })
            addClick (x, (size_t) (t * rate), rate, 0.3f);
        Rig rig (rate);
        EXPECT_TRUE (noteOns (rig.run (x)).empty());
    }
    {
        SCOPED_TRACE ("one note under a 6 Hz tremolo");
        auto x = signals::silence (0.1, rate);
        auto tone = signals::pluck (signals::midiToHz (52), 2.0, rate, 0.4f, 3.0);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] *= (float) (0.55 + 0.45 * std::cos (twoPi * 6.0 * (double) i / rate));
        signals::append (x, tone);
        Rig rig (rate);
        const auto ons = noteOns (rig.run (x));
        EXPECT_EQ (ons.size(), 1u) << describe (ons, rate);
    }
}

TEST (RefinedMono, EndAllNotesLeavesNothingSoundingAndProcessingNeverAllocates)
{
    const double rate = 48000.0;
    ParamSnapshot p;
    p.bendOn = true;
    Rig rig (rate, p);
    auto x = signals::silence (0.05, rate);
    signals::append (x, glidingPluck (0.6, rate, [] (double t) { return 60.0 + 0.7 * std::min (1.0, t * 4.0); }));

    const auto heard = rig.run (x);
    EXPECT_EQ (rig.allocationsInFrames, 0);
    ASSERT_EQ (noteOns (heard).size(), 1u) << "the bent note sounds";
    ASSERT_EQ (std::count_if (heard.begin(), heard.end(), [] (const Event& e) { return (e.status & 0xf0) == 0x80; }), 0);

    juce::MidiBuffer midi;
    MidiCapture capture;
    rig.tracker.endAllNotes (capture.writer, 10, Tracker::BendCentring::whenOffCentre);
    capture.writeTo (midi);
    EXPECT_EQ (rig.tracker.displayNote(), -1);

    // Nothing is left to end a second time.
    juce::MidiBuffer again;
    rig.tracker.endAllNotes (capture.writer, 20, Tracker::BendCentring::whenOffCentre);
    capture.writeTo (again);
    EXPECT_TRUE (again.isEmpty());

    std::vector<std::string> sent;
    for (const auto m : midi)
        sent.push_back (std::to_string (m.data[0] & 0xf0) + "@" + std::to_string (m.samplePosition));
    const std::vector<std::string> expected { "128@10", "224@10" };
    EXPECT_EQ (sent, expected);
}

namespace
{
struct WrittenNote
{
    int note;
    double on, off; // s, as stamped; off < 0 while still sounding
};

std::vector<WrittenNote> writtenNotes (const std::vector<Event>& events, double rate)
{
    std::vector<WrittenNote> notes;
    for (const auto& e : events)
    {
        if (e.isNoteOn())
            notes.push_back ({ e.data1, (double) e.stamped / rate, -1.0 });
        else if ((e.status & 0xf0) == 0x80)
            for (auto& n : notes)
                if (n.note == e.data1 && n.off < 0.0)
                    n.off = (double) e.stamped / rate;
    }
    return notes;
}

std::string describe (const std::vector<WrittenNote>& notes)
{
    std::string s;
    for (const auto& n : notes)
        s += std::to_string (n.note) + " " + std::to_string (n.on * 1000.0) + "-" + std::to_string (n.off * 1000.0) + " ms; ";
    return s;
}
} // namespace

TEST (RefinedMono, MinNoteAndReleaseMeanWhatAPlayerReadsOnTheControls)
{
    const double rate = 48000.0;

    // No note shorter than Min Note, whether its sound stops or a new note
    // replaces it: the new note waits until the old one has lasted that long.
    struct ShortCase
    {
        const char* name;
        float minNote;
        std::vector<int> notes;
        double secondAt; // s after the first attack; < 0: silence after `firstLength`
        double firstLength;
    };
    const ShortCase shortCases[] = {
        { "a 25 ms staccato note under Min Note 80", 80.0f, { 57 }, -1.0, 0.025 },
        { "a re-pluck of another note 30 ms in, Min Note 90", 90.0f, { 64, 67 }, 0.030, 1.0 },
        { "a re-pluck well after Min Note 45 is not delayed", 45.0f, { 64, 67 }, 0.150, 1.0 },
    };
    for (const auto& c : shortCases)
    {
        SCOPED_TRACE (c.name);
        ParamSnapshot p;
        p.minNote = c.minNote;
        const double onset = 0.1;
        auto x = signals::silence (onset, rate);
        auto first = signals::pluck (signals::midiToHz (c.notes[0]), c.firstLength, rate, 0.4f, 1.0);
        signals::append (x, first);
        signals::append (x, signals::silence (1.0, rate));
        if (c.secondAt > 0.0)
        {
            const auto at = (size_t) ((onset + c.secondAt) * rate);
            // The first string is damped as the second one is picked.
            for (size_t i = at; i < x.size(); ++i)
                x[i] *= (float) std::exp (-(double) (i - at) / (0.002 * rate));
            signals::mixInto (x, signals::pluck (signals::midiToHz (c.notes[1]), 0.8, rate, 0.4f, 1.0), at);
            addClick (x, at, rate, 0.1f);
        }

        Rig rig (rate, p);
        const auto notes = writtenNotes (rig.run (x, 64), rate);
        ASSERT_EQ (notes.size(), c.notes.size()) << describe (notes);
        for (size_t i = 0; i < notes.size(); ++i)
        {
            EXPECT_EQ (notes[i].note, c.notes[i]);
            ASSERT_GE (notes[i].off, 0.0) << describe (notes);
            EXPECT_GE (notes[i].off - notes[i].on, 0.001 * c.minNote - 0.0015) << describe (notes);
        }
        if (c.secondAt > 0.0)
        {
            const double earliest = std::max (onset + c.secondAt, notes[0].on + 0.001 * c.minNote);
            EXPECT_GE (notes[1].on, earliest - 0.002) << describe (notes);
            // Without the wait, two periods and the hop after the attack.
            EXPECT_LT (notes[1].on, earliest + 0.02) << describe (notes);
        }
    }

    // Release is how long a note lingers once its sound has fallen under the
    // gate: a string muted at once ends its note Release after the mute (plus
    // about a period, the time to tell the sound has fallen).
    struct ReleaseCase
    {
        int note;
        float release;
    };
    const ReleaseCase releaseCases[] = { { 40, 30.0f }, { 40, 200.0f }, { 64, 30.0f }, { 64, 200.0f }, { 81, 90.0f } };
    for (const auto& c : releaseCases)
    {
        SCOPED_TRACE ("note " + std::to_string (c.note) + ", Release " + std::to_string ((int) c.release) + " ms");
        ParamSnapshot p;
        p.release = c.release;
        const double onset = 0.1, muted = 0.6;
        auto x = signals::silence (onset, rate);
        signals::append (x, signals::pluck (signals::midiToHz (c.note), muted - onset, rate, 0.4f, 2.0));
        signals::append (x, signals::silence (1.0, rate));

        Rig rig (rate, p);
        const auto notes = writtenNotes (rig.run (x, 64), rate);
        ASSERT_EQ (notes.size(), 1u) << describe (notes);
        const double period = 1.0 / signals::midiToHz (c.note);
        EXPECT_GE (notes[0].off, muted + 0.001 * c.release - 0.002) << describe (notes);
        EXPECT_LE (notes[0].off, muted + 0.001 * c.release + 1.5 * period + 0.003) << describe (notes);
    }
}

namespace
{
// One string from its pick on: harmonics 1..6 whose pitch follows `midiAt`
// (continuous phase) and whose level follows `gainAt` (t from the pick).
std::vector<float> stringFromPick (double seconds, double rate, const std::function<double (double)>& midiAt,
                                   const std::function<double (double)>& gainAt)
{
    std::vector<float> out ((size_t) (seconds * rate));
    double phase = 0.0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = (double) i / rate;
        phase += twoPi * signals::midiToHz (midiAt (t)) / rate;
        double v = 0.0;
        for (int h = 1; h <= 6; ++h)
            v += std::sin ((double) h * phase) / (double) h;
        out[i] = (float) (0.25 * std::min (1.0, t / 0.002) * gainAt (t) * v);
    }
    return out;
}
} // namespace

// A lick of our own making that holds what made extra notes on recorded
// licks: the fretting hand lifting off a string it damps on its way to the
// next pick (the string sounds a fret lower, quietly), a note the fretting
// hand sounds a moment before its pick, a re-pick of a ringing note, and the
// amplifier's hum near the gate once the playing stops.
TEST (RefinedMono, RecordedLickFaultsGiveExactlyThePlayedNotes)
{
    const double rate = 48000.0;
    const auto decay = [] (double t) { return std::exp (-t / 1.0); };
    auto x = signals::silence (2.6, rate);
    const auto place = [&] (double at, const std::vector<float>& part, float click)
    {
        const auto start = (size_t) (at * rate);
        for (size_t i = start; i < x.size(); ++i)
            x[i] = 0.0f; // the new pick stops what rang before
        signals::mixInto (x, part, start);
        if (click > 0.0f)
            addClick (x, start, rate, click);
    };

    // A3 picked; at 0.40 s the finger lifts, damping the string 30 dB within
    // 15 ms, and 20 ms later it sounds a fret lower.
    place (0.10, stringFromPick (0.38, rate, [] (double t) { return t < 0.32 ? 57.0 : 56.0; },
                                 [&] (double t) { return decay (t) * (t < 0.30 ? 1.0 : std::max (0.03, 1.0 - (t - 0.30) / 0.015)); }), 0.1f);
    // C4 picked; at 0.75 s the fretting hand sounds D4 on the ringing string...
    place (0.48, stringFromPick (0.33, rate, [] (double t) { return t < 0.27 ? 60.0 : 62.0; }, decay), 0.1f);
    // ... and picks it at 0.81 s: one D4.
    place (0.81, stringFromPick (0.29, rate, [] (double) { return 62.0; }, decay), 0.1f);
    // E4 picked, and picked again firmly while it rings.
    place (1.10, stringFromPick (0.30, rate, [] (double) { return 64.0; }, decay), 0.1f);
    place (1.40, stringFromPick (0.30, rate, [] (double) { return 64.0; }, decay), 0.25f);
    // After the playing, hum with the pitch of E2 at -44 dBFS for half a second.
    place (1.90, signals::harmonicTone (signals::midiToHz (40), { 1.0f, 0.5f, 0.3f }, 0.5, rate, 0.0063f * 0.55f), 0.0f);

    struct Expected
    {
        int note;
        double at, tolerance; // s
    };
    const Expected expected[] = { { 57, 0.10, 0.01 }, { 60, 0.48, 0.01 }, { 62, 0.75, 0.025 }, { 64, 1.10, 0.01 }, { 64, 1.40, 0.01 } };

    for (const int block : { 64, 256 })
    {
        SCOPED_TRACE ("block " + std::to_string (block));
        Rig rig (rate);
        const auto notes = writtenNotes (rig.run (x, block), rate);
        ASSERT_EQ (notes.size(), std::size (expected)) << describe (notes);
        for (size_t i = 0; i < notes.size(); ++i)
        {
            EXPECT_EQ (notes[i].note, expected[i].note) << describe (notes);
            EXPECT_NEAR (notes[i].on, expected[i].at, expected[i].tolerance) << describe (notes);
        }
    }
}
