#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The one octave naming Cordivox shows wherever a note has a name (editor,
// piano roll): sharps, middle C (MIDI 60) is C3, so the guitar's low E (40) is E1.
namespace NoteNames
{
// Octave number printed for middle C.
constexpr int middleCOctave = 3;

// "C3" for 60, "C-2" for 0, "G8" for 127; empty outside 0..127.
inline juce::String name (int midiNote)
{
    return juce::MidiMessage::getMidiNoteName (midiNote, true, true, middleCOctave);
}

// The convention in words, for pictures that show names without the editor.
inline juce::String convention()
{
    return "middle C (MIDI 60) = " + name (60);
}
} // namespace NoteNames
