#include "PolyMidiEngine.h"

// TODO(poly): full implementation
PolyMidiEngine::PolyMidiEngine()
{
    for (auto& row : harmonicBins)
        for (auto& b : row)
            b = -1;
}

void PolyMidiEngine::prepare (double newSampleRate, int32_t newFrameSize)
{
    sampleRate = newSampleRate;
    frameSize = newFrameSize;
    for (auto& n : notes)
        n = {};
}

void PolyMidiEngine::updateSettings (const ParamSnapshot&) noexcept {}
PolyCandidateList PolyMidiEngine::findCandidates (const float*, float) noexcept { return {}; }
void PolyMidiEngine::updateNotes (const PolyCandidateList&, float, juce::MidiBuffer&, int) {}
void PolyMidiEngine::releaseAll (juce::MidiBuffer&, int) {}

bool PolyMidiEngine::anySounding() const noexcept
{
    for (auto& n : notes)
        if (n.sounding)
            return true;
    return false;
}
