#include "Analyzer.h"

#include "hex/GuitarStrings.h"

#include <algorithm>
#include <cmath>

Analyzer::Analyzer (TrackerTable t)
    : table (std::move (t))
{
    jassert (! table.entries().empty());
    lanes.push_back (makeLane());
}

Analyzer::Lane Analyzer::makeLane() const
{
    Lane lane;
    for (const auto& e : table.entries())
        lane.slots.push_back ({ e.kind, e.make(), {} });
    return lane;
}

size_t Analyzer::slotOf (TrackerKind kind) const noexcept
{
    // Every lane holds the table's entries in the same order.
    const auto& entries = table.entries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].kind == kind)
            return i;
    return 0;
}

void Analyzer::prepare (double newSampleRate, const ParamSnapshot& s, int32_t numInputs, Signals kind)
{
    // A prepare (new rate or block size, device restart) resets every tracker;
    // the notes they had on are ended at the start of the next block instead
    // of being left hanging on the synth. Notes owed from an earlier prepare
    // stay owed.
    for (auto& lane : lanes)
    {
        MidiWriter owedWriter;
        owedWriter.begin (owed);
        lane.active().endAllNotes (owedWriter, 0, Tracker::BendCentring::whenOffCentre);
    }

    const auto wantedLanes = (size_t) (kind == Signals::strings ? GuitarStrings::count : std::max (numInputs, 1));
    if (lanes.size() != wantedLanes)
    {
        lanes.clear();
        for (size_t i = 0; i < wantedLanes; ++i)
            lanes.push_back (makeLane());
    }

    kindOfSignals = kind;
    for (size_t i = 0; i < lanes.size(); ++i)
    {
        lanes[i].string = kind == Signals::strings ? (int32_t) i + 1 : 0;
        lanes[i].check.owner = this;
        lanes[i].check.string = lanes[i].string;
    }

    TrackerContext context;
    context.sampleRate = newSampleRate;
    int32_t history = 1;

    for (auto& lane : lanes)
    {
        for (auto& slot : lane.slots)
        {
            slot.needs = slot.tracker->prepare (context);
            history = std::max (history, slot.needs.historySamples);
        }
    }

    if (kind == Signals::strings)
    {
        // The bleed check reads every string's latest window.
        bleedCheck.prepare (newSampleRate);
        history = std::max (history, bleedCheck.windowSize());
        refusalHoldSamples = (int64_t) std::ceil (refusalHoldSeconds * std::max (newSampleRate, 1.0));
    }

    for (auto& lane : lanes)
        lane.refusedNote = -1;

    for (auto& lane : lanes)
    {
        lane.stage.prepare (newSampleRate, history);
        lane.shownClarity = 0.0f;
    }

    updateSettings (s);
    stringChannelsMoved = false; // the prepare has ended every note already

    for (auto& lane : lanes)
        lane.activeSlot = lane.selected;
}

ParamSnapshot Analyzer::settingsFor (const Lane& lane, const ParamSnapshot& s) noexcept
{
    if (lane.string == 0)
        return s;

    ParamSnapshot own = s;
    own.tracker = s.stringTracker;
    own.midiChannel = GuitarStrings::channel (s.stringChannel, lane.string);
    own.string = lane.string;
    return own;
}

void Analyzer::updateSettings (const ParamSnapshot& s) noexcept
{
    // The strings' channels moving while they sound would put a string's new
    // note on a channel where another string's note still sounds, under
    // that string's bends: every string's note ends at the next block's start.
    if (kindOfSignals == Signals::strings && s.stringChannel != params.stringChannel)
        stringChannelsMoved = true;
    params = s;

    for (auto& lane : lanes)
    {
        const auto own = settingsFor (lane, s);
        lane.stage.updateSettings (own);

        for (auto& slot : lane.slots)
            slot.tracker->updateSettings (own);

        lane.selected = slotOf (own.tracker);
        lane.hop = std::max (lane.slots[lane.selected].needs.hopSamples, 1);
    }
}

int32_t Analyzer::noteOf (int32_t index) const noexcept
{
    if (index < 0 || index >= numInputs())
        return -1;
    return lanes[(size_t) index].active().displayNote();
}

void Analyzer::beginBlock (juce::MidiBuffer& midi)
{
    if (! owed.isEmpty())
    {
        midi.addEvents (owed, 0, -1, 0);
        owed.clear();
    }

    for (auto& lane : lanes)
    {
        lane.writer.begin (midi);
        lane.stage.beginBlock();

        for (auto& slot : lane.slots)
            slot.tracker->beginBlock();

        if (stringChannelsMoved)
            lane.active().endAllNotes (lane.writer, 0, Tracker::BendCentring::whenOffCentre);
    }
    stringChannelsMoved = false;
}

void Analyzer::processBlock (const float* const* inputs, int32_t numSamples)
{
    // Lane after lane over the whole block: each writer keeps its own
    // positions from going back, and the buffer sorts the lanes' messages.
    if (kindOfSignals == Signals::strings)
    {
        processStrings (inputs, numSamples);
        return;
    }

    for (size_t i = 0; i < lanes.size(); ++i)
        processLane (lanes[i], inputs[i], numSamples);
}

void Analyzer::processStrings (const float* const* inputs, int32_t numSamples)
{
    for (int32_t k = 0; k < numSamples; ++k)
    {
        for (size_t i = 0; i < lanes.size(); ++i)
            lanes[i].stage.push (inputs[i][k], k);

        for (auto& lane : lanes)
            if (lane.stage.samplesHeard() % lane.hop == 0)
                dispatchFrame (lane, k);
    }
}

bool Analyzer::stringMayStart (int32_t string, int note) noexcept
{
    if (note < GuitarStrings::lowestNote (string) || note > GuitarStrings::highestNote (string))
        return false;

    // A tracker refused a note asks again a hop or two later while the
    // neighbour's note lasts; within the hold the answer stands.
    auto& lane = lanes[(size_t) string - 1];
    const auto now = lane.stage.samplesHeard();
    if (note == lane.refusedNote && now >= lane.refusedAt && now - lane.refusedAt < refusalHoldSamples)
        return false;

    const auto n = bleedCheck.windowSize();
    for (int32_t s = 1; s <= GuitarStrings::count; ++s)
        lanes[(size_t) s - 1].stage.history().copyLatestDc (bleedCheck.window (s), n);

    if (! bleedCheck.isBleed (string, note))
        return true;

    lane.refusedNote = note;
    lane.refusedAt = now;
    return false;
}

void Analyzer::processLane (Lane& lane, const float* x, int32_t numSamples)
{
    for (int32_t k = 0; k < numSamples; ++k)
    {
        lane.stage.push (x[k], k);
        if (lane.stage.samplesHeard() % lane.hop == 0)
            dispatchFrame (lane, k);
    }
}

void Analyzer::endAllNotes (juce::MidiBuffer& midi)
{
    beginBlock (midi);

    for (auto& lane : lanes)
        lane.active().endAllNotes (lane.writer, 0, Tracker::BendCentring::whenOffCentre);
}

void Analyzer::forgetHeardAudio() noexcept
{
    for (auto& lane : lanes)
    {
        lane.stage.forgetHeardAudio();
        lane.shownClarity = 0.0f;

        for (auto& slot : lane.slots)
            slot.tracker->forgetHeardAudio();
    }
}

float Analyzer::levelDb() const noexcept
{
    float loudest = lanes.front().stage.levelDb();
    for (const auto& lane : lanes)
        loudest = std::max (loudest, lane.stage.levelDb());
    return loudest;
}

void Analyzer::dispatchFrame (Lane& lane, int32_t k)
{
    if (lane.selected != lane.activeSlot)
    {
        // Trackers that share a bend rule keep it across the switch; any
        // other switch leaves no bend behind.
        const bool shared = lane.slots[lane.activeSlot].needs.sharesBendRule && lane.selectedSlot().needs.sharesBendRule;
        lane.active().endAllNotes (lane.writer, k, shared ? Tracker::BendCentring::onlyWhileBendOn
                                                          : Tracker::BendCentring::whenOffCentre);
        lane.activeSlot = lane.selected;
    }

    Tracker& tracker = lane.active();
    auto frame = lane.stage.takeFrame (k);
    if (lane.string > 0)
        frame.startCheck = &lane.check;
    tracker.processFrame (frame, lane.writer);
    lane.shownClarity = tracker.displayClarity();
}
