#pragma once

#include "Transcriber.h"

#include <vector>

namespace transcribe
{
struct Note
{
    int64_t onset = 0;  // samples
    int64_t offset = 0; // samples
    int channel = 1;
    int note = 0;
    int velocity = 0;
    int string = 0; // 1 = high E ... 6 = low E for a hexaphonic recording; 0 otherwise
};

struct PitchBend
{
    int64_t sample = 0;
    int channel = 1;
    int value = 8192; // 0 .. 16383, 8192 = centre
};

// Pairs note-ons with note-offs per key (channel and note): a note-on for a
// sounding key ends the note before it, a note-off without a sounding note is
// ignored, and a note still on at the end closes at the end of the audio.
// Sorted by onset, then note.
std::vector<Note> pairNotes (const Transcription& transcription);

std::vector<PitchBend> pitchBends (const Transcription& transcription);

// "onset_s,offset_s,note,velocity" and one line per note. Times in seconds
// with six decimals: the rounding (at most 0.5 us) stays below half a sample
// at every supported rate, so the sample of each event can be recovered. A
// hexaphonic recording appends a "string" column (1 ... 6); other files keep
// the four columns that scripts already read.
juce::String notesCsv (const Transcription& transcription);

// "lane,string,start,note,attack,detected,gate,first_estimate,clear,
// confirmed,periodic,octave,decided,written,stamped_at,heard" and one line
// per traced note-on: NoteTrace's stamps in samples from the start of the
// audio (empty for a stage the note did not pass through), `start` pick,
// finger or swell, `string` 1 ... 6 for a hexaphonic recording (0 otherwise),
// `heard` the end of the block that wrote the note-on.
juce::String noteTraceCsv (const Transcription& transcription);

// The notes with their channels (and strings, for a hexaphonic recording) and
// the pitch-bend messages, as JSON.
juce::String notesJson (const Transcription& transcription);
} // namespace transcribe
