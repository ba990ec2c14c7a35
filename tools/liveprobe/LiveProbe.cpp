// cordivox-live-probe: one JACK client that plays an audio file into a host's
// input ports and, in the same process callback, records every MIDI event and
// audio sample that comes back, each at the frame where it arrived. Playing and
// recording in one callback puts both on one clock: arrival frame minus a
// note's true onset frame is the latency a player feels.
//
//   cordivox-live-probe --play FILE --to REGEX [options]
//
//   --play FILE            audio file (any rate: resampled to the server's); channel 1 is played
//   --to REGEX             input ports the audio goes to (every port matching)
//   --channels first|each  first (default): channel 1 to every port matching --to; each: channel k
//                          to the k-th matching port in name order (audio_in_2 before audio_in_10),
//                          as many ports as the file has channels, e.g. a divided pickup's six strings
//   --midi-from REGEX      MIDI output port(s) recorded (events written with --events)
//   --audio-from REGEX     audio output port recorded (the first matching; written with --record)
//   --events FILE          arrived MIDI, one line per event: frame, then the bytes in hex
//   --record FILE          arrived audio as raw 32-bit float, native order, one channel
//   --played FILE          the played audio the same way (after resampling); with --channels each
//                          the sum of the channels, what a host's mixdown of them gives
//   --tail SECONDS         silence played after the file, still recording (default 2)
//   --wait SECONDS         how long to wait for the ports to appear (default 10)
//   --timeout SECONDS      give up when the run has not finished after this (default: length + 30)
//   --name NAME            this client's name (default cordivox-probe)
//
// The server is the one JACK_DEFAULT_SERVER names. On stdout, when the run is
// over: rate, period, frames played, the xruns the server reported, its DSP
// load (mean and peak of samples taken every 50 ms) and the events that did
// not fit the preallocated store. Exit 0 done, 1 run failed, 2 usage.

#include <juce_audio_formats/juce_audio_formats.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

namespace
{
// Upper bound on the MIDI events of one run: far above anything a tracker
// sends for minutes of guitar, and allocated before the server calls us.
constexpr size_t maxEvents = 1 << 18;

// How often the main thread samples the server's DSP load while playing.
constexpr int loadSampleMs = 50;

struct Event
{
    int64_t frame;
    uint8_t bytes[3];
    uint8_t size;
};

enum class Phase : int
{
    waiting,
    running,
    done
};

struct Probe
{
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> audioOuts; // one per played channel
    jack_port_t* audioIn = nullptr;
    jack_port_t* midiIn = nullptr;

    std::vector<std::vector<float>> channels; // the file at the server's rate, then the tail's silence
    std::vector<float> played;   // channel 1, or with every channel played their sum
    std::vector<float> recorded; // same length
    std::vector<Event> events;   // maxEvents slots, filled up to eventCount

    std::atomic<int> phase { (int) Phase::waiting };
    std::atomic<size_t> eventCount { 0 };
    std::atomic<size_t> droppedEvents { 0 };
    std::atomic<int> xruns { 0 };
    std::atomic<int64_t> position { 0 }; // written by the audio thread only
};

// How long the run may stand still before the probe gives up on the server.
constexpr double stallSeconds = 10.0;

// Audio thread: copies, never allocates or blocks.
int process (jack_nframes_t nframes, void* arg)
{
    auto& p = *static_cast<Probe*> (arg);
    auto* in = static_cast<const float*> (jack_port_get_buffer (p.audioIn, nframes));
    void* midi = jack_port_get_buffer (p.midiIn, nframes);
    const bool running = p.phase.load (std::memory_order_acquire) == (int) Phase::running;

    const auto total = (int64_t) p.played.size();
    const auto start = p.position.load (std::memory_order_relaxed);
    for (size_t c = 0; c < p.audioOuts.size(); ++c)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (p.audioOuts[c], nframes));
        const auto& source = p.channels[c];
        for (jack_nframes_t i = 0; i < nframes; ++i)
        {
            const auto at = start + i;
            out[i] = running && at < total ? source[(size_t) at] : 0.0f;
        }
    }
    if (! running)
        return 0;

    for (jack_nframes_t i = 0; i < nframes; ++i)
        if (start + i < total)
            p.recorded[(size_t) (start + i)] = in[i];

    const auto count = jack_midi_get_event_count (midi);
    auto stored = p.eventCount.load (std::memory_order_relaxed);
    for (uint32_t e = 0; e < count; ++e)
    {
        jack_midi_event_t ev;
        if (jack_midi_event_get (&ev, midi, e) != 0)
            continue;
        if (stored >= p.events.size())
        {
            p.droppedEvents.fetch_add (1, std::memory_order_relaxed);
            continue;
        }
        auto& slot = p.events[stored++];
        slot.frame = start + ev.time;
        slot.size = (uint8_t) std::min<size_t> (ev.size, 3);
        for (size_t b = 0; b < slot.size; ++b)
            slot.bytes[b] = ev.buffer[b];
    }
    p.eventCount.store (stored, std::memory_order_release);

    p.position.store (start + nframes, std::memory_order_relaxed);
    if (start + nframes >= total)
        p.phase.store ((int) Phase::done, std::memory_order_release);
    return 0;
}

int onXrun (void* arg)
{
    static_cast<Probe*> (arg)->xruns.fetch_add (1, std::memory_order_relaxed);
    return 0;
}

int fail (const std::string& message, int code = 1)
{
    std::fprintf (stderr, "cordivox-live-probe: %s\n", message.c_str());
    return code;
}

// Once active, a client of a server that stopped answering can hang in
// jack_client_close; leaving without it lets the server clean up behind us.
[[noreturn]] void abandon (const std::string& message)
{
    std::fprintf (stderr, "cordivox-live-probe: %s\n", message.c_str());
    std::fflush (stderr);
    std::_Exit (1);
}

// Every port of the given type and direction whose full name matches; JACK's
// own pattern argument is a POSIX regex too, but an explicit std::regex keeps
// the matching rules the same as the caller's.
std::vector<std::string> portsMatching (jack_client_t* client, const std::string& pattern,
                                        const char* type, unsigned long flags)
{
    std::vector<std::string> names;
    if (const char** ports = jack_get_ports (client, nullptr, type, flags))
    {
        const std::regex re (pattern);
        for (auto** p = ports; *p != nullptr; ++p)
            if (std::regex_search (*p, re))
                names.emplace_back (*p);
        jack_free (ports);
    }
    return names;
}

// `length` samples resampled by `ratio` (source rate / server rate) into `samples`.
void resample (const float* source, int length, double ratio, std::vector<float>& samples);

// The file's channels (only the first unless `every`) at the server's rate.
bool readAudio (const juce::File& file, double targetRate, bool every, std::vector<std::vector<float>>& channels, std::string& error)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        error = "cannot read " + file.getFullPathName().toStdString();
        return false;
    }

    const int count = every ? (int) reader->numChannels : 1;
    juce::AudioBuffer<float> buffer (count, (int) reader->lengthInSamples);
    reader->read (buffer.getArrayOfWritePointers(), count, 0, buffer.getNumSamples());
    channels.assign ((size_t) count, {});

    for (int c = 0; c < count; ++c)
        resample (buffer.getReadPointer (c), buffer.getNumSamples(), reader->sampleRate / targetRate, channels[(size_t) c]);
    return true;
}

void resample (const float* source, int length, double ratio, std::vector<float>& samples)
{
    if (ratio == 1.0)
    {
        samples.assign (source, source + length);
        return;
    }

    // A sinc interpolator rather than a linear one: the tracker listens to
    // harmonics up to several kHz, which linear interpolation would smear.
    // Its output trails its input by a fixed number of input samples; reading
    // from that far in keeps every onset at its own time, which the latency
    // figures depend on.
    const auto delay = (size_t) juce::WindowedSincInterpolator::getBaseLatency();
    const auto outLength = (int) std::floor (length / ratio);
    std::vector<float> padded (source, source + length);
    padded.resize (padded.size() + delay + 256, 0.0f);
    samples.assign ((size_t) outLength, 0.0f);
    juce::WindowedSincInterpolator interpolator;
    interpolator.process (ratio, padded.data() + delay, samples.data(), outLength);
}

bool writeRaw (const std::string& path, const std::vector<float>& samples)
{
    std::ofstream out (path, std::ios::binary);
    out.write (reinterpret_cast<const char*> (samples.data()), (std::streamsize) (samples.size() * sizeof (float)));
    return (bool) out;
}
} // namespace

int main (int argc, char** argv)
{
    std::string playPath, toPattern, midiPattern, audioPattern, eventsPath, recordPath, playedPath, channelsMode = "first";
    std::string name = "cordivox-probe";
    double tailSeconds = 2.0, waitSeconds = 10.0, timeoutSeconds = -1.0;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return fail ("missing value after " + arg, 2);
        const std::string value = argv[++i];
        if (arg == "--play") playPath = value;
        else if (arg == "--to") toPattern = value;
        else if (arg == "--midi-from") midiPattern = value;
        else if (arg == "--audio-from") audioPattern = value;
        else if (arg == "--events") eventsPath = value;
        else if (arg == "--record") recordPath = value;
        else if (arg == "--played") playedPath = value;
        else if (arg == "--tail") tailSeconds = std::stod (value);
        else if (arg == "--wait") waitSeconds = std::stod (value);
        else if (arg == "--timeout") timeoutSeconds = std::stod (value);
        else if (arg == "--name") name = value;
        else if (arg == "--channels") channelsMode = value;
        else return fail ("unknown option " + arg, 2);
    }
    if (playPath.empty() || toPattern.empty() || (channelsMode != "first" && channelsMode != "each"))
        return fail ("usage: cordivox-live-probe --play FILE --to REGEX [--channels first|each] [--midi-from REGEX] "
                     "[--audio-from REGEX] [--events FILE] [--record FILE] [--played FILE] [--tail S] [--wait S] "
                     "[--timeout S] [--name NAME]", 2);
    const bool everyChannel = channelsMode == "each";

    Probe p;
    jack_status_t status {};
    p.client = jack_client_open (name.c_str(), JackNoStartServer, &status);
    if (p.client == nullptr)
        return fail ("no JACK server to connect to (status 0x" + juce::String::toHexString ((int) status).toStdString() + ")");

    const double rate = jack_get_sample_rate (p.client);
    std::string error;
    if (! readAudio (juce::File (juce::String (playPath)), rate, everyChannel, p.channels, error))
    {
        jack_client_close (p.client);
        return fail (error);
    }
    const auto frames = p.channels[0].size() + (size_t) (tailSeconds * rate);
    p.played.assign (frames, 0.0f);
    for (auto& channel : p.channels)
    {
        channel.resize (frames, 0.0f);
        for (size_t i = 0; i < frames; ++i)
            p.played[i] += channel[i];
    }
    p.recorded.assign (frames, 0.0f);
    p.events.resize (maxEvents);

    // "out" for the first channel, "out_2" ... for the others.
    for (size_t c = 0; c < p.channels.size(); ++c)
        p.audioOuts.push_back (jack_port_register (p.client, c == 0 ? "out" : ("out_" + std::to_string (c + 1)).c_str(),
                                                   JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
    p.audioIn = jack_port_register (p.client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    p.midiIn = jack_port_register (p.client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (std::find (p.audioOuts.begin(), p.audioOuts.end(), nullptr) != p.audioOuts.end() || p.audioIn == nullptr
        || p.midiIn == nullptr)
    {
        jack_client_close (p.client);
        return fail ("cannot register ports");
    }
    jack_set_process_callback (p.client, process, &p);
    jack_set_xrun_callback (p.client, onXrun, &p);
    if (jack_activate (p.client) != 0)
    {
        jack_client_close (p.client);
        return fail ("cannot activate the client");
    }

    // The host may still be starting: wait until every requested port exists.
    const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::duration<double> (waitSeconds);
    std::vector<std::string> targets, midiSources, audioSources;
    for (;;)
    {
        targets = portsMatching (p.client, toPattern, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
        midiSources = midiPattern.empty() ? std::vector<std::string>()
                                          : portsMatching (p.client, midiPattern, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
        audioSources = audioPattern.empty() ? std::vector<std::string>()
                                            : portsMatching (p.client, audioPattern, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        // Name order with numbers compared as numbers: channel k meets the k-th input.
        std::sort (targets.begin(), targets.end(), [] (const std::string& a, const std::string& b)
                   { return juce::String (a).compareNatural (juce::String (b)) < 0; });
        const bool enoughTargets = everyChannel ? targets.size() >= p.channels.size() : ! targets.empty();
        const bool ready = enoughTargets && (midiPattern.empty() || ! midiSources.empty())
                           && (audioPattern.empty() || ! audioSources.empty());
        if (ready)
            break;
        if (std::chrono::steady_clock::now() > waitUntil)
        {
            jack_client_close (p.client);
            return fail ("ports not found after " + std::to_string (waitSeconds) + " s: --to " + toPattern
                         + " (" + std::to_string (targets.size()) + "), --midi-from " + midiPattern + " ("
                         + std::to_string (midiSources.size()) + "), --audio-from " + audioPattern + " ("
                         + std::to_string (audioSources.size()) + ")");
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }

    // A host registers its ports before it activates its client, and JACK
    // refuses to connect the ports of an inactive client: try until the wait ends.
    const std::string self = jack_get_client_name (p.client);
    const auto connect = [&p] (const std::string& from, const std::string& to)
    {
        const int result = jack_connect (p.client, from.c_str(), to.c_str());
        return result == 0 || result == EEXIST;
    };
    for (;;)
    {
        bool connected = true;
        for (size_t k = 0; k < targets.size(); ++k)
        {
            if (everyChannel && k >= p.channels.size())
                break;
            const std::string port = everyChannel && k > 0 ? ":out_" + std::to_string (k + 1) : ":out";
            connected = connect (self + port, targets[k]) && connected;
        }
        for (const auto& s : midiSources)
            connected = connect (s, self + ":midi_in") && connected;
        if (! audioSources.empty())
            connected = connect (audioSources.front(), self + ":in") && connected;
        if (connected)
            break;
        if (std::chrono::steady_clock::now() > waitUntil)
        {
            jack_client_close (p.client);
            return fail ("cannot connect the ports");
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }

    // Connections take effect at a cycle boundary; give the graph a few
    // cycles so the first played sample already reaches the host.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));

    const double lengthSeconds = (double) p.played.size() / rate;
    if (timeoutSeconds < 0.0)
        timeoutSeconds = lengthSeconds + 30.0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (timeoutSeconds);

    const int xrunsBefore = p.xruns.load();
    p.phase.store ((int) Phase::running, std::memory_order_release);

    double loadSum = 0.0, loadPeak = 0.0;
    int loadSamples = 0;
    int64_t lastPosition = -1;
    auto lastMove = std::chrono::steady_clock::now();
    while (p.phase.load (std::memory_order_acquire) != (int) Phase::done)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now > deadline)
            abandon ("the run did not finish within " + std::to_string (timeoutSeconds) + " s");
        if (const auto at = p.position.load (std::memory_order_relaxed); at != lastPosition)
        {
            lastPosition = at;
            lastMove = now;
        }
        else if (now - lastMove > std::chrono::duration<double> (stallSeconds))
        {
            abandon ("the server stopped running this client at frame " + std::to_string (at) + " of "
                     + std::to_string (p.played.size()));
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (loadSampleMs));
        const double load = jack_cpu_load (p.client);
        loadSum += load;
        loadPeak = std::max (loadPeak, load);
        ++loadSamples;
    }

    const auto period = jack_get_buffer_size (p.client);
    const int xruns = p.xruns.load() - xrunsBefore;
    jack_deactivate (p.client);
    jack_client_close (p.client);

    const auto count = p.eventCount.load (std::memory_order_acquire);
    if (! eventsPath.empty())
    {
        std::ofstream out (eventsPath);
        for (size_t i = 0; i < count; ++i)
        {
            const auto& e = p.events[i];
            out << e.frame;
            char hex[4];
            for (int b = 0; b < e.size; ++b)
            {
                std::snprintf (hex, sizeof (hex), "%02x", e.bytes[b]);
                out << ' ' << hex;
            }
            out << '\n';
        }
        if (! out)
            return fail ("cannot write " + eventsPath);
    }
    if (! recordPath.empty() && ! writeRaw (recordPath, p.recorded))
        return fail ("cannot write " + recordPath);
    if (! playedPath.empty() && ! writeRaw (playedPath, p.played))
        return fail ("cannot write " + playedPath);

    std::printf ("rate=%.0f\nperiod=%u\nframes=%zu\nevents=%zu\ndropped=%zu\nxruns=%d\ndspLoadMean=%.2f\ndspLoadPeak=%.2f\n",
                 rate, period, p.played.size(), count, p.droppedEvents.load(), xruns,
                 loadSamples > 0 ? loadSum / loadSamples : 0.0, loadPeak);
    return 0;
}
