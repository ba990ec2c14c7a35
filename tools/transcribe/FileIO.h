#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace transcribe
{
// An output that appears whole or not at all: it is written to a hidden
// temporary file next to the target and renamed over it by commit(). Anything
// not committed is deleted with this object, so a failed run leaves no file.
class AtomicOutput
{
public:
    explicit AtomicOutput (const juce::File& target);

    // Creates the temporary file; call before the long work, so that an
    // unwritable destination fails at once. Returns an error text or empty.
    juce::String open();

    juce::OutputStream& stream() { return *out; }

    // Flushes, checks for write errors and renames the file into place.
    juce::String commit();

private:
    juce::File targetFile;
    std::unique_ptr<juce::TemporaryFile> temp;
    std::unique_ptr<juce::FileOutputStream> out;
};

// The path as the user wrote it when possible, for messages.
juce::String displayName (const juce::File& file);
} // namespace transcribe
