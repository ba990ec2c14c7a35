#include "RefinedMonoTracker.h"

void RefinedMonoTracker::prepare (double, int32_t) { note = -1; }
void RefinedMonoTracker::updateSettings (const ParamSnapshot&) noexcept {}
void RefinedMonoTracker::processFrame (const TrackerFrame&, MidiWriter&) {}
void RefinedMonoTracker::endAllNotes (MidiWriter&, int, BendCentring) { note = -1; }
void RefinedMonoTracker::forgetHeardAudio() noexcept {}
