#include "MonoMidiEngine.h"

// TODO(mono): full implementation
void MonoMidiEngine::prepare (double newSampleRate, int32_t newHopSize)
{
    sampleRate = newSampleRate;
    hopSize = newHopSize;
    state = Idle;
    note = -1;
}

void MonoMidiEngine::updateSettings (const ParamSnapshot&) noexcept {}
void MonoMidiEngine::beginBlock() noexcept { onsetSample = 0; }
void MonoMidiEngine::processFrame (const Frame&, juce::MidiBuffer&) {}
void MonoMidiEngine::startNote (int, const Frame&, juce::MidiBuffer&) {}
