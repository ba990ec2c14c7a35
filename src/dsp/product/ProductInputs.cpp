/*
 * Lists the product's input layouts, each named, with two channel counts and a factory making its
 * InputLayout, and picks the entry for a channel count.
 */
#include "dsp/product/ProductInputs.h"

#include "dsp/core/MixInput.h"
#include "dsp/hex/StringsInput.h"

std::vector<InputEntry> productInputs()
{
    return {
        { "guitar", 1, 2, [] { return std::unique_ptr<InputLayout> (std::make_unique<MixInput>()); } },
        { "divided pickup", GuitarStrings::count, StringsInput::maxChannels, [] { return std::unique_ptr<InputLayout> (std::make_unique<StringsInput>()); } },
    };
}

const InputEntry& inputFor (const std::vector<InputEntry>& inputs, int channels)
{
    for (const auto& e : inputs)
        if (e.takes (channels))
            return e;
    // With no entry taking the count, the first, "guitar", is used.
    return inputs.front();
}
