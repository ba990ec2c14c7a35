/*
 * Feeds PolyMidiEngine once per hop. Each frame copies the latest DC-blocked samples, lets the
 * engine pick candidate notes from them and the frame level, and then updates the sounding notes
 * at the frame's sample.
 */
#include "dsp/classic/ClassicPolyTracker.h"

TrackerNeeds ClassicPolyTracker::prepare (const TrackerContext& context)
{
    frameSize = analysisFrameSize (context.sampleRate);
    frameDc.assign ((size_t) frameSize, 0.0f);
    engine.prepare (context.sampleRate, frameSize);

    TrackerNeeds needs;
    needs.historySamples = frameSize;
    needs.hopSamples = hopSize();
    needs.sharesBendRule = true;
    return needs;
}

void ClassicPolyTracker::processFrame (const TrackerFrame& frame, MidiWriter& out)
{
    frame.input->copyLatestDc (frameDc.data(), frameSize);
    const auto candidates = engine.findCandidates (frameDc.data(), frame.levelDb);
    // Candidates come back empty below the gate, which lets updateNotes release every note.
    engine.updateNotes (candidates, frame.levelDb, out, frame.sample);
}
