/*
 * Polls the processor on a 33 ms timer and repaints on every tick: timerCallback copies the
 * processor's readings into the shown* fields, and paint draws only from those copies. paint picks
 * one of four views: the tuner, the calibration rows, the six string rows for hex input, or the
 * single note with its delay; the last two also get the clarity and level bars. Knobs, boxes and
 * switches follow parameters through attachments. The tuning box and trim sliders call processor
 * setters and are synced back each tick. Calibration starts from the button, gets elapsed seconds
 * from each tick, and writes the trims once it stops listening.
 */
#include "PluginEditor.h"

#include "FontCompat.h"
#include "dsp/hex/GuitarStrings.h"
#include "dsp/math/DspMath.h"
#include "dsp/math/Rounding.h"
#include "plugin/NoteNames.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
namespace Colours
{
const juce::Colour background { 0xFF1B1F24 };
const juce::Colour title { 0xFFFFFFFF };
const juce::Colour caption { 0xFF8A93A0 };
const juce::Colour statusBox { 0xFF12151A };
const juce::Colour note { 0xFF00D18F };
const juce::Colour track { 0xFF2A2F37 };
const juce::Colour clarity { 0xFF4AA3FF };
const juce::Colour level { 0xFFFFA64A };
const juce::Colour barCaption { 0xCCFFFFFF };
const juce::Colour knobValue { 0xFF00D18F };   // the arc from the start to the value: the note's green
const juce::Colour knobRest { 0xFF3A414C };    // the rest of the arc, lighter than the background
const juce::Colour knobThumb { 0xFFE8ECF1 };   // the dot at the value
const juce::Colour tunerOff { 0xFFFFA64A };    // note and needle while out of tune: the level's orange
const juce::Colour tunerTick { 0xFF8A93A0 };
} // namespace Colours

// What each control does, shown when the pointer rests on it.
namespace Tips
{
const char* const inputGain = "Boosts or cuts the guitar signal before Cordivox listens to it.";
const char* const gate = "Level below which no note starts and a sounding note is released.";
const char* const sensitivity = "How readily a pluck starts a note and an unclear pitch still counts as one.";
const char* const release = "How long a note lingers once its sound has faded; Classic Poly ignores it.";
const char* const minNote = "Shortest note: no later pluck or pitch change cuts one shorter; Classic Poly ignores it.";
const char* const velSens = "How much the picking strength shapes each note's velocity; Classic Poly ignores it.";
const char* const velFixed = "Every note at this velocity, 0 for the picking strength; Classic Poly ignores it.";
const char* const bendRange = "Semitones of a full pitch-bend swing; set the synth to the same range.";
const char* const midiChannel = "MIDI channel the notes are sent on.";
const char* const polyVoices = "Most notes Poly mode sounds at the same time.";
const char* const mode = "Mono follows one note at a time; Poly (exp.) tries to follow chords.";
const char* const bendOn = "Sends pitch bend so the synth follows slides and vibrato.";
const char* const audioThru = "Passes the guitar signal unchanged to the audio output.";
const char* const tracker = "Chooses how notes are found: Classic, or the newer Refined trackers.";
const char* const tuner = "Shows a tuner and sends no MIDI until it is switched off again.";
const char* const midiOutput = "One channel for every note, or MPE: each note on its own channel, bending alone.";
const char* const tuning = "How the six strings are tuned: each string listens around its open note.";
const char* const calibrate = "Pluck each string hard, one at a time: every string's trim is set to match the others.";
} // namespace Tips

namespace TunerLook
{
// Within this many cents the note counts as in tune: green, and the needle
// inside the green band.
constexpr float inTuneCents = 2.0f;
// A reading stays shown, dimmed, this long after the string stopped giving one.
constexpr juce::uint32 holdMs = 1500;
} // namespace TunerLook

// A bar's fill fraction: 0..1, and empty for anything that is not a number.
float fillFraction (float v)
{
    // NaN and both infinities give an empty bar; in-range values pass through, so 1.3 fills the
    // bar and -0.2 empties it.
    return std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : 0.0f;
}

// The level bar spans -60 dB (empty) to 0 dB (full), linear in dB.
float levelFraction (float levelDb)
{
    // A non-finite level, such as minus infinity for digital silence, reads as an empty bar.
    if (! std::isfinite (levelDb))
        return 0.0f;

    // Worked: -30 dB gives (-30 + 60) / 60 = 0.5; -80 dB is clamped to -60 and gives 0; +3 dB is
    // clamped to 0 and gives 1.
    return (juce::jlimit (-60.0f, 0.0f, levelDb) + 60.0f) / 60.0f;
}

// The strings' rows: the label column and the width of a note's box.
constexpr int stringLabelWidth = 34;
// stringNoteBox subtracts this from the line's width to get how far a box can travel, so the box
// at the last fret ends flush with the row's right edge.
constexpr int stringNoteWidth = 40;
// The status box's left part the rows take; the bars keep the rest.
constexpr int stringsAreaWidth = 340;
// The trims' column, between the rows and the bars: room for "-24.0 dB".
constexpr int trimsAreaWidth = 64;
} // namespace


CordivoxEditor::CordivoxEditor (CordivoxProcessor& p)
    : juce::AudioProcessorEditor (p), processorRef (p)
{
    // -1 means no note: until the first tick fills the array, paintStrings skips every row's box.
    shownStrings.fill (-1);

    addKnob (inputGainKnob, params::inputGain, "Input");
    addKnob (gateKnob, params::gate, "Gate");
    addKnob (sensitivityKnob, params::sensitivity, "Sensitivity");
    addKnob (releaseKnob, params::release, "Release");
    addKnob (minNoteKnob, params::minNote, "Min Note");
    addKnob (velSensKnob, params::velSens, "Vel Sens");
    addKnob (velFixedKnob, params::velFixed, "Fixed Vel");
    addKnob (bendRangeKnob, params::bendRange, "Bend Range");
    addKnob (midiChannelKnob, params::midiChannel, "MIDI Ch");
    addKnob (polyVoicesKnob, params::polyVoices, "Poly Voices");

    // The tip goes on both the slider and its caption, so hovering either one shows it.
    const std::pair<Knob*, const char*> knobTips[] = {
        { &inputGainKnob, Tips::inputGain }, { &gateKnob, Tips::gate },           { &sensitivityKnob, Tips::sensitivity },
        { &releaseKnob, Tips::release },     { &minNoteKnob, Tips::minNote },     { &velSensKnob, Tips::velSens },
        { &velFixedKnob, Tips::velFixed },   { &bendRangeKnob, Tips::bendRange }, { &midiChannelKnob, Tips::midiChannel },
        { &polyVoicesKnob, Tips::polyVoices },
    };
    for (const auto& [knob, tip] : knobTips)
    {
        knob->slider.setTooltip (tip);
        knob->label.setTooltip (tip);
    }
    modeBox.setTooltip (Tips::mode);
    bendToggle.setTooltip (Tips::bendOn);
    thruToggle.setTooltip (Tips::audioThru);
    trackerBox.setTooltip (Tips::tracker);
    midiOutputBox.setTooltip (Tips::midiOutput);

    // Item order must match the parameter's choices: the attachment selects by position.
    addChoiceBox (modeBox, modeAttachment, params::mode);
    addChoiceBox (trackerBox, trackerAttachment, params::tracker);
    addChoiceBox (midiOutputBox, midiOutputAttachment, params::midiOutput);

    for (int i = 0; i < GuitarTunings::count; ++i)
        tuningBox.addItem (GuitarTunings::all[i].name, i + 1);
    tuningBox.setTooltip (Tips::tuning);
    // dontSendNotification keeps this first selection from firing onChange and writing the same
    // tuning back to the processor.
    tuningBox.setSelectedItemIndex (processorRef.guitarTuning(), juce::dontSendNotification);
    // The tuning has no attachment. A user's choice goes straight to the processor, and
    // timerCallback copies the processor's tuning back into the box each tick.
    tuningBox.onChange = [this] { processorRef.setGuitarTuning (tuningBox.getSelectedItemIndex()); };
    // Added hidden: updateVisibility shows it only while the input is hex and the tuner is off.
    addChildComponent (tuningBox);

    const auto trims = processorRef.stringTrims();
    for (int k = 0; k < numStrings; ++k)
    {
        auto& slider = trimSliders[(size_t) k];
        slider.setSliderStyle (juce::Slider::LinearBar);
        // Symmetric range of plus or minus StringTrims::maxDb, stepped as the calibration steps,
        // so a calibrated trim lands exactly on a slider position.
        slider.setRange (-StringTrims::maxDb, StringTrims::maxDb, StringCalibration::stepDb);
        slider.setNumDecimalPlacesToDisplay (1);
        slider.setTextValueSuffix (" dB");
        slider.setDoubleClickReturnValue (true, 0.0);
        slider.setColour (juce::Slider::trackColourId, Colours::knobRest);
        slider.setColour (juce::Slider::textBoxTextColourId, Colours::barCaption);
        // Set without notification, so building the editor does not call setStringTrim for all six
        // strings.
        slider.setValue (trims[(size_t) k], juce::dontSendNotification);
        slider.setTooltip ("String " + juce::String (k + 1) + "'s level into its tracker: lift a weak coil, cut a loud one (double-click: 0 dB).");
        // k is captured by value: slider k writes string k + 1, because the processor numbers
        // strings from 1 and the array from 0.
        slider.onValueChange = [this, k] { processorRef.setStringTrim (k + 1, (float) trimSliders[(size_t) k].getValue()); };
        addChildComponent (slider);
    }
    calibrateButton.setTooltip (Tips::calibrate);
    calibrateButton.onClick = [this] { toggleCalibration(); };
    addChildComponent (calibrateButton);

    addAndMakeVisible (bendToggle);
    bendAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processorRef.apvts, params::bendOn.id, bendToggle);

    addAndMakeVisible (thruToggle);
    thruAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processorRef.apvts, params::audioThru.id, thruToggle);

    // The button toggles itself on click, and the attachment keeps its state equal to the tuner
    // parameter in both directions.
    tunerButton.setClickingTogglesState (true);
    tunerButton.setTooltip (Tips::tuner);
    tunerButton.setColour (juce::TextButton::buttonOnColourId, Colours::note.darker (0.3f));
    addAndMakeVisible (tunerButton);
    tunerAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processorRef.apvts, params::tuner.id, tunerButton);
    // The boolean parameter's raw value is compared against 0.5, so the view starts out matching a
    // tuner already switched on.
    showTuner (processorRef.apvts.getRawParameterValue (params::tuner.id)->load() > 0.5f);

    setSize (660, 460);
    // 33 ms gives about 30 polls and repaints per second; the destructor stops this timer first.
    startTimer (33);
}

CordivoxEditor::~CordivoxEditor()
{
    // No tick may reach a half-destroyed editor; the members then go in
    // reverse order, each attachment before its control.
    stopTimer();
}

void CordivoxEditor::addChoiceBox (juce::ComboBox& box, std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>& attachment, const params::Definition& p)
{
    // The processor's own choices: "Mode" and "Tracker" list its tracker table's.
    const auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processorRef.apvts.getParameter (p.id));
    // The second argument is the first item's ID, so the IDs run 1 to n in the same order as the
    // choices.
    box.addItemList (choice != nullptr ? choice->choices : juce::StringArray (p.choices.names, p.choices.count), 1);
    addAndMakeVisible (box);
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (processorRef.apvts, p.id, box);
}

void CordivoxEditor::addKnob (Knob& knob, const params::Definition& p, const juce::String& caption)
{
    knob.slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 64, 18);
    // An empty unit string adds no suffix; otherwise the value is shown followed by a space and
    // the unit.
    if (*p.unit != 0)
        knob.slider.setTextValueSuffix (juce::String (" ") + p.unit);
    // The default scheme draws the value part of the arc in a colour close to
    // our background, so only the unused part showed.
    knob.slider.setColour (juce::Slider::rotarySliderFillColourId, Colours::knobValue);
    knob.slider.setColour (juce::Slider::rotarySliderOutlineColourId, Colours::knobRest);
    knob.slider.setColour (juce::Slider::thumbColourId, Colours::knobThumb);
    addAndMakeVisible (knob.slider);

    knob.label.setText (caption, juce::dontSendNotification);
    knob.label.setJustificationType (juce::Justification::centred);
    knob.label.setFont (FontCompat::make (13.0f));
    addAndMakeVisible (knob.label);

    // Created last: it takes over range, text conversion and double-click value
    // from the parameter, and shows the current value at once.
    knob.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processorRef.apvts, p.id, knob.slider);
}

void CordivoxEditor::resized()
{
    // r and header both start from the same 16 px inset: the header is laid out on its own copy,
    // and r then drops the same 54 px below.
    auto r = getLocalBounds().reduced (16);

    auto header = getLocalBounds().reduced (16).removeFromTop (54);
    // The header fills from the right: tuner button 100 px, 12 px gap, tuning box 150, 12 px gap,
    // calibrate button 90. The left remainder is where paint draws the title and caption.
    tunerButton.setBounds (header.removeFromRight (100).withSizeKeepingCentre (100, 30));
    header.removeFromRight (12);
    tuningBox.setBounds (header.removeFromRight (150).withSizeKeepingCentre (150, 26));
    header.removeFromRight (12);
    calibrateButton.setBounds (header.removeFromRight (90).withSizeKeepingCentre (90, 26));

    r.removeFromTop (54); // header: title and mode caption
    // Kept as a member because paint, stringsArea and trimsArea all measure from it. With the 660
    // x 460 window it is 628 x 96.
    statusArea = r.removeFromTop (96);
    r.removeFromTop (22); // separator gap

    // Must follow the statusArea assignment, since trimsArea derives from it. reduced (0, 1)
    // leaves a 2 px gap between neighbouring trim boxes.
    for (int string = 1; string <= numStrings; ++string)
        trimSliders[(size_t) string - 1].setBounds (stringRow (trimsArea(), string).reduced (0, 1));

    // The selectors and switches share one row of 628 px: each as wide as
    // its longest text needs.
    auto row = r.removeFromTop (30);
    modeBox.setBounds (row.removeFromLeft (140));
    row.removeFromLeft (12);
    bendToggle.setBounds (row.removeFromLeft (105));
    thruToggle.setBounds (row.removeFromLeft (105));
    row.removeFromLeft (12);
    trackerBox.setBounds (row.removeFromLeft (120));
    row.removeFromLeft (12);
    midiOutputBox.setBounds (row.removeFromLeft (122));

    r.removeFromTop (10);

    // Worked with the default window: 628 / 5 = 125 px per column, so 3 px stay empty. Each cell
    // then shrinks by 6 px on every side, giving 113 px wide, with the caption in its top 18 px.
    auto layoutRow = [] (std::initializer_list<Knob*> knobs, juce::Rectangle<int> area)
    {
        // The remainder of width / 5 stays empty at the right end.
        const int columnWidth = area.getWidth() / 5;
        for (auto* knob : knobs)
        {
            auto cell = area.removeFromLeft (columnWidth).reduced (6);
            knob->label.setBounds (cell.removeFromTop (18));
            knob->slider.setBounds (cell);
        }
    };

    // Worked: 460 minus the insets, header, status box, gap, selector row and 10 px leaves 216 px,
    // so each knob row gets 108.
    const auto firstRow = r.removeFromTop (r.getHeight() / 2);
    layoutRow ({ &inputGainKnob, &gateKnob, &sensitivityKnob, &releaseKnob, &minNoteKnob }, firstRow);
    layoutRow ({ &velSensKnob, &velFixedKnob, &bendRangeKnob, &midiChannelKnob, &polyVoicesKnob }, r);
}

juce::String CordivoxEditor::delayText (int note, float delayMs)
{
    // `! (delayMs >= 0)` also rejects NaN, which a plain `delayMs < 0` would let through. An
    // out-of-range note yields no delay text, even when a delay is set.
    if (note < 0 || note > 127 || ! (delayMs >= 0.0f))
        return {};
    return juce::String (roundHalfAway ((double) delayMs)) + " ms";
}

juce::String CordivoxEditor::noteText (int note)
{
    // A negative note, such as the -1 that marks an empty string row, shows as "--".
    if (note < 0)
        return "--";

    // Empty above 127.
    return NoteNames::name (note);
}

juce::String CordivoxEditor::captionOf (const CordivoxProcessor& processor, size_t entry)
{
    const auto& entries = processor.analyzer.trackerTable().entries();
    // An index past the tracker table gives an empty caption instead of reading out of range. The
    // caption's bytes are read as UTF-8.
    return entry < entries.size() ? juce::String (juce::CharPointer_UTF8 (entries[entry].caption)) : juce::String();
}

juce::Rectangle<int> CordivoxEditor::stringRow (juce::Rectangle<int> stringsArea, int string)
{
    // String 1 is the top row. Any other number gives an empty rectangle.
    if (string < 1 || string > numStrings)
        return {};
    // Integer division: any leftover pixels stay unused at the bottom. Worked: the 96 px status
    // box less 6 px top and bottom leaves 84, which makes 14 px rows.
    const int height = stringsArea.getHeight() / numStrings;
    return { stringsArea.getX(), stringsArea.getY() + (string - 1) * height, stringsArea.getWidth(), height };
}

juce::Rectangle<int> CordivoxEditor::stringNoteBox (juce::Rectangle<int> row, int string, int note, const GuitarTunings::Tuning& tuning)
{
    if (string < 1 || string > numStrings || note < 0)
        return {};
    // A note below the open string or past the last fret (a string tuned
    // away from the tuning) stays at the row's end rather than leaving it.
    const int fret = juce::jlimit (0, frets, note - (int) tuning.openNote[string - 1]);
    const auto line = row.withTrimmedLeft (stringLabelWidth);
    const int travel = juce::jmax (0, line.getWidth() - stringNoteWidth);
    // x moves in whole pixels in proportion to fret / frets. The width is capped at the line's
    // width, so a very narrow row never gets a box wider than itself.
    return { line.getX() + travel * fret / frets, row.getY(), juce::jmin (stringNoteWidth, line.getWidth()), row.getHeight() };
}

juce::String CordivoxEditor::stringLabel (int string, const GuitarTunings::Tuning& tuning)
{
    if (string < 1 || string > numStrings)
        return {};
    // As guitarists write the open strings: names without octaves, the
    // highest string's lower-case.
    const auto name = juce::MidiMessage::getMidiNoteName (tuning.openNote[string - 1], true, false, NoteNames::middleCOctave);
    return juce::String (string) + " " + (string == 1 ? name.toLowerCase() : name);
}

juce::Rectangle<int> CordivoxEditor::stringsArea() const
{
    // The rows take at most 340 px from the status box's left and are inset 10 px across and 6 px
    // down, so each row's label and line keep clear of the rounded edge.
    return statusArea.withWidth (juce::jmin (stringsAreaWidth, statusArea.getWidth())).reduced (10, 6);
}

juce::Rectangle<int> CordivoxEditor::trimsArea() const
{
    const auto rows = stringsArea();
    // Starts at the status box's edge plus 340, not at the inset rows' edge, and spans the rows'
    // vertical range, so each trim box lines up with its string's row.
    return { statusArea.getX() + stringsAreaWidth, rows.getY(), trimsAreaWidth, rows.getHeight() };
}

CordivoxEditor::TunerReading CordivoxEditor::tunerReading (float hz)
{
    // Zero, negative, NaN and infinite frequencies all give the default-constructed reading.
    if (! (hz > 0.0f) || ! std::isfinite (hz))
        return {};

    const double pitch = DspMath::hzToMidi ((double) hz);
    // The nearest MIDI note. Because of the rounding, the cents that follow always lie within -50
    // ... +50. Worked: pitch 44.87 gives note 45 and -13 cents.
    const auto note = (int) std::lround (pitch);
    // Pitches outside the MIDI range have no note name, so they read as no pitch.
    if (note < 0 || note > 127)
        return {};

    return { note, (float) (100.0 * (pitch - note)) };
}

juce::String CordivoxEditor::centsText (float cents)
{
    // Rounded to tenths. Worked: 2.35 becomes 23.5, rounds to 24 and shows "+2.4 cents". Only
    // positive values get a "+".
    const double tenths = std::round ((double) cents * 10.0) / 10.0;
    // A value that rounds to zero is printed from a plain 0.0, so -0.04 shows as "0.0 cents" and
    // not with a minus sign.
    return (tenths > 0.0 ? "+" : "") + juce::String (tenths == 0.0 ? 0.0 : tenths, 1) + " cents";
}

void CordivoxEditor::showTuner (bool on)
{
    tunerShown = on;
    updateVisibility();
}

void CordivoxEditor::updateVisibility()
{
    // The tuner button is left out so it stays visible in every view; it is the way back out of
    // the tuner.
    for (auto* child : getChildren())
        if (child != &tunerButton)
        {
            const bool stringsOnly = child == &tuningBox || child == &calibrateButton
                                     || std::any_of (trimSliders.begin(), trimSliders.end(), [child] (const auto& t) { return child == &t; });
            // While the tuner shows, every other control is hidden. Otherwise the tuning box,
            // calibrate button and trims appear only when shownHex is set.
            child->setVisible (! tunerShown && (! stringsOnly || shownHex));
        }
}

void CordivoxEditor::timerCallback()
{
    // Polled and not only clicked, so automation or a loaded state that switches the tuner also
    // switches the view.
    const bool tunerOn = processorRef.apvts.getRawParameterValue (params::tuner.id)->load() > 0.5f;
    if (tunerOn != tunerShown)
        showTuner (tunerOn);

    const auto now = juce::Time::getMillisecondCounter();
    const auto hz = processorRef.tunerPitch.frequency();
    // Hold: when readings stop, the last frequency stays on screen, marked held so paintTuner dims
    // it. It is cleared TunerLook::holdMs after the last real reading.
    if (hz > 0.0f)
    {
        tunerHz = hz;
        tunerHeld = false;
        lastPitchMs = now;
    }
    else if (tunerHz > 0.0f)
    {
        tunerHeld = true;
        if (now - lastPitchMs > TunerLook::holdMs)
            tunerHz = 0.0f;
    }

    shownClarity = processorRef.displayClarity.load();
    shownLevelDb = processorRef.displayLevelDb.load();
    shownTracker = processorRef.shownTracker();
    const int note = processorRef.displayNote.load();
    shownNote = noteText (note);
    shownDelay = delayText (note, processorRef.displayDelayMs.load());
    // Flipped here and not copied, so updateVisibility runs only on a change. Leaving hex input
    // mid-calibration cancels it, because toggleCalibration takes its cancel branch while
    // listening.
    if (processorRef.isHexInput() != shownHex)
    {
        shownHex = ! shownHex;
        updateVisibility();
        if (! shownHex && calibration.isListening())
            toggleCalibration();
    }

    if (calibration.isListening())
    {
        const double nowMs = juce::Time::getMillisecondCounterHiRes();
        // Elapsed time comes from the high-resolution counter since the previous tick.
        // toggleCalibration resets lastListenMs, so the first feed counts only from the press.
        listenForCalibration ((nowMs - lastListenMs) / 1000.0);
        lastListenMs = nowMs;
    }
    else if (calibrationShown && now - calibrationEndedMs > calibrationResultMs)
    {
        calibrationShown = false;
    }

    // A state loaded or a calibration moves the trims' boxes too; not the one being dragged.
    const auto trims = processorRef.stringTrims();
    for (size_t k = 0; k < trimSliders.size(); ++k)
        if (! trimSliders[k].isMouseButtonDown() && (float) trimSliders[k].getValue() != trims[k])
            trimSliders[k].setValue (trims[k], juce::dontSendNotification);
    // A state loaded moves the box too.
    shownTuning = processorRef.guitarTuning();
    if (tuningBox.getSelectedItemIndex() != shownTuning)
        tuningBox.setSelectedItemIndex (shownTuning, juce::dontSendNotification);
    for (int k = 0; k < numStrings; ++k)
        shownStrings[(size_t) k] = processorRef.stringNote (k + 1);

    // Every tick, changed or not: the display is polled, never notified.
    repaint();
}

void CordivoxEditor::paint (juce::Graphics& g)
{
    g.fillAll (Colours::background);

    g.setColour (Colours::title);
    g.setFont (FontCompat::make (22.0f, true));
    g.drawText ("Cordivox", juce::Rectangle<int> (16, 10, 300, 28), juce::Justification::left, true);

    g.setColour (Colours::caption);
    g.setFont (FontCompat::make (12.0f));
    // With hex input and the tuner off, the caption stops 24 px short of the calibrate button so
    // its text is clipped before reaching it. Otherwise it gets a fixed 360 px.
    g.drawText (tunerShown ? juce::String (juce::CharPointer_UTF8 ("tuner \xe2\x80\x94 no MIDI is sent"))
                           : captionOf (processorRef, shownTracker),
                juce::Rectangle<int> (16, 38, shownHex && ! tunerShown ? calibrateButton.getX() - 24 : 360, 18),
                juce::Justification::left, true);

    if (tunerShown)
    {
        // The tuner takes the whole area below the header, so it returns before the separator,
        // status box and bars are drawn.
        paintTuner (g, getLocalBounds().reduced (16).withTrimmedTop (54));
        return;
    }

    g.setColour (Colours::track);
    // 14 px below the status box, inside the 22 px gap resized leaves there.
    const auto y = (float) (statusArea.getBottom() + 14);
    g.drawLine (16.0f, y, (float) (getWidth() - 16), y, 1.0f);

    g.setColour (Colours::statusBox);
    g.fillRoundedRectangle (statusArea.toFloat(), 8.0f);

    auto bars = statusArea;
    // Calibration replaces both the string rows and the bars, so it returns before either is
    // drawn.
    if (shownHex && calibrationShown)
    {
        paintCalibration (g);
        return;
    }
    if (shownHex)
    {
        // The bars keep what remains after the rows and trims take 340 + 64 = 404 px: 224 px of
        // the 628 px box.
        bars.removeFromLeft (stringsAreaWidth + trimsAreaWidth);
        paintStrings (g, stringsArea());
    }
    else
    {
        const auto noteArea = bars.removeFromLeft (150);
        g.setColour (Colours::note);
        g.setFont (FontCompat::make (46.0f, true));
        g.drawText (shownNote, noteArea.reduced (10), juce::Justification::centred, true);
        // Under the name, in the strip its letters leave free.
        g.setColour (Colours::caption);
        g.setFont (FontCompat::make (12.0f));
        g.drawText (shownDelay, noteArea.reduced (10, 6).removeFromBottom (14), juce::Justification::centred, true);
    }

    // The track is always drawn full width, and the fill is drawn over it scaled by fillFraction,
    // so a NaN value shows an empty track. The caption is drawn last, on top of both.
    auto drawBar = [&g] (juce::Rectangle<int> r, float v, const juce::String& caption, juce::Colour colour)
    {
        const auto track = r.toFloat();
        g.setColour (Colours::track);
        g.fillRoundedRectangle (track, 4.0f);

        g.setColour (colour);
        g.fillRoundedRectangle (track.withWidth (track.getWidth() * fillFraction (v)), 4.0f);

        g.setColour (Colours::barCaption);
        g.setFont (FontCompat::make (11.0f));
        g.drawText (caption, r, juce::Justification::centredLeft, true);
    };

    // Worked in the single-note view: the 96 px box less 14 px top and bottom leaves 68. That
    // splits into two 34 px halves, and each loses 3 px top and bottom, giving two 28 px bars with
    // a 6 px gap.
    bars = bars.withTrimmedLeft (12).withTrimmedRight (12).withTrimmedTop (14).withTrimmedBottom (14);
    auto upper = bars.removeFromTop (bars.getHeight() / 2);
    auto lower = bars;
    upper = upper.withTrimmedTop (3).withTrimmedBottom (3);
    lower = lower.withTrimmedTop (3).withTrimmedBottom (3);

    // The two leading blanks indent the captions from the bars' left ends.
    drawBar (upper, shownClarity, "  clarity", Colours::clarity);
    drawBar (lower, levelFraction (shownLevelDb), "  level", Colours::level);
}

void CordivoxEditor::paintStrings (juce::Graphics& g, juce::Rectangle<int> area)
{
    for (int string = 1; string <= numStrings; ++string)
    {
        const auto row = stringRow (area, string);
        g.setColour (Colours::caption);
        g.setFont (FontCompat::make (11.0f));
        // shownTuning is the copy taken on the last tick, so all rows in one paint use the same
        // tuning.
        const auto& tuning = GuitarTunings::all[shownTuning];
        g.drawText (stringLabel (string, tuning), row.withWidth (stringLabelWidth), juce::Justification::centredLeft, true);

        const auto line = row.withTrimmedLeft (stringLabelWidth);
        g.setColour (Colours::track);
        // A 2 px line through the row's vertical centre stands for the string.
        g.fillRect (line.withSizeKeepingCentre (line.getWidth(), 2));

        const int note = shownStrings[(size_t) string - 1];
        if (note < 0)
            continue;
        const auto box = stringNoteBox (row, string, note, tuning).toFloat().reduced (0.0f, 1.0f);
        g.setColour (Colours::note);
        g.fillRoundedRectangle (box, 3.0f);
        g.setColour (Colours::statusBox);
        g.setFont (FontCompat::make (11.0f, true));
        g.drawText (noteText (note), box, juce::Justification::centred, true);
    }
}

void CordivoxEditor::toggleCalibration()
{
    // Cancelling hides the calibration view at once; no trims are written.
    if (calibration.isListening())
    {
        calibration.cancel();
        calibrationShown = false;
    }
    else
    {
        // Peaks held from before the press are no pluck of this calibration.
        for (int string = 1; string <= numStrings; ++string)
            processorRef.takeStringPeak (string);
        // Starts from the current trims, so strings not heard can keep theirs.
        calibration.start (processorRef.stringTrims());
        calibrationShown = true;
        lastListenMs = juce::Time::getMillisecondCounterHiRes();
    }
    calibrateButton.setButtonText (calibration.isListening() ? "Cancel" : "Calibrate");
    repaint();
}

void CordivoxEditor::listenForCalibration (double seconds)
{
    // Returns early if calibration is no longer listening, so the trims below are written at most
    // once per calibration.
    if (! calibration.isListening())
        return;

    std::array<float, numStrings> peaks {};
    for (int string = 1; string <= numStrings; ++string)
        peaks[(size_t) string - 1] = processorRef.takeStringPeak (string);
    // Each tick hands over the peaks taken since the last tick, one per string from string 1 at
    // index 0, together with the seconds that passed.
    calibration.feed (peaks.data(), numStrings, seconds);

    if (calibration.isListening())
        return;
    processorRef.setStringTrims (calibration.trims());
    for (size_t k = 0; k < trimSliders.size(); ++k)
        trimSliders[k].setValue (calibration.trims()[k], juce::dontSendNotification);
    calibrationEndedMs = juce::Time::getMillisecondCounter();
    calibrateButton.setButtonText ("Calibrate");
}

juce::String CordivoxEditor::calibrationText (const StringCalibration& c)
{
    using Phase = StringCalibration::Phase;
    if (c.phase() == Phase::listening)
        return "Pluck each string hard, one at a time, and let it fall quiet before the next. "
               + juce::String (c.numHeard()) + " of 6 heard.";
    if (c.phase() == Phase::finished)
        return "Calibrated: all six strings now reach the same level.";
    if (c.phase() == Phase::timedOut)
    {
        if (c.numHeard() == 0)
            return "Timed out: no string was heard, no trim changed.";
        juce::StringArray missing;
        for (int string = 1; string <= numStrings; ++string)
            if (! c.heard (string))
                missing.add (juce::String (string));
        // Worked: strings 2 and 5 not heard gives "strings 2, 5 kept their trims."; only string 6
        // gives "string 6 kept its trim."
        return "Timed out: only the strings heard were set; string" + juce::String (missing.size() > 1 ? "s " : " ")
               + missing.joinIntoString (", ") + " kept " + (missing.size() > 1 ? "their trims." : "its trim.");
    }
    // Any other phase shows no text.
    return {};
}

void CordivoxEditor::paintCalibration (juce::Graphics& g)
{
    const auto area = stringsArea();
    const auto& tuning = GuitarTunings::all[shownTuning];
    for (int string = 1; string <= numStrings; ++string)
    {
        const auto row = stringRow (area, string);
        g.setColour (Colours::caption);
        g.setFont (FontCompat::make (11.0f));
        g.drawText (stringLabel (string, tuning), row.withWidth (stringLabelWidth), juce::Justification::centredLeft, true);

        const auto line = row.withTrimmedLeft (stringLabelWidth).reduced (0, 2).toFloat();
        g.setColour (Colours::track);
        g.fillRoundedRectangle (line, 3.0f);
        // Each row's bar uses the same -60 ... 0 dB scale as the level bar. It turns green once
        // its string is heard and is orange until then.
        const float level = levelFraction (calibration.levelDb (string));
        g.setColour (calibration.heard (string) ? Colours::note : Colours::level);
        g.fillRoundedRectangle (line.withWidth (line.getWidth() * level), 3.0f);
    }
    // The floor a pluck must reach, across every row.
    const auto line = area.withTrimmedLeft (stringLabelWidth).toFloat();
    // The floor is mapped through levelFraction, so it lines up with the level bars on every row.
    const float x = line.getX() + line.getWidth() * levelFraction (StringCalibration::floorDb);
    g.setColour (Colours::caption);
    g.drawLine (x, line.getY(), x, line.getBottom(), 1.0f);

    auto text = statusArea.withTrimmedLeft (stringsAreaWidth + trimsAreaWidth).reduced (12, 8);
    g.setColour (Colours::barCaption);
    g.setFont (FontCompat::make (13.0f));
    // Up to five lines, fitted into the area right of the rows and trims; a minimum scale of 1.0
    // allows no horizontal squeezing.
    g.drawFittedText (calibrationText (calibration), text, juce::Justification::centredLeft, 5, 1.0f);
}

void CordivoxEditor::paintTuner (juce::Graphics& g, juce::Rectangle<int> area)
{
    g.setColour (Colours::statusBox);
    g.fillRoundedRectangle (area.toFloat(), 8.0f);

    const auto reading = tunerReading (tunerHz);
    const bool hasPitch = reading.note >= 0;
    const bool inTune = hasPitch && std::abs (reading.cents) <= TunerLook::inTuneCents;
    // A held reading is drawn at 45% alpha, so it is told apart from a live one.
    const auto pitchColour = (inTune ? Colours::note : Colours::tunerOff).withMultipliedAlpha (tunerHeld ? 0.45f : 1.0f);

    auto content = area.reduced (24, 12);

    // The note: large enough to read from where a guitarist stands.
    g.setColour (hasPitch ? pitchColour : Colours::caption);
    g.setFont (FontCompat::make (130.0f, true));
    // ellipses are off, so a name too wide for its 150 px band is cut off instead of having "..."
    // added.
    g.drawText (hasPitch ? noteText (reading.note) : juce::String ("--"), content.removeFromTop (150), juce::Justification::centred, false);

    // The strip: -50 ... +50 cents, a tick every 10, the in-tune band at the centre.
    auto strip = content.removeFromTop (110).reduced (16, 0);
    const float centreX = (float) strip.getCentreX();
    const float halfWidth = (float) strip.getWidth() * 0.5f;
    const float midY = (float) strip.getY() + 40.0f;
    // Worked with the default window: the strip is 548 px wide, so halfWidth is 274. +25 cents
    // then sits 137 px right of centre, and the ±2 cent band spans about ±11 px.
    auto xOf = [&] (float cents) { return centreX + halfWidth * juce::jlimit (-50.0f, 50.0f, cents) / 50.0f; };

    g.setColour (Colours::track);
    g.fillRoundedRectangle (juce::Rectangle<float> ((float) strip.getX(), midY - 5.0f, (float) strip.getWidth(), 10.0f), 5.0f);
    g.setColour (Colours::note.withAlpha (0.35f));
    g.fillRect (juce::Rectangle<float>::leftTopRightBottom (xOf (-TunerLook::inTuneCents), midY - 22.0f, xOf (TunerLook::inTuneCents), midY + 22.0f));

    g.setFont (FontCompat::make (15.0f));
    for (int c = -50; c <= 50; c += 10)
    {
        const float x = xOf ((float) c);
        // The centre tick is taller, at 22 px each side against 12.
        const float h = c == 0 ? 22.0f : 12.0f;
        g.setColour (Colours::tunerTick);
        g.fillRect (juce::Rectangle<float> (x - 1.0f, midY - h, 2.0f, 2.0f * h));
        // Only -50, 0 and +50 get labels. 0 is printed without a sign because only c > 0 adds "+".
        if (c % 50 == 0)
            g.drawText (c > 0 ? "+" + juce::String (c) : juce::String (c), juce::Rectangle<float> (x - 30.0f, midY + 26.0f, 60.0f, 20.0f),
                        juce::Justification::centred, false);
    }

    if (hasPitch)
    {
        g.setColour (pitchColour);
        g.fillRoundedRectangle (juce::Rectangle<float> (xOf (reading.cents) - 4.0f, midY - 34.0f, 8.0f, 68.0f), 3.0f);
    }

    // The deviation and the frequency, in figures.
    g.setFont (FontCompat::make (34.0f, true));
    g.setColour (hasPitch ? pitchColour : Colours::caption);
    if (hasPitch)
    {
        auto line = content;
        g.drawText (centsText (reading.cents), line.removeFromLeft (line.getWidth() / 2), juce::Justification::centred, false);
        // tunerHz may be the held value, so while dimmed this repeats the last reading, to two
        // decimals.
        g.drawText (juce::String (tunerHz, 2) + " Hz", line, juce::Justification::centred, false);
    }
    else
    {
        g.drawText ("Play one string", content, juce::Justification::centred, false);
    }
}
