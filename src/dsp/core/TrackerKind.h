#pragma once

#include <cstdint>

// Which tracker turns an analysed signal into notes: a TrackerTable entry's
// identity. Values past the last named one are free for trackers registered
// outside the product's table.
enum class TrackerKind : uint8_t
{
    classicMono,
    classicPoly,
    classicString,
    refinedMono,
    learnedPoly,
    refinedString,
    lastProduct = refinedString
};

// What an analysed signal is, as far as choosing its tracker goes.
enum class SignalKind : uint8_t
{
    instrument, // a whole guitar (one signal, a mono or stereo input): "Mode" x "Tracker" choose
    string      // one string of a divided pickup: "Tracker" chooses, one note at a time
};
