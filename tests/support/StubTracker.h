#pragma once

// A tracker outside the product, for tests of the seam: it states the needs a
// test gives it, records every hop it receives, and sounds one note from its
// first loud hop on, so that a switch away from it has a note to end.

#include "dsp/core/Tracker.h"
#include "dsp/core/TrackerTable.h"

#include <cmath>
#include <cstdint>
#include <vector>

class StubTracker final : public Tracker
{
public:
    // What the stub asks for, in seconds so that another rate restates it.
    struct Wants
    {
        double historySeconds = 0.25; // a log-frequency front end's reach
        int32_t hop = 300;
        double lookAheadSeconds = 0.0;
        bool sharesBendRule = false;
    };

    // One hop as the stub received it.
    struct Hop
    {
        int32_t block = 0;  // beginBlock calls before it, less one
        int32_t sample = 0; // its block index
        int32_t historyCapacity = 0;
    };

    // A kind past the product's, for the stub's table entry.
    static constexpr TrackerKind kind = static_cast<TrackerKind> (static_cast<int> (TrackerKind::lastProduct) + 1);
    static constexpr const char* caption = "stub \xe2\x80\x94 a test's tracker";

    // The stub's table entry for a whole instrument, selected by the "Mode"
    // and "Tracker" choices of those names (a name the table lacks becomes a
    // new choice); every stub made is listed in `made` (when given), in the
    // order of making.
    static TrackerEntry entry (Wants wants, const char* modeChoice, const char* trackerChoice, std::vector<StubTracker*>* made = nullptr)
    {
        return { kind, "Stub", caption, modeChoice, trackerChoice, SignalKind::instrument, [wants, made]
                 {
                     auto t = std::make_unique<StubTracker> (wants);
                     if (made != nullptr)
                         made->push_back (t.get());
                     return std::unique_ptr<Tracker> (std::move (t));
                 } };
    }

    explicit StubTracker (Wants w) : wants (w) {}

    TrackerNeeds prepare (const TrackerContext& context) override
    {
        const double rate = std::max (context.sampleRate, 0.0);
        stated.historySamples = (int32_t) (wants.historySeconds * rate);
        stated.hopSamples = wants.hop;
        stated.lookAheadSamples = (int32_t) (wants.lookAheadSeconds * rate);
        stated.sharesBendRule = wants.sharesBendRule;
        hops.clear();
        hops.reserve (100000); // recording stays off the allocator while blocks run
        blocks = 0;
        note = -1;
        return stated;
    }

    void updateSettings (const TrackerSettings&) noexcept override {}
    void beginBlock() noexcept override { ++blocks; }

    void processFrame (const TrackerFrame& frame, MidiWriter& out) override
    {
        if (hops.size() < hops.capacity())
            hops.push_back ({ blocks - 1, frame.sample, frame.input->capacity() });

        if (note < 0 && frame.levelDb > loudDb)
        {
            note = stubNote;
            out.noteOn (1, note, 100, frame.onsetSample);
        }
    }

    void endAllNotes (MidiWriter& out, int position, BendCentring) override
    {
        if (note >= 0)
            out.noteOff (1, note, position);
        note = -1;
    }

    void forgetHeardAudio() noexcept override {}
    int32_t displayNote() const noexcept override { return note; }
    float displayClarity() const noexcept override { return 0.0f; }

    const TrackerNeeds& needs() const noexcept { return stated; }
    const std::vector<Hop>& received() const noexcept { return hops; }

    // The note it sounds once the input is louder than this.
    static constexpr int stubNote = 99;
    static constexpr float loudDb = -40.0f;

private:
    Wants wants;
    TrackerNeeds stated;
    std::vector<Hop> hops;
    int32_t blocks = 0;
    int note = -1;
};
