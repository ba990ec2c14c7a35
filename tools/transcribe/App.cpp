/*
 * Turns the parsed command line into jobs, one per input file or per audio file found in an input
 * folder, and runs each job through the transcriber to its MIDI file and any notes, plot, tab and
 * note-trace files asked for. runCommandLine parses the options, builds the jobs with makeJobs,
 * creates the output folder, loads the preset once, then lets workers claim job indices from an
 * atomic counter and run runJob on each. Each job writes only its own slots in the per-job note
 * and failure vectors, which are summed after every worker has joined. Those sums give the batch
 * summary line and the exit code.
 */
#include "App.h"

#include "AudioInput.h"
#include "FileIO.h"
#include "MidiFileOutput.h"
#include "NoteList.h"
#include "Options.h"
#include "PianoRoll.h"
#include "Progress.h"
#include "Tablature.h"
#include "Transcriber.h"

#include "plugin/PluginProcessor.h"

#include <atomic>
#include <iterator>
#include <ctime>
#include <set>
#include <sstream>
#include <thread>

namespace transcribe
{
namespace
{
const char* const programName = "cordivox-transcribe";

struct Job
{
    juce::String label; // the input as named on the command line
    // An empty juce::File means the output was not asked for; clash and runJob skip those.
    juce::File input, midi, notes, plot, tab, noteTrace;
    juce::String error; // set when the job cannot even start
};

juce::File resolve (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); }

bool isJsonName (const juce::File& f) { return f.hasFileExtension ("json"); }

// With --out-dir, --notes and --plot name a suffix for each input's base name.
juce::File sibling (const juce::File& dir, const juce::File& input, const juce::String& suffix)
{
    // For example, input "a.wav" with suffix "json" gives dir/a.json, and suffix ".notes.csv"
    // gives dir/a.notes.csv.
    return dir.getChildFile (input.getFileNameWithoutExtension() + (suffix.startsWithChar ('.') ? suffix : "." + suffix));
}

// Outputs must differ from each other and from the input, or one run would
// destroy its own input or half of its results.
juce::String clash (const Job& job)
{
    // Unset outputs are skipped, only the outputs are checked against the input, and a duplicate
    // is blamed on the later entry: --notes naming the MIDI file reads "--notes names the same
    // file as the MIDI output".
    const std::pair<const char*, juce::File> outs[] = { { "the MIDI output", job.midi }, { "--notes", job.notes }, { "--plot", job.plot },
                                                        { "--tab", job.tab }, { "--note-trace", job.noteTrace } };
    constexpr size_t count = std::size (outs);
    for (size_t i = 0; i < count; ++i)
    {
        if (outs[i].second == juce::File())
            continue;
        if (outs[i].second == job.input)
            return juce::String (outs[i].first) + " would overwrite the input";
        for (size_t j = i + 1; j < count; ++j)
            if (outs[i].second == outs[j].second)
                return juce::String (outs[j].first) + " names the same file as " + outs[i].first;
    }
    return {};
}

// Without --out-dir a clash becomes a usage error that stops the whole run; with it, each problem
// goes into that job's error, so the other files still run.
std::vector<Job> makeJobs (const Options& o, juce::AudioFormatManager& formats, std::vector<juce::String>& usageErrors)
{
    std::vector<Job> jobs;

    if (o.outDir.isEmpty())
    {
        Job job;
        // front() needs at least one input, and only the first input is used on this path.
        job.label = o.inputs.front();
        job.input = resolve (o.inputs.front());
        job.midi = resolve (o.output);
        if (o.notes.isNotEmpty())
            job.notes = resolve (o.notes);
        if (o.plot.isNotEmpty())
            job.plot = resolve (o.plot);
        if (o.tab.isNotEmpty())
            job.tab = resolve (o.tab);
        if (o.noteTrace.isNotEmpty())
            job.noteTrace = resolve (o.noteTrace);

        const auto problem = clash (job);
        if (problem.isNotEmpty())
            usageErrors.push_back (problem);

        jobs.push_back (job);
        return jobs;
    }

    const auto dir = resolve (o.outDir);
    const auto wildcard = formats.getWildcardForAllFormats();
    // Full paths of the MIDI files already handed out, across every folder and file argument.
    std::set<juce::String> taken;

    auto addFile = [&] (const juce::String& label, const juce::File& input)
    {
        Job job;
        job.label = label;
        job.input = input;
        job.midi = dir.getChildFile (input.getFileNameWithoutExtension() + ".mid");
        if (o.notes.isNotEmpty())
            job.notes = sibling (dir, input, o.notes);
        if (o.plot.isNotEmpty())
            job.plot = sibling (dir, input, o.plot);
        if (o.tab.isNotEmpty())
            job.tab = sibling (dir, input, o.tab);
        if (o.noteTrace.isNotEmpty())
            job.noteTrace = sibling (dir, input, o.noteTrace);

        // Two inputs of the same base name (a.wav, a.flac) would share outputs.
        if (! taken.insert (job.midi.getFullPathName()).second)
            job.error = label + ": another input already writes " + job.midi.getFileName();
        else if (clash (job).isNotEmpty())
            job.error = label + ": " + clash (job);
        jobs.push_back (job);
    };

    // A path that is not a folder becomes a job even if it does not exist; opening it later
    // reports "no such file".
    for (const auto& arg : o.inputs)
    {
        const auto f = resolve (arg);
        if (! f.isDirectory())
        {
            addFile (arg, f);
            continue;
        }

        // Not recursive, and only files matching the registered formats' extensions; sorting keeps
        // the job order, and so the report indices, the same from run to run.
        auto files = f.findChildFiles (juce::File::findFiles, false, wildcard);
        files.sort();
        if (files.isEmpty())
        {
            // An empty folder becomes a job that fails, so it is counted among the failures.
            Job job;
            job.label = arg;
            job.error = arg + ": no audio files in this folder";
            jobs.push_back (job);
        }
        for (const auto& child : files)
            addFile (juce::File::addTrailingSeparator (arg) + child.getFileName(), child);
    }
    return jobs;
}

// plural (1, "file", "files") gives "1 file"; plural (3, ...) gives "3 files".
juce::String plural (int n, const char* one, const char* many) { return juce::String (n) + " " + (n == 1 ? one : many); }

// This thread's CPU time: with several workers the process's clock would
// count the other files' work too.
double cpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

// Runs one input to its outputs; returns an error line or empty. `notesFound`
// gets the number of notes written; `err` the job's other messages.
juce::String runJob (const Job& job, int index, const Options& o, const juce::MemoryBlock& preset,
                     juce::AudioFormatManager& formats, BatchReport& report, std::ostream& err, int& notesFound)
{
    // Zeroed first so that a job that fails adds nothing to the batch's note total.
    notesFound = 0;
    if (job.error.isNotEmpty())
        return job.error;

    const double cpuStart = cpuSeconds();

    juce::String error;
    auto input = AudioInput::open (formats, job.input, error);
    if (input == nullptr)
        return job.label + ": " + error;

    // Every output is opened before the work, so a bad destination fails fast.
    std::vector<std::unique_ptr<AtomicOutput>> outputs;
    // The order fixes the indices used below: 0 MIDI, 1 notes, 2 plot, 3 tab, 4 note trace;
    // nullptr keeps a skipped output's place. Every job that gets this far has a MIDI file, so
    // outputs[0] is always set.
    for (const auto& f : { job.midi, job.notes, job.plot, job.tab, job.noteTrace })
    {
        if (f == juce::File())
        {
            outputs.push_back (nullptr);
            continue;
        }
        outputs.push_back (std::make_unique<AtomicOutput> (f));
        const auto problem = outputs.back()->open();
        if (problem.isNotEmpty())
            return problem;
    }

    RunSettings settings;
    // JUCE copies an empty block with memcpy from a null pointer: copy only a real preset.
    if (preset.getSize() > 0)
        settings.preset = preset;
    settings.program = o.factoryPreset;
    settings.parameters = o.parameters;
    if (o.tuning.isNotEmpty())
        settings.tuning = GuitarTunings::indexOf (o.tuning.toStdString());
    settings.stringTrims = o.stringTrims;
    settings.blockSize = o.blockSize;
    settings.live = o.live;
    // Notes are traced only when a note-trace file is to be written.
    settings.traceNotes = job.noteTrace != juce::File();
    settings.input = o.input;

    // The audio the file holds, not what its header claims.
    const auto length = juce::jmax ((int64_t) 1, input->length());
    report.started (index, job.input.getFileName());

    std::unique_ptr<SpectrogramCollector> spectrogram;
    // The spectrogram is collected only for --plot, with as many columns as the piano roll gets
    // for the input's duration in seconds.
    if (job.plot != juce::File())
        spectrogram = std::make_unique<SpectrogramCollector> (input->sampleRate(), input->length(),
                                                              pianoRollColumns ((double) input->length() / input->sampleRate()));

    Transcription t;
    error = run (*input, settings, t, [&] (const juce::AudioBuffer<float>& block, int64_t start)
                 {
                     if (spectrogram != nullptr)
                         spectrogram->addBlock (block);
                     // Progress is the fraction of the length read so far: a 512-sample block
                     // starting at 0 in a 1024-sample file gives 0.5. The floor of 1 on length
                     // keeps an empty input from dividing by zero.
                     report.progress (index, (double) (start + block.getNumSamples()) / (double) length);
                 });

    if (error.isNotEmpty())
        return job.label + ": " + error;

    // A damaged header is no reason to lose the notes of the audio that is there.
    const auto shortfall = input->shortfall (t.lengthInSamples);
    if (shortfall.isNotEmpty())
        err << programName << ": " << job.label << ": " << shortfall << "\n";

    if (spectrogram != nullptr)
    {
        spectrogram->finish();
        juce::PNGImageFormat png;
        // outputs[2] exists here because the spectrogram is made only when a plot file is set.
        if (! png.writeImageToStream (drawPianoRoll (t, *spectrogram, job.input.getFileName()), outputs[2]->stream()))
            return "cannot write " + displayName (job.plot);
    }

    if (! makeMidiFile (t, o.tempoBpm).writeTo (outputs[0]->stream(), 1))
        return "cannot write " + displayName (job.midi);

    if (outputs[1] != nullptr)
        outputs[1]->stream() << (isJsonName (job.notes) ? notesJson (t) : notesCsv (t));

    if (outputs[4] != nullptr)
        outputs[4]->stream() << noteTraceCsv (t);

    if (outputs[3] != nullptr)
    {
        TabSettings tabSettings;
        tabSettings.tempoBpm = o.tempoBpm;
        tabSettings.grid = o.tabGrid;
        // The tab's tuning is --tab-tuning, else --tuning, else "standard".
        tabSettings.tuning = findTuning (o.tabTuning.isNotEmpty() ? o.tabTuning : o.tuning.isNotEmpty() ? o.tuning : "standard");
        tabSettings.title = job.input.getFileName();
        tabSettings.software = versionText();
        const auto tab = makeTab (t, tabSettings);
        // A .txt name gets ASCII tablature; any other name gets MusicXML.
        outputs[3]->stream() << (job.tab.hasFileExtension ("txt") ? tabAscii (tab, tabSettings) : tabMusicXml (tab, tabSettings));
        if (tab.refingered > 0)
            err << programName << ": " << job.label << ": " << tab.refingered << " note(s) out of their own string's reach in "
                << tabSettings.tuning->name << " tuning went to other strings (is --tab-tuning the guitar's?)\n";
        if (tab.dropped > 0)
            err << programName << ": " << job.label << ": " << tab.dropped << " note(s) left out of the tablature: no string "
                << "of " << tabSettings.tuning->name << " tuning could sound them beside the others\n";
    }

    // Commits happen only after every output has been written, so an earlier write failure returns
    // before anything is committed.
    for (auto& out : outputs)
        if (out != nullptr)
        {
            const auto problem = out->commit();
            if (problem.isNotEmpty())
                return problem;
        }

    // Counted after the commits, so a job that fails to commit reports zero notes.
    notesFound = (int) pairNotes (t).size();
    if (o.verbose)
    {
        // The real-time factor is CPU time over audio time: 10 s of audio taking 2 s of CPU gives
        // 0.2.
        const double audio = (double) t.lengthInSamples / t.sampleRate;
        const double cpu = cpuSeconds() - cpuStart;
        err << job.label << ": " << juce::String (audio, 3) << " s audio, " << juce::String (cpu, 3) << " s CPU, real-time factor "
            << juce::String (audio > 0.0 ? cpu / audio : 0.0, 4) << ", " << notesFound << " notes\n";
    }

    // The files are valid but empty; without a word the user would look for a bug elsewhere.
    if (notesFound == 0)
        err << programName << ": warning: " << job.label << ": no notes found (silent, too quiet for --gate "
            << "or not a pitched sound?)\n";
    return {};
}
} // namespace

juce::String batchSummary (int files, int notes, int failed)
{
    return plural (files, "file", "files") + ", " + plural (notes, "note", "notes") + ", " + plural (failed, "failure", "failures");
}

int runCommandLine (const juce::StringArray& args, std::ostream& out, std::ostream& err, bool errIsTerminal)
{
    // Every usage error ends the run with exitUsageError (2).
    auto usageError = [&err] (const juce::String& message)
    {
        err << programName << ": " << message << " (see --help)\n";
        return exitUsageError;
    };

    Options o;
    {
        // A processor only to learn the parameters: IDs, ranges, defaults.
        CordivoxProcessor parameterSource;
        const auto parsed = parseCommandLine (args, parameterSource);
        // A parse error outranks --help and --version.
        if (parsed.options.help && parsed.error.isEmpty())
        {
            out << helpText (parameterSource);
            return exitOk;
        }
        if (parsed.options.version && parsed.error.isEmpty())
        {
            out << versionText() << "\n";
            return exitOk;
        }
        if (parsed.error.isNotEmpty())
            return usageError (parsed.error);
        o = parsed.options;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    std::vector<juce::String> usageErrors;
    const auto jobs = makeJobs (o, formats, usageErrors);
    // Only the first usage error is reported.
    if (! usageErrors.empty())
        return usageError (usageErrors.front());

    if (o.outDir.isNotEmpty())
    {
        const auto dir = resolve (o.outDir);
        // The folder is created once, before any worker writes into it.
        if (! dir.isDirectory() && dir.createDirectory().failed())
        {
            err << programName << ": cannot create the folder " << o.outDir << "\n";
            return exitIoError;
        }
    }

    juce::MemoryBlock preset;
    if (o.preset.isNotEmpty())
    {
        // The preset is loaded once and shared, read-only, by every job.
        const auto problem = loadPreset (resolve (o.preset), preset);
        if (problem.isNotEmpty())
        {
            err << programName << ": --preset " << problem << "\n";
            return exitIoError;
        }
    }

    // Each worker takes the next file not yet taken, with its own processor
    // and readers; a file's outputs depend on nothing but the file.
    const int numWorkers = juce::jmin (o.jobs > 0 ? o.jobs : defaultJobs(), (int) jobs.size());
    BatchReport report (err, errIsTerminal && ! o.quiet, (int) jobs.size(), numWorkers);
    std::vector<int> notesPerJob (jobs.size(), 0);
    // A vector of char rather than bool, so each thread writes its own byte and not bits shared
    // with other jobs' slots.
    std::vector<char> failedPerJob (jobs.size(), 0);
    // Each increment hands out a distinct index; a worker stops once the index passes the last
    // job.
    std::atomic<size_t> nextJob { 0 };

    auto work = [&]
    {
        // Each worker has its own format manager; the one made above serves only for the folder
        // wildcard.
        juce::AudioFormatManager workerFormats;
        workerFormats.registerBasicFormats();
        for (size_t i = nextJob++; i < jobs.size(); i = nextJob++)
        {
            // A job's messages are collected here and handed to the report in one piece when the
            // job finishes.
            std::ostringstream messages;
            const auto problem = runJob (jobs[i], (int) i, o, preset, workerFormats, report, messages, notesPerJob[i]);
            if (problem.isNotEmpty())
            {
                messages << programName << ": " << problem << "\n";
                failedPerJob[i] = 1;
            }
            report.finished ((int) i, messages.str());
        }
    };

    // With a single worker, or none, the jobs run on the calling thread.
    if (numWorkers <= 1)
        work();
    else
    {
        std::vector<std::thread> workers;
        for (int w = 0; w < numWorkers; ++w)
            workers.emplace_back (work);
        for (auto& t : workers)
            t.join();
    }

    int failed = 0, notes = 0;
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        notes += notesPerJob[i];
        failed += failedPerJob[i];
    }

    // Several inputs end with one line that says how the batch went, after
    // the lines of its failures.
    if (jobs.size() > 1 && ! o.quiet)
        err << programName << ": " << batchSummary ((int) jobs.size(), notes, failed) << "\n";

    // Any failed job makes the exit code exitIoError (1).
    return failed == 0 ? exitOk : exitIoError;
}
} // namespace transcribe
