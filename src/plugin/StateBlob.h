#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Reading the saved-state blob (binary XML wrapper around one line of XML)
// defensively: whatever a host or a file hands us, the parameters end up
// finite and inside their ranges.
// Thread: message thread (the host's state calls).
namespace StateBlob
{
// The parameter tree held by a blob, or an invalid tree when the blob is not
// one (too short, wrong magic, empty or unparsable text, hostile XML).
juce::ValueTree parse (const void* data, int sizeInBytes);

// Gives every parameter of params::olderStatesValues that the tree holds no
// value for the value it played with before it existed; a parameter missing
// from a state would otherwise load a new instance's default.
void addOlderStatesValues (juce::ValueTree& tree);

// The divided pickup's tuning rides in the state as a property of the
// parameter tree, by its GuitarTunings name ("drop D"; a name keeps its
// meaning if the list grows), and standard as no property at all.
void setTuning (juce::ValueTree& tree, int tuningIndex);
// The tuning a tree holds (index into GuitarTunings::all), removed from it;
// standard for a tree without one (saved before the setting existed) or with
// a name not in the list.
int takeTuning (juce::ValueTree& tree);

// Puts any parameter left non-finite or out of range back to its default.
void enforceRanges (juce::AudioProcessorValueTreeState& apvts);

// Deepest element nesting accepted; our own documents are two levels deep,
// and the XML parser recurses once per level.
constexpr int maxNesting = 64;
} // namespace StateBlob
