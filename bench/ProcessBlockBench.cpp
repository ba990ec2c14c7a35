// processBlock over a realistic guitar signal: a plucked phrase in "Mono",
// strummed chords in "Poly (exp.)", at 44.1 / 48 / 96 kHz and 64 / 256 / 1024
// sample blocks. Reports the real-time factor (audio seconds per CPU second),
// the average CPU share of one core, and the cost of single blocks as a
// fraction of their own duration: the 99th and 99.9th percentiles and the
// worst. On a virtual machine the worst can include time the host took the
// CPU away, which the thread's clock still counts; the percentiles do not, and
// clockControlBench shows how much the machine adds to a fixed workload. Then
// the per-frame parts alone (transforms, the McLeod estimate, the polyphonic
// spectrum and search), to compare FFT engines and changes.

#include "GuitarSignal.h"
#include "support/HexSignals.h"
#include "dsp/classic/PitchEstimator.h"
#include "dsp/classic/PolyMidiEngine.h"
#include "dsp/learned/LearnedPolyTracker.h"
#include "plugin/PluginProcessor.h"
#include "support/Probes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <time.h>

namespace
{
// Thread CPU time: a block preempted on a shared machine must not look slow.
double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1.0e-9;
}

// Reading the thread clock is a system call; its own cost, the median of many
// back-to-back readings, is taken off every block.
double clockOverheadSeconds()
{
    std::array<double, 501> d {};
    for (auto& x : d)
    {
        const double a = threadCpuSeconds();
        x = threadCpuSeconds() - a;
    }
    std::nth_element (d.begin(), d.begin() + d.size() / 2, d.end());
    return d[d.size() / 2];
}

// Block costs as fractions of the block's duration, in steps of 0.1 %, so a
// percentile needs no storage that grows with the run.
struct BlockCostHistogram
{
    static constexpr int steps = 2000; // up to 200 %; the last step holds everything above
    std::array<int64_t, steps + 1> counts {};
    int64_t total = 0;

    void add (double fraction)
    {
        const auto i = (size_t) std::clamp ((int) (fraction * 1000.0), 0, steps);
        ++counts[i];
        ++total;
    }

    double percentile (double p) const
    {
        const auto wanted = (int64_t) ((double) total * p);
        int64_t seen = 0;
        for (size_t i = 0; i < counts.size(); ++i)
        {
            seen += counts[i];
            if (seen > wanted)
                return (double) (i + 1) / 1000.0; // upper edge of the step
        }
        return (double) (steps + 1) / 1000.0;
    }
};

// The whole processor with one whole-instrument tracker of the table (its
// entry), at a rate and block size (the arguments).
void processBlockBench (benchmark::State& state, size_t entry)
{
    const double sampleRate = (double) state.range (0);
    const int blockSize = (int) state.range (1);

    bench::GuitarPlayer player (entry, sampleRate, blockSize);

    // One second of warm-up: first-touch page faults and cold caches are not
    // what a running plug-in sees.
    for (int done = 0; done + blockSize <= (int) sampleRate; done += blockSize)
    {
        player.nextBlock();
        player.process();
    }

    const double overhead = clockOverheadSeconds();
    const double blockSeconds = blockSize / sampleRate;
    double worstFraction = 0.0;
    double cpuSeconds = 0.0;
    int64_t samples = 0;
    BlockCostHistogram histogram;

    for (auto _ : state)
    {
        player.nextBlock();

        const double start = threadCpuSeconds();
        player.process();
        const double elapsed = std::max (threadCpuSeconds() - start - overhead, 0.0);

        worstFraction = std::max (worstFraction, elapsed / blockSeconds);
        histogram.add (elapsed / blockSeconds);
        cpuSeconds += elapsed;
        samples += blockSize;
        benchmark::DoNotOptimize (player.midi);
    }

    // Real-time factor: audio time processed per unit of processing time.
    const double audioSeconds = (double) samples / sampleRate;
    state.counters["rtFactor"] = cpuSeconds > 0.0 ? audioSeconds / cpuSeconds : 0.0;
    state.counters["cpuPercent"] = audioSeconds > 0.0 ? 100.0 * cpuSeconds / audioSeconds : 0.0;
    state.counters["p99Block"] = histogram.percentile (0.99);
    state.counters["p999Block"] = histogram.percentile (0.999);
    state.counters["worstBlock"] = worstFraction;
    state.SetLabel (player.name);
}

// Six strings of a divided pickup, each with its own input stage and mono
// tracker: a phrase of strums and single notes over every string, with
// bleed at -20 dB, looped. The block cost covers all six and the bleed
// check their note starts ask for.
void hexBlockBench (benchmark::State& state, int trackerChoice)
{
    const double sampleRate = (double) state.range (0);
    const int blockSize = (int) state.range (1);

    std::vector<hexsignals::StringNote> notes;
    for (int bar = 0; bar < 4; ++bar)
    {
        const double at = 0.1 + 2.0 * bar;
        for (auto& n : hexsignals::strum ({ bar, 1 + bar, 2 + bar, 2 + bar, bar, -1 }, at, 0.9, 0.015, bar % 2 == 0))
            notes.push_back (n);
        for (int i = 0; i < 8; ++i)
            notes.push_back ({ 1 + (i % 6), 3 + bar + i % 5, at + 1.0 + 0.12 * i, 0.11 });
    }
    const auto rec = hexsignals::render (notes, 8.2, sampleRate);

    CordivoxProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::discreteChannels (GuitarStrings::count));
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    if (! processor.setBusesLayout (layout))
    {
        state.SkipWithError ("six inputs refused");
        return;
    }
    auto* tracker = processor.apvts.getParameter (params::tracker.id);
    tracker->setValueNotifyingHost (tracker->convertTo0to1 ((float) trackerChoice));
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (GuitarStrings::count, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    size_t position = 0;
    auto nextBlock = [&]
    {
        if (position + (size_t) blockSize > rec.channels[0].size())
            position = 0;
        for (int ch = 0; ch < GuitarStrings::count; ++ch)
            buffer.copyFrom (ch, 0, rec.channels[(size_t) ch].data() + position, blockSize);
        position += (size_t) blockSize;
        midi.clear();
    };

    for (int done = 0; done + blockSize <= (int) sampleRate; done += blockSize)
    {
        nextBlock();
        processor.processBlock (buffer, midi);
    }

    const double overhead = clockOverheadSeconds();
    const double blockSeconds = blockSize / sampleRate;
    double cpuSeconds = 0.0;
    int64_t samples = 0;
    BlockCostHistogram histogram;

    for (auto _ : state)
    {
        nextBlock();
        const double start = threadCpuSeconds();
        processor.processBlock (buffer, midi);
        const double elapsed = std::max (threadCpuSeconds() - start - overhead, 0.0);
        histogram.add (elapsed / blockSeconds);
        cpuSeconds += elapsed;
        samples += blockSize;
        benchmark::DoNotOptimize (midi);
    }

    const double audioSeconds = (double) samples / sampleRate;
    state.counters["cpuPercent"] = audioSeconds > 0.0 ? 100.0 * cpuSeconds / audioSeconds : 0.0;
    state.counters["p99Block"] = histogram.percentile (0.99);
    state.counters["p999Block"] = histogram.percentile (0.999);
    state.SetLabel (std::string ("six strings ") + processor.analyzer.trackerTable().trackerChoices()[(size_t) trackerChoice]);
}

// Control for the worst-block figures: a fixed piece of arithmetic (no memory,
// no system calls) timed the same way. Its worst shows what the machine itself
// adds to one measurement; on a quiet machine it stays near its mean.
void clockControlBench (benchmark::State& state)
{
    const double overhead = clockOverheadSeconds();
    volatile double x = 1.0;
    double worst = 0.0, total = 0.0;
    int64_t n = 0;

    for (auto _ : state)
    {
        const double start = threadCpuSeconds();
        for (int k = 0; k < 5000; ++k)
            x = x * 1.0000001 + 1.0e-9;
        const double elapsed = std::max (threadCpuSeconds() - start - overhead, 0.0);
        worst = std::max (worst, elapsed);
        total += elapsed;
        ++n;
    }

    state.counters["meanUs"] = n > 0 ? 1.0e6 * total / (double) n : 0.0;
    state.counters["worstUs"] = 1.0e6 * worst;
}

// A steady stretch of the benchmark signal, one frame long, for the parts alone.
std::vector<float> frameOf (bool poly, double sampleRate, int frameSize)
{
    const auto signal = bench::guitarSignal (poly, sampleRate);
    const auto start = signal.begin() + (std::ptrdiff_t) (0.5 * sampleRate);
    return { start, start + frameSize };
}

// The transforms of the two trackers: 4096 points real forward and inverse
// (McLeod at 44.1 / 48 kHz), 16384 points real forward (the poly spectrum).
void fftBench (benchmark::State& state)
{
    const int order = (int) state.range (0);
    const bool inverse = state.range (1) != 0;
    juce::dsp::FFT fft (order);
    std::vector<float> data ((size_t) (2 << order), 0.0f);
    const auto frame = frameOf (false, 48000.0, 1 << (order - 1));

    for (auto _ : state)
    {
        std::copy (frame.begin(), frame.end(), data.begin());
        std::fill (data.begin() + (std::ptrdiff_t) frame.size(), data.begin() + (1 << order), 0.0f);

        if (inverse)
            fft.performRealOnlyInverseTransform (data.data());
        else
            fft.performRealOnlyForwardTransform (data.data(), true);

        benchmark::DoNotOptimize (data.data());
    }

    state.SetLabel (inverse ? "inverse" : "forward");
}

void pitchEstimateBench (benchmark::State& state)
{
    PitchEstimator e;
    e.prepare (48000.0, 2048);
    const auto frame = frameOf (false, 48000.0, 2048);

    for (auto _ : state)
        benchmark::DoNotOptimize (e.estimate (frame.data(), 0.668f));
}

void polyFrameBench (benchmark::State& state)
{
    const bool searchOnly = state.range (0) != 0;
    PolyMidiEngine e;
    e.prepare (48000.0, 2048);
    ParamSnapshot s;
    s.polyVoices = 4;
    e.updateSettings (s);
    const auto frame = frameOf (true, 48000.0, 2048);

    e.computeSpectrum (frame.data());
    const auto spectrum = PolyMidiEngineProbe::spectrum (e);

    for (auto _ : state)
    {
        if (searchOnly)
        {
            // The search attenuates the spectrum in place; restore it, uncounted.
            state.PauseTiming();
            PolyMidiEngineProbe::spectrum (e) = spectrum;
            state.ResumeTiming();
            benchmark::DoNotOptimize (e.searchSpectrum());
        }
        else
        {
            benchmark::DoNotOptimize (e.findCandidates (frame.data(), 0.0f));
        }
    }

    state.SetLabel (searchOnly ? "search" : "spectrum + search");
}

// A polyphonic tracker alone at 48 kHz: one hop of input pushed into the
// history, then its frame (the Refined tracker's spectrum, search and note
// states; the learned tracker's front end, model and decoding), over the
// strummed chords. cpuPercent is its share of one core in real time.
template <typename PolyTracker>
void polyTrackerFrameBench (benchmark::State& state)
{
    constexpr double sampleRate = 48000.0;
    const auto signal = bench::guitarSignal (true, sampleRate);
    InputHistory history;
    history.prepare ((int32_t) (0.1 * sampleRate) + 1);
    PolyTracker tracker;
    tracker.prepare (TrackerContext { sampleRate });
    tracker.updateSettings (ParamSnapshot {});
    const int hop = tracker.hopSize();
    MidiEvents events;
    events.reserve (4096);
    MidiWriter writer;
    size_t read = 0;

    for (auto _ : state)
    {
        for (int k = 0; k < hop; ++k)
        {
            history.push (signal[read], 0.0f);
            read = (read + 1) % signal.size();
        }

        events.clear();
        writer.begin (events);
        tracker.beginBlock();
        TrackerFrame f;
        f.input = &history;
        f.sample = hop - 1;
        f.levelDb = -20.0f;
        tracker.processFrame (f, writer);
        benchmark::DoNotOptimize (events);
    }

    // CPU time per hop over the hop's duration, in per cent.
    state.counters["cpuPercent"] = benchmark::Counter ((double) hop / sampleRate / 100.0,
                                                       benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

// processBlockBench/<entry>/rate:R/block:B for every whole-instrument
// tracker of the table (e.g. processBlockBench/learned-poly/rate:48000/block:64),
// hexBlockBench/<tracker choice>/... for every "Tracker" choice on six strings.
void registerEveryTracker()
{
    const auto table = productTrackers();
    for (const auto entry : bench::instrumentEntries())
    {
        const auto name = "processBlockBench/" + bench::slugOf (table.entries()[(size_t) entry].name);
        benchmark::RegisterBenchmark (name.c_str(), processBlockBench, (size_t) entry)
            ->ArgNames ({ "rate", "block" })
            ->ArgsProduct ({ { 44100, 48000, 96000 }, { 64, 256, 1024 } })
            ->MinTime (1.0)
            ->Unit (benchmark::kMicrosecond);
    }

    const auto& choices = table.trackerChoices();
    for (size_t choice = 0; choice < choices.size(); ++choice)
    {
        const auto name = "hexBlockBench/" + bench::slugOf (choices[choice]);
        benchmark::RegisterBenchmark (name.c_str(), hexBlockBench, (int) choice)
            ->ArgNames ({ "rate", "block" })
            ->ArgsProduct ({ { 48000 }, { 64, 256 } })
            ->MinTime (1.0)
            ->Unit (benchmark::kMicrosecond);
    }
}

BENCHMARK (clockControlBench)->MinTime (2.0)->Unit (benchmark::kMicrosecond);
BENCHMARK (fftBench)->ArgNames ({ "order", "inverse" })->Args ({ 12, 0 })->Args ({ 12, 1 })->Args ({ 14, 0 })->Unit (benchmark::kMicrosecond);
BENCHMARK (pitchEstimateBench)->Unit (benchmark::kMicrosecond);
BENCHMARK (polyFrameBench)->ArgNames ({ "searchOnly" })->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK_TEMPLATE (polyTrackerFrameBench, LearnedPolyTracker)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    registerEveryTracker();
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
