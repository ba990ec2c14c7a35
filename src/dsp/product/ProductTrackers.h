#pragma once

#include "dsp/core/TrackerTable.h"

// The "Mode" and "Tracker" choices of the product's trackers, in the order the
// host parameters list them (their values never move: a new choice is
// appended). The parameter table takes its choice names from here.
namespace productChoices
{
inline constexpr const char* mode[] = { "Mono", "Poly (exp.)" };
inline constexpr const char* tracker[] = { "Classic", "Refined" };
} // namespace productChoices

// The product's trackers: Classic mono, poly and string; Refined mono and
// string; the learned poly model.
TrackerTable productTrackers();
