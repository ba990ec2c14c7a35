#pragma once

// One plain copy of the parameter values the analysis works with, taken at the
// start of every block. No clamping here: TrackerSettings limits what the
// trackers work with, in one step.
struct ParamSnapshot
{
    int mode = 0;               // "Mode" choice index
    int tracker = 1;            // "Tracker" choice index ("Refined", as a new instance)
    bool mpe = false;           // "MIDI Output" is "MPE"
    float gate = -48.0f;        // dB
    float sensitivity = 0.6f;
    float release = 90.0f;      // ms
    float minNote = 45.0f;      // ms
    bool bendOn = false;
    int bendRange = 2;          // semitones
    float velSens = 0.6f;
    int velFixed = 0;           // 0 = dynamic velocity
    int midiChannel = 1;
    int polyVoices = 3;
};
