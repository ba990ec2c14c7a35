#include "RefinedPolyTracker.h"

void RefinedPolyTracker::prepare (double, int32_t) { note = -1; }
void RefinedPolyTracker::updateSettings (const ParamSnapshot&) noexcept {}
void RefinedPolyTracker::processFrame (const TrackerFrame&, MidiWriter&) {}
void RefinedPolyTracker::endAllNotes (MidiWriter&, int, BendCentring) { note = -1; }
void RefinedPolyTracker::forgetHeardAudio() noexcept {}
