#pragma once

#include "InputStage.h"
#include "ParamSnapshot.h"
#include "Tracker.h"
#include "TrackerTable.h"
#include "hex/StringBleedCheck.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

// The analysis of one or more signals: for each an input stage, the trackers
// of the table fed by it and its own MIDI writer, and the dispatch of every
// hop to the tracker the block's snapshot selects. The writers share the
// block's MIDI buffer, which keeps messages in time order, so a later
// signal's note-on stamped back at its pluck lands in its place. Per signal
// only one tracker has notes sounding at a time: a switch ends the old
// tracker's notes first.
// Thread: audio thread only, inside prepareToPlay and processBlock (the
// constructor on the message thread).
class Analyzer
{
public:
    // What the analysed signals are. `mixes`: each a whole instrument, its
    // trackers as the snapshot selects, on MIDI Channel. `strings`: the six
    // coils of a divided pickup, signal i is string i + 1, with the mono
    // tracker of the selection (ParamSnapshot::stringTracker) and the
    // string's own channel (GuitarStrings::channel from stringChannel).
    enum class Signals
    {
        mixes,
        strings
    };

    explicit Analyzer (TrackerTable table = TrackerTable::product());
    Analyzer (const Analyzer&) = delete;
    Analyzer& operator= (const Analyzer&) = delete;

    // Sizes and resets everything for a sample rate and `numInputs` (at
    // least 1) signals, each history as long as the longest any tracker
    // needs; may allocate. `strings` always makes GuitarStrings::count
    // signals. Notes sounding before are ended at position 0 of the next block.
    void prepare (double newSampleRate, const ParamSnapshot& s, int32_t numInputs = 1, Signals kind = Signals::mixes);

    // Working settings of every stage from the block's snapshot; never allocates.
    void updateSettings (const ParamSnapshot& s) noexcept;

    // Start of every block, after the block's MIDI buffer was cleared: sends
    // the note-offs owed since the last prepare (at position 0, before
    // anything else), and makes onset positions remembered from an earlier
    // block no longer index into this one.
    void beginBlock (juce::MidiBuffer& midi);

    // One block of every signal (inputs[i] feeds input stage i, numInputs() of
    // them, each numSamples long): the input stage per sample, and each
    // tracker hop dispatched at the sample that completes it.
    void processBlock (const float* const* inputs, int32_t numSamples);

    // The host bypasses the processor: ends at position 0 every note still
    // sounding on the synth (those owed since a prepare included), each on the
    // channel it went out on, with any bend back at centre.
    void endAllNotes (juce::MidiBuffer& midi);

    // Forgets the audio heard so far (history, filters, followers, the
    // trackers' pitch memory) without reallocating, as after a prepare:
    // blocks processed after a bypass do not continue the audio heard before it.
    void forgetHeardAudio() noexcept;

    // For the display: the loudest input's level, the first input's note and clarity.
    float levelDb() const noexcept;
    float clarity() const noexcept { return lanes.front().shownClarity; }
    int32_t displayNote() const noexcept { return lanes.front().active().displayNote(); }
    // The note signal `index` (0 ... numInputs() - 1) sounds now, -1 for none.
    int32_t noteOf (int32_t index) const noexcept;

    Signals signals() const noexcept { return kindOfSignals; }

    int32_t numInputs() const noexcept { return (int32_t) lanes.size(); }
    const TrackerTable& trackerTable() const noexcept { return table; }

    // What the tracker the latest snapshot selects needs, as its prepare stated it.
    const TrackerNeeds& selectedNeeds() const noexcept { return lanes.front().selectedSlot().needs; }
    int32_t hopSize() const noexcept { return selectedNeeds().hopSamples; }
    int32_t lookAheadSamples() const noexcept { return selectedNeeds().lookAheadSamples; }

private:
    friend struct AnalyzerProbe; // frame-exact fixtures drive one hop by hand

    struct Slot
    {
        TrackerKind kind;
        std::unique_ptr<Tracker> tracker;
        TrackerNeeds needs;
    };

    // A string's answer to its trackers before a note-on: within the
    // string's range, and not only its neighbours' bleed.
    struct StringCheck final : NoteStartCheck
    {
        Analyzer* owner = nullptr;
        int32_t string = 1;
        bool allows (int note) noexcept override { return owner->stringMayStart (string, note); }
    };

    // One signal: its input stage, one tracker of every table entry, and its writer.
    struct Lane
    {
        InputStage stage;
        std::vector<Slot> slots; // in table order
        size_t selected = 0;     // the slot the block's snapshot selects
        size_t activeSlot = 0;   // the slot whose notes may be sounding
        int32_t hop = 1;         // of the selected slot
        MidiWriter writer;
        float shownClarity = 0.0f;
        int32_t string = 0;      // 1 ... 6 for a string of a divided pickup, 0 for a mix
        StringCheck check;       // asked by a string's trackers only
        int32_t refusedNote = -1; // the note its check last found to be bleed, and when
        int64_t refusedAt = 0;

        Tracker& active() const noexcept { return *slots[activeSlot].tracker; }
        const Slot& selectedSlot() const noexcept { return slots[selected]; }
    };

    Lane makeLane() const;
    size_t slotOf (TrackerKind kind) const noexcept;
    void processLane (Lane& lane, const float* x, int32_t numSamples);
    // Six strings sample by sample, so every string's history is as recent
    // as the one whose tracker asks the bleed check.
    void processStrings (const float* const* inputs, int32_t numSamples);
    bool stringMayStart (int32_t string, int note) noexcept;
    void dispatchFrame (Lane& lane, int32_t k);

    // The snapshot as the lane's trackers see it: a string's own tracker and channel.
    static ParamSnapshot settingsFor (const Lane& lane, const ParamSnapshot& s) noexcept;

    TrackerTable table;
    std::vector<Lane> lanes; // never empty
    Signals kindOfSignals = Signals::mixes;
    StringBleedCheck bleedCheck; // shared by the six strings; prepared only for them
    bool stringChannelsMoved = false; // the next beginBlock ends every string's note
    // A note found to be bleed stays refused this long without a new check:
    // a tracker asks again every hop or two while its neighbour's note rings,
    // and the check's windows (40 ms) barely move in that time.
    static constexpr double refusalHoldSeconds = 0.005;
    int64_t refusalHoldSamples = 240;
    ParamSnapshot params;
    // Notes that sounded when a prepare reset the trackers: their note-offs
    // open the next block.
    juce::MidiBuffer owed;
};
