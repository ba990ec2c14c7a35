#pragma once

#include "dsp/hex/GuitarStrings.h"

#include <algorithm>
#include <array>
#include <cmath>

// A divided pickup's per-string sensitivity: each string's signal is scaled
// by its trim (dB) before its tracker and its start check hear it, so that
// the strings reach the analysis at matching levels whatever the coils'
// heights and the strings' gauges. Index = string - 1.
namespace StringTrims
{
using Set = std::array<float, GuitarStrings::count>;

// The largest cut or boost: coils set far apart in height differ by 10 to
// 20 dB; more than 24 dB of boost would only lift a dead coil's hum and
// bleed into notes.
inline constexpr float maxDb = 24.0f;

// A trim as kept: within the range, and 0 dB for anything that is not a number.
inline float clampDb (float db) noexcept
{
    return std::isfinite (db) ? std::clamp (db, -maxDb, maxDb) : 0.0f;
}

inline bool allZero (const Set& trims) noexcept
{
    return std::all_of (trims.begin(), trims.end(), [] (float t) { return t == 0.0f; });
}
} // namespace StringTrims
