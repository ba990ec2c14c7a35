#include "AudioInput.h"

#include <FLAC/stream_decoder.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace transcribe
{
// Counts what the reader asks of the file and what it gets: a read that
// delivers fewer bytes than asked has reached the end of the data.
class AudioInput::WatchedStream : public juce::InputStream
{
public:
    explicit WatchedStream (std::unique_ptr<juce::InputStream> s) : source (std::move (s)) {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 pos) override { return source->setPosition (pos); }

    int read (void* dest, int bytes) override
    {
        if (firstReadAt < 0)
            firstReadAt = source->getPosition();
        const int got = source->read (dest, bytes);
        requested += juce::jmax (0, bytes);
        delivered += juce::jmax (0, got);
        return got;
    }

    void watch()
    {
        firstReadAt = -1;
        requested = delivered = 0;
    }

    juce::int64 firstReadAt = -1, requested = 0, delivered = 0;

private:
    std::unique_ptr<juce::InputStream> source;
};

namespace
{
// A RIFF or FORM header takes 12 bytes, so sample data cannot start earlier;
// an AIFF file without a sound data chunk would otherwise be read from byte 0.
constexpr juce::int64 smallestDataOffset = 12;

// Bytes handed to a decoder per read while counting samples.
constexpr int scanReadBytes = 1 << 16;

// Samples asked of JUCE's MP3 reader per read while counting: one MPEG-1 frame.
constexpr int mp3ScanChunk = 1152;

bool isFormat (const juce::AudioFormatReader& reader, const juce::AudioFormat& kind)
{
    return reader.getFormatName() == kind.getFormatName();
}

juce::String wholeOrFraction (double x)
{
    return x == std::floor (x) && std::abs (x) < 1.0e15 ? juce::String ((juce::int64) x) : juce::String (x);
}

//==============================================================================
// JUCE's WAV and AIFF readers allocate a metadata chunk's stated size before
// reading it, so one damaged size field asks for up to 4 GB. Those chunks
// must fit in the file; the audio chunk may claim more, its end is found later.
juce::String checkChunkSizes (juce::InputStream& in)
{
    char head[12] = {};
    if (in.read (head, 12) != 12)
        return {};

    const bool riff = (std::memcmp (head, "RIFF", 4) == 0 || std::memcmp (head, "RF64", 4) == 0) && std::memcmp (head + 8, "WAVE", 4) == 0;
    const bool form = std::memcmp (head, "FORM", 4) == 0 && (std::memcmp (head + 8, "AIFF", 4) == 0 || std::memcmp (head + 8, "AIFC", 4) == 0);
    if (! riff && ! form)
        return {};

    const auto total = in.getTotalLength();
    const char* const allocated[] = { "bext", "smpl", "inst", "INST", "cue " };

    for (juce::int64 pos = 12; pos + 8 <= total;)
    {
        uint8_t header[8] = {};
        if (! in.setPosition (pos) || in.read (header, 8) != 8)
            break;
        const uint32_t size = riff ? juce::ByteOrder::littleEndianInt (header + 4) : juce::ByteOrder::bigEndianInt (header + 4);
        const juce::int64 room = total - pos - 8;

        for (auto* name : allocated)
            if (std::memcmp (header, name, 4) == 0 && (juce::int64) size > room && (riff || std::strcmp (name, "INST") == 0))
                return "its '" + juce::String (name).trimEnd() + "' chunk claims " + juce::String (size) + " bytes, the file holds "
                       + juce::String (room);

        pos += 8 + (juce::int64) size + (size & 1);
    }
    return {};
}

//==============================================================================
// FLAC: the samples of every frame libFLAC decodes, up to `limit`.
struct FlacCount
{
    juce::InputStream& in;
    int64_t limit;
    int64_t samples = 0;
    unsigned channels = 0, bits = 0;
    bool framesDiffer = false;
};

FLAC__StreamDecoderReadStatus flacRead (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
{
    auto& c = *static_cast<FlacCount*> (data);
    const int got = c.in.read (buffer, (int) std::min<size_t> (*bytes, (size_t) scanReadBytes));
    *bytes = (size_t) juce::jmax (0, got);
    return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus flacWrite (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* data)
{
    auto& c = *static_cast<FlacCount*> (data);
    // JUCE's reader copies every frame with the stream's channel count and
    // sample size; a frame with others would be read from the wrong buffers.
    if (frame->header.channels != c.channels || frame->header.bits_per_sample != c.bits)
    {
        c.framesDiffer = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    c.samples += frame->header.blocksize;
    return c.samples >= c.limit ? FLAC__STREAM_DECODER_WRITE_STATUS_ABORT : FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flacMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* data)
{
    auto& c = *static_cast<FlacCount*> (data);
    if (m->type == FLAC__METADATA_TYPE_STREAMINFO)
    {
        c.channels = m->data.stream_info.channels;
        c.bits = m->data.stream_info.bits_per_sample;
    }
}

void flacError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

juce::String countFlac (juce::InputStream& in, int64_t limit, int64_t& samples)
{
    FlacCount count { in, limit };
    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return "out of memory";

    if (FLAC__stream_decoder_init_stream (decoder, flacRead, nullptr, nullptr, nullptr, nullptr, flacWrite, flacMetadata,
                                          flacError, &count)
        == FLAC__STREAM_DECODER_INIT_STATUS_OK)
        FLAC__stream_decoder_process_until_end_of_stream (decoder);

    FLAC__stream_decoder_delete (decoder);
    samples = std::min (count.samples, limit);
    return count.framesDiffer ? "its frames change the channel count or the sample size" : juce::String();
}

//==============================================================================
// Ogg Vorbis: the samples vorbisfile decodes, up to `limit`.
size_t oggRead (void* dest, size_t size, size_t count, void* source)
{
    if (size == 0)
        return 0;
    const auto bytes = std::min (size * count, (size_t) scanReadBytes);
    return (size_t) juce::jmax (0, static_cast<juce::InputStream*> (source)->read (dest, (int) bytes)) / size;
}

int oggSeek (void* source, ogg_int64_t offset, int whence)
{
    auto* in = static_cast<juce::InputStream*> (source);
    if (whence == SEEK_CUR)
        offset += in->getPosition();
    else if (whence == SEEK_END)
        offset += in->getTotalLength();
    return in->setPosition (offset) ? 0 : -1;
}

long oggTell (void* source) { return (long) static_cast<juce::InputStream*> (source)->getPosition(); }

juce::String countOgg (juce::InputStream& in, int64_t limit, int64_t& samples)
{
    samples = 0;
    OggVorbis_File file;
    const ov_callbacks callbacks { oggRead, oggSeek, nullptr, oggTell };
    if (ov_open_callbacks (&in, &file, nullptr, 0, callbacks) < 0)
        return {};

    // JUCE's reader takes the channels and rate of the first stream of a
    // chain and copies every later one with them.
    juce::String problem;
    const auto* first = ov_info (&file, 0);
    for (int i = 1; first != nullptr && i < ov_streams (&file); ++i)
    {
        const auto* link = ov_info (&file, i);
        if (link == nullptr || link->channels != first->channels || link->rate != first->rate)
            problem = "its chained streams change the channel count or the sample rate";
    }

    while (problem.isEmpty() && samples < limit)
    {
        float** pcm = nullptr;
        int stream = 0;
        const long n = ov_read_float (&file, &pcm, (int) std::min<int64_t> (4096, limit - samples), &stream);
        if (n == OV_HOLE) // a gap in the data; decoding goes on after it
            continue;
        if (n <= 0)
            break;
        samples += n;
    }
    ov_clear (&file);
    samples = std::min (samples, limit);
    return problem;
}

//==============================================================================
// MP3: JUCE's own decoder fails a read where the frames end.
int64_t countMp3 (juce::AudioFormatReader& reader, int64_t limit)
{
    juce::AudioBuffer<float> chunk ((int) juce::jlimit (1u, 2u, reader.numChannels), mp3ScanChunk);
    int64_t samples = 0;
    while (samples < limit)
    {
        const int n = (int) std::min<int64_t> (mp3ScanChunk, limit - samples);
        if (! reader.read (&chunk, 0, n, samples, true, true))
            break;
        samples += n;
    }
    return samples;
}

// JUCE's MP3 reader counts 1152 samples per frame, but MPEG-2 and 2.5
// (16 kHz and below 32 kHz in general) carry 576: its length comes out
// twice the audio.
void fixMp3Length (juce::AudioFormatReader& reader)
{
    if (reader.sampleRate < 32000.0)
        reader.lengthInSamples /= 2;
}
} // namespace

//==============================================================================
AudioInput::~AudioInput() = default;

juce::String AudioInput::formatName() const { return reader->getFormatName(); }

std::unique_ptr<AudioInput> AudioInput::open (juce::AudioFormatManager& formats, const juce::File& file, juce::String& error)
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

    const StreamFactory makeStream = [file] { return std::unique_ptr<juce::InputStream> (file.createInputStream().release()); };

    // The format the extension names, or else the first that recognises the bytes.
    std::vector<juce::AudioFormat*> candidates;
    if (auto* byExtension = formats.findFormatForFileExtension (file.getFileExtension()))
        candidates.push_back (byExtension);
    else
        for (auto* format : formats)
            candidates.push_back (format);

    for (auto* format : candidates)
    {
        juce::String problem;
        auto input = open (*format, makeStream, problem);
        if (input != nullptr || problem.isNotEmpty())
        {
            error = problem;
            return input;
        }
    }

    error = "not a readable audio file (WAV, AIFF, FLAC, OGG or MP3)";
    return nullptr;
}

std::unique_ptr<AudioInput> AudioInput::open (juce::AudioFormat& format, const StreamFactory& makeStream, juce::String& error)
{
    error = {};
    auto source = makeStream();
    if (source == nullptr)
    {
        error = "cannot be read";
        return nullptr;
    }

    if (auto problem = checkChunkSizes (*source); problem.isNotEmpty())
    {
        error = problem;
        return nullptr;
    }
    if (! source->setPosition (0))
    {
        error = "cannot be read";
        return nullptr;
    }

    std::unique_ptr<AudioInput> input (new AudioInput());
    input->stream = new WatchedStream (std::move (source));
    input->reader.reset (format.createReaderFor (input->stream, true));
    if (input->reader == nullptr)
        return nullptr; // not this format: no error, so another one may be tried

    error = input->check (format, makeStream);
    if (error.isNotEmpty())
        return nullptr;
    return input;
}

juce::String AudioInput::check (juce::AudioFormat& format, const StreamFactory& makeStream)
{
    auto& r = *reader;

    // JUCE's WAV and AIFF readers sign-extend the 16-bit channel field, so
    // 65535 channels arrive as 2^32 - 1; no format allows more than 65535.
    const auto headerChannels = r.numChannels > 0xffff ? (r.numChannels & 0xffff) : r.numChannels;
    if (headerChannels < 1 || headerChannels > (unsigned) maxChannels)
        return "has " + juce::String (headerChannels) + " channels; at most " + juce::String (maxChannels) + " can be read";

    if (! (r.sampleRate >= minSampleRate && r.sampleRate <= maxSampleRate))
        return "sample rate " + wholeOrFraction (r.sampleRate) + " Hz is outside 8000 .. 192000 Hz";

    channels = (int) headerChannels;
    rate = r.sampleRate;

    // The reader's own format decides: JUCE opens a WAV file holding Vorbis with its Ogg reader.
    const bool wav = isFormat (r, juce::WavAudioFormat());
    const bool aiff = isFormat (r, juce::AiffAudioFormat());
    const bool mp3 = isFormat (r, juce::MP3AudioFormat());
    packedSamples = wav || aiff;

    if (packedSamples)
    {
        // Both readers decode 8, 16, 24 and 32-bit integers and 32-bit floats;
        // any other size would be read as one of those (or not at all).
        const auto bits = r.bitsPerSample;
        if (r.usesFloatingPointData && bits != 32)
            return juce::String (bits) + "-bit floating-point samples cannot be decoded (only 32-bit)";
        if (! (bits == 8 || bits == 16 || bits == 24 || bits == 32))
            return juce::String (bits) + "-bit samples cannot be decoded (8, 16, 24 or 32 bits)";

        // The AIFF reader takes the unsigned 32-bit frame count as signed.
        if (aiff && r.lengthInSamples < 0)
            r.lengthInSamples += (juce::int64) 1 << 32;
    }

    if (mp3)
        fixMp3Length (r);

    claimed = juce::jmax ((juce::int64) 0, r.lengthInSamples);

    if (packedSamples)
    {
        bytesPerFrame = channels * (int) r.bitsPerSample / 8;
        available = claimed;
        if (claimed > 0)
        {
            // One frame read shows where the samples start and how many bytes a frame takes.
            juce::AudioBuffer<float> probe (channels, 1);
            stream->watch();
            r.read (&probe, 0, 1, 0, true, true);
            if (stream->requested != bytesPerFrame)
                return "its frames of " + juce::String (stream->requested) + " bytes do not hold " + juce::String (channels)
                       + " channels of " + juce::String (r.bitsPerSample) + "-bit samples";
            if (stream->firstReadAt < smallestDataOffset)
                return "has no sample data chunk";

            const auto bytesAfterStart = juce::jmax ((juce::int64) 0, stream->getTotalLength() - stream->firstReadAt);
            available = std::min<int64_t> (claimed, bytesAfterStart / bytesPerFrame);

            // JUCE's AIFF reader counts the sound data chunk's 8 bytes of offset
            // and block size as samples: a header cannot be blamed for those.
            if (aiff && claimed - available <= 8 / bytesPerFrame)
                claimed = available;
        }
    }
    else if (claimed > 0)
    {
        auto second = makeStream();
        if (second == nullptr)
            return "cannot be read";

        juce::String problem;
        available = claimed;
        if (isFormat (r, juce::FlacAudioFormat()))
            problem = countFlac (*second, claimed, available);
        else if (isFormat (r, juce::OggVorbisAudioFormat()))
            problem = countOgg (*second, claimed, available);
        else if (mp3)
        {
            std::unique_ptr<juce::AudioFormatReader> counter (format.createReaderFor (second.release(), true));
            if (counter == nullptr)
                return "cannot be read twice alike";
            fixMp3Length (*counter);
            available = countMp3 (*counter, claimed);
        }
        if (problem.isNotEmpty())
            return problem;
    }

    if (claimed > 0 && available == 0)
        return "the header claims " + describeDuration (claimed, rate) + ", the file holds no audio";
    return {};
}

int AudioInput::read (juce::AudioBuffer<float>& block, int64_t start)
{
    const int n = block.getNumSamples();
    stream->watch();
    const bool ok = reader->read (&block, 0, n, start, true, true);

    if (packedSamples && stream->delivered < stream->requested)
        return (int) std::min<juce::int64> (n, stream->delivered / bytesPerFrame);
    return ok ? n : 0;
}

juce::String AudioInput::shortfall (int64_t samplesRead) const
{
    if (claimed <= samplesRead)
        return {};
    auto claimText = describeDuration (claimed, rate), heldText = describeDuration (available, rate);
    auto readText = describeDuration (samplesRead, rate);
    if (claimText == heldText || claimText == readText) // a few samples short: count them
    {
        claimText = juce::String (claimed) + " samples";
        heldText = juce::String (available) + " samples";
        readText = juce::String (samplesRead) + " samples";
    }
    return "the header claims " + claimText + ", the file holds " + heldText + "; read " + readText;
}

juce::String AudioInput::describeDuration (int64_t samples, double sampleRate)
{
    const double seconds = (double) samples / sampleRate;
    if (seconds < 60.0)
        return juce::String (seconds, 1) + " s";
    if (seconds < 3600.0)
        return juce::String (seconds / 60.0, 1) + " min";
    if (seconds < 48.0 * 3600.0)
        return juce::String (seconds / 3600.0, 1) + " h";
    return juce::String (seconds / 86400.0, 1) + " days";
}
} // namespace transcribe
