#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "dsp/hex/GuitarStrings.h"
#include "dsp/hex/GuitarTunings.h"
#include "dsp/hex/StringCalibration.h"
#include "plugin/ParameterTable.h"

#include <array>
#include <memory>

class CordivoxProcessor;

// The plug-in's window content (660 x 460): ten knobs, the mode, tracker and
// MIDI output selectors, two switches and the status display of note,
// clarity, level and mode (with a six-string input, each string's note in
// place of the one note, each string's trim beside its row, and the strings'
// tuning selector and "Calibrate" in the header); with the tuner switched on,
// the tuner's view in place of all but the header.
// Thread: message thread only.
class CordivoxEditor : public juce::AudioProcessorEditor,
                       public juce::Timer
{
public:
    explicit CordivoxEditor (CordivoxProcessor& p);
    ~CordivoxEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Copies the processor's display values and repaints; runs every 33 ms.
    void timerCallback() override;

    // The note text of the status box: "--" for no note (negative), the sharp
    // name with middle C (60) as C3 for 0..127, nothing above.
    static juce::String noteText (int note);

    // The delay figure beside the note name: whole milliseconds, "24 ms";
    // empty when there is no note or no delay (negative).
    static juce::String delayText (int note, float delayMs);

    // The caption under the title: the caption of the tracker table's entry
    // `entry` of `processor` (what runs: the mode, or the six strings, and the
    // tracker); empty for an entry the table does not hold.
    static juce::String captionOf (const CordivoxProcessor& processor, size_t entry);

    // The status box with a six-string input: one row per string, string 1
    // (high E) at the top as tablature draws it, its label ("1 e": the open
    // note in the tuning, string 1's lower-case) on the left and the sounding
    // note in a box that sits along the row at its fret in the tuning, open
    // string at the left end, the 24th fret at the right.
    static constexpr int numStrings = GuitarStrings::count;
    static constexpr int frets = 24;
    static juce::Rectangle<int> stringRow (juce::Rectangle<int> stringsArea, int string);
    static juce::Rectangle<int> stringNoteBox (juce::Rectangle<int> row, int string, int note,
                                               const GuitarTunings::Tuning& tuning = GuitarTunings::all[0]);
    static juce::String stringLabel (int string, const GuitarTunings::Tuning& tuning = GuitarTunings::all[0]);

    // The status box while "Calibrate" listens and a few seconds after it
    // ended: each string's loudest pluck as a bar along its row (-60 ... 0
    // dBFS, the floor a pluck must reach marked), and on the right what to do
    // or what was done.
    static constexpr juce::uint32 calibrationResultMs = 5000; // how long the result stays
    // The text on the right of the status box for a calibration in `c`'s state.
    static juce::String calibrationText (const StringCalibration& c);

    // What the tuner shows for a frequency: the nearest equal-tempered note
    // (A = 440 Hz) and the deviation from it in cents, -50 ... +50; note -1
    // when there is no pitch (0, negative, not a number) or no MIDI note near.
    struct TunerReading
    {
        int note = -1;
        float cents = 0.0f;
    };
    static TunerReading tunerReading (float hz);

    // "+12.0 cents", "-3.4 cents", "0.0 cents" (never "-0.0").
    static juce::String centsText (float cents);

    struct Knob
    {
        juce::Slider slider;
        juce::Label label;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

private:
    friend struct CordivoxEditorTestAccess;

    void addKnob (Knob& knob, const params::Definition& p, const juce::String& caption);
    void addChoiceBox (juce::ComboBox& box, std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>& attachment, const params::Definition& p);

    // The tuner's view replaces the status display and the controls.
    void showTuner (bool on);
    void paintTuner (juce::Graphics& g, juce::Rectangle<int> area);
    void paintStrings (juce::Graphics& g, juce::Rectangle<int> area);

    // The part of the status box the strings' rows take.
    juce::Rectangle<int> stringsArea() const;
    // The strings' trims' column, right of the rows.
    juce::Rectangle<int> trimsArea() const;

    // "Calibrate": starts listening, or cancels a calibration listening.
    void toggleCalibration();
    // Feeds the calibration the peaks the processor held over the last
    // `seconds`; when it ends, gives the processor its trims.
    void listenForCalibration (double seconds);
    void paintCalibration (juce::Graphics& g);

    // Declaration order is teardown order in reverse: every attachment is
    // declared after its control so that it goes first.
    CordivoxProcessor& processorRef;

    juce::String shownNote;
    juce::String shownDelay; // the tracker's delay for the note shown ("24 ms"); empty for none
    float shownClarity = 0.0f;
    float shownLevelDb = -120.0f;
    size_t shownTracker = 0; // the tracker table entry the processor runs
    bool shownHex = false;
    std::array<int, numStrings> shownStrings {}; // each string's note, -1 for none
    int shownTuning = 0; // index into GuitarTunings::all

    bool tunerShown = false;
    float tunerHz = 0.0f;          // the reading shown; 0: none
    bool tunerHeld = false;        // the reading is the last one, kept after the string faded
    juce::uint32 lastPitchMs = 0;  // when the tuner last read a pitch

    juce::ComboBox modeBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> modeAttachment;
    juce::ComboBox trackerBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> trackerAttachment;
    juce::ComboBox midiOutputBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> midiOutputAttachment;

    // The strings' tuning, GuitarTunings::all in its order; shown with six strings only.
    juce::ComboBox tuningBox;
    // Shows or hides the controls for the tuner's view and the strings' view.
    void updateVisibility();

    // Each string's trim (dB), string 1 at the top, in the strings' rows;
    // shown with six strings only.
    std::array<juce::Slider, numStrings> trimSliders;
    juce::TextButton calibrateButton { "Calibrate" };
    StringCalibration calibration;
    bool calibrationShown = false;       // the status box shows the calibration
    juce::uint32 calibrationEndedMs = 0; // when it ended, for its result's time on screen
    double lastListenMs = 0.0;           // the previous tick while listening

    juce::ToggleButton bendToggle { "Pitch Bend" };
    juce::ToggleButton thruToggle { "Audio Thru" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bendAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> thruAttachment;
    juce::TextButton tunerButton { "Tuner" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> tunerAttachment;

    Knob inputGainKnob, gateKnob, sensitivityKnob, releaseKnob, minNoteKnob,
        bendRangeKnob, velSensKnob, velFixedKnob, midiChannelKnob, polyVoicesKnob;

    juce::Rectangle<int> statusArea;

    // Shows the controls' tooltips; on the desktop rather than a child, so the
    // editor's own children stay the controls alone.
    juce::TooltipWindow tooltipWindow { nullptr, 700 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CordivoxEditor)
};
