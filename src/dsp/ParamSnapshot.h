#pragma once

#include "TrackerKind.h"

// One plain copy of the parameter values the analysis works with, taken at the
// start of every block. No clamping here: limits are applied where working
// values are derived from it.
struct ParamSnapshot
{
    TrackerKind tracker = TrackerKind::classicMono; // from "Mode" and "Tracker", by TrackerTable::kindFor
    TrackerKind stringTracker = TrackerKind::classicMono; // each string's of a divided pickup, by TrackerTable::stringKindFor
    float gate = -48.0f;        // dB
    float sensitivity = 0.6f;
    float release = 90.0f;      // ms
    float minNote = 45.0f;      // ms
    bool bendOn = false;
    int bendRange = 2;          // semitones
    float velSens = 0.6f;
    int velFixed = 0;           // 0 = dynamic velocity
    int midiChannel = 1;
    int stringChannel = 1;      // string 1's channel with a six-string input; string k's is k - 1 further on
    int string = 0;             // the string (1 ... 6) a lane of a divided pickup tracks; 0 for a whole instrument
    int polyVoices = 3;
};
