#include "PianoRoll.h"

#include "editor/FontCompat.h"
#include "plugin/NoteNames.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace transcribe
{
namespace
{
constexpr int leftMargin = 48;
constexpr int rightMargin = 12;
constexpr int titleHeight = 18;  // the file name and note count, the whole width
constexpr int keyHeight = 18;    // naming convention and legend, under the title
constexpr int topMargin = 4 + titleHeight + keyHeight + 4;
constexpr int stringsHeight = 18; // the strings' legend of a hexaphonic recording, under the key
constexpr int bottomMargin = 32;
constexpr int pixelsPerSemitone = 8;
constexpr float dynamicRangeDb = 70.0f; // shown below the loudest cell

// Green notes and a cyan bend line: neither occurs in the spectrogram's palette.
const juce::Colour noteColour (0xff5ef2a0);
const juce::Colour bendColour (0xff4fd8ff);

// One colour per string, 1 (high E) first, apart from each other, the bend's
// cyan and the spectrogram's purples, reds and yellows.
const juce::Colour stringColours[6] = { juce::Colour (0xff5ef2a0), juce::Colour (0xff7fa8ff), juce::Colour (0xffd08cff),
                                        juce::Colour (0xffff8fc8), juce::Colour (0xffc4f25e), juce::Colour (0xffe6e6e6) };
// The open strings, 1 first, as a guitarist names them.
const char* const stringNames[6] = { "e", "B", "G", "D", "A", "E" };

double hzForPitch (double midiPitch) { return 440.0 * std::pow (2.0, (midiPitch - 69.0) / 12.0); }


// Dark blue through red to pale yellow: quiet cells stay out of the notes' way.
juce::Colour heat (float v)
{
    v = juce::jlimit (0.0f, 1.0f, v);
    const juce::Colour stops[] = { juce::Colour (0xff0b0c1e), juce::Colour (0xff2b1d5c), juce::Colour (0xff8a2d61),
                                   juce::Colour (0xffe0613a), juce::Colour (0xfffbe08a) };
    const float pos = v * 4.0f;
    const int i = juce::jmin (3, (int) pos);
    return stops[i].interpolatedWith (stops[i + 1], pos - (float) i);
}

double niceTimeStep (double seconds, int plotWidth)
{
    // The smallest step that keeps tick labels at least 70 px apart.
    for (double step : { 0.05, 0.1, 0.2, 0.25, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0 })
        if (seconds <= 0.0 || step / seconds * plotWidth >= 70.0)
            return step;
    return 1200.0;
}
} // namespace

juce::String pianoRollNoteName (int midiNote) { return NoteNames::name (midiNote); }

juce::Colour pianoRollNoteColour (int string)
{
    return string >= 1 && string <= 6 ? stringColours[string - 1] : noteColour;
}

juce::String pianoRollTitle (const juce::String& fileName, int numNotes)
{
    return fileName + "  -  " + juce::String (numNotes) + (numNotes == 1 ? " note" : " notes");
}

SpectrogramCollector::SpectrogramCollector (double rate, int64_t lengthInSamples, int columns)
    : sampleRate (rate), length (lengthInSamples), numColumns (juce::jmax (1, columns))
{
    // The power of two nearest 90 ms (64 ... 93 ms): semitones apart from about A2 upwards.
    fftOrder = juce::jlimit (8, 15, (int) std::lround (std::log2 (juce::jmax (256.0, 0.09 * sampleRate))));
    fftSize = 1 << fftOrder;
    fft = std::make_unique<juce::dsp::FFT> (fftOrder);

    window.resize ((size_t) fftSize);
    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) fftSize);

    ring.assign ((size_t) fftSize, 0.0f);
    work.assign ((size_t) fftSize * 2, 0.0f);
    dbValues.assign ((size_t) numColumns * numSteps, -140.0f);
}

void SpectrogramCollector::addBlock (const juce::AudioBuffer<float>& block)
{
    const int channels = juce::jmax (1, block.getNumChannels());
    for (int i = 0; i < block.getNumSamples(); ++i)
    {
        float x = 0.0f;
        for (int c = 0; c < block.getNumChannels(); ++c)
            x += block.getSample (c, i);
        push (x / (float) channels);
    }
}

void SpectrogramCollector::finish()
{
    while (nextColumn < numColumns)
        push (0.0f);
}

void SpectrogramCollector::push (float x)
{
    // NaN or infinity in a file would blank the whole picture.
    ring[(size_t) (pushed % fftSize)] = std::isfinite (x) ? x : 0.0f;
    ++pushed;

    // A column is due once half a window past its centre has arrived.
    while (nextColumn < numColumns)
    {
        const auto centre = (int64_t) (((double) nextColumn + 0.5) * (double) length / (double) numColumns);
        if (pushed < centre + fftSize / 2)
            break;
        computeColumn();
        ++nextColumn;
    }
}

void SpectrogramCollector::computeColumn()
{
    const auto centre = (int64_t) (((double) nextColumn + 0.5) * (double) length / (double) numColumns);
    const int64_t start = centre - fftSize / 2;

    std::fill (work.begin(), work.end(), 0.0f);
    for (int i = 0; i < fftSize; ++i)
    {
        const int64_t s = start + i;
        // Before the first sample the ring still holds zeros; past the end finish() pushed zeros.
        if (s >= 0 && s < pushed && s >= pushed - fftSize)
            work[(size_t) i] = ring[(size_t) (s % fftSize)] * window[(size_t) i];
    }

    fft->performFrequencyOnlyForwardTransform (work.data(), true);

    // A full-scale sine gives fftSize / 4 with a Hann window.
    const float norm = 4.0f / (float) fftSize;
    const double binHz = sampleRate / fftSize;
    for (int step = 0; step < numSteps; ++step)
    {
        const double bin = hzForPitch (lowestPitch + (double) step / stepsPerSemitone) / binHz;
        const int b0 = (int) bin;
        float mag = 0.0f;
        if (b0 + 1 < fftSize / 2)
        {
            const float frac = (float) (bin - b0);
            mag = work[(size_t) b0] * (1.0f - frac) + work[(size_t) b0 + 1] * frac;
        }
        const float db = juce::jmax (-140.0f, 20.0f * std::log10 (mag * norm + 1.0e-12f));
        dbValues[(size_t) nextColumn * numSteps + (size_t) step] = db;
        loudest = juce::jmax (loudest, db);
    }
}

int pianoRollColumns (double seconds) { return juce::jlimit (300, 6000, (int) std::ceil (seconds * 100.0)); }

float PianoRollLayout::rowHeight() const { return (float) plot.getHeight() / (float) (highNote - lowNote + 1); }

float PianoRollLayout::xForTime (double t) const
{
    return (float) plot.getX() + (float) (seconds > 0.0 ? t / seconds : 0.0) * (float) plot.getWidth();
}

float PianoRollLayout::yForPitch (double midiPitch) const
{
    return (float) plot.getBottom() - ((float) (midiPitch - lowNote) + 0.5f) * rowHeight();
}

PianoRollLayout PianoRollLayout::make (double seconds, int columns, const std::vector<Note>& notes)
{
    PianoRollLayout l;
    l.seconds = seconds;

    // The guitar's range at least, widened to every note played.
    for (const auto& n : notes)
    {
        l.lowNote = juce::jmin (l.lowNote, n.note - 2);
        l.highNote = juce::jmax (l.highNote, n.note + 2);
    }
    l.lowNote = juce::jmax (0, l.lowNote);
    l.highNote = juce::jmin (127, l.highNote);

    // The strings' legend needs a line of its own: beside the convention and
    // the note and bend keys it would not fit the narrowest plot.
    const bool byString = std::any_of (notes.begin(), notes.end(), [] (const Note& n) { return n.string > 0; });
    const int top = topMargin + (byString ? stringsHeight : 0);

    const int rows = l.highNote - l.lowNote + 1;
    l.width = leftMargin + columns + rightMargin;
    l.height = top + rows * pixelsPerSemitone + bottomMargin;
    l.plot = { leftMargin, top, columns, rows * pixelsPerSemitone };
    l.title = { leftMargin, 4, l.width - leftMargin - rightMargin, titleHeight };
    l.key = l.title.translated (0, titleHeight);
    if (byString)
        l.strings = l.key.translated (0, keyHeight).withHeight (stringsHeight);
    return l;
}

juce::Image drawPianoRoll (const Transcription& t, const SpectrogramCollector& spectrogram, const juce::String& title)
{
    // Text goes through one FreeType library and JUCE's font lists, which are
    // not made for two threads at once; workers of a batch draw in turn.
    static std::mutex fontLock;
    const std::lock_guard<std::mutex> guard (fontLock);

    const double seconds = t.sampleRate > 0.0 ? (double) t.lengthInSamples / t.sampleRate : 0.0;
    const auto notes = pairNotes (t);
    const auto layout = PianoRollLayout::make (seconds, spectrogram.columns(), notes);
    const auto& plot = layout.plot;

    juce::Image image (juce::Image::RGB, layout.width, layout.height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff16171d));

    // Spectrogram, cell by cell: every pixel row looks up its own pitch.
    {
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        // Relative to the loudest cell, but a near-silent file stays dark.
        const float top = juce::jmax (spectrogram.maxDb(), -60.0f);
        for (int y = plot.getY(); y < plot.getBottom(); ++y)
        {
            const double pitch = layout.lowNote - 0.5 + (plot.getBottom() - 0.5 - y) / layout.rowHeight();
            const int step = juce::jlimit (0, SpectrogramCollector::numSteps - 1,
                                           (int) std::lround ((pitch - SpectrogramCollector::lowestPitch) * SpectrogramCollector::stepsPerSemitone));
            for (int c = 0; c < spectrogram.columns(); ++c)
            {
                const float db = spectrogram.magnitudeDb (c, step);
                pixels.setPixelColour (plot.getX() + c, y, heat ((db - (top - dynamicRangeDb)) / dynamicRangeDb));
            }
        }
    }

    // A faint line under every C, and the names of the Cs and Es on the left.
    g.setFont (FontCompat::make (11.0f));
    for (int n = layout.lowNote; n <= layout.highNote; ++n)
    {
        const float y = layout.yForPitch (n);
        const float rowTop = y - layout.rowHeight() * 0.5f;
        if (n % 12 == 0)
        {
            g.setColour (juce::Colours::white.withAlpha (0.18f));
            g.drawHorizontalLine ((int) std::lround (rowTop + layout.rowHeight()), (float) plot.getX(), (float) plot.getRight());
        }
        if (n % 12 == 0 || n % 12 == 4)
        {
            g.setColour (juce::Colours::lightgrey);
            g.drawText (pianoRollNoteName (n), 0, (int) std::lround (y - 7.0f), leftMargin - 6, 14, juce::Justification::centredRight);
        }
    }

    // Notes: velocity sets the fill's opacity; the outline keeps quiet ones visible.
    for (const auto& n : notes)
    {
        const float x0 = layout.xForTime ((double) n.onset / t.sampleRate);
        const float x1 = juce::jmax (x0 + 1.0f, layout.xForTime ((double) n.offset / t.sampleRate));
        const float y = layout.yForPitch (n.note);
        const juce::Rectangle<float> r (x0, y - layout.rowHeight() * 0.5f, x1 - x0, layout.rowHeight());
        const auto colour = pianoRollNoteColour (n.string);
        g.setColour (colour.withAlpha (0.35f + 0.6f * (float) n.velocity / 127.0f));
        g.fillRect (r);
        g.setColour (n.string > 0 ? colour.brighter (0.4f) : juce::Colour (0xffd8ffe8));
        g.drawRect (r, 1.0f);
    }

    // Each note's name just above its start, on a dark patch so that it reads
    // over the spectrogram; in dense passages a name that would cover another
    // (or leave the plot) is left out rather than drawn illegibly.
    {
        const auto labelFont = FontCompat::make (10.0f);
        g.setFont (labelFont);
        std::vector<juce::Rectangle<float>> placed;
        for (const auto& n : notes)
        {
            const auto name = pianoRollNoteName (n.note);
            const float x0 = layout.xForTime ((double) n.onset / t.sampleRate);
            const float top = layout.yForPitch (n.note) - layout.rowHeight() * 0.5f;
            const juce::Rectangle<float> box (x0, top - 12.0f, labelFont.getStringWidthFloat (name) + 4.0f, 11.0f);

            if (! plot.toFloat().contains (box))
                continue;
            // Names are placed in onset order: only the recent ones can overlap.
            bool covers = false;
            for (auto it = placed.rbegin(); it != placed.rend() && it->getRight() > box.getX() - 60.0f; ++it)
                covers = covers || it->intersects (box);
            if (covers)
                continue;

            placed.push_back (box);
            g.setColour (juce::Colour (0xc0101018));
            g.fillRect (box);
            g.setColour (juce::Colours::white);
            g.drawText (name, box, juce::Justification::centred, false);
        }
    }

    // Pitch bends as a line through the sounding note's row, offset by the bend.
    const auto bends = pitchBends (t);
    bool anyBend = false;
    for (const auto& n : notes)
    {
        juce::Path path;
        double semis = 0.0;
        double lastT = (double) n.onset / t.sampleRate;
        bool any = false;
        for (const auto& b : bends)
        {
            if (b.channel != n.channel || b.sample > n.offset)
                continue;
            const double bt = (double) b.sample / t.sampleRate;
            const double s = (b.value - 8192) / 8191.0 * t.bendRange;
            if (b.sample <= n.onset)
            {
                semis = s;
                continue;
            }
            if (! any)
                path.startNewSubPath (layout.xForTime (lastT), layout.yForPitch (n.note + semis));
            path.lineTo (layout.xForTime (bt), layout.yForPitch (n.note + semis));
            path.lineTo (layout.xForTime (bt), layout.yForPitch (n.note + s));
            semis = s;
            lastT = bt;
            any = true;
        }
        if (any)
        {
            path.lineTo (layout.xForTime ((double) n.offset / t.sampleRate), layout.yForPitch (n.note + semis));
            g.setColour (bendColour);
            g.strokePath (path, juce::PathStrokeType (2.0f));
            anyBend = true;
        }
    }

    // Time axis in seconds.
    g.setColour (juce::Colours::grey);
    g.drawRect (plot.toFloat().expanded (0.5f), 1.0f);
    const double step = niceTimeStep (seconds, plot.getWidth());
    g.setColour (juce::Colours::lightgrey);
    for (int i = 0; i * step <= seconds + 1.0e-9; ++i)
    {
        const double tt = i * step;
        const float x = layout.xForTime (tt);
        g.drawVerticalLine ((int) std::lround (x), (float) plot.getBottom(), (float) plot.getBottom() + 5.0f);
        const auto label = step < 1.0 ? juce::String (tt, step < 0.1 ? 2 : 1) : juce::String ((int) std::lround (tt));
        g.drawText (label, (int) std::lround (x) - 30, plot.getBottom() + 6, 60, 14, juce::Justification::centred);
    }
    g.drawText ("time (s)", plot.getRight() - 80, plot.getBottom() + 18, 80, 14, juce::Justification::centredRight);

    // The title has a line of its own, so a short file's narrow plot does not
    // cut it; only a very long file name ends in an ellipsis.
    g.setFont (FontCompat::make (13.0f));
    g.setColour (juce::Colours::white);
    g.drawText (pianoRollTitle (title, (int) notes.size()), layout.title, juce::Justification::centredLeft);

    // Under it: how the notes are named on the left, and the legend on the right.
    const auto key = layout.key;
    g.setFont (FontCompat::make (11.0f));
    g.setColour (juce::Colours::lightgrey);
    g.drawText (NoteNames::convention(), key, juce::Justification::centredLeft);

    const int keyY = key.getY();
    int right = key.getRight();
    if (anyBend)
    {
        g.setColour (juce::Colours::lightgrey);
        g.drawText ("pitch bend", right - 62, keyY + 1, 62, 14, juce::Justification::centredRight);
        g.setColour (bendColour);
        g.fillRect ((float) right - 84.0f, (float) keyY + 7.0f, 18.0f, 2.0f);
        right -= 96;
    }
    if (layout.strings.isEmpty())
    {
        g.setColour (juce::Colours::lightgrey);
        g.drawText ("note", right - 28, keyY + 1, 28, 14, juce::Justification::centredRight);
        g.setColour (noteColour);
        g.fillRect ((float) right - 48.0f, (float) keyY + 4.0f, 16.0f, 7.0f);
        return image;
    }

    // The strings' line: a swatch and the open string's name for each,
    // string 1 (high E) on the left as in tablature's top line.
    auto line = layout.strings;
    g.setColour (juce::Colours::lightgrey);
    g.drawText ("strings", line.removeFromLeft (48), juce::Justification::centredLeft);
    for (int string = 1; string <= 6; ++string)
    {
        auto cell = line.removeFromLeft (40);
        g.setColour (pianoRollNoteColour (string));
        g.fillRect ((float) cell.getX(), (float) cell.getY() + 5.0f, 14.0f, 7.0f);
        g.setColour (juce::Colours::lightgrey);
        g.drawText (juce::String (string) + " " + stringNames[string - 1], cell.withTrimmedLeft (17), juce::Justification::centredLeft);
    }
    return image;
}
} // namespace transcribe
