#pragma once

#include <cstdint>

// Which tracker turns the analysed input into notes. The "Mode" and "Tracker"
// parameters select one through the TrackerTable; values past the last named
// one are free for trackers registered outside the product's table.
// refinedString is "Refined" on one string of a divided pickup.
enum class TrackerKind : uint8_t
{
    classicMono,
    classicPoly,
    refinedMono,
    refinedPoly,
    refinedString
};
