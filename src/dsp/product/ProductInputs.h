#pragma once

#include "dsp/core/InputLayout.h"

#include <functional>
#include <memory>
#include <vector>

// One input the processor can be prepared with: the bus channel counts it
// takes and how to make its layout.
struct InputEntry
{
    const char* name = "";
    int minChannels = 1;
    int maxChannels = 2;
    std::function<std::unique_ptr<InputLayout>()> make;

    bool takes (int channels) const noexcept { return channels >= minChannels && channels <= maxChannels; }
};

// The product's inputs: a guitar's own output (mono or stereo) and a divided
// pickup's six strings (with the guitar's own output after them, or not).
std::vector<InputEntry> productInputs();

// The entry of `inputs` that takes `channels`; the first entry when none does.
const InputEntry& inputFor (const std::vector<InputEntry>& inputs, int channels);
