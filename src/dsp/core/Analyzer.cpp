#include "dsp/core/Analyzer.h"

#include "dsp/core/MixInput.h"

#include <algorithm>

Analyzer::Analyzer (TrackerTable t)
    : table (std::move (t)),
      inputLayout (std::make_unique<MixInput>())
{
    jassert (! table.entries().empty());
    makeLanes();
}

void Analyzer::makeLanes()
{
    lanes.clear();
    lanes.resize ((size_t) std::max (inputLayout->numLanes(), 1));
    sources.assign (lanes.size(), nullptr);

    for (size_t i = 0; i < lanes.size(); ++i)
    {
        auto& lane = lanes[i];
        lane.signal = inputLayout->signalOf ((int32_t) i);
        for (const auto entry : table.selectable (lane.signal))
            lane.slots.push_back ({ entry, table.entries()[entry].make(), {} });
    }
}

size_t Analyzer::slotOf (const Lane& lane, size_t entry) const noexcept
{
    for (size_t i = 0; i < lane.slots.size(); ++i)
        if (lane.slots[i].entry == entry)
            return i;
    return 0;
}

void Analyzer::prepare (double newSampleRate, int32_t maxBlock, const ParamSnapshot& s, std::unique_ptr<InputLayout> layout)
{
    // A prepare (new rate or block size, device restart) resets every tracker;
    // the notes they had on are ended at the start of the next block instead
    // of being left hanging on the synth. Notes owed from an earlier prepare
    // stay owed.
    owed.reserve (1024);
    for (auto& lane : lanes)
    {
        MidiWriter owedWriter;
        owedWriter.begin (owed);
        lane.active().endAllNotes (owedWriter, 0, Tracker::BendCentring::whenOffCentre);
    }

    if (layout != nullptr)
    {
        inputLayout = std::move (layout);
        makeLanes();
    }

    TrackerContext context;
    context.sampleRate = newSampleRate;
    sampleRate = newSampleRate;
    int32_t history = 1;

    for (auto& lane : lanes)
    {
        for (auto& slot : lane.slots)
        {
            slot.needs = slot.tracker->prepare (context);
            history = std::max (history, slot.needs.historySamples);
        }
    }

    history = std::max (history, inputLayout->prepare (newSampleRate, maxBlock));

    std::vector<const InputStage*> stages;
    for (auto& lane : lanes)
    {
        lane.stage.prepare (newSampleRate, history);
        lane.shownClarity = 0.0f;
        stages.push_back (&lane.stage);
    }

    inputLayout->bind (stages.data(), (int32_t) stages.size());
    for (size_t i = 0; i < lanes.size(); ++i)
        lanes[i].check = inputLayout->startCheck ((int32_t) i);

    updateSettings (s);
    endEveryNote = false; // the prepare has ended every note already

    for (auto& lane : lanes)
        lane.activeSlot = lane.selected;
}

void Analyzer::updateSettings (const ParamSnapshot& s) noexcept
{
    params = s;
    const TrackerSettings settings (s);

    for (size_t i = 0; i < lanes.size(); ++i)
    {
        auto& lane = lanes[i];
        const auto own = inputLayout->settingsFor ((int32_t) i, settings, s.mpe);

        // Lanes' channels moving while they sound could put one lane's new
        // note on a channel where another lane's note still sounds, under
        // that lane's bends: every lane's note ends at the next block's
        // start. One lane's trackers follow their own channel themselves.
        if (lanes.size() > 1 && own.channel != lane.channel)
            endEveryNote = true;
        lane.channel = own.channel;

        lane.stage.updateSettings (own);
        for (auto& slot : lane.slots)
            slot.tracker->updateSettings (own);

        lane.selected = slotOf (lane, table.select (lane.signal, s.mode, s.tracker));
        lane.hop = std::max (lane.slots[lane.selected].needs.hopSamples, 1);
    }
}

void Analyzer::tune (const int32_t* openNotes, int32_t count) noexcept
{
    if (! inputLayout->tune (openNotes, count))
        return;
    updateSettings (params);
    endEveryNote = true;
}

int32_t Analyzer::noteOf (int32_t index) const noexcept
{
    if (index < 0 || index >= numLanes())
        return -1;
    return lanes[(size_t) index].active().displayNote();
}

void Analyzer::beginBlock (MidiEvents& events)
{
    if (! owed.empty())
    {
        events.addAll (owed);
        owed.clear();
    }

    for (auto& lane : lanes)
    {
        lane.writer.begin (events);
        lane.stage.beginBlock();

        for (auto& slot : lane.slots)
            slot.tracker->beginBlock();

        if (endEveryNote)
            lane.active().endAllNotes (lane.writer, 0, Tracker::BendCentring::whenOffCentre);
    }
    endEveryNote = false;
}

void Analyzer::processBlock (int32_t numSamples)
{
    for (size_t i = 0; i < lanes.size(); ++i)
        sources[i] = inputLayout->lane ((int32_t) i);

    // Sample by sample over every lane, so each lane's history is as recent
    // as the one whose tracker asks its start check.
    for (int32_t k = 0; k < numSamples; ++k)
    {
        for (size_t i = 0; i < lanes.size(); ++i)
            lanes[i].stage.push (sources[i][k], k);

        for (auto& lane : lanes)
            if (lane.stage.samplesHeard() % lane.hop == 0)
                dispatchFrame (lane, k);
    }
}

void Analyzer::endAllNotes (MidiEvents& events)
{
    beginBlock (events);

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

float Analyzer::latestNoteDelayMs() const noexcept
{
    const auto* latest = latestNote();
    const auto delay = latest != nullptr ? latest->delaySamples() : -1;
    return delay >= 0 && sampleRate > 0.0 ? (float) (1000.0 * (double) delay / sampleRate) : -1.0f;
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
        lane.notesTraced = lane.active().notesTraced();
    }

    Tracker& tracker = lane.active();
    auto frame = lane.stage.takeFrame (k);
    frame.startCheck = lane.check;
    tracker.processFrame (frame, lane.writer);
    lane.shownClarity = tracker.displayClarity();

    if (traceListener != nullptr && tracker.notesTraced() != lane.notesTraced)
    {
        lane.notesTraced = tracker.notesTraced();
        if (const auto* trace = tracker.latestNote())
            traceListener->noteTraced ((int32_t) (&lane - lanes.data()), *trace);
    }
}
