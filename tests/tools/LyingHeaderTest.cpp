// Audio files whose headers lie or describe samples the readers cannot decode:
// a length field that claims hours in a file of seconds must cost the seconds,
// keep the notes of what is there and say so in one line; a header that
// cannot be decoded faithfully is refused in one line with its values as they
// stand.

#include "AudioInput.h"
#include "ToolTestSupport.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

using namespace tooltest;

namespace
{
const std::vector<signals::PhraseNote> lickNotes = {
    { 45, 0.10, 0.25, 0.5f }, { 52, 0.40, 0.25, 0.4f }, { 57, 0.70, 0.25, 0.5f }, { 64, 1.00, 0.25, 0.4f },
};
constexpr double lickSeconds = 1.4;
constexpr double lickRate = 44100.0;
const auto lickSamples = (int64_t) signals::phrase (lickNotes, lickSeconds, lickRate).size();

using Bytes = std::vector<uint8_t>;

Bytes load (const juce::File& f)
{
    juce::MemoryBlock m;
    f.loadFileAsData (m);
    return Bytes (static_cast<const uint8_t*> (m.getData()), static_cast<const uint8_t*> (m.getData()) + m.getSize());
}

void save (const juce::File& f, const Bytes& b) { ASSERT_TRUE (f.replaceWithData (b.data(), b.size())); }

size_t find (const Bytes& b, const char* tag, size_t from = 0)
{
    const auto n = std::strlen (tag);
    for (size_t i = from; i + n <= b.size(); ++i)
        if (std::memcmp (b.data() + i, tag, n) == 0)
            return i;
    ADD_FAILURE() << "no " << tag << " in the file";
    return 0;
}

size_t findLast (const Bytes& b, const char* tag)
{
    const auto n = std::strlen (tag);
    for (size_t i = b.size() - n + 1; i-- > 0;)
        if (std::memcmp (b.data() + i, tag, n) == 0)
            return i;
    ADD_FAILURE() << "no " << tag << " in the file";
    return 0;
}

void putLe (Bytes& b, size_t at, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + (size_t) i] = (uint8_t) (v >> (8 * i));
}

void putBe (Bytes& b, size_t at, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + (size_t) i] = (uint8_t) (v >> (8 * (bytes - 1 - i)));
}

// Ogg pages carry a CRC over the whole page (polynomial 0x04c11db7, no reflection).
void fixOggPageCrc (Bytes& b, size_t page)
{
    const size_t segments = b[page + 26];
    size_t length = 27 + segments;
    for (size_t i = 0; i < segments; ++i)
        length += b[page + 27 + i];

    putLe (b, page + 22, 0, 4);
    uint32_t crc = 0;
    for (size_t i = page; i < page + length; ++i)
    {
        crc ^= (uint32_t) b[i] << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    putLe (b, page + 22, crc, 4);
}

// Debian's lame, found on PATH like every program the suite runs.
bool encodeMp3 (const juce::File& wav, const juce::File& mp3)
{
    juce::ChildProcess lame;
    return lame.start (juce::StringArray { findProgram ("lame").getFullPathName(), "--quiet", "--cbr", "-b", "128", "-m", "m", "--resample", "44.1",
                                           wav.getFullPathName(), mp3.getFullPathName() })
           && lame.waitForProcessToFinish (60000) && lame.getExitCode() == 0;
}

// Whether the MP3 rows can run; when lame is missing a run that requires
// every test fails, any other run says what it left out.
bool haveLame()
{
    if (findProgram ("lame") != juce::File())
        return true;
    if (allTestsRequired())
        ADD_FAILURE() << "lame is not on PATH: install the Debian package lame";
    else
        std::printf ("lame is not on PATH (Debian package lame): the MP3 rows did not run\n");
    return false;
}

// The lick as a file of that format, then damaged.
struct Damage
{
    const char* name;
    const char* extension; // wav, aiff, flac, ogg, mp3
    std::function<void (Bytes&)> damage;
    int64_t heldSamples; // what the damaged file still holds; -1: close to the whole lick (codec delay and padding)
    const char* claim;   // the claimed length as the message gives it
};

juce::File makeLick (TempDir& dir, const char* extension)
{
    const auto audio = signals::phrase (lickNotes, lickSeconds, lickRate);
    const juce::String ext (extension);
    const auto f = dir.file ("lick." + ext);
    if (ext == "mp3")
    {
        writeAudio (dir.file ("source.wav"), { audio }, lickRate);
        EXPECT_TRUE (encodeMp3 (dir.file ("source.wav"), f));
        return f;
    }
    const auto format = ext == "wav" ? Format::wav : ext == "aiff" ? Format::aiff : ext == "flac" ? Format::flac : Format::ogg;
    writeAudio (f, { audio }, lickRate, format);
    return f;
}
} // namespace

TEST (LyingHeaders, LengthBeyondTheDataReadsOnlyTheDataAndKeepsItsNotes)
{
    const Damage cases[] = {
        // One changed byte: 0xCB02B110 bytes of 16-bit mono, 10.7 hours.
        { "WAV data size 0xCB02B110", "wav", [] (Bytes& b) { putLe (b, find (b, "data") + 4, 0xCB02B110u, 4); }, lickSamples, "the header claims 10.7 h" },
        { "WAV data size 0xFFFFFFF0", "wav", [] (Bytes& b) { putLe (b, find (b, "data") + 4, 0xFFFFFFF0u, 4); }, lickSamples, "the header claims 13.5 h" },
        { "WAV data and RIFF size beyond the file",
          "wav",
          [] (Bytes& b)
          {
              putLe (b, 4, 0xFFFFFFF0u, 4);
              putLe (b, find (b, "data") + 4, 0x7FFFFFF0u, 4);
          },
          lickSamples, "the header claims 6.8 h" },
        { "WAV cut in the middle of the data", "wav", [] (Bytes& b) { b.resize (b.size() - (size_t) lickSamples); }, lickSamples / 2, "the header claims 1.4 s" },
        { "AIFF frame count and sound data size beyond the file",
          "aiff",
          [] (Bytes& b)
          {
              putBe (b, find (b, "COMM") + 10, 0x7FFFFFF0u, 4);
              putBe (b, find (b, "SSND") + 4, 0xFFFFFFF0u, 4);
          },
          lickSamples, "the header claims 13.5 h" },
        { "AIFF frame count with the top bit set",
          "aiff",
          [] (Bytes& b)
          {
              putBe (b, find (b, "COMM") + 10, 0xFFFFFFFFu, 4);
              putBe (b, find (b, "SSND") + 4, 0xFFFFFFF0u, 4);
          },
          lickSamples, "the header claims 27.1 h" },
        { "FLAC total samples at its maximum (2^36 - 1)",
          "flac",
          [] (Bytes& b)
          {
              // STREAMINFO: the 36-bit count ends the 4 bits in byte 21 and fills bytes 22..25.
              b[21] |= 0x0f;
              putBe (b, 22, 0xFFFFFFFFu, 4);
          },
          lickSamples, "the header claims 27.1 h" },
        { "FLAC cut in half", "flac", [] (Bytes& b) { b.resize (b.size() / 2); }, -2, "the header claims 1.4 s" },
        { "Ogg whose last page claims 0xFFFFFFF0 samples",
          "ogg",
          [] (Bytes& b)
          {
              const auto page = findLast (b, "OggS");
              putLe (b, page + 6, 0xFFFFFFF0u, 8);
              fixOggPageCrc (b, page);
          },
          -1, "the header claims 27.1 h" },
        { "MP3 whose Xing frame count is 2^31 - 1",
          "mp3",
          [] (Bytes& b)
          {
              // "Info" (constant bit rate) or "Xing", flags, then the frame count when flag 1 is set.
              auto tag = find (b, "Info");
              ASSERT_TRUE (b[tag + 7] & 1);
              putBe (b, tag + 8, 0x7FFFFFFFu, 4);
          },
          -1, "the header claims 649.3 days" },
        { "MP3 cut in half", "mp3", [] (Bytes& b) { b.resize (b.size() / 2); }, -2, "the header claims 1.4 s" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (juce::String (c.extension) == "mp3" && ! haveLame())
            continue;

        TempDir dir;
        const auto f = makeLick (dir, c.extension);
        auto bytes = load (f);
        c.damage (bytes);
        save (f, bytes);

        const auto mid = dir.file ("lick.mid"), png = dir.file ("lick.png");
        // The classic tracker: its notes on this lick are known.
        const auto r = runTool ({ "--tracker", "classic", "--plot", png.getFullPathName(), f.getFullPathName(), mid.getFullPathName() });
        ASSERT_EQ (r.exitCode, 0) << r.err;
        EXPECT_EQ (countLines (r.err), 1) << r.err;
        const juce::String err (r.err);
        EXPECT_TRUE (err.startsWith ("cordivox-transcribe: " + f.getFullPathName() + ": " + c.claim)) << r.err;

        // What the file holds, exactly as the tool decodes it: the message
        // names it, and the MIDI file is the processor's run over it.
        double rate = 0.0;
        const auto held = readAudio (f, rate);
        ASSERT_EQ (held.size(), 1u);
        const auto heldSamples = (int64_t) held[0].size();
        if (c.heldSamples >= 0)
            EXPECT_EQ (heldSamples, c.heldSamples);
        else if (c.heldSamples == -1) // the whole lick plus the codec's delay and padding
            EXPECT_NEAR ((double) heldSamples, (double) lickSamples, 3.0 * 1152.0);
        else // about half of it
            EXPECT_NEAR ((double) heldSamples, (double) lickSamples / 2.0, 0.1 * lickRate);

        const auto heldText = transcribe::AudioInput::describeDuration (heldSamples, rate);
        EXPECT_TRUE (err.endsWith (", the file holds " + heldText + "; read " + heldText + "\n")) << r.err;

        auto expected = referenceEvents (held, rate, 256, { { "tracker", 0.0f } });
        sortLikeMidiFileReader (expected);
        bool exact = false;
        const auto events = readMidi (mid, rate, exact);
        EXPECT_EQ (events, expected);
        EXPECT_GE (events.size(), 2u) << "the notes of what the file holds";

        // The plot spans the audio that is there: as wide as the plot of a
        // file that long (a column per 10 ms, 300 at least).
        const auto image = juce::ImageFileFormat::loadFrom (png);
        ASSERT_TRUE (image.isValid());
        EXPECT_LT (image.getWidth(), 2000);
    }
}

TEST (LyingHeaders, HeadersTheReadersCannotDecodeAreRefusedWithTheirValues)
{
    struct Case
    {
        const char* name;
        const char* extension;
        std::function<void (Bytes&)> damage;
        const char* message;
    };

    // WAV "fmt ": tag at +8, channels +10, rate +12, bytes per second +16, block align +20, bits +22.
    const Case cases[] = {
        { "65535 channels", "wav", [] (Bytes& b) { putLe (b, find (b, "fmt ") + 10, 65535, 2); }, "has 65535 channels; at most 32 can be read" },
        { "32768 channels", "wav", [] (Bytes& b) { putLe (b, find (b, "fmt ") + 10, 32768, 2); }, "has 32768 channels" },
        { "AIFF with 65535 channels", "aiff", [] (Bytes& b) { putBe (b, find (b, "COMM") + 8, 65535, 2); }, "has 65535 channels" },
        { "float tag on 16-bit samples", "wav", [] (Bytes& b) { putLe (b, find (b, "fmt ") + 8, 3, 2); }, "16-bit floating-point samples cannot be decoded" },
        { "float tag on 24-bit samples",
          "wav",
          [] (Bytes& b)
          {
              const auto fmt = find (b, "fmt ");
              putLe (b, fmt + 8, 3, 2);
              putLe (b, fmt + 20, 3, 2);
              putLe (b, fmt + 22, 24, 2);
          },
          "24-bit floating-point samples cannot be decoded" },
        { "12-bit samples", "wav", [] (Bytes& b) { putLe (b, find (b, "fmt ") + 22, 12, 2); }, "12-bit samples cannot be decoded" },
        { "AIFF without its sound data chunk", "aiff", [] (Bytes& b) { std::memcpy (b.data() + find (b, "SSND"), "XXXX", 4); }, "has no sample data chunk" },
        // Metadata chunks are allocated at their stated size before they are read.
        { "WAV 'bext' chunk of 4 GB",
          "wav",
          [] (Bytes& b)
          {
              const uint8_t chunk[] = { 'b', 'e', 'x', 't', 0xf0, 0xff, 0xff, 0xff };
              b.insert (b.begin() + (long) find (b, "data"), chunk, chunk + 8);
          },
          "its 'bext' chunk claims 4294967280 bytes" },
        { "AIFF 'INST' chunk of 4 GB",
          "aiff",
          [] (Bytes& b)
          {
              const uint8_t chunk[] = { 'I', 'N', 'S', 'T', 0xff, 0xff, 0xff, 0xf0 };
              b.insert (b.begin() + (long) find (b, "SSND"), chunk, chunk + 8);
          },
          "its 'INST' chunk claims 4294967280 bytes" },
        { "data chunk that claims hours and holds nothing",
          "wav",
          [] (Bytes& b)
          {
              const auto data = find (b, "data");
              putLe (b, data + 4, 0xCB02B110u, 4);
              b.resize (data + 8);
          },
          "the header claims 10.7 h, the file holds no audio" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempDir dir;
        const auto f = makeLick (dir, c.extension);
        auto bytes = load (f);
        c.damage (bytes);
        save (f, bytes);

        const auto r = runTool ({ f.getFullPathName(), dir.file ("out.mid").getFullPathName() });
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_EQ (countLines (r.err), 1) << r.err;
        EXPECT_TRUE (juce::String (r.err).contains (f.getFullPathName() + ": " + c.message)) << r.err;
        EXPECT_FALSE (dir.file ("out.mid").exists());
    }
}

TEST (LyingHeaders, HonestFilesSayNothingAndReadToTheirEnd)
{
    // Every format, undamaged: no line on stderr, the whole audio read.
    for (auto* ext : { "wav", "aiff", "flac", "ogg", "mp3" })
    {
        SCOPED_TRACE (ext);
        if (juce::String (ext) == "mp3" && ! haveLame())
            continue;
        TempDir dir;
        const auto f = makeLick (dir, ext);

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        juce::String error;
        auto input = transcribe::AudioInput::open (formats, f, error);
        ASSERT_NE (input, nullptr) << error;
        EXPECT_EQ (input->length(), input->claimedLength());
        EXPECT_GE (input->length(), lickSamples);
        EXPECT_EQ (input->shortfall (input->length()), "");

        const auto r = runTool ({ f.getFullPathName(), dir.file ("out.mid").getFullPathName() });
        EXPECT_EQ (r.exitCode, 0);
        EXPECT_EQ (r.err, "");
    }

    // An AIFF frame count beyond its intact sound data chunk: the reader takes
    // the chunk's size, which also counts the chunk's own 8-byte offset and
    // block size, and that is no lie of the header.
    TempDir dir;
    const auto f = makeLick (dir, "aiff");
    auto bytes = load (f);
    putBe (bytes, find (bytes, "COMM") + 10, 0x7FFFFFF0u, 4);
    save (f, bytes);
    const auto r = runTool ({ f.getFullPathName(), dir.file ("out.mid").getFullPathName() });
    EXPECT_EQ (r.exitCode, 0);
    EXPECT_EQ (r.err, "");
    double rate = 0.0;
    EXPECT_EQ ((int64_t) readAudio (f, rate)[0].size(), lickSamples);
}
