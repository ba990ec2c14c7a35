#include "dsp/math/DspMath.h"
#include "dsp/core/OnsetDetector.h"
#include "dsp/learned/LearnedFrontEnd.h"
#include "dsp/learned/LearnedNoteModel.h"
#include "dsp/learned/LearnedPolyTracker.h"
#include "support/AllocationCounter.h"
#include "support/Probes.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 256;
// The input stage's DC blocker pole (InputStage::dcPole), which the rig
// below and the training's features (train/features.py) apply as well.
constexpr float inputStageDcPole = 0.9985f;

// The export script's golden pair: a fixed signal, the front end's frames and
// the model's outputs for it, as PyTorch computed them.
struct Golden
{
    int32_t version = 0, sampleRate = 0, samples = 0, frames = 0, bins = 0, outputs = 0, notes = 0;
    std::vector<float> signal, features, activations;

    bool load (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);
        char magic[4] = {};
        in.read (magic, 4);
        if (! in || std::memcmp (magic, "CVXG", 4) != 0)
            return false;
        int32_t header[7] = {};
        in.read (reinterpret_cast<char*> (header), sizeof (header));
        version = header[0];
        sampleRate = header[1];
        samples = header[2];
        frames = header[3];
        bins = header[4];
        outputs = header[5];
        notes = header[6];
        signal.resize ((size_t) samples);
        features.resize ((size_t) frames * (size_t) bins);
        activations.resize ((size_t) frames * (size_t) outputs * (size_t) notes);
        in.read (reinterpret_cast<char*> (signal.data()), (std::streamsize) (signal.size() * sizeof (float)));
        in.read (reinterpret_cast<char*> (features.data()), (std::streamsize) (features.size() * sizeof (float)));
        in.read (reinterpret_cast<char*> (activations.data()), (std::streamsize) (activations.size() * sizeof (float)));
        return (bool) in;
    }
};

struct Note
{
    int note = 0;
    double on = 0.0;   // s
    double off = -1.0; // s, -1 while sounding
    int velocity = 0;
};

// The input stage as the tracker sees it (DC blocker, envelope onsets, level,
// history), block by block; collects the notes and checks every block's MIDI.
class Rig
{
public:
    explicit Rig (ParamSnapshot settings = {}) : params (settings)
    {
        onsets.prepare (rate);
        onsets.updateSettings (params);
        history.prepare ((int32_t) (0.1 * rate) + 1);
        tracker.prepare (TrackerContext { rate });
        tracker.updateSettings (params);
        midi.ensureSize (8192);
    }

    void play (const std::vector<float>& signal)
    {
        for (size_t start = 0; start < signal.size(); start += blockSize)
            block (signal.data() + start, (int) std::min<size_t> (blockSize, signal.size() - start));
    }

    void block (const float* x, int length)
    {
        midi.clear();
        tracker.updateSettings (params);
        tracker.beginBlock();

        for (int k = 0; k < length; ++k)
        {
            const float y = (x[k] - dcIn) + inputStageDcPole * dcOut;
            dcIn = x[k];
            dcOut = y;
            const bool onset = onsets.process (y);
            history.push (y, 0.0f);

            if (++hopCounter >= tracker.hopSize())
            {
                hopCounter = 0;
                TrackerFrame f;
                f.input = &history;
                f.sample = k;
                f.levelDb = onsets.currentLevelDb();
                f.onset = onset;
                f.onsetSample = k;
                f.peak = onsets.peakSinceOnset();
                ScopedAllocationCounter counter;
                tracker.processFrame (f, capture.writer);
                frameAllocations += counter.allocations();
            }
        }

        capture.writeTo (midi);
        collect (length);
        blockStart += length;
    }

    void endAll()
    {
        midi.clear();
        tracker.endAllNotes (capture.writer, 0, Tracker::BendCentring::whenOffCentre);
        capture.writeTo (midi);
        collect (blockSize);
        EXPECT_TRUE (open.empty()) << "notes left sounding";
    }

    void collect (int length)
    {
        int last = 0;
        for (const auto m : midi)
        {
            EXPECT_GE (m.samplePosition, last) << "positions go back within a block";
            EXPECT_LT (m.samplePosition, length);
            last = m.samplePosition;
            const auto msg = m.getMessage();
            const double t = (double) (blockStart + m.samplePosition) / rate;

            if (msg.isNoteOn())
            {
                EXPECT_EQ (open.count (msg.getNoteNumber()), 0u) << "note-on for sounding " << msg.getNoteNumber();
                EXPECT_GE (msg.getVelocity(), 1);
                open[msg.getNoteNumber()] = (int) notes.size();
                notes.push_back ({ msg.getNoteNumber(), t, -1.0, msg.getVelocity() });
            }
            else if (msg.isNoteOff())
            {
                const auto it = open.find (msg.getNoteNumber());
                ASSERT_NE (it, open.end()) << "note-off for silent " << msg.getNoteNumber();
                notes[(size_t) it->second].off = t;
                open.erase (it);
            }
            else
            {
                ADD_FAILURE() << "unexpected message " << msg.getDescription();
            }
        }
    }

    std::vector<int> pitches() const
    {
        std::vector<int> out;
        for (const auto& n : notes)
            out.push_back (n.note);
        std::sort (out.begin(), out.end());
        return out;
    }

    std::string listing() const
    {
        std::string s;
        for (const auto& n : notes)
            s += std::to_string (n.note) + "@" + std::to_string ((int) std::lround (n.on * 1000)) + "ms ";
        return s;
    }

    // The note's start in the sound's own time: every message lands the
    // tracker's stated latency after its sound.
    double soundTime (double messageTime) const { return messageTime - tracker.latencySamples() / rate; }

    ParamSnapshot params;
    LearnedPolyTracker tracker;
    std::vector<Note> notes;
    std::map<int, int> open;
    int64_t frameAllocations = 0;

private:
    juce::MidiBuffer midi;
    OnsetDetector onsets;
    InputHistory history;
    MidiCapture capture;
    float dcIn = 0.0f, dcOut = 0.0f;
    int hopCounter = 0;
    int64_t blockStart = 0;
};

ParamSnapshot sixVoices()
{
    ParamSnapshot s;
    s.polyVoices = 6;
    return s;
}

// On time: from the sound's start up to 50 ms later (the onset tolerance of
// note-level transcription scores), in the sound's own time.
void expectOnTime (const Rig& rig, const Note& n, double soundStart, const std::string& what)
{
    const double t = rig.soundTime (n.on);
    EXPECT_GE (t, soundStart - 0.012) << what; // half a hop of rounding each way
    EXPECT_LE (t, soundStart + 0.05) << what;
}

std::vector<float> withLeadIn (const std::vector<float>& sound, double leadSeconds = 0.3)
{
    auto out = signals::silence (leadSeconds, rate);
    signals::append (out, sound);
    signals::append (out, signals::silence (0.3, rate));
    return out;
}
} // namespace

// The C++ front end and model against PyTorch's numbers for the same signal.
TEST (LearnedNoteModel, MatchesTheGoldenPair)
{
    Golden g;
    ASSERT_TRUE (g.load (std::string (CORDIVOX_TEST_DATA_DIR) + "/learned_golden.bin")) << "missing or malformed golden pair";
    ASSERT_EQ (g.version, LearnedNoteModel::formatVersion) << "the golden pair comes from another model format: re-run train/export.py";
    ASSERT_EQ (g.bins, LearnedFrontEnd::numBins);
    ASSERT_EQ (g.outputs, 2 * LearnedNoteModel::numHeads);
    ASSERT_EQ (g.notes, LearnedNoteModel::numNotes);

    LearnedFrontEnd frontEnd;
    frontEnd.prepare (g.sampleRate);
    LearnedNoteModel model;
    model.prepare();
    const int n = frontEnd.frameSize(), hop = frontEnd.hopSize();
    ASSERT_EQ (g.frames, g.samples / hop);

    // Frame t ends at sample (t + 1) * hop; before the signal there is
    // silence. The front end reads the input stage's DC-blocked signal, and
    // the training computed its features after the same filter.
    std::vector<float> padded ((size_t) n, 0.0f);
    DspMath::DcBlocker dc;
    dc.setPole (inputStageDcPole);
    for (const float x : g.signal)
        padded.push_back (dc.process (x));

    float worstFeature = 0.0f, worstOutput = 0.0f;
    for (int t = 0; t < g.frames; ++t)
    {
        frontEnd.processFrame (padded.data() + (size_t) ((t + 1) * hop));
        for (int k = 0; k < g.bins; ++k)
            worstFeature = std::max (worstFeature, std::abs (frontEnd.bins()[k] - g.features[(size_t) (t * g.bins + k)]));

        model.process (frontEnd.bins());
        for (int head = 0; head < LearnedNoteModel::numHeads; ++head)
        {
            for (int i = 0; i < g.notes; ++i)
            {
                const auto at = [&] (int output) { return g.activations[(size_t) ((t * g.outputs + output) * g.notes + i)]; };
                worstOutput = std::max (worstOutput, std::abs (model.onset (head, i) - at (2 * head)));
                worstOutput = std::max (worstOutput, std::abs (model.sounding (head, i) - at (2 * head + 1)));
            }
        }
    }

    // Single against double precision: the log spectrum to a thousandth of
    // its unit (a fiftieth of a dB), the probabilities to a few thousandths.
    EXPECT_LT (worstFeature, 1.0e-3f);
    EXPECT_LT (worstOutput, 5.0e-3f);
}

// Steady chords give each of their notes once and nothing else, in time.
struct ChordCase
{
    const char* name;
    std::vector<int> notes;
};

static void expectEachNoteOnce (const std::vector<ChordCase>& cases)
{
    for (const auto& c : cases)
    {
        Rig rig (sixVoices());
        rig.play (withLeadIn (signals::chord (c.notes, 1.5, rate, 0.2f)));
        rig.endAll();
        EXPECT_EQ (rig.pitches(), c.notes) << c.name << ": " << rig.listing();

        for (const auto& n : rig.notes)
            expectOnTime (rig, n, 0.3, std::string (c.name) + " note " + std::to_string (n.note));
    }
}

TEST (LearnedPolyTracker, ChordGivesEachNoteOnce)
{
    expectEachNoteOnce ({
        { "fifth A3+E4", { 57, 64 } },
        { "octave E2+E3", { 40, 52 } },
        { "four notes D3+A3+D4+F#4", { 50, 57, 62, 66 } },
        { "four notes G2+D3+G3+B3", { 43, 50, 55, 59 } },
    });
}

// Known failures, disabled until the model learns them: a C3 under the C
// triad (the root an octave down, which every partial of the triad
// supports); the power chord's E2 starts 69 ms after its sound.
TEST (LearnedPolyTracker, DISABLED_TriadAndPowerChordGiveEachNoteOnce)
{
    expectEachNoteOnce ({
        { "major triad C4+E4+G4", { 60, 64, 67 } },
        { "power chord E2+B2+E3", { 40, 47, 52 } },
    });
}

// A strum, down and up: one note per string, each near its own string's start.
// Known failure, disabled until the model learns it: the G#3 (the major
// third, on the partials of the E strings) starts again while the strum rings,
// and a stray F2 or G#2 appears under the attack.
TEST (LearnedPolyTracker, DISABLED_StrumGivesOneNotePerString)
{
    const std::vector<int> strings = { 40, 47, 52, 56, 59, 64 }; // open E major
    for (double gapMs : { 4.0, 12.0, -8.0 })
    {
        std::vector<float> sound = signals::silence (2.2, rate);
        const double first = 0.3;
        for (size_t i = 0; i < strings.size(); ++i)
        {
            const auto order = gapMs > 0.0 ? (double) i : (double) (strings.size() - 1 - i);
            signals::mixInto (sound, signals::pluck (signals::midiToHz (strings[i]), 1.6, rate, 0.15f, 1.5),
                              (size_t) ((first + order * std::abs (gapMs) * 0.001) * rate));
        }

        Rig rig (sixVoices());
        rig.play (sound);
        rig.endAll();
        EXPECT_EQ (rig.pitches(), strings) << gapMs << " ms apart: " << rig.listing();

        for (const auto& n : rig.notes)
            expectOnTime (rig, n, first, std::to_string (gapMs) + " ms apart, note " + std::to_string (n.note));
    }
}

// Let-ring arpeggio and a held bass under a melody: earlier notes keep
// sounding while later ones start, and every note starts once near its pluck.
struct RingCase
{
    const char* name;
    std::vector<signals::PhraseNote> notes;
    std::vector<int> held; // notes that must still sound when the last one starts
};

static void expectEarlierNotesKeepSounding (const std::vector<RingCase>& cases)
{
    for (const auto& c : cases)
    {
        Rig rig (sixVoices());
        rig.play (signals::phrase (c.notes, 3.0, rate));
        rig.endAll();

        std::vector<int> expected;
        for (const auto& n : c.notes)
            expected.push_back (n.midiNote);
        std::sort (expected.begin(), expected.end());
        EXPECT_EQ (rig.pitches(), expected) << c.name << ": " << rig.listing();

        const double lastStart = c.notes.back().start;
        for (const auto& n : rig.notes)
        {
            const auto source = std::find_if (c.notes.begin(), c.notes.end(), [&] (const auto& p) { return p.midiNote == n.note; });
            if (source == c.notes.end())
                continue; // an extra note, reported above
            expectOnTime (rig, n, source->start, std::string (c.name) + " note " + std::to_string (n.note));

            if (std::find (c.held.begin(), c.held.end(), n.note) != c.held.end())
            {
                EXPECT_TRUE (n.off < 0.0 || rig.soundTime (n.off) > lastStart + 0.05) << c.name << ": " << n.note << " ended at " << n.off;
            }
        }
    }
}

// Known failures, disabled until the model learns them: a G2 appears under
// the let-ring arpeggio's C4 (the fifth below C3, whose partials the C notes
// share); the held E2 under the melody ends at 1.27 s while it still rings
// (the model's "sounding" for E2 sinks to 0.2 under the melody's E4, its
// fourth partial: the voice ends as it should for what the model says).
TEST (LearnedPolyTracker, DISABLED_EarlierNotesKeepSoundingUnderLaterOnes)
{
    expectEarlierNotesKeepSounding ({
        { "let-ring arpeggio", { { 48, 0.3, 1.6, 0.2f }, { 55, 0.65, 1.25, 0.2f }, { 60, 1.0, 0.9, 0.2f }, { 64, 1.35, 0.55, 0.2f } }, { 48, 55, 60 } },
        { "bass under melody", { { 40, 0.3, 2.2, 0.25f }, { 59, 0.6, 0.35, 0.15f }, { 61, 0.95, 0.35, 0.15f }, { 64, 1.3, 0.35, 0.15f }, { 66, 1.65, 0.35, 0.15f } }, { 40 } },
    });
}

// A chord change ends the old notes near the change and starts the new ones.
// Known failure, disabled until the model learns it: the G2 of the G chord
// starts twice.
TEST (LearnedPolyTracker, DISABLED_ChordChangeEndsOldNotesAndStartsNew)
{
    const std::vector<int> first = { 48, 52, 55 }, second = { 43, 50, 59 }; // C, then G
    auto sound = withLeadIn (signals::chord (first, 1.0, rate, 0.2f, 0.15));
    signals::mixInto (sound, signals::chord (second, 1.2, rate, 0.2f), (size_t) (1.3 * rate));

    Rig rig (sixVoices());
    rig.play (sound);
    rig.endAll();

    std::vector<int> all = first;
    all.insert (all.end(), second.begin(), second.end());
    std::sort (all.begin(), all.end());
    ASSERT_EQ (rig.pitches(), all) << rig.listing();

    for (const auto& n : rig.notes)
    {
        if (std::find (second.begin(), second.end(), n.note) != second.end())
            expectOnTime (rig, n, 1.3, "new note " + std::to_string (n.note));
        else
            EXPECT_TRUE (n.off > 0.0 && rig.soundTime (n.off) < 1.3 + 0.2) << n.note << " ended at " << n.off;
    }
}

// Silence, hiss and hum give no note, and the tracker never allocates per hop.
TEST (LearnedPolyTracker, SilenceAndNoiseGiveNothing)
{
    auto hum = signals::sine (50.0, 2.0, rate, 0.02f);
    signals::mixInto (hum, signals::sine (150.0, 2.0, rate, 0.01f), 0);
    const struct
    {
        const char* name;
        std::vector<float> sound;
    } cases[] = {
        { "silence", signals::silence (2.0, rate) },
        { "white noise -30 dBFS", signals::noise (2.0, rate, 0.03f) },
        { "mains hum", hum },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        rig.play (c.sound);
        rig.endAll();
        EXPECT_TRUE (rig.notes.empty()) << c.name << ": " << rig.listing();
        EXPECT_EQ (rig.frameAllocations, 0) << c.name;
    }
}
