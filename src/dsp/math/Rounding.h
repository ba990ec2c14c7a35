#pragma once

#include <cmath>

// Nearest integer with halves away from zero (std::lround's rule), for notes,
// velocities and bend values.
inline int roundHalfAway (double x) noexcept { return (int) std::lround (x); }

inline float clamp01 (float x) noexcept { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }
