#include "PluginEditor.h"

#include "FontCompat.h"
#include "plugin/NoteNames.h"
#include "plugin/PluginProcessor.h"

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
} // namespace Tips

// A bar's fill fraction: 0..1, and empty for anything that is not a number.
float fillFraction (float v)
{
    return std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : 0.0f;
}

// The level bar spans -60 dB (empty) to 0 dB (full), linear in dB.
float levelFraction (float levelDb)
{
    if (! std::isfinite (levelDb))
        return 0.0f;

    return (juce::jlimit (-60.0f, 0.0f, levelDb) + 60.0f) / 60.0f;
}
} // namespace

CordivoxEditor::CordivoxEditor (CordivoxProcessor& p)
    : juce::AudioProcessorEditor (p), processorRef (p)
{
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

    // Item order must match the parameter's choices: the attachment selects by position.
    addChoiceBox (modeBox, modeAttachment, params::mode);
    addChoiceBox (trackerBox, trackerAttachment, params::tracker);

    addAndMakeVisible (bendToggle);
    bendAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processorRef.apvts, params::bendOn.id, bendToggle);

    addAndMakeVisible (thruToggle);
    thruAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processorRef.apvts, params::audioThru.id, thruToggle);

    setSize (660, 460);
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
    box.addItemList (juce::StringArray (p.choices.names, p.choices.count), 1);
    addAndMakeVisible (box);
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (processorRef.apvts, p.id, box);
}

void CordivoxEditor::addKnob (Knob& knob, const params::Definition& p, const juce::String& caption)
{
    knob.slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 64, 18);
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
    auto r = getLocalBounds().reduced (16);

    r.removeFromTop (54); // header: title and mode caption
    statusArea = r.removeFromTop (96);
    r.removeFromTop (22); // separator gap

    auto row = r.removeFromTop (30);
    modeBox.setBounds (row.removeFromLeft (160));
    row.removeFromLeft (16);
    bendToggle.setBounds (row.removeFromLeft (110));
    thruToggle.setBounds (row.removeFromLeft (110));
    row.removeFromLeft (16);
    trackerBox.setBounds (row.removeFromLeft (150));

    r.removeFromTop (10);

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

    const auto firstRow = r.removeFromTop (r.getHeight() / 2);
    layoutRow ({ &inputGainKnob, &gateKnob, &sensitivityKnob, &releaseKnob, &minNoteKnob }, firstRow);
    layoutRow ({ &velSensKnob, &velFixedKnob, &bendRangeKnob, &midiChannelKnob, &polyVoicesKnob }, r);
}

juce::String CordivoxEditor::noteText (int note)
{
    if (note < 0)
        return "--";

    // Empty above 127.
    return NoteNames::name (note);
}

juce::String CordivoxEditor::modeCaption (bool poly, bool refined)
{
    if (refined)
        return poly ? juce::String (juce::CharPointer_UTF8 ("polyphonic (experimental) \xe2\x80\x94 Refined tracker"))
                    : juce::String (juce::CharPointer_UTF8 ("monophonic \xe2\x80\x94 Refined tracker"));

    return poly ? juce::String ("polyphonic (experimental)")
                : juce::String (juce::CharPointer_UTF8 ("monophonic \xe2\x80\x94 McLeod pitch tracking"));
}

void CordivoxEditor::timerCallback()
{
    shownClarity = processorRef.displayClarity.load();
    shownLevelDb = processorRef.displayLevelDb.load();
    shownPoly = processorRef.displayPoly.load();
    shownRefined = processorRef.displayRefined.load();
    shownNote = noteText (processorRef.displayNote.load());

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
    g.drawText (modeCaption (shownPoly, shownRefined), juce::Rectangle<int> (16, 38, 360, 18), juce::Justification::left, true);

    g.setColour (Colours::statusBox);
    g.fillRoundedRectangle (statusArea.toFloat(), 8.0f);

    auto bars = statusArea;
    const auto noteArea = bars.removeFromLeft (150);

    g.setColour (Colours::note);
    g.setFont (FontCompat::make (46.0f, true));
    g.drawText (shownNote, noteArea.reduced (10), juce::Justification::centred, true);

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

    bars = bars.withTrimmedLeft (12).withTrimmedRight (12).withTrimmedTop (14).withTrimmedBottom (14);
    auto upper = bars.removeFromTop (bars.getHeight() / 2);
    auto lower = bars;
    upper = upper.withTrimmedTop (3).withTrimmedBottom (3);
    lower = lower.withTrimmedTop (3).withTrimmedBottom (3);

    // The two leading blanks indent the captions from the bars' left ends.
    drawBar (upper, shownClarity, "  clarity", Colours::clarity);
    drawBar (lower, levelFraction (shownLevelDb), "  level", Colours::level);

    g.setColour (Colours::track);
    const auto y = (float) (statusArea.getBottom() + 14);
    g.drawLine (16.0f, y, (float) (getWidth() - 16), y, 1.0f);
}
