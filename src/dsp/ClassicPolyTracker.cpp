/*
 * Feeds each frame's newest DC-removed samples, copied into a buffer sized by prepare, to the
 * engine, which finds pitch candidates and updates notes at the frame's sample.
 */
#include "ClassicPolyTracker.h"

void ClassicPolyTracker::prepare (double sampleRate, int32_t classicFrameSize)
{
    frameSize = classicFrameSize;
    frameDc.assign ((size_t) frameSize, 0.0f);
    engine.prepare (sampleRate, frameSize);
}

void ClassicPolyTracker::processFrame (const TrackerFrame& frame, MidiWriter& out)
{
    frame.input->copyLatestDc (frameDc.data(), frameSize);
    const auto candidates = engine.findCandidates (frameDc.data(), frame.levelDb);
    engine.updateNotes (candidates, frame.levelDb, out, frame.sample);
}
