#pragma once

#include "dsp/core/InputLayout.h"
#include "dsp/core/InputStage.h"
#include "dsp/core/ParamSnapshot.h"
#include "dsp/core/Tracker.h"
#include "dsp/core/TrackerTable.h"
#include "dsp/midi/MidiEvents.h"

#include <cstdint>
#include <memory>
#include <vector>

// The analysis of an input: its layout's lanes (one per analysed signal), each
// with an input stage, a tracker of every table entry its signal can be given
// and its own MIDI writer, and the dispatch of every hop to the tracker the
// block's snapshot selects. The lanes run sample by sample together (a
// string's start check reads the other strings' histories); their writers
// share the block's events, which stay in time order, so one lane's note-on
// stamped back at its pluck lands in its place. Per lane only one tracker has
// notes sounding at a time: a switch ends the old tracker's notes first.
// Thread: audio thread only, inside prepareToPlay and processBlock (the
// constructor on the message thread).
class Analyzer
{
public:
    explicit Analyzer (TrackerTable table);
    Analyzer (const Analyzer&) = delete;
    Analyzer& operator= (const Analyzer&) = delete;

    // Sizes and resets everything for a sample rate, the longest block and an
    // input layout (taken over; its lanes made anew when it changes), each
    // history as long as the longest any tracker or check needs; may
    // allocate. Without a layout the current one stays. Notes sounding before
    // are ended at position 0 of the next block.
    void prepare (double newSampleRate, int32_t maxBlock, const ParamSnapshot& s, std::unique_ptr<InputLayout> layout = nullptr);

    // Working settings of every lane from the block's snapshot; never allocates.
    void updateSettings (const ParamSnapshot& s) noexcept;

    // The strings' open notes (see InputLayout::tune), kept by the layout
    // until the next call; a layout given to `prepare` comes tuned already.
    // When a lane's range moves, the lanes' settings follow at once and every
    // lane's notes end at the next block's start (a note may lie outside its
    // string's new range). Never allocates.
    void tune (const int32_t* openNotes, int32_t count) noexcept;

    // The strings' trims (see InputLayout::trim), kept by the layout until
    // the next call and applied from the next block taken; a layout given to
    // `prepare` comes trimmed already. Sounding notes go on. Never allocates.
    void trim (const float* trimsDb, int32_t count) noexcept { inputLayout->trim (trimsDb, count); }

    // Start of every block, after the block's events were cleared: adds the
    // note-offs owed since the last prepare (at position 0, before anything
    // else), and makes onset positions remembered from an earlier block no
    // longer index into this one.
    void beginBlock (MidiEvents& events);

    // The block's input, as the bus hands it: the layout's signals (see InputLayout::take).
    void takeInput (const float* const* channels, int32_t numChannels, int32_t numSamples, GainRamp& gain)
    {
        inputLayout->take (channels, numChannels, numSamples, gain);
    }

    // One block of every lane over the signals taken: the input stage per
    // sample, and each tracker hop dispatched at the sample that completes it.
    void processBlock (int32_t numSamples);

    // Every note still sounding on the synth (those owed since a prepare
    // included) ends at position 0, each on the channel it went out on, with
    // any bend back at centre: the host bypasses the processor, the tuner
    // takes over, or the output stage changes.
    void endAllNotes (MidiEvents& events);

    // Forgets the audio heard so far (history, filters, followers, the
    // trackers' pitch memory) without reallocating, as after a prepare:
    // blocks processed after a bypass do not continue the audio heard before it.
    void forgetHeardAudio() noexcept;

    const InputLayout& input() const noexcept { return *inputLayout; }

    // For the display: the loudest lane's level, the first lane's note and clarity.
    float levelDb() const noexcept;
    float clarity() const noexcept { return lanes.front().shownClarity; }
    int32_t displayNote() const noexcept { return lanes.front().active().displayNote(); }
    // The note lane `index` (0 ... numLanes() - 1) sounds now, -1 for none.
    int32_t noteOf (int32_t index) const noexcept;
    int32_t numLanes() const noexcept { return (int32_t) lanes.size(); }
    // The channel (1 ... 16) lane `index`'s notes go out on, by the layout's channel rule.
    int32_t channelOf (int32_t index) const noexcept { return index >= 0 && index < numLanes() ? lanes[(size_t) index].channel : 1; }

    const TrackerTable& trackerTable() const noexcept { return table; }

    // Told of every note-on any lane's tracker writes, with its trace, from
    // inside processBlock (nullptr: no one; the default). The listener must
    // outlive its use here.
    void setNoteTraceListener (NoteTraceListener* listener) noexcept { traceListener = listener; }
    // For the display: the trace of the first lane's latest note-on (nullptr
    // when its tracker keeps none), and how many it has written.
    const NoteTrace* latestNote() const noexcept { return lanes.front().active().latestNote(); }
    uint32_t notesTraced() const noexcept { return lanes.front().active().notesTraced(); }
    // Its delay from attack to note-on, ms; -1 when there is none.
    float latestNoteDelayMs() const noexcept;

    // The entry the latest snapshot selects for the first lane (index into
    // trackerTable().entries()), and what it needs, as its prepare stated it.
    size_t selectedEntry() const noexcept { return lanes.front().selectedSlot().entry; }
    const TrackerNeeds& selectedNeeds() const noexcept { return lanes.front().selectedSlot().needs; }
    int32_t hopSize() const noexcept { return selectedNeeds().hopSamples; }
    int32_t lookAheadSamples() const noexcept { return selectedNeeds().lookAheadSamples; }

private:
    friend struct AnalyzerProbe; // frame-exact fixtures drive one hop by hand

    struct Slot
    {
        size_t entry = 0; // in the table
        std::unique_ptr<Tracker> tracker;
        TrackerNeeds needs;
    };

    // One analysed signal: its input stage, one tracker of every entry its
    // signal can be given, and its writer.
    struct Lane
    {
        InputStage stage;
        SignalKind signal = SignalKind::instrument;
        std::vector<Slot> slots; // in table order
        size_t selected = 0;     // the slot the block's snapshot selects
        size_t activeSlot = 0;   // the slot whose notes may be sounding
        int32_t hop = 1;         // of the selected slot
        int32_t channel = 1;     // of its notes, by the layout's channel rule
        NoteStartCheck* check = nullptr;
        MidiWriter writer;
        float shownClarity = 0.0f;
        uint32_t notesTraced = 0; // of the active tracker, as last told to the trace listener

        Tracker& active() const noexcept { return *slots[activeSlot].tracker; }
        const Slot& selectedSlot() const noexcept { return slots[selected]; }
    };

    void makeLanes();
    size_t slotOf (const Lane& lane, size_t entry) const noexcept;
    void dispatchFrame (Lane& lane, int32_t k);

    TrackerTable table;
    std::unique_ptr<InputLayout> inputLayout; // never null
    std::vector<Lane> lanes; // one per lane of the layout, never empty
    std::vector<const float*> sources; // each lane's signal of the block
    NoteTraceListener* traceListener = nullptr;
    double sampleRate = 0.0; // as prepared
    bool endEveryNote = false; // lanes' channels or ranges moved: the next beginBlock ends every lane's notes
    ParamSnapshot params;
    // Notes that sounded when a prepare reset the trackers: their note-offs
    // open the next block.
    MidiEvents owed;
};
