// "Calibrate" over a six-channel recording of one hard pluck per string: the
// recording's peaks, stretch by stretch as the editor's timer reads them,
// fed to StringCalibration; prints the trims it ends with ("a,b,c,d,e,f",
// string 1 first, dB), the form --string-trims takes, and on stderr how it
// ended. For measuring trims on generated recordings (docs/PERFORMANCE.md).
//
//   cordivox_calibrate PLUCKS.wav

#include "dsp/hex/StringCalibration.h"
#include "plugin/StateBlob.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <memory>

namespace
{
// The editor's timer period: the stretch each feed covers.
constexpr double tickSeconds = 0.033;
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: cordivox_calibrate PLUCKS.wav\n");
        return 2;
    }
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])));
    if (reader == nullptr || reader->numChannels < (unsigned) GuitarStrings::count)
    {
        std::fprintf (stderr, "%s: not a readable recording of six channels or more\n", argv[1]);
        return 1;
    }

    const int stretch = juce::jmax (1, (int) (tickSeconds * reader->sampleRate));
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, stretch);
    StringCalibration calibration;
    calibration.start ({});
    for (juce::int64 start = 0; start < reader->lengthInSamples && calibration.isListening(); start += stretch)
    {
        const int n = (int) juce::jmin ((juce::int64) stretch, reader->lengthInSamples - start);
        reader->read (&buffer, 0, n, start, true, true);
        float peaks[GuitarStrings::count] {};
        for (int k = 0; k < GuitarStrings::count; ++k)
            peaks[k] = buffer.getMagnitude (k, 0, n);
        calibration.feed (peaks, GuitarStrings::count, (double) n / reader->sampleRate);
    }
    // A recording that ends before the settle: what was heard is all there is.
    const auto trims = calibration.trims();

    const char* ended = calibration.phase() == StringCalibration::Phase::finished ? "every string heard" : "not every string heard";
    std::fprintf (stderr, "%s: %s; levels", argv[1], ended);
    for (int s = 1; s <= GuitarStrings::count; ++s)
        std::fprintf (stderr, " %.1f", (double) calibration.levelDb (s));
    std::fprintf (stderr, " dBFS\n");
    std::printf ("%s\n", StateBlob::stringTrimsText (trims).toRawUTF8());
    return calibration.numHeard() == GuitarStrings::count ? 0 : 1;
}
