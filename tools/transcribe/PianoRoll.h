#pragma once

#include "NoteList.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

namespace transcribe
{
// A spectrogram on a pitch axis, gathered while the audio streams through, so
// the file is read only once. One column per pixel of the plot's time axis;
// each column is a Hann-windowed FFT of 64 ... 93 ms centred on the column's
// time, sampled at quarter-semitone steps from lowestPitch to highestPitch.
class SpectrogramCollector
{
public:
    static constexpr int lowestPitch = 28;  // E1, below the guitar's lowest string
    static constexpr int highestPitch = 100; // E7
    static constexpr int stepsPerSemitone = 4;
    static constexpr int numSteps = (highestPitch - lowestPitch) * stepsPerSemitone + 1;

    SpectrogramCollector (double sampleRate, int64_t lengthInSamples, int numColumns);

    // The block's channels are averaged, as the processor's mixdown does.
    void addBlock (const juce::AudioBuffer<float>& block);

    // Completes the last columns, whose windows reach past the end of the audio.
    void finish();

    int columns() const { return numColumns; }
    // Magnitude in dB (relative to full scale, floor -140) of column c at pitch step s.
    float magnitudeDb (int column, int step) const { return dbValues[(size_t) column * numSteps + (size_t) step]; }
    float maxDb() const { return loudest; }

private:
    void push (float x);
    void computeColumn();

    double sampleRate;
    int64_t length;
    int numColumns;
    int fftOrder;
    int fftSize;
    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<float> window, ring, work, dbValues;
    int64_t pushed = 0;
    int nextColumn = 0;
    float loudest = -140.0f;
};

// Where things go in the picture; shared by the drawing and its tests.
struct PianoRollLayout
{
    int width = 0, height = 0;
    juce::Rectangle<int> plot;  // the spectrogram and the notes
    juce::Rectangle<int> title; // file name and note count
    juce::Rectangle<int> key;   // naming convention and legend
    juce::Rectangle<int> strings; // the strings' colours, under the key; empty unless the notes have strings
    double seconds = 0.0;
    int lowNote = 40, highNote = 88; // rows shown, inclusive

    float xForTime (double t) const;
    float yForPitch (double midiPitch) const; // centre of the pitch's row
    float rowHeight() const;

    static PianoRollLayout make (double seconds, int columns, const std::vector<Note>& notes);
};

// The colour of a note of that string (1 = high E ... 6 = low E); 0, for a
// note that came from no string, gives the plain note colour.
juce::Colour pianoRollNoteColour (int string);

// A note's name on the plot: the editor's naming (middle C = C3).
juce::String pianoRollNoteName (int midiNote);

// The title line: the file name and how many notes it gave.
juce::String pianoRollTitle (const juce::String& fileName, int numNotes);

// Columns of the plot for an audio of that length: 100 per second, at least
// 300 and at most 6000.
int pianoRollColumns (double seconds);

// The notes (and pitch bends) over the spectrogram, with note names on the
// left and a time axis in seconds below; a hexaphonic recording's notes in
// their strings' colours, with a legend line of the six.
juce::Image drawPianoRoll (const Transcription& transcription, const SpectrogramCollector& spectrogram,
                           const juce::String& title);
} // namespace transcribe
