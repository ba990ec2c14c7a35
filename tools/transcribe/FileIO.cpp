#include "FileIO.h"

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

    temp = std::make_unique<juce::TemporaryFile> (targetFile, juce::TemporaryFile::useHiddenFile);
    out = std::make_unique<juce::FileOutputStream> (temp->getFile());
    if (! out->openedOk())
    {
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

    if (status.failed())
        return "cannot write " + displayName (targetFile) + ": " + status.getErrorMessage();

    if (! temp->overwriteTargetFileWithTemporary())
        return "cannot replace " + displayName (targetFile);

    return {};
}

std::unique_ptr<juce::AudioFormatReader> openAudioFile (juce::AudioFormatManager& formats, const juce::File& file,
                                                        juce::String& error)
{
    if (! file.exists())
    {
        error = "no such file";
        return nullptr;
    }
    if (file.isDirectory())
    {
        error = "is a folder";
        return nullptr;
    }
    if (! file.hasReadAccess())
    {
        error = "cannot be read";
        return nullptr;
    }

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr && formats.findFormatForFileExtension (file.getFileExtension()) == nullptr)
        reader.reset (formats.createReaderFor (file.createInputStream()));

    if (reader == nullptr)
    {
        error = "not a readable audio file (WAV, AIFF, FLAC, OGG or MP3)";
        return nullptr;
    }

    // JUCE's MP3 reader counts 1152 samples per frame, but MPEG-2 and 2.5
    // (16 kHz and below 32 kHz in general) carry 576: its length comes out
    // twice the audio, and reading the second half fails.
    if (reader->getFormatName() == juce::MP3AudioFormat().getFormatName() && reader->sampleRate < 32000.0)
        reader->lengthInSamples /= 2;

    return reader;
}

juce::String displayName (const juce::File& file)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    return file.isAChildOf (cwd) ? file.getRelativePathFrom (cwd) : file.getFullPathName();
}
} // namespace transcribe
