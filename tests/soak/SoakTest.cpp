// An hour of generated guitar-like audio streamed through the real
// cordivox-transcribe binary, in both modes: the process's peak memory must
// not grow with the length of the file, and the MIDI file must hold every
// invariant a synth relies on, with every note ended inside the audio.
// CORDIVOX_SOAK_MINUTES shortens (or lengthens) the long run.

#include "support/MidiInvariants.h"
#include "support/Signals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace
{
constexpr double rate = 44100.0;
constexpr double endSilence = 5.0; // s of silence closing every file

// What each MIDI event the tool keeps until the file is written costs at the
// peak: the vector of events plus the two copies of the MIDI sequence made
// when writing, 144 bytes (bench/memory-table.py). On this session the
// "Refined" mono tracker's bends make the events the peak (about 100 bytes
// per extra event seen here); in "Poly (exp.)" the peak lies elsewhere.
constexpr double bytesPerKeptEvent = 144.0;
// Room for what does not scale with the events (allocator and page rounding).
constexpr long slackKb = 512;

// A pool of short pieces a guitarist (and a careless cable) might produce;
// the long file strings them together in a seeded random order and level, so
// it is cheap to make yet never periodic.
std::vector<std::vector<float>> makePool()
{
    std::mt19937 rng (2024);
    std::uniform_int_distribution<int> note (40, 84);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    std::vector<std::vector<float>> pool;

    for (int i = 0; i < 24; ++i)
    {
        std::vector<signals::PhraseNote> notes;
        double t = 0.0;
        for (int k = 0; k < 8; ++k, t += 0.12 + 0.4 * unit (rng))
            notes.push_back ({ note (rng), t, 0.1 + 0.5 * unit (rng), (float) (0.1 + 0.4 * unit (rng)) });
        pool.push_back (signals::phrase (notes, t + 0.5, rate));
    }
    for (int i = 0; i < 8; ++i)
        pool.push_back (signals::chord ({ note (rng), note (rng), note (rng) }, 1.0 + 2.0 * unit (rng), rate, 0.25f));
    for (int i = 0; i < 4; ++i)
    {
        // A held note played slightly out of tune, for the pitch bend.
        const double hz = signals::midiToHz (note (rng) + unit (rng) - 0.5);
        pool.push_back (signals::harmonicTone (hz, { 1.0f, 0.5f, 0.3f, 0.2f }, 2.0, rate, 0.3f));
    }
    for (int i = 0; i < 6; ++i)
        pool.push_back (signals::silence (0.5 + 3.0 * unit (rng), rate));
    pool.push_back (signals::noise (1.0, rate, 0.3f, 5));

    std::vector<float> clipped ((size_t) (0.5 * rate));
    for (size_t i = 0; i < clipped.size(); ++i)
        clipped[i] = (i / 100) % 2 == 0 ? 1.0f : -1.0f; // full-scale square, as from a clipping preamp
    pool.push_back (clipped);
    return pool;
}

// Writes `seconds` of the session (the same opening for every length) as a
// 16-bit mono WAV, piece by piece: the file is never held in memory.
void writeSession (const juce::File& file, double seconds)
{
    static const auto pool = makePool();
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    ASSERT_NE (stream, nullptr) << file.getFullPathName();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release(); // the writer owns it now

    std::mt19937 rng (99);
    std::uniform_real_distribution<float> gain (0.4f, 1.0f);
    const auto total = (int64_t) ((seconds - endSilence) * rate);
    std::vector<float> piece;

    for (int64_t written = 0; written < total;)
    {
        const auto& source = pool[rng() % pool.size()];
        const float g = gain (rng);
        const auto n = (size_t) std::min<int64_t> ((int64_t) source.size(), total - written);
        piece.resize (n);
        for (size_t i = 0; i < n; ++i)
            piece[i] = source[i] * g;
        const float* channels[] = { piece.data() };
        ASSERT_TRUE (writer->writeFromFloatArrays (channels, 1, (int) n));
        written += (int64_t) n;
    }

    piece.assign ((size_t) (endSilence * rate), 0.0f);
    const float* channels[] = { piece.data() };
    ASSERT_TRUE (writer->writeFromFloatArrays (channels, 1, (int) piece.size()));
}

struct Transcription
{
    int exitCode = -1;
    long peakRssKb = 0;
    std::string log;
};

// The real binary as its own process; its peak resident set from wait4, the
// figure /usr/bin/time -v reports as "Maximum resident set size".
Transcription transcribe (const std::vector<std::string>& options, const juce::File& input, const juce::File& midi)
{
    const auto logFile = midi.withFileExtension ("log");
    std::vector<std::string> args { CORDIVOX_TRANSCRIBE_BINARY, "--verbose" };
    args.insert (args.end(), options.begin(), options.end());
    args.push_back (input.getFullPathName().toStdString());
    args.push_back (midi.getFullPathName().toStdString());

    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, logFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);

    Transcription t;
    pid_t pid = 0;
    const int spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (spawned != 0)
    {
        t.log = "cannot start " + args[0];
        return t;
    }

    int status = 0;
    rusage usage {};
    if (wait4 (pid, &status, 0, &usage) == pid && WIFEXITED (status))
        t.exitCode = WEXITSTATUS (status);
    t.peakRssKb = usage.ru_maxrss;
    t.log = logFile.loadFileAsString().trim().toStdString();
    return t;
}

struct MidiCheck
{
    int64_t notes = 0;
    int64_t events = 0; // channel messages in the file
    int soundingBeforeTheEnd = -1; // notes on once the closing silence has run for 2 s
    std::vector<std::string> violations;
};

// Reads the file as written and runs the stream checker over it in blocks.
MidiCheck checkMidiFile (const juce::File& f, double lengthSeconds, bool mono)
{
    MidiCheck result;
    juce::FileInputStream in (f);
    juce::MidiFile file;
    if (! in.openedOk() || ! file.readFrom (in, false))
    {
        result.violations.push_back ("not a readable MIDI file");
        return result;
    }
    file.convertTimestampTicksToSeconds();

    std::vector<std::pair<int64_t, juce::MidiMessage>> events;
    for (int t = 0; t < file.getNumTracks(); ++t)
        for (const auto* holder : *file.getTrack (t))
            if (! holder->message.isMetaEvent())
                events.emplace_back ((int64_t) std::llround (holder->message.getTimeStamp() * rate), holder->message);

    MidiInvariants checker;
    constexpr int block = 4096;
    const auto checkpoint = (int64_t) ((lengthSeconds - endSilence + 2.0) * rate);
    size_t next = 0;
    juce::MidiBuffer midi;

    for (int64_t start = 0; next < events.size() || start <= checkpoint; start += block)
    {
        midi.clear();
        for (; next < events.size() && events[next].first < start + block; ++next)
            midi.addEvent (events[next].second, (int) (events[next].first - start));
        checker.checkBlock (midi, block, 1, mono, start);

        if (start <= checkpoint && checkpoint < start + block)
            result.soundingBeforeTheEnd = checker.soundingCount();
    }

    if (checker.soundingCount() != 0)
        result.violations.push_back (std::to_string (checker.soundingCount()) + " note(s) never ended");
    result.violations.insert (result.violations.end(), checker.violations().begin(), checker.violations().end());
    if (checker.bentChannels() != 0)
        result.violations.push_back ("pitch bend left off centre at the end");
    result.notes = checker.notesStarted();
    result.events = (int64_t) events.size();
    return result;
}

double soakMinutes()
{
    const char* v = std::getenv ("CORDIVOX_SOAK_MINUTES");
    return v != nullptr && std::atof (v) > 0.0 ? std::atof (v) : 60.0;
}
} // namespace

TEST (Soak, TranscriberMemoryStaysFlatAndEveryNoteEndsOverAnHour)
{
    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile ("soak-work");
    ASSERT_TRUE (dir.createDirectory());

    const double shortSeconds = 60.0, longSeconds = soakMinutes() * 60.0;
    const auto shortWav = dir.getChildFile ("session-short.wav"), longWav = dir.getChildFile ("session-long.wav");
    writeSession (shortWav, shortSeconds);
    writeSession (longWav, longSeconds);

    struct Mode
    {
        const char* name;
        std::vector<std::string> options;
        bool mono;
    };

    const Mode modes[] = {
        { "mono", { "--bendOn", "1" }, true },
        { "poly", { "--mode", "1" }, false },
    };

    for (const auto& m : modes)
    {
        SCOPED_TRACE (m.name);
        const auto shortMidi = dir.getChildFile (juce::String (m.name) + "-short.mid");
        const auto longMidi = dir.getChildFile (juce::String (m.name) + "-long.mid");

        const auto a = transcribe (m.options, shortWav, shortMidi);
        const auto b = transcribe (m.options, longWav, longMidi);
        ASSERT_EQ (a.exitCode, 0) << a.log;
        ASSERT_EQ (b.exitCode, 0) << b.log;

        const auto shortCheck = checkMidiFile (shortMidi, shortSeconds, m.mono);
        const auto longCheck = checkMidiFile (longMidi, longSeconds, m.mono);

        // What may grow is what the tool keeps per MIDI event until the file is
        // written; anything more is a leak. The allowance is the full cost of
        // every extra event, so it catches a leak per block or per sample, or
        // one per note larger than the events' own cost; a small leak per note
        // hides under the bends' events. In "Poly (exp.)" the peak stands at
        // tens of MB after the first minute and hides what stays under it.
        const auto extraEvents = longCheck.events - shortCheck.events;
        const long allowedKb = (long) ((double) extraEvents * bytesPerKeptEvent / 1024.0) + slackKb;
        EXPECT_LE (b.peakRssKb - a.peakRssKb, allowedKb)
            << extraEvents << " more events may take " << allowedKb << " kB more";
        for (const auto* c : { &shortCheck, &longCheck })
        {
            EXPECT_EQ (c->soundingBeforeTheEnd, 0) << "a note outlasted the audio's closing silence";
            for (const auto& v : c->violations)
                ADD_FAILURE() << v;
        }
        // An hour of playing must have exercised the tracker, or the run proves nothing.
        EXPECT_GT (longCheck.notes, (int64_t) (longSeconds * 0.5));

        std::cout << "[ soak     ] " << m.name << ": " << longSeconds / 3600.0 << " h, " << longCheck.notes << " notes, "
                  << longCheck.events << " events; peak RSS " << a.peakRssKb << " kB for " << shortSeconds / 60.0 << " min, "
                  << b.peakRssKb << " kB for " << longSeconds / 60.0 << " min (" << (double) (b.peakRssKb - a.peakRssKb) * 1024.0 / (double) std::max<int64_t> (1, extraEvents)
                  << " bytes per extra event; " << allowedKb << " kB more allowed); " << b.log << "\n";
    }

    // The audio is large and made again on every run; the MIDI and logs stay for a look.
    shortWav.deleteFile();
    longWav.deleteFile();
}
