// A fixed, repeatable workload for callgrind: prepares a processor, then runs
// processBlock over the benchmark signal with instrumentation switched on only
// around the block loop, so the instruction counts cover processing alone.
//
//   valgrind --tool=callgrind --instr-atstart=no ./cordivox_profile --mode poly --rate 48000 --block 64 --seconds 8
//
// Prints the audio length and the number of frames analysed, to turn the
// counts into instructions per frame and per second of audio.

#include "GuitarSignal.h"
#include "plugin/PluginProcessor.h"

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
int usage()
{
    std::fprintf (stderr, "usage: cordivox_profile [--mode mono|poly|...] [--tracker classic|refined|...] [--rate HZ] [--block N] [--seconds S]\n");
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    std::string mode = "mono", tracker = "classic";
    double sampleRate = 48000.0;
    int blockSize = 64;
    double seconds = 8.0;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage();

        const char* value = argv[++i];

        if (arg == "--mode")
            mode = value;
        else if (arg == "--tracker")
            tracker = value;
        else if (arg == "--rate")
            sampleRate = std::atof (value);
        else if (arg == "--block")
            blockSize = std::atoi (value);
        else if (arg == "--seconds")
            seconds = std::atof (value);
        else
            return usage();
    }

    if (sampleRate < 8000.0 || blockSize < 1 || seconds <= 0.0)
        return usage();

    juce::ScopedJuceInitialiser_GUI juce;

    const auto table = productTrackers();
    const int modeIndex = bench::choiceNamed (table.modeChoices(), mode);
    const int trackerIndex = bench::choiceNamed (table.trackerChoices(), tracker);
    if (modeIndex < 0 || trackerIndex < 0)
        return usage();

    const auto total = (size_t) (seconds * sampleRate);
    bench::GuitarPlayer player (table.select (SignalKind::instrument, modeIndex, trackerIndex), sampleRate, blockSize);

    size_t done = 0;
    int64_t events = 0;

    CALLGRIND_START_INSTRUMENTATION;

    for (; done + (size_t) blockSize <= total; done += (size_t) blockSize)
    {
        player.nextBlock();
        player.process();
        events += player.midi.getNumEvents();
    }

    CALLGRIND_STOP_INSTRUMENTATION;

    const auto frames = (int64_t) done / player.processor.analyzer.hopSize();
    std::printf ("%s, rate %.0f block %d: %.3f s of audio, %lld frames, %lld MIDI events\n",
                 player.name, sampleRate, blockSize, (double) done / sampleRate,
                 (long long) frames, (long long) events);
    return 0;
}
