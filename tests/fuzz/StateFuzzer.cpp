// libFuzzer harness of the saved state: any byte string handed to
// setStateInformation must leave every parameter finite and inside its range,
// save a well-formed blob that loads back to the same values, and let the
// next block run. A broken property aborts, so libFuzzer keeps the input.

#include "plugin/PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

namespace
{
// Prints the broken property and its detail, then aborts the process; with no detail the message
// just ends after a space.
[[noreturn]] void fail (const char* what, const juce::String& detail = {})
{
    std::fprintf (stderr, "state fuzzer: %s %s\n", what, detail.toRawUTF8());
    std::abort();
}

// Built once and shared by every input, so both processors keep whatever state earlier inputs left
// in them.
struct Fixture
{
    Fixture()
    {
        // Both processors are prepared at 44100 Hz and 512 samples before any state is loaded or
        // any block is processed.
        for (auto* p : { &processor, &reloaded })
            p->prepareToPlay (44100.0, blockSize);

        // A plucked A3 so the block exercises the trackers, not only silence.
        for (int i = 0; i < blockSize; ++i)
        {
            const auto t = i / 44100.0;
            // A 220 Hz sine starting at 0.4 and decaying by exp(-3t): at the last sample t ≈
            // 0.0116 s, so the envelope only falls to about 0.386.
            const auto x = (float) (0.4 * std::exp (-3.0 * t) * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t));
            input.setSample (0, i, x);
            input.setSample (1, i, x);
        }
    }

    static constexpr int blockSize = 512;
    juce::ScopedJuceInitialiser_GUI juce;
    CordivoxProcessor processor, reloaded;
    juce::AudioBuffer<float> input { 2, blockSize };
};

// A function-local static; LLVMFuzzerInitialize calls it so the fixture is built before the first
// input arrives.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

void checkParameters (CordivoxProcessor& p, const char* when)
{
    for (auto* param : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        if (ranged == nullptr)
            fail ("a parameter is not ranged");

        const auto& r = ranged->getNormalisableRange();
        const float normalised = ranged->getValue();
        const float plain = p.apvts.getRawParameterValue (ranged->getParameterID())->load();
        // NaN fails here, because isfinite rejects it and every comparison with it is false.
        if (! (std::isfinite (normalised) && normalised >= 0.0f && normalised <= 1.0f
               && std::isfinite (plain) && plain >= r.start && plain <= r.end))
            fail (when, ranged->getParameterID() + " = " + juce::String (plain) + " (normalised " + juce::String (normalised) + ")");
    }
}

void checkBlob (const juce::MemoryBlock& blob)
{
    const auto* b = static_cast<const uint8_t*> (blob.getData());
    const auto size = blob.getSize();
    // The saved layout is a four-byte tag, a four-byte length and a payload, ending in a zero
    // byte, so at least 10 bytes.
    if (size < 10 || b[0] != 'V' || b[1] != 'C' || b[2] != '2' || b[3] != '!' || b[size - 1] != 0)
        fail ("saved blob is malformed");

    // Little-endian; the top byte is widened first so shifting it by 24 cannot overflow an int.
    const uint32_t length = b[4] | (b[5] << 8) | (b[6] << 16) | ((uint32_t) b[7] << 24);
    // The length excludes the 8-byte header and the final zero. For example, a 14-byte blob must
    // carry 5.
    if (length != size - 9)
        fail ("saved blob's length field is wrong");
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The size is later cast to int, so inputs too large for one are skipped.
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    auto& f = fixture();
    f.processor.setStateInformation (data, (int) size);
    checkParameters (f.processor, "after loading:");

    juce::MemoryBlock saved;
    f.processor.getStateInformation (saved);
    checkBlob (saved);

    // What we save must load back to exactly the same values.
    f.reloaded.setStateInformation (saved.getData(), (int) saved.getSize());
    checkParameters (f.reloaded, "after reloading our own blob:");
    // Both processors are the same class, so index i names the same parameter in each; the
    // normalised values must match exactly.
    for (int i = 0; i < f.processor.getParameters().size(); ++i)
        if (f.processor.getParameters()[i]->getValue() != f.reloaded.getParameters()[i]->getValue())
            fail ("the saved blob reloads to another value of", f.processor.getParameters()[i]->getName (64));

    // A copy is processed, so the fixture's pluck stays unchanged for the next input.
    juce::AudioBuffer<float> buffer (f.input);
    juce::MidiBuffer midi;
    f.processor.processBlock (buffer, midi);
    for (const auto m : midi)
        if (m.samplePosition < 0 || m.samplePosition >= Fixture::blockSize || m.numBytes != 3)
            fail ("the block after loading sent a malformed MIDI event");

    const float level = f.processor.displayLevelDb.load();
    if (! std::isfinite (level))
        fail ("the display level is not finite after loading");
    return 0;
}
