/*
 * Implements the all-or-nothing output: open() creates a hidden temporary file beside the target
 * and a stream into it, the caller writes through stream(), and commit() flushes, closes and
 * renames the temporary over the target. displayName shapes the path in every message both of them
 * return.
 */
#include "FileIO.h"

#include <mutex>

namespace transcribe
{
AtomicOutput::AtomicOutput (const juce::File& target) : targetFile (target) {}

juce::String AtomicOutput::open()
{
    if (targetFile.isDirectory())
        return "cannot write " + displayName (targetFile) + ": it is a folder";

    const auto dir = targetFile.getParentDirectory();
    if (! dir.isDirectory())
        return "cannot write " + displayName (targetFile) + ": no such folder " + displayName (dir);

    {
        // The temporary name comes from JUCE's one shared random generator,
        // which workers of a batch must not draw from at the same time.
        static std::mutex nameLock;
        const std::lock_guard<std::mutex> guard (nameLock);
        temp = std::make_unique<juce::TemporaryFile> (targetFile, juce::TemporaryFile::useHiddenFile);
    }
    // The folder checks above can still pass for a file that cannot be created, for instance for
    // lack of permission.
    out = std::make_unique<juce::FileOutputStream> (temp->getFile());
    if (! out->openedOk())
    {
        // The reason is read before the stream is released, because it goes with it; the temporary
        // is dropped too, so a later commit() finds nothing half made.
        const auto reason = out->getStatus().getErrorMessage();
        out.reset();
        temp.reset();
        return "cannot write " + displayName (targetFile) + (reason.isNotEmpty() ? ": " + reason : juce::String());
    }
    return {};
}

juce::String AtomicOutput::commit()
{
    jassert (out != nullptr);
    out->flush();
    const auto status = out->getStatus();
    out.reset(); // closes the file before it is renamed

    // On a write error the temporary is left for this object's destruction to remove, and the
    // target keeps its old content.
    if (status.failed())
        return "cannot write " + displayName (targetFile) + ": " + status.getErrorMessage();

    if (! temp->overwriteTargetFileWithTemporary())
        return "cannot replace " + displayName (targetFile);

    return {};
}

juce::String displayName (const juce::File& file)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // A path under the working directory prints relative, e.g. "out/a.mid"; any other prints in
    // full.
    return file.isAChildOf (cwd) ? file.getRelativePathFrom (cwd) : file.getFullPathName();
}
} // namespace transcribe
