#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "support/HexSignals.h"
#include "support/ProcessorRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

// Test-only view of the editor's private controls.
struct CordivoxEditorTestAccess
{
    explicit CordivoxEditorTestAccess (CordivoxEditor& e) : ed (e) {}

    CordivoxEditor& ed;

    juce::ComboBox& modeBox() { return ed.modeBox; }
    juce::ComboBox& trackerBox() { return ed.trackerBox; }
    juce::ComboBox& midiOutputBox() { return ed.midiOutputBox; }
    juce::ComboBox& tuningBox() { return ed.tuningBox; }
    juce::ToggleButton& bendToggle() { return ed.bendToggle; }
    juce::ToggleButton& thruToggle() { return ed.thruToggle; }
    juce::TextButton& tunerButton() { return ed.tunerButton; }
    juce::Rectangle<int> statusArea() const { return ed.statusArea; }
    juce::String shownNote() const { return ed.shownNote; }
    juce::String shownDelay() const { return ed.shownDelay; }
    bool shownHex() const { return ed.shownHex; }
    std::array<int, 6> shownStrings() const { return ed.shownStrings; }
    juce::Rectangle<int> stringsArea() const { return ed.stringsArea(); }
    juce::Rectangle<int> trimsArea() const { return ed.trimsArea(); }
    juce::TextButton& calibrateButton() { return ed.calibrateButton; }
    juce::Slider& trimSlider (int string) { return ed.trimSliders[(size_t) string - 1]; }
    const StringCalibration& calibration() const { return ed.calibration; }
    bool calibrationShown() const { return ed.calibrationShown; }
    // A timer tick while calibrating, `seconds` after the one before.
    void listen (double seconds) { ed.listenForCalibration (seconds); }

    bool isTrim (const juce::Component* c) const
    {
        return std::any_of (ed.trimSliders.begin(), ed.trimSliders.end(), [c] (const auto& t) { return c == &t; });
    }

    // The controls shown with six strings only: the tuning, the trims and "Calibrate".
    bool stringsOnly (const juce::Component* c) const
    {
        for (const auto& t : ed.trimSliders)
            if (c == &t)
                return true;
        return c == &ed.tuningBox || c == &ed.calibrateButton;
    }

    // In the order of the two knob rows, left to right.
    std::vector<CordivoxEditor::Knob*> knobsInLayoutOrder()
    {
        return { &ed.inputGainKnob, &ed.gateKnob, &ed.sensitivityKnob, &ed.releaseKnob, &ed.minNoteKnob,
                 &ed.velSensKnob, &ed.velFixedKnob, &ed.bendRangeKnob, &ed.midiChannelKnob, &ed.polyVoicesKnob };
    }
};

namespace
{
struct KnobRow
{
    const char* paramID;
    const char* caption;
    const char* suffix;
    const char* textAtThreeQuarters; // the text box at 75 % of the range, worked out by hand
};

// Same order as CordivoxEditorTestAccess::knobsInLayoutOrder.
const KnobRow knobRows[] = {
    { "inputGain", "Input", " dB", "12.0 dB" },        // -24 + 0.75 x 48, one decimal for a 0.1 step
    { "gate", "Gate", " dB", "-32.5 dB" },             // -70 + 0.75 x 50
    { "sensitivity", "Sensitivity", "", "0.75" },
    { "release", "Release", " ms", "290 ms" },         // skew 0.5: 20 + 480 x 0.75^2
    { "minNote", "Min Note", " ms", "155 ms" },        // 20 + 0.75 x 180
    { "velSens", "Vel Sens", "", "0.75" },
    { "velFixed", "Fixed Vel", "", "95" },             // 95.25 shown as a whole number
    { "bendRange", "Bend Range", " st", "9 st" },      // 1 + 0.75 x 11 = 9.25
    { "midiChannel", "MIDI Ch", "", "12" },            // 1 + 0.75 x 15 = 12.25
    { "polyVoices", "Poly Voices", "", "3" },          // 1 + 0.75 x 3 = 3.25
};

struct EditorFixture : public ::testing::Test
{
    CordivoxProcessor processor;
    CordivoxEditor editor { processor };
    CordivoxEditorTestAccess access { editor };

    juce::RangedAudioParameter& param (const char* id)
    {
        auto* p = processor.apvts.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    float plain (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }

    void setPlain (const char* id, float value)
    {
        auto& p = param (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    void publish (float clarity, float levelDb, int note, bool poly)
    {
        processor.displayClarity.store (clarity);
        processor.displayLevelDb.store (levelDb);
        processor.displayNote.store (note);
        processor.displayPoly.store (poly);
        // What runs: the first tracker of the mode, as the processor publishes it.
        processor.displayTracker.store (processor.analyzer.trackerTable().select (SignalKind::instrument, poly ? 1 : 0, 0));
    }

    // The editor's own drawing, without its child controls.
    juce::Image render()
    {
        juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
        juce::Graphics g (image);
        editor.paint (g);
        return image;
    }
};

bool isColour (const juce::Image& image, int x, int y, juce::uint32 argb)
{
    return image.getPixelAt (x, y).getARGB() == argb;
}

int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::uint32 argb)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (isColour (image, x, y, argb))
                ++count;
    return count;
}

constexpr juce::uint32 background = 0xFF1B1F24;
constexpr juce::uint32 noteGreen = 0xFF00D18F;
constexpr juce::uint32 barTrack = 0xFF2A2F37;
constexpr juce::uint32 clarityBlue = 0xFF4AA3FF;
constexpr juce::uint32 levelOrange = 0xFFFFA64A;
constexpr juce::uint32 statusBox = 0xFF12151A; // the status display's fill
} // namespace

//==============================================================================
TEST_F (EditorFixture, ChildrenLieInsideTheFixedWindowWithoutOverlapping)
{
    ASSERT_EQ (editor.getWidth(), 660);
    ASSERT_EQ (editor.getHeight(), 460);
    EXPECT_FALSE (editor.isResizable());

    // Every control and caption visible in full: inside the window, clear
    // of the status box (but the strings' trims, which sit in it beside
    // their rows) and of each other.
    std::vector<juce::Component*> children (editor.getChildren().begin(), editor.getChildren().end());
    for (size_t i = 0; i < children.size(); ++i)
    {
        const auto r = children[i]->getBounds();
        SCOPED_TRACE (children[i]->getName() + " " + r.toString());
        EXPECT_FALSE (r.isEmpty());
        EXPECT_TRUE (editor.getLocalBounds().contains (r));
        if (access.isTrim (children[i]))
        {
            EXPECT_TRUE (access.statusArea().contains (r));
        }
        else
        {
            EXPECT_FALSE (r.intersects (access.statusArea()));
        }
        for (size_t j = i + 1; j < children.size(); ++j)
            EXPECT_FALSE (r.intersects (children[j]->getBounds())) << children[j]->getName() << " " << children[j]->getBounds().toString();
    }
}

TEST_F (EditorFixture, TooSmallEditorGivesEmptyNeverNegativeChildren)
{
    struct Case
    {
        int width, height;
    };
    const Case cases[] = { { 660, 100 }, { 100, 460 }, { 20, 20 }, { 0, 0 } };

    std::vector<juce::Rectangle<int>> atFullSize;
    for (auto* child : editor.getChildren())
        atFullSize.push_back (child->getBounds());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.width) + " x " + std::to_string (c.height));
        editor.setSize (c.width, c.height);

        EXPECT_GE (access.statusArea().getWidth(), 0);
        EXPECT_GE (access.statusArea().getHeight(), 0);
        for (auto* child : editor.getChildren())
        {
            EXPECT_GE (child->getWidth(), 0) << child->getName();
            EXPECT_GE (child->getHeight(), 0) << child->getName();
        }

        // Painting a squeezed editor must not trip over empty rectangles either.
        const auto image = render();
        (void) image;
    }

    // Back at full size, every child is where it was.
    editor.setSize (660, 460);
    std::vector<juce::Rectangle<int>> again;
    for (auto* child : editor.getChildren())
        again.push_back (child->getBounds());
    EXPECT_EQ (again, atFullSize);
}

//==============================================================================
TEST_F (EditorFixture, KnobsCarryTheirParametersRangeCaptionAndSuffix)
{
    const auto knobs = access.knobsInLayoutOrder();
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        const auto& row = knobRows[i];
        SCOPED_TRACE (row.paramID);
        auto& knob = *knobs[i];
        const auto& range = param (row.paramID).getNormalisableRange();

        EXPECT_EQ (knob.label.getText(), juce::String (row.caption));
        EXPECT_EQ (knob.slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knob.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (knob.slider.isVisible());
        EXPECT_DOUBLE_EQ (knob.slider.getMinimum(), range.start);
        EXPECT_DOUBLE_EQ (knob.slider.getMaximum(), range.end);
        EXPECT_DOUBLE_EQ (knob.slider.getInterval(), range.interval);

        // The text box shows the value with the suffix, or nothing appended.
        const float value = range.convertFrom0to1 (0.75f);
        EXPECT_EQ (knob.slider.getTextFromValue (value), juce::String (row.textAtThreeQuarters));
        // Typed text comes back as the value (suffix stripped), to within a step.
        EXPECT_NEAR (knob.slider.getValueFromText (row.textAtThreeQuarters), value, range.interval * 0.51 + 1.0e-6);
    }
}

TEST_F (EditorFixture, MovingAKnobSetsItsParameterAndBack)
{
    const auto knobs = access.knobsInLayoutOrder();
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        const auto& row = knobRows[i];
        SCOPED_TRACE (row.paramID);
        auto& knob = *knobs[i];
        const auto& range = param (row.paramID).getNormalisableRange();

        // The control shows the parameter's value as soon as it exists.
        EXPECT_NEAR (knob.slider.getValue(), plain (row.paramID), 1.0e-4);

        const double toControl = range.snapToLegalValue (range.convertFrom0to1 (0.8f));
        knob.slider.setValue (toControl, juce::sendNotificationSync);
        EXPECT_NEAR (plain (row.paramID), toControl, 1.0e-4);

        const float fromHost = range.snapToLegalValue (range.convertFrom0to1 (0.2f));
        setPlain (row.paramID, fromHost);
        EXPECT_NEAR (knob.slider.getValue(), fromHost, 1.0e-4);
    }
}

TEST_F (EditorFixture, SelectorAndSwitchesFollowAndDriveTheirParameters)
{
    struct Selector
    {
        juce::ComboBox* box;
        const char* paramID;
        std::vector<const char*> items; // the parameter's choices, in index order
    };
    const Selector selectors[] = {
        { &access.modeBox(), "mode", { "Mono", "Poly (exp.)" } },
        { &access.trackerBox(), "tracker", { "Classic", "Refined" } },
        { &access.midiOutputBox(), "midiOutput", { "One channel", "MPE" } },
    };

    for (const auto& sel : selectors)
    {
        SCOPED_TRACE (sel.paramID);
        auto& box = *sel.box;
        ASSERT_EQ (box.getNumItems(), (int) sel.items.size());
        for (int i = 0; i < box.getNumItems(); ++i)
        {
            EXPECT_EQ (box.getItemText (i), juce::String (sel.items[(size_t) i]));
            EXPECT_EQ (box.getItemId (i), i + 1); // the attachment selects by position
        }
        EXPECT_EQ (box.getSelectedItemIndex(), (int) plain (sel.paramID));

        // Every item from the control to the parameter and back from the host.
        for (int i = (int) sel.items.size() - 1; i >= 0; --i)
        {
            box.setSelectedItemIndex (i, juce::sendNotificationSync);
            EXPECT_EQ (plain (sel.paramID), (float) i);
        }
        setPlain (sel.paramID, (float) sel.items.size() - 1.0f);
        EXPECT_EQ (box.getSelectedItemIndex(), (int) sel.items.size() - 1);
        setPlain (sel.paramID, 0.0f);
        EXPECT_EQ (box.getSelectedItemIndex(), 0);
    }
    EXPECT_EQ (access.modeBox().getText(), "Mono");
    EXPECT_EQ (access.trackerBox().getText(), "Classic");
    EXPECT_EQ (access.midiOutputBox().getText(), "One channel");
    EXPECT_EQ (access.bendToggle().getButtonText(), "Pitch Bend");
    EXPECT_EQ (access.thruToggle().getButtonText(), "Audio Thru");

    struct Case
    {
        juce::ToggleButton* button;
        const char* paramID;
    };
    const Case cases[] = { { &access.bendToggle(), "bendOn" }, { &access.thruToggle(), "audioThru" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.paramID);
        EXPECT_EQ (c.button->getToggleState(), plain (c.paramID) > 0.5f);

        // A click flips the switch and the parameter together.
        const bool before = c.button->getToggleState();
        c.button->triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_EQ (c.button->getToggleState(), ! before);
        EXPECT_EQ (plain (c.paramID) > 0.5f, ! before);

        setPlain (c.paramID, before ? 1.0f : 0.0f);
        EXPECT_EQ (c.button->getToggleState(), before);
    }
}

TEST_F (EditorFixture, RestoringAStateMovesEveryControl)
{
    // The saved state: Mono, a raised gate, pitch bend on, thru off, channel 9, MPE.
    juce::MemoryBlock blob;
    {
        CordivoxProcessor source;
        auto set = [&source] (const char* id, float v)
        {
            auto* p = source.apvts.getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (v));
        };
        set ("mode", 0.0f);
        set ("gate", -30.0f);
        set ("bendOn", 1.0f);
        set ("audioThru", 0.0f);
        set ("midiChannel", 9.0f);
        set ("midiOutput", 1.0f);
        source.getStateInformation (blob);
    }

    access.modeBox().setSelectedId (2, juce::sendNotificationSync);
    ASSERT_EQ (plain ("mode"), 1.0f);

    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    EXPECT_EQ (access.modeBox().getText(), "Mono");
    EXPECT_EQ (access.midiOutputBox().getText(), "MPE");
    EXPECT_TRUE (access.bendToggle().getToggleState());
    EXPECT_FALSE (access.thruToggle().getToggleState());
    const auto knobs = access.knobsInLayoutOrder();
    EXPECT_NEAR (knobs[1]->slider.getValue(), -30.0, 1.0e-4);
    EXPECT_NEAR (knobs[8]->slider.getValue(), 9.0, 1.0e-4);
    EXPECT_EQ (knobs[8]->slider.getTextFromValue (knobs[8]->slider.getValue()), "9");
}

TEST_F (EditorFixture, DoubleClickReturnsEachKnobToItsDefault)
{
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    const auto knobs = access.knobsInLayoutOrder();

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        const auto& row = knobRows[i];
        SCOPED_TRACE (row.paramID);
        auto& slider = knobs[i]->slider;
        auto& p = param (row.paramID);
        const float defaultValue = p.convertFrom0to1 (p.getDefaultValue());

        EXPECT_TRUE (slider.isDoubleClickReturnEnabled());
        EXPECT_NEAR (slider.getDoubleClickReturnValue(), defaultValue, 1.0e-4);

        // Away from the default, whichever end is farther.
        setPlain (row.paramID, p.getDefaultValue() < 0.5f ? p.getNormalisableRange().end : p.getNormalisableRange().start);
        ASSERT_GT (std::abs (plain (row.paramID) - defaultValue), 1.0e-3);

        const auto centre = slider.getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent e (mouse, centre, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                  &slider, &slider, now, centre, now, 2, false);
        slider.mouseDoubleClick (e);

        EXPECT_NEAR (plain (row.paramID), defaultValue, 1.0e-4);
        EXPECT_NEAR (slider.getValue(), defaultValue, 1.0e-4);
    }
}

TEST_F (EditorFixture, ModeSwitchHidesOrDisablesNothing)
{
    for (int id : { 2, 1, 2 })
    {
        SCOPED_TRACE (id);
        access.modeBox().setSelectedId (id, juce::sendNotificationSync);
        for (auto* child : editor.getChildren())
        {
            // The strings' tuning, trims and "Calibrate" show with six strings only.
            EXPECT_EQ (child->isVisible(), ! access.stringsOnly (child)) << child->getName();
            EXPECT_TRUE (child->isEnabled()) << child->getName();
        }
    }
    // 10 knobs with captions, the mode, tracker, MIDI output and tuning
    // selectors, two switches, the tuner button, the six strings' trims and
    // "Calibrate".
    EXPECT_EQ (editor.getNumChildComponents(), 34);
}

//==============================================================================
TEST (EditorNoteText, SharpNamesWithMiddleCAsC3)
{
    struct Case
    {
        int note;
        const char* text;
    };
    const Case cases[] = { { -1, "--" }, { -50, "--" }, { 0, "C-2" }, { 11, "B-2" }, { 12, "C-1" }, { 24, "C0" },
                           { 40, "E1" }, { 49, "C#2" }, { 60, "C3" }, { 69, "A3" }, { 127, "G8" }, { 128, "" },
                           { 1000, "" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.note);
        EXPECT_EQ (CordivoxEditor::noteText (c.note), juce::String (c.text));
    }
}

// The caption names what runs, as the processor last published it: the
// mode and the tracker of the entry the parameters select.
TEST (EditorCaption, CaptionNamesTheModeAndTheTrackerInUse)
{
    const juce::String dash (juce::CharPointer_UTF8 (" \xe2\x80\x94 "));
    struct Case
    {
        int mode, tracker;
        juce::String caption;
    };
    const Case cases[] = {
        { 0, 0, "monophonic" + dash + "McLeod pitch tracking" },
        { 1, 0, "polyphonic (experimental)" },
        { 0, 1, "monophonic" + dash + "Refined tracker" },
        { 1, 1, "polyphonic (experimental)" + dash + "learned note model" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << ", tracker " << c.tracker);
        CordivoxProcessor p;
        runner::setParameter (p, "mode", (float) c.mode);
        runner::setParameter (p, "tracker", (float) c.tracker);
        // Before a block the caption still names what ran last (nothing yet: the first entry's).
        EXPECT_EQ (CordivoxEditor::captionOf (p, p.shownTracker()), "monophonic" + dash + "McLeod pitch tracking");
        p.prepareToPlay (44100.0, 64);
        runner::process (p, { std::vector<float> (64, 0.0f), std::vector<float> (64, 0.0f) }, { 64 });
        EXPECT_EQ (CordivoxEditor::captionOf (p, p.shownTracker()), c.caption);
    }
}

TEST_F (EditorFixture, TickCopiesTheDisplayValuesAndPaintUsesOnlyTheCopies)
{
    publish (0.9f, -10.0f, 69, true);

    // Before the first tick the display is idle whatever the processor holds.
    auto before = render();
    EXPECT_EQ (countPixels (before, { 26, 80, 130, 76 }, noteGreen), 0);
    EXPECT_TRUE (isColour (before, 300, 101, barTrack));
    EXPECT_TRUE (isColour (before, 300, 135, barTrack));

    editor.timerCallback();
    EXPECT_EQ (access.shownNote(), "A3");
    auto after = render();
    EXPECT_GT (countPixels (after, { 26, 80, 130, 76 }, noteGreen), 100);
    EXPECT_TRUE (isColour (after, 300, 101, clarityBlue));
    EXPECT_TRUE (isColour (after, 300, 135, levelOrange));

    // No audio runs: the next ticks keep showing the last published values.
    editor.timerCallback();
    EXPECT_EQ (access.shownNote(), "A3");
}

TEST_F (EditorFixture, BarsFillToTheRightFraction)
{
    // Bars at 660 x 460: x 178, width 454; clarity y 87..115, level y 121..149.
    constexpr int barX = 178, barW = 454, clarityMid = 101, levelMid = 135;
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        float clarity, levelDb;
        float clarityFill, levelFill; // expected fractions
    };
    const Case cases[] = {
        { 0.0f, -120.0f, 0.0f, 0.0f },
        { 0.5f, -30.0f, 0.5f, 0.5f },
        { 1.0f, 0.0f, 1.0f, 1.0f },
        { 1.7f, 6.0f, 1.0f, 1.0f },
        { -0.4f, -60.0f, 0.0f, 0.0f },
        { 0.25f, -45.0f, 0.25f, 0.25f },
        { nan, nan, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.clarity) + " / " + std::to_string (c.levelDb) + " dB");
        publish (c.clarity, c.levelDb, -1, false);
        editor.timerCallback();
        const auto image = render();

        struct Bar
        {
            int y;
            float fraction;
            juce::uint32 colour;
        };
        for (const Bar bar : { Bar { clarityMid, c.clarityFill, clarityBlue }, Bar { levelMid, c.levelFill, levelOrange } })
        {
            const int fillEnd = barX + juce::roundToInt (barW * bar.fraction);

            // Past the caption text (which covers the left ~70 px) the row is fill, then track.
            for (int x = barX + 80; x < barX + barW - 6; x += 3)
            {
                if (std::abs (x - fillEnd) <= 2)
                    continue;
                const auto expected = x < fillEnd ? bar.colour : barTrack;
                ASSERT_TRUE (isColour (image, x, bar.y, expected))
                    << "x " << x << " y " << bar.y << " is " << image.getPixelAt (x, bar.y).toDisplayString (true);
            }
        }
    }
}

TEST_F (EditorFixture, NoteAreaShowsTheNameOnlyWhenThereIsOne)
{
    const juce::Rectangle<int> noteArea { 26, 80, 130, 76 };

    struct Case
    {
        int note;
        bool drawn;
    };
    const Case cases[] = { { 40, true }, { -1, true }, { 128, false }, { 127, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.note);
        publish (0.0f, -120.0f, c.note, false);
        editor.timerCallback();
        const auto image = render();
        const int green = countPixels (image, noteArea, noteGreen);
        if (c.drawn)
            EXPECT_GT (green, 20);
        else
            EXPECT_EQ (green, 0);
        // Nothing green leaks out of the note area into the rest of the status box.
        EXPECT_EQ (countPixels (image, { 170, 70, 470, 96 }, noteGreen), 0);
    }
}

TEST_F (EditorFixture, CaptionFollowsThePublishedModeNotTheSelector)
{
    // The rightmost caption pixel of the caption strip (16, 38, 360, 18).
    auto captionRightEdge = [] (const juce::Image& image)
    {
        int right = -1;
        for (int y = 38; y < 56; ++y)
            for (int x = 16; x < 376; ++x)
                if (! isColour (image, x, y, background))
                    right = std::max (right, x);
        return right;
    };

    publish (0.0f, -120.0f, -1, false);
    editor.timerCallback();
    const int mono = captionRightEdge (render());

    publish (0.0f, -120.0f, -1, true);
    editor.timerCallback();
    const int poly = captionRightEdge (render());

    // The mono caption is the longer text; both fit their strip.
    EXPECT_GT (poly, 100);
    EXPECT_GT (mono, poly + 30);
    EXPECT_LT (mono, 376);

    // Changing the selector without audio publishes nothing: the caption stays.
    access.modeBox().setSelectedId (1, juce::sendNotificationSync);
    editor.timerCallback();
    EXPECT_EQ (captionRightEdge (render()), poly);
}

TEST (EditorLifecycle, TimerTicksEvery33msFromConstruction)
{
    CordivoxProcessor processor;
    CordivoxEditor editor (processor);
    EXPECT_TRUE (editor.isTimerRunning());
    EXPECT_EQ (editor.getTimerInterval(), 33);
}

//==============================================================================
namespace
{
// Anti-aliased edges blend a colour into its neighbours; close enough counts.
bool near (juce::Colour c, juce::uint32 argb)
{
    const juce::Colour t (argb);
    return std::abs (c.getRed() - t.getRed()) + std::abs (c.getGreen() - t.getGreen()) + std::abs (c.getBlue() - t.getBlue()) < 40;
}

int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::uint32 argb)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += near (image.getPixelAt (x, y), argb) ? 1 : 0;
    return count;
}

constexpr juce::uint32 knobValue = 0xFF00D18F;
constexpr juce::uint32 knobRest = 0xFF3A414C;

// Where the screenshots go: beside the test binary's working folder, kept as artefacts.
juce::File screenshotFolder()
{
    auto dir = juce::File::getCurrentWorkingDirectory().getChildFile ("editor-screenshots");
    dir.createDirectory();
    return dir;
}
} // namespace

TEST_F (EditorFixture, KnobArcsShowTheirValueOnTheBackground)
{
    // The whole editor as a host shows it, children included; saved at each
    // setting so that a person can look at the arcs too.
    auto snapshot = [this] (const char* name)
    {
        const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
        juce::PNGImageFormat png;
        juce::FileOutputStream out (screenshotFolder().getChildFile (juce::String (name) + ".png"));
        if (out.openedOk() && out.setPosition (0) && out.truncate().wasOk())
            png.writeImageToStream (image, out);
        return image;
    };

    struct Setting
    {
        const char* name;
        float position; // 0 .. 1 of every knob's range
    };
    const Setting settings[] = { { "knobs-at-minimum", 0.0f }, { "knobs-at-middle", 0.5f }, { "knobs-at-maximum", 1.0f } };

    std::vector<std::vector<int>> valuePixels, restPixels; // [setting][knob]
    for (const auto& s : settings)
    {
        for (const auto& row : knobRows)
            param (row.paramID).setValueNotifyingHost (s.position);
        const auto image = snapshot (s.name);

        valuePixels.emplace_back();
        restPixels.emplace_back();
        for (auto* knob : access.knobsInLayoutOrder())
        {
            // The dial alone: the slider's area above its value text box.
            const auto dial = knob->slider.getBounds().withTrimmedBottom (18);
            valuePixels.back().push_back (countNear (image, dial, knobValue));
            restPixels.back().push_back (countNear (image, dial, knobRest));
        }
    }

    for (size_t k = 0; k < std::size (knobRows); ++k)
    {
        SCOPED_TRACE (knobRows[k].paramID);
        const int atMin = valuePixels[0][k], atMid = valuePixels[1][k], atMax = valuePixels[2][k];
        // The value's share of the arc grows with the value and covers it at the maximum...
        EXPECT_LT (atMin, 15);
        EXPECT_GT (atMid, 60);
        EXPECT_GT (atMax, atMid + atMid / 2);
        // ...and the unused part shrinks in step, to nothing at the maximum.
        EXPECT_GT (restPixels[0][k], restPixels[1][k] + 40);
        EXPECT_LT (restPixels[2][k], 15);
    }
}

TEST_F (EditorFixture, EveryControlSaysWhatItDoesInOneSentence)
{
    juce::StringArray tips;
    int controls = 0;
    for (auto* child : editor.getChildren())
    {
        const bool isControl = dynamic_cast<juce::Slider*> (child) != nullptr || dynamic_cast<juce::ComboBox*> (child) != nullptr
                               || dynamic_cast<juce::Button*> (child) != nullptr;
        auto* client = dynamic_cast<juce::SettableTooltipClient*> (child);
        ASSERT_NE (client, nullptr);
        const auto tip = client->getTooltip();
        SCOPED_TRACE (child->getName() + " '" + tip + "'");

        EXPECT_TRUE (tip.isNotEmpty());
        EXPECT_TRUE (juce::CharacterFunctions::isUpperCase (tip[0]));
        EXPECT_TRUE (tip.endsWithChar ('.'));
        EXPECT_FALSE (tip.dropLastCharacters (1).contains (". ")); // one sentence
        EXPECT_LE (tip.length(), 90);

        if (isControl)
        {
            ++controls;
            EXPECT_FALSE (tips.contains (tip)) << "two controls explain themselves alike";
            tips.add (tip);
        }
    }
    // Ten knobs, the mode, tracker, MIDI output and tuning selectors, two
    // switches, the tuner button, six trims and "Calibrate"; each caption
    // repeats its knob's tip.
    EXPECT_EQ (controls, 24);

    for (auto* knob : access.knobsInLayoutOrder())
        EXPECT_EQ (knob->label.getTooltip(), knob->slider.getTooltip());
}

//==============================================================================
TEST (EditorTuner, NearestNoteAndCentsOfAFrequency)
{
    struct Case
    {
        double hz;
        int note;
        float cents;
    };
    auto at = [] (int note, double cents) { return 440.0 * std::pow (2.0, (note - 69 + cents / 100.0) / 12.0); };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        { 440.0, 69, 0.0f },
        { at (40, 0.0), 40, 0.0f },
        { at (40, -37.0), 40, -37.0f },
        { at (45, -3.0), 45, -3.0f },
        { at (64, 12.0), 64, 12.0f },
        { at (76, 49.0), 76, 49.0f },
        { at (76, 51.0), 77, -49.0f }, // past half way: the next note, flat
        { 0.0, -1, 0.0f },
        { -110.0, -1, 0.0f },
        { nan, -1, 0.0f },
        { std::numeric_limits<double>::infinity(), -1, 0.0f },
        { 20000.0, -1, 0.0f }, // above MIDI 127
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hz);
        const auto r = CordivoxEditor::tunerReading ((float) c.hz);
        EXPECT_EQ (r.note, c.note);
        EXPECT_NEAR (r.cents, c.cents, 0.01f);
    }
    // The editor's own naming: the low E string is E1.
    EXPECT_EQ (CordivoxEditor::noteText (CordivoxEditor::tunerReading (82.41f).note), "E1");
}

TEST (EditorTuner, CentsTextHasASignAndOneDecimal)
{
    const std::pair<float, const char*> cases[] = {
        { 12.0f, "+12.0 cents" }, { -3.44f, "-3.4 cents" }, { -0.04f, "0.0 cents" },
        { 0.04f, "0.0 cents" },   { 49.96f, "+50.0 cents" }, { -37.0f, "-37.0 cents" },
    };
    for (const auto& [cents, text] : cases)
        EXPECT_EQ (CordivoxEditor::centsText (cents), text) << cents;
}

TEST_F (EditorFixture, TunerViewReplacesTheControlsAndShowsTheReading)
{
    constexpr double rate = 44100.0;
    processor.tunerPitch.prepare (rate);
    auto play = [this] (double hz)
    {
        std::vector<float> x ((size_t) (0.3 * rate));
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = 0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) i / rate);
        processor.tunerPitch.process (x.data(), (int32_t) x.size());
        editor.timerCallback();
    };
    const juce::Rectangle<int> noteArea { 200, 90, 260, 120 };
    const juce::Rectangle<int> stripCentre { 320, 250, 20, 60 };   // around the strip's 0 mark
    const juce::Rectangle<int> stripRight { 340, 250, 280, 60 };

    // The button switches the parameter, and the next tick the view.
    access.tunerButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_EQ (plain ("tuner"), 1.0f);
    editor.timerCallback();
    for (auto* child : editor.getChildren())
        EXPECT_EQ (child->isVisible(), child == &access.tunerButton()) << child->getName();

    play (110.0); // A1 in tune
    auto inTune = render();
    EXPECT_GT (countPixels (inTune, noteArea, noteGreen), 500);
    EXPECT_GT (countPixels (inTune, stripCentre, noteGreen), 100) << "needle at the centre";

    play (110.0 * std::pow (2.0, 20.0 / 1200.0)); // 20 cents sharp
    auto sharp = render();
    EXPECT_EQ (countPixels (sharp, noteArea, noteGreen), 0);
    EXPECT_GT (countPixels (sharp, noteArea, levelOrange), 500);
    EXPECT_GT (countPixels (sharp, stripRight, levelOrange), 100) << "needle right of the centre";

    // Off again: the controls and the status display come back (the
    // strings' tuning only with six strings).
    setPlain ("tuner", 0.0f);
    editor.timerCallback();
    for (auto* child : editor.getChildren())
        EXPECT_EQ (child->isVisible(), ! access.stringsOnly (child)) << child->getName();
    EXPECT_TRUE (isColour (render(), 165, 75, statusBox));
}

// A processor on a divided pickup's six inputs, prepared at `rate`; false if
// the layout was refused.
static bool prepareSixStrings (CordivoxProcessor& processor, double rate)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::discreteChannels (6));
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    if (! processor.setBusesLayout (layout))
        return false;
    processor.prepareToPlay (rate, 256);
    return true;
}

//==============================================================================
TEST (EditorStrings, RowsRunFromTheHighEDownAndNotesSitAtTheirFrets)
{
    const juce::Rectangle<int> area (26, 76, 320, 84);
    const int openNotes[] = { 64, 59, 55, 50, 45, 40 };

    EXPECT_TRUE (CordivoxEditor::stringRow (area, 0).isEmpty());
    EXPECT_TRUE (CordivoxEditor::stringRow (area, 7).isEmpty());
    const std::pair<int, const char*> labels[] = { { 1, "1 e" }, { 2, "2 B" }, { 3, "3 G" }, { 4, "4 D" }, { 5, "5 A" }, { 6, "6 E" } };
    for (const auto& [string, label] : labels)
        EXPECT_EQ (CordivoxEditor::stringLabel (string), juce::String (label));

    juce::Rectangle<int> above;
    for (int string = 1; string <= 6; ++string)
    {
        SCOPED_TRACE (string);
        const auto row = CordivoxEditor::stringRow (area, string);
        // Inside the area, under the string above it (string 1 at the top, as
        // tablature draws it), tall enough for 11-point text.
        EXPECT_TRUE (area.contains (row));
        EXPECT_GE (row.getHeight(), 12);
        if (string > 1)
        {
            EXPECT_GE (row.getY(), above.getBottom());
        }
        above = row;

        // Along the row with the fret: the open string leftmost, each fret
        // further right, every box inside its row.
        const int open = openNotes[string - 1];
        int lastX = -1;
        for (int fret = 0; fret <= CordivoxEditor::frets; ++fret)
        {
            const auto box = CordivoxEditor::stringNoteBox (row, string, open + fret);
            EXPECT_TRUE (row.contains (box)) << fret;
            EXPECT_GT (box.getX(), lastX) << fret;
            EXPECT_GE (box.getWidth(), 30);
            lastX = box.getX();
        }
        // A retuned string's note below the open string or past the last fret
        // stays at the row's end; no note, no box.
        EXPECT_EQ (CordivoxEditor::stringNoteBox (row, string, open - 2), CordivoxEditor::stringNoteBox (row, string, open));
        EXPECT_EQ (CordivoxEditor::stringNoteBox (row, string, open + 30),
                   CordivoxEditor::stringNoteBox (row, string, open + CordivoxEditor::frets));
        EXPECT_TRUE (CordivoxEditor::stringNoteBox (row, string, -1).isEmpty());
    }

    // One pitch on two strings: E4 open on string 1, at the 5th fret of string 2.
    EXPECT_LT (CordivoxEditor::stringNoteBox (CordivoxEditor::stringRow (area, 1), 1, 64).getX(),
               CordivoxEditor::stringNoteBox (CordivoxEditor::stringRow (area, 2), 2, 64).getX());
}

TEST (EditorStrings, SixInputsShowEachStringsNoteInItsRow)
{
    constexpr double rate = 48000.0;
    CordivoxProcessor processor;
    ASSERT_TRUE (prepareSixStrings (processor, rate));

    CordivoxEditor editor (processor);
    CordivoxEditorTestAccess access (editor);
    editor.timerCallback();
    EXPECT_TRUE (access.shownHex());
    EXPECT_EQ (access.shownStrings(), (std::array<int, 6> { -1, -1, -1, -1, -1, -1 }));

    // The G string at the 2nd fret (A2, 57) and the A string at the 3rd (C2,
    // 48) ring together; the coils hear no bleed, which is the trackers'
    // matter, not the display's.
    hexsignals::Pickup clean;
    clean.bleedDb = -200.0;
    const auto recording = hexsignals::render ({ { 3, 2, 0.05, 1.0 }, { 5, 3, 0.05, 1.0 } }, 0.6, rate, clean);
    std::vector<std::vector<float>> coils (recording.channels.begin(), recording.channels.end());
    runner::process (processor, coils, { 256 });
    editor.timerCallback();

    EXPECT_EQ (access.shownStrings(), (std::array<int, 6> { -1, -1, 57, -1, 48, -1 }));
    EXPECT_TRUE (CordivoxEditor::captionOf (processor, processor.shownTracker()).startsWith ("six strings"));

    // The note's green fills its box on its own row, and no other row.
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    {
        juce::Graphics g (image);
        editor.paint (g);
    }
    const auto area = access.stringsArea();
    for (int string = 1; string <= 6; ++string)
    {
        SCOPED_TRACE (string);
        const int note = access.shownStrings()[(size_t) string - 1];
        const auto row = CordivoxEditor::stringRow (area, string);
        const int green = countPixels (image, row, noteGreen);
        if (note < 0)
        {
            EXPECT_EQ (green, 0);
        }
        else
        {
            EXPECT_GT (countPixels (image, CordivoxEditor::stringNoteBox (row, string, note), noteGreen), 100);
            EXPECT_EQ (green, countPixels (image, CordivoxEditor::stringNoteBox (row, string, note), noteGreen));
        }
    }
    // The whole window as a player sees it, kept with the other screenshots.
    {
        juce::FileOutputStream out (screenshotFolder().getChildFile ("six-strings.png"));
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f), out);
    }

    // The strings' rows lie in the status box, clear of every control.
    EXPECT_TRUE (access.statusArea().contains (area));
    for (auto* child : editor.getChildren())
        EXPECT_FALSE (child->getBounds().intersects (area)) << child->getName();
}

TEST_F (EditorFixture, MonoOrStereoInputKeepsTheOneNoteDisplay)
{
    processor.prepareToPlay (48000.0, 256);
    editor.timerCallback();
    EXPECT_FALSE (access.shownHex());
    for (auto* child : editor.getChildren())
    {
        if (access.stringsOnly (child))
        {
            EXPECT_FALSE (child->isVisible()) << child->getName();
        }
    }
    EXPECT_EQ (access.shownStrings(), (std::array<int, 6> { -1, -1, -1, -1, -1, -1 }));
}

// With six strings the tuning box lists the tunings and sets the processor's;
// each string's label names its open note in the tuning, and a note sits at
// its fret in it. A state loaded moves the box.
TEST (EditorStrings, TheTuningBoxSetsTheTuningAndNotesSitAtTheirFretsInIt)
{
    constexpr double rate = 48000.0;
    CordivoxProcessor processor;
    ASSERT_TRUE (prepareSixStrings (processor, rate));

    CordivoxEditor editor (processor);
    CordivoxEditorTestAccess access (editor);
    auto& box = access.tuningBox();
    EXPECT_FALSE (box.isVisible()) << "nothing published yet";
    editor.timerCallback();
    EXPECT_TRUE (box.isVisible());
    ASSERT_EQ (box.getNumItems(), GuitarTunings::count);
    for (int i = 0; i < GuitarTunings::count; ++i)
        EXPECT_EQ (box.getItemText (i), juce::String (GuitarTunings::all[i].name));
    EXPECT_EQ (box.getSelectedItemIndex(), 0);

    const int dropD = GuitarTunings::indexOf ("drop D");
    box.setSelectedItemIndex (dropD, juce::sendNotificationSync);
    EXPECT_EQ (processor.guitarTuning(), dropD);

    const std::pair<int, const char*> labels[] = { { 1, "1 e" }, { 5, "5 A" }, { 6, "6 D" } };
    for (const auto& [string, label] : labels)
        EXPECT_EQ (CordivoxEditor::stringLabel (string, GuitarTunings::all[dropD]), juce::String (label));
    EXPECT_EQ (CordivoxEditor::stringLabel (4, GuitarTunings::all[GuitarTunings::indexOf ("half step down")]), "4 C#");

    // E1 (40) on the low string: its open note in standard, its 2nd fret in drop D.
    hexsignals::Pickup clean;
    clean.bleedDb = -200.0;
    const auto recording = hexsignals::render ({ { 6, 0, 0.05, 1.0 } }, 0.6, rate, clean);
    const std::vector<std::vector<float>> coils (recording.channels.begin(), recording.channels.end());
    runner::process (processor, coils, { 256 });
    editor.timerCallback();
    ASSERT_EQ (access.shownStrings()[5], 40);

    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    {
        juce::Graphics g (image);
        editor.paint (g);
    }
    const auto row = CordivoxEditor::stringRow (access.stringsArea(), 6);
    const auto atFret2 = CordivoxEditor::stringNoteBox (row, 6, 40, GuitarTunings::all[dropD]);
    EXPECT_EQ (atFret2, CordivoxEditor::stringNoteBox (row, 6, 42)) << "where standard puts its 2nd fret";
    EXPECT_GT (atFret2.getX(), CordivoxEditor::stringNoteBox (row, 6, 40).getX());
    EXPECT_GT (countPixels (image, atFret2, noteGreen), 100);
    EXPECT_EQ (countPixels (image, row, noteGreen), countPixels (image, atFret2, noteGreen));

    // A state saved with DADGAD, loaded: the box follows on the next tick.
    CordivoxProcessor other;
    other.setGuitarTuning (GuitarTunings::indexOf ("DADGAD"));
    juce::MemoryBlock state;
    other.getStateInformation (state);
    processor.setStateInformation (state.getData(), (int) state.getSize());
    editor.timerCallback();
    EXPECT_EQ (box.getSelectedItemIndex(), GuitarTunings::indexOf ("DADGAD"));
}

// "Calibrate" with six strings: pressed, it listens while one hard pluck per
// string comes in (levels spread over ±10 dB), shows the strings' levels,
// ends by itself and sets every trim so that the plucks match; the trims'
// boxes show the result and stay editable. A calibration that times out says
// which strings kept their trims.
TEST (EditorStrings, CalibrateSetsEveryTrimFromOnePluckPerStringAndTheBoxesStayEditable)
{
    constexpr double rate = 48000.0;
    CordivoxProcessor processor;
    ASSERT_TRUE (prepareSixStrings (processor, rate));

    CordivoxEditor editor (processor);
    CordivoxEditorTestAccess access (editor);
    editor.timerCallback();
    ASSERT_TRUE (access.calibrateButton().isVisible());
    for (int string = 1; string <= 6; ++string)
    {
        EXPECT_TRUE (access.trimSlider (string).isVisible());
        // Each string's box beside its own row, clear of the rows.
        const auto row = CordivoxEditor::stringRow (access.stringsArea(), string);
        const auto box = access.trimSlider (string).getBounds();
        EXPECT_TRUE (access.statusArea().contains (box));
        EXPECT_FALSE (box.intersects (access.stringsArea()));
        EXPECT_EQ (box.getCentreY(), row.getCentreY()) << string;
    }

    // One pluck per string, high E first, 0.6 s apart, levels spread over ±10 dB.
    hexsignals::Pickup pickup;
    pickup.levelDb = { 10.0, 3.0, -4.0, -10.0, -2.0, 6.0 };
    std::vector<hexsignals::StringNote> notes;
    for (int string = 1; string <= 6; ++string)
        notes.push_back ({ string, 3, 0.2 + 0.6 * (string - 1), 0.5, 0.5f });
    const auto recording = hexsignals::render (notes, 4.5, rate, pickup);

    processor.setStringTrims ({ 2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f }); // replaced, not added to
    access.calibrateButton().onClick();
    EXPECT_TRUE (access.calibration().isListening());
    EXPECT_EQ (access.calibrateButton().getButtonText(), "Cancel");

    // The audio from `from` to `to` (s) in stretches of a timer tick, each
    // followed by the tick, until the calibration ends.
    constexpr size_t tick = 1536; // 32 ms: six blocks
    bool pictured = false;
    auto play = [&] (double from, double to)
    {
        for (auto start = (size_t) (from * rate); start + tick <= (size_t) (to * rate) && access.calibration().isListening(); start += tick)
        {
            std::vector<std::vector<float>> coils;
            for (const auto& channel : recording.channels)
                coils.emplace_back (channel.begin() + (std::ptrdiff_t) start, channel.begin() + (std::ptrdiff_t) (start + tick));
            runner::process (processor, coils, { 256 });
            access.listen ((double) tick / rate);

            if (! pictured && access.calibration().numHeard() == 4)
            {
                // Four strings heard: the window as the player sees it, with the levels along the rows.
                pictured = true;
                editor.timerCallback(); // the caption and the trims' boxes, as a tick brings them
                EXPECT_TRUE (access.calibrationShown());
                EXPECT_TRUE (CordivoxEditor::calibrationText (access.calibration()).contains ("4 of 6 heard"));
                juce::FileOutputStream out (screenshotFolder().getChildFile ("calibrate.png"));
                out.setPosition (0);
                out.truncate();
                juce::PNGImageFormat().writeImageToStream (editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f), out);
            }
        }
    };
    play (0.0, 4.5);
    EXPECT_TRUE (pictured);
    ASSERT_EQ (access.calibration().phase(), StringCalibration::Phase::finished);
    EXPECT_EQ (access.calibrateButton().getButtonText(), "Calibrate");
    EXPECT_TRUE (access.calibrationShown()) << "the result stays on screen a while";

    // Every pluck trimmed reaches the same level; the boxes show the trims.
    const auto trims = processor.stringTrims();
    std::vector<float> trimmed;
    for (size_t k = 0; k < 6; ++k)
    {
        float peak = 0.0f;
        for (const auto x : recording.channels[k])
            peak = std::max (peak, std::abs (x));
        trimmed.push_back (20.0f * std::log10 (peak) + trims[k]);
        EXPECT_FLOAT_EQ ((float) access.trimSlider ((int) k + 1).getValue(), trims[k]) << k + 1;
        EXPECT_NE (trims[k], 2.0f) << k + 1;
    }
    const auto [low, high] = std::minmax_element (trimmed.begin(), trimmed.end());
    EXPECT_LT (*high - *low, 0.3f);

    // Still editable: a box sets its string's trim, and a trim set elsewhere (a state loaded) moves its box.
    access.trimSlider (3).setValue (-7.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor.stringTrims()[2], -7.5f);
    processor.setStringTrim (5, 11.0f);
    editor.timerCallback();
    EXPECT_NEAR (access.trimSlider (5).getValue(), 11.0, 1.0e-4);

    // Timed out with strings 1 and 2 plucked: only they change, and the window says so.
    const auto before = processor.stringTrims();
    access.calibrateButton().onClick();
    play (0.0, 1.3); // strings 1 and 2's plucks
    EXPECT_EQ (access.calibration().numHeard(), 2);
    access.listen (StringCalibration::timeoutSeconds);
    ASSERT_EQ (access.calibration().phase(), StringCalibration::Phase::timedOut);
    const auto after = processor.stringTrims();
    for (size_t k = 2; k < 6; ++k)
        EXPECT_EQ (after[k], before[k]) << k + 1;
    EXPECT_EQ (CordivoxEditor::calibrationText (access.calibration()),
               "Timed out: only the strings heard were set; strings 3, 4, 5, 6 kept their trims.");
}

TEST_F (EditorFixture, TheTrackersDelayStandsUnderTheNoteNameOnlyWithANote)
{
    // The strip under the name inside the note area (its lower 14 pixels, 6 in from the box's edge).
    const juce::Rectangle<int> strip { 26, 146, 130, 14 };

    struct Case
    {
        int note;
        float delayMs;
        const char* text;
    };
    const Case cases[] = {
        { 40, 24.4f, "24 ms" },
        { 69, 7.5f, "8 ms" }, // halves away from zero
        { 60, 0.0f, "0 ms" },
        { 40, -1.0f, "" },    // the tracker keeps no trace, or has sent no note
        { -1, 12.0f, "" },    // no note shown: no delay either
        { 128, 12.0f, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.note) + " / " + std::to_string (c.delayMs) + " ms");
        publish (0.0f, -120.0f, c.note, false);
        processor.displayDelayMs.store (c.delayMs);
        editor.timerCallback();
        EXPECT_EQ (access.shownDelay(), juce::String (c.text));

        const auto image = render();
        int drawn = 0;
        for (int y = strip.getY(); y < strip.getBottom(); ++y)
            for (int x = strip.getX(); x < strip.getRight(); ++x)
                drawn += isColour (image, x, y, statusBox) ? 0 : 1;
        if (*c.text != 0)
            EXPECT_GT (drawn, 10);
        else
            EXPECT_EQ (drawn, 0);
        // The figure is not the name's green, and the name does not reach down into its strip.
        EXPECT_EQ (countPixels (image, strip, noteGreen), 0);
    }
}
