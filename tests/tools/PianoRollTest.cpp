#include "PianoRoll.h"

#include "editor/FontCompat.h"
#include "editor/PluginEditor.h"
#include "plugin/NoteNames.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace transcribe;

namespace
{
using Collector = SpectrogramCollector;

void feed (Collector& c, const std::vector<float>& x, int blockSize)
{
    for (size_t start = 0; start < x.size(); start += (size_t) blockSize)
    {
        const int n = (int) std::min ((size_t) blockSize, x.size() - start);
        float* data = const_cast<float*> (x.data() + start);
        juce::AudioBuffer<float> block (&data, 1, n);
        c.addBlock (block);
    }
    c.finish();
}

int loudestStep (const Collector& c, int column)
{
    int best = 0;
    for (int s = 1; s < Collector::numSteps; ++s)
        if (c.magnitudeDb (column, s) > c.magnitudeDb (column, best))
            best = s;
    return best;
}
} // namespace

TEST (PianoRoll, SpectrogramPutsATuneAtItsPitchAndTime)
{
    // Silence for 0.5 s, then A3 (220 Hz) for 0.5 s, then C6 (1046.5 Hz) for 0.5 s.
    const double rate = 48000.0;
    auto x = signals::silence (0.5, rate);
    signals::append (x, signals::sine (signals::midiToHz (57), 0.5, rate, 0.5f));
    signals::append (x, signals::sine (signals::midiToHz (84), 0.5, rate, 0.5f));

    const int columns = 300; // 5 ms each
    Collector c (rate, (int64_t) x.size(), columns);
    feed (c, x, 256);

    auto stepOf = [] (int midi) { return (midi - Collector::lowestPitch) * Collector::stepsPerSemitone; };
    EXPECT_NEAR (loudestStep (c, 150), stepOf (57), 1); // 0.75 s
    EXPECT_NEAR (loudestStep (c, 250), stepOf (84), 1); // 1.25 s
    EXPECT_NEAR (c.magnitudeDb (150, stepOf (57)), 20.0f * std::log10 (0.5f), 2.0f); // calibrated to full scale
    EXPECT_LT (c.magnitudeDb (40, stepOf (57)), -100.0f);                           // 0.2 s: nothing yet

    // Columns are centred on their time: 0.1 s after the tone starts it shows,
    // 0.1 s before it does not (the window is 85 ms long).
    EXPECT_GT (c.magnitudeDb (120, stepOf (57)), -20.0f);
    EXPECT_LT (c.magnitudeDb (80, stepOf (57)), -100.0f);

    // The block size of the stream does not matter.
    Collector other (rate, (int64_t) x.size(), columns);
    feed (other, x, 1000);
    for (int col : { 0, 99, 150, 299 })
        for (int s = 0; s < Collector::numSteps; s += 17)
            EXPECT_EQ (c.magnitudeDb (col, s), other.magnitudeDb (col, s)) << col << " " << s;
}

TEST (PianoRoll, NonFiniteSamplesLeaveTheRestOfThePictureIntact)
{
    const double rate = 44100.0;
    auto x = signals::sine (440.0, 1.0, rate, 0.5f);
    for (size_t i = 1000; i < 1100; ++i)
        x[i] = std::numeric_limits<float>::quiet_NaN();

    Collector c (rate, (int64_t) x.size(), 300);
    feed (c, x, 512);
    for (int col = 0; col < c.columns(); ++col)
        for (int s = 0; s < Collector::numSteps; ++s)
            ASSERT_TRUE (std::isfinite (c.magnitudeDb (col, s))) << col << " " << s;
    EXPECT_GT (c.maxDb(), -10.0f);
}

TEST (PianoRoll, NotesAreDrawnAtTheirPitchAndTime)
{
    Transcription t;
    t.sampleRate = 44100.0;
    t.lengthInSamples = 2 * 44100;
    t.events = { { 22050, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 127) },
                 { 44100, juce::MidiMessage::noteOff (1, 64, (juce::uint8) 0) },
                 { 55125, juce::MidiMessage::noteOn (1, 96, (juce::uint8) 127) } }; // above the guitar: widens the range

    const int columns = pianoRollColumns (2.0);
    EXPECT_EQ (columns, 300); // the fewest columns any picture gets
    Collector silent (t.sampleRate, t.lengthInSamples, columns);
    silent.finish();
    const auto image = drawPianoRoll (t, silent, "test");

    // Worked out by hand: the plot starts 48 px from the left and spreads the
    // 2 s over its 300 columns (150 px a second); under a 44 px header (title
    // line, key line) its rows, 8 px each, run from E2 (40) up to C7 + 2 (98),
    // 59 rows, the bottom one ending at y = 44 + 472.
    // A pitch's row centre is 516 - (pitch - 40 + 0.5) * 8.
    ASSERT_EQ (image.getWidth(), 48 + 300 + 12);
    ASSERT_EQ (image.getHeight(), 44 + 472 + 32);
    constexpr int e4Row = 320, fs4Row = 304, d3Row = 432, c7Row = 64; // MIDI 64, 66, 50, 96

    auto isNote = [] (juce::Colour c) { return c.getGreen() > 150 && c.getGreen() > c.getRed() + 40; };

    // Inside the first note (0.5 .. 1.0 s, E4) and the second (1.25 s to the end, C7).
    EXPECT_TRUE (isNote (image.getPixelAt (160, e4Row))); // 0.75 s
    EXPECT_TRUE (isNote (image.getPixelAt (288, c7Row))); // 1.6 s
    // Beside them in time and in pitch.
    EXPECT_FALSE (isNote (image.getPixelAt (108, e4Row))); // 0.4 s
    EXPECT_FALSE (isNote (image.getPixelAt (213, e4Row))); // 1.1 s
    EXPECT_FALSE (isNote (image.getPixelAt (160, fs4Row)));
    // A silent file's spectrogram is dark.
    EXPECT_LT (image.getPixelAt (78, d3Row).getBrightness(), 0.2f); // 0.2 s

    // The note's name is written just above its start (x = 123 at 0.5 s, the
    // row's top edge 4 px above its centre), and nowhere near its end.
    auto brightPixelsAbove = [&] (int x0, int row)
    {
        const int bottom = row - 4;
        int bright = 0;
        for (int y = bottom - 12; y < bottom; ++y)
            for (int x = x0; x < x0 + 20; ++x)
                bright += image.getPixelAt (x, y).getBrightness() > 0.7f ? 1 : 0;
        return bright;
    };
    EXPECT_GT (brightPixelsAbove (123, e4Row), 10);
    EXPECT_EQ (brightPixelsAbove (168, e4Row), 0); // 0.8 s
}

TEST (PianoRoll, NamesNotesAsTheEditorDoes)
{
    // The plot and the editor's status box must never disagree about a note.
    for (int n = 0; n <= 127; ++n)
        EXPECT_EQ (pianoRollNoteName (n), CordivoxEditor::noteText (n)) << n;

    const std::pair<int, const char*> named[] = { { 40, "E1" }, { 45, "A1" }, { 48, "C2" }, { 60, "C3" }, { 64, "E3" }, { 96, "C6" } };
    for (const auto& [note, name] : named)
        EXPECT_EQ (pianoRollNoteName (note), name);
}

TEST (PianoRoll, TitleAndNamingConventionHaveRoomOnAShortFile)
{
    // One second is the narrowest plot; the title used to share its line with
    // the legend and lost its end.
    Transcription t;
    t.sampleRate = 48000.0;
    t.lengthInSamples = 48000;
    t.events = { { 4800, juce::MidiMessage::noteOn (1, 45, (juce::uint8) 100) },
                 { 24000, juce::MidiMessage::pitchWheel (1, 9000) },
                 { 40000, juce::MidiMessage::noteOff (1, 45, (juce::uint8) 0) } };

    const int columns = pianoRollColumns (1.0);
    Collector silent (t.sampleRate, t.lengthInSamples, columns);
    silent.finish();
    const auto title = pianoRollTitle ("guitar-take-03.wav", 1);
    EXPECT_EQ (title, "guitar-take-03.wav  -  1 note");
    const auto image = drawPianoRoll (t, silent, "guitar-take-03.wav");
    const auto layout = PianoRollLayout::make (1.0, columns, pairNotes (t));

    // The whole title fits its line, above the plot, inside the picture.
    const auto font = FontCompat::make (13.0f);
    EXPECT_LE (font.getStringWidthFloat (title), (float) layout.title.getWidth());
    EXPECT_LE (layout.title.getBottom(), layout.key.getY());
    EXPECT_LE (layout.key.getBottom(), layout.plot.getY());
    EXPECT_TRUE (image.getBounds().contains (layout.title));

    // The key line names the convention and leaves room for the legend
    // (note and pitch bend, about 150 px at the right).
    const auto convention = NoteNames::convention();
    EXPECT_EQ (convention, "middle C (MIDI 60) = C3");
    EXPECT_LE (FontCompat::make (11.0f).getStringWidthFloat (convention) + 150.0f, (float) layout.key.getWidth());

    // Something is written on both lines, at their left ends.
    auto inked = [&image] (juce::Rectangle<int> r)
    {
        int n = 0;
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getX() + 60; ++x)
                n += image.getPixelAt (x, y).getBrightness() > 0.5f ? 1 : 0;
        return n;
    };
    EXPECT_GT (inked (layout.title), 20);
    EXPECT_GT (inked (layout.key), 20);
}

TEST (PianoRoll, HexaphonicNotesTakeTheirStringsColoursUnderALegend)
{
    // One note per string, each a semitone apart in pitch and 0.25 s apart
    // in time, on channels 1 ... 6 (strings 1 ... 6).
    Transcription t;
    t.sampleRate = 48000.0;
    t.lengthInSamples = 2 * 48000;
    t.hex = true;
    for (int string = 1; string <= 6; ++string)
    {
        t.stringOfChannel[(size_t) string - 1] = string;
        const int64_t start = (int64_t) (string - 1) * 12000 + 2400;
        t.events.push_back ({ start, juce::MidiMessage::noteOn (string, 50 + string, (juce::uint8) 127) });
        t.events.push_back ({ start + 9600, juce::MidiMessage::noteOff (string, 50 + string, (juce::uint8) 0) });
    }

    // Six colours, apart from each other and from the plain note colour but
    // for string 1's, which keeps it.
    for (int a = 1; a <= 6; ++a)
        for (int b = a + 1; b <= 6; ++b)
            EXPECT_NE (pianoRollNoteColour (a), pianoRollNoteColour (b)) << a << " " << b;
    EXPECT_EQ (pianoRollNoteColour (0), pianoRollNoteColour (1));
    EXPECT_EQ (pianoRollNoteColour (7), pianoRollNoteColour (0));

    const int columns = pianoRollColumns (2.0);
    Collector silent (t.sampleRate, t.lengthInSamples, columns);
    silent.finish();
    const auto image = drawPianoRoll (t, silent, "hex.wav");
    const auto notes = pairNotes (t);
    const auto layout = PianoRollLayout::make (2.0, columns, notes);

    // The legend's line sits between the key and the plot; the picture grows by it.
    ASSERT_FALSE (layout.strings.isEmpty());
    EXPECT_EQ (layout.strings.getY(), layout.key.getBottom());
    EXPECT_LE (layout.strings.getBottom(), layout.plot.getY());
    EXPECT_EQ (image.getHeight(), layout.height);

    // Inside each note, a fill near its string's colour over the dark silent
    // spectrogram (velocity 127 gives an opacity of 0.95), nearer than to any
    // other string's; and a swatch of that colour in the legend.
    auto distance = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
    };
    auto nearestString = [&] (juce::Colour c)
    {
        int best = 1;
        for (int s = 2; s <= 6; ++s)
            if (distance (c, pianoRollNoteColour (s)) < distance (c, pianoRollNoteColour (best)))
                best = s;
        return best;
    };
    for (const auto& n : notes)
    {
        SCOPED_TRACE (n.string);
        ASSERT_EQ (n.string, n.note - 50);
        const auto x = (int) layout.xForTime ((double) (n.onset + n.offset) / 2.0 / t.sampleRate);
        const auto y = (int) layout.yForPitch (n.note);
        EXPECT_EQ (nearestString (image.getPixelAt (x, y)), n.string);
        EXPECT_LT (distance (image.getPixelAt (x, y), pianoRollNoteColour (n.string)), 60);

        int swatch = 0;
        for (int px = layout.strings.getX(); px < layout.strings.getRight(); ++px)
            swatch += image.getPixelAt (px, layout.strings.getCentreY()) == pianoRollNoteColour (n.string) ? 1 : 0;
        EXPECT_GE (swatch, 10);
    }

    // A file without strings keeps the picture it had: no legend line.
    Transcription plain = t;
    plain.hex = false;
    plain.stringOfChannel = {};
    EXPECT_TRUE (PianoRollLayout::make (2.0, columns, pairNotes (plain)).strings.isEmpty());
    EXPECT_EQ (drawPianoRoll (plain, silent, "mono.wav").getHeight(), layout.height - 18);
}
