// processBlock over a realistic guitar signal: a plucked phrase in "Mono",
// strummed chords in "Poly (exp.)", at 44.1 / 48 / 96 kHz and 64 / 256 / 1024
// sample blocks. Reports the real-time factor (audio seconds per CPU second)
// and the worst single block as a fraction of its own duration.

#include "plugin/PluginProcessor.h"
#include "support/Signals.h"

#include <benchmark/benchmark.h>

#include <time.h>

namespace
{
// Thread CPU time: a preempted block on a shared machine must not look slow.
double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1.0e-9;
}

std::vector<float> guitarSignal (bool poly, double sampleRate)
{
    if (poly)
    {
        std::vector<float> out;
        const std::vector<std::vector<int>> chords = { { 40, 47, 52, 56 }, { 45, 52, 57, 61 }, { 43, 50, 55, 59 }, { 48, 52, 55, 60 } };
        for (const auto& c : chords)
            signals::append (out, signals::chord (c, 2.0, sampleRate, 0.2f));
        return out;
    }

    std::vector<signals::PhraseNote> notes;
    const int line[] = { 40, 43, 45, 47, 50, 52, 55, 57, 59, 62, 64, 67, 69, 71, 74, 76, 79, 81, 84, 88 };
    double t = 0.1;
    for (int i = 0; i < 40; ++i, t += 0.2)
        notes.push_back ({ line[i % 20], t, 0.18, 0.3f });
    return signals::phrase (notes, t + 0.5, sampleRate);
}

void processBlockBench (benchmark::State& state)
{
    const bool poly = state.range (0) != 0;
    const double sampleRate = (double) state.range (1);
    const int blockSize = (int) state.range (2);

    const auto signal = guitarSignal (poly, sampleRate);
    CordivoxProcessor p;
    auto* mode = p.apvts.getParameter ("mode");
    mode->setValueNotifyingHost (poly ? 1.0f : 0.0f);
    p.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    size_t position = 0;

    // One second of warm-up: first-touch page faults and cold caches are not
    // what a running plug-in sees.
    for (; position + (size_t) blockSize <= (size_t) sampleRate; position += (size_t) blockSize)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, signal.data() + position, blockSize);
        p.processBlock (buffer, midi);
    }

    double worstFraction = 0.0;
    double cpuSeconds = 0.0;
    int64_t samples = 0;
    const double blockSeconds = blockSize / sampleRate;

    for (auto _ : state)
    {
        if (position + (size_t) blockSize > signal.size())
            position = 0;
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, signal.data() + position, blockSize);
        position += (size_t) blockSize;

        const double start = threadCpuSeconds();
        p.processBlock (buffer, midi);
        const double elapsed = threadCpuSeconds() - start;
        worstFraction = std::max (worstFraction, elapsed / blockSeconds);
        cpuSeconds += elapsed;
        samples += blockSize;
        benchmark::DoNotOptimize (midi);
    }

    // Real-time factor: audio time processed per unit of processing time.
    state.counters["rtFactor"] = cpuSeconds > 0.0 ? ((double) samples / sampleRate) / cpuSeconds : 0.0;
    state.counters["cpuPercent"] = cpuSeconds > 0.0 ? 100.0 * cpuSeconds / ((double) samples / sampleRate) : 0.0;
    state.counters["worstBlock"] = worstFraction;
    state.SetLabel (std::string (poly ? "poly" : "mono"));
}
} // namespace

BENCHMARK (processBlockBench)
    ->ArgNames ({ "poly", "rate", "block" })
    ->ArgsProduct ({ { 0, 1 }, { 44100, 48000, 96000 }, { 64, 256, 1024 } })
    ->MinTime (1.0)
    ->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
