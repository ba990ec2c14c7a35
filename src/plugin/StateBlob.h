#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "dsp/hex/StringTrims.h"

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

// The divided pickup's trims ride in the state as one property of the
// parameter tree, "stringTrims": six dB values, string 1 first, separated by
// commas ("-3.5,0,2.1,0,0,0"). Trims all at 0 dB are no property at all, so
// states stay byte for byte what they were before the setting existed.
void setStringTrims (juce::ValueTree& tree, const StringTrims::Set& trimsDb);
// The trims a tree holds, removed from it; read tolerantly: a value missing
// (a short list), not a number or not finite is 0 dB, one out of range is
// clamped to it, values past the sixth are ignored.
StringTrims::Set takeStringTrims (juce::ValueTree& tree);
// The trims of text in the property's form, read as takeStringTrims reads it.
StringTrims::Set parseStringTrims (const juce::String& text);
// The property's form of `trimsDb`: each value to 0.01 dB, no trailing zeros.
juce::String stringTrimsText (const StringTrims::Set& trimsDb);

// Puts any parameter left non-finite or out of range back to its default.
void enforceRanges (juce::AudioProcessorValueTreeState& apvts);

// Deepest element nesting accepted; our own documents are two levels deep,
// and the XML parser recurses once per level.
constexpr int maxNesting = 64;
} // namespace StateBlob
