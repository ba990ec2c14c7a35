#pragma once

// A small LV2 host on lilv, for driving the built plug-in bundle the way a
// real host does: discovery from LV2_PATH, the plug-in's description as read
// from its Turtle files, instantiation with the usual features, parameter
// changes as patch:Set messages and MIDI read back from the atom output.
// It knows nothing of the plug-in's code. One thread uses it; errors throw
// std::runtime_error (this is test tooling, not real-time code).

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace lv2host
{
struct PortInfo
{
    uint32_t index = 0;
    std::string symbol;
    std::vector<std::string> classes; // full class URIs, e.g. lv2core#AudioPort

    bool is (const char* classUri) const;
};

struct ParameterInfo
{
    std::string uri;
    std::string label;
    std::optional<float> minimum, maximum, defaultValue;
    bool integer = false; // lv2:portProperty lv2:integer
    std::string unit;     // units:unit URI, empty when none
};

struct PresetInfo
{
    std::string uri;
    std::string label;   // rdfs:label, empty when it has none
    std::string comment; // rdfs:comment, empty when it has none
};

struct MidiEvent
{
    int64_t frame = 0;        // frames since the instance was activated
    uint32_t blockFrame = 0;  // frame time inside the run() that produced it
    uint32_t blockLength = 0; // length of that run()
    std::vector<uint8_t> bytes;
};

// Thread-unsafe URID map: the host and the plug-in share one thread here.
class UridMap
{
public:
    UridMap();
    UridMap (const UridMap&) = delete;
    UridMap& operator= (const UridMap&) = delete;

    LV2_URID map (const char* uri);
    const char* unmap (LV2_URID urid) const;

    LV2_URID_Map* mapFeature() { return &mapData; }
    LV2_URID_Unmap* unmapFeature() { return &unmapData; }

private:
    std::unordered_map<std::string, LV2_URID> ids;
    std::deque<std::string> uris; // index = urid - 1; a deque keeps c_str() stable
    LV2_URID_Map mapData {};
    LV2_URID_Unmap unmapData {};
};

// The world, loaded from LV2_PATH (or lilv's default path when it is unset),
// and one plug-in found in it by URI.
class Host
{
public:
    explicit Host (const std::string& pluginUri);
    ~Host();
    Host (const Host&) = delete;
    Host& operator= (const Host&) = delete;

    const std::string& uri() const { return pluginUri; }
    std::string name() const;
    std::vector<PortInfo> ports() const;
    std::vector<ParameterInfo> parameters() const; // the plug-in's patch:writable resources
    std::vector<std::string> requiredFeatures() const;
    std::vector<PresetInfo> presets() const; // pset:Preset resources that apply to the plug-in

    LilvWorld* lilvWorld() const { return world; }
    const LilvPlugin* lilvPlugin() const { return plugin; }
    UridMap& urids() { return uridMap; }

private:
    std::string pluginUri;
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    UridMap uridMap;
};

// One running instance with every port connected to host-owned buffers.
class Instance
{
public:
    Instance (Host& host, double sampleRate, uint32_t maxBlockLength);
    ~Instance();
    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    size_t numAudioInputs() const { return audioIn.size(); }
    size_t numAudioOutputs() const { return audioOut.size(); }
    uint32_t maxBlock() const { return maxBlockLength; }

    // Queues a patch:Set for the start of the next run(). The parameter must be
    // one of the plug-in's patch:writable URIs. The value travels as an
    // atom:Float, or as an atom:Int with the second form.
    void setParameter (const std::string& parameterUri, float value);
    void setParameterAsInt (const std::string& parameterUri, int32_t value);

    // Sets an lv2:ControlPort input by its symbol (e.g. "enabled").
    void setControl (const std::string& symbol, float value);
    float control (const std::string& symbol) const;

    // Runs one block of n <= maxBlock() frames. in has numAudioInputs()
    // pointers, out numAudioOutputs(); MIDI found in the atom output is
    // appended to midi().
    void run (const float* const* in, float* const* out, uint32_t n);

    const std::vector<MidiEvent>& midi() const { return midiEvents; }

    // Restores a preset of the plug-in (a pset:Preset URI) as a host does
    // when a user picks it: lilv reads its state and hands it to the plug-in.
    void applyPreset (const std::string& presetUri);

    // The value of each parameter the plug-in last reported with a patch:Set
    // in its atom output, by parameter URI.
    const std::map<std::string, float>& reportedParameters() const { return reported; }
    int64_t framesRun() const { return frames; }

private:
    struct PendingSet
    {
        LV2_URID property;
        bool asInt;
        float floatValue;
        int32_t intValue;
    };

    void queue (const std::string& parameterUri, PendingSet set);
    void forgeInput();
    void readOutput (uint32_t n);
    const PortInfo& portBySymbol (const std::string& symbol) const;

    Host& host;
    uint32_t maxBlockLength;
    LilvInstance* instance = nullptr;

    std::vector<PortInfo> portList;
    std::vector<std::vector<float>> audioBuffers; // per port index, empty for non-audio
    std::vector<uint32_t> audioIn, audioOut;       // port indices in port order
    std::vector<float> controls;                   // per port index
    std::vector<uint64_t> atomInBuffer, atomOutBuffer; // 64-bit aligned as atoms need
    uint32_t atomInPort = 0, atomOutPort = 0;
    std::vector<std::string> writable;
    std::vector<PendingSet> pending;
    std::vector<MidiEvent> midiEvents;
    std::map<std::string, float> reported;
    int64_t frames = 0;

    LV2_Atom_Forge forge {};

    // Option values must outlive the instance.
    float sampleRateOption = 0.0f;
    int32_t minBlockOption = 1, maxBlockOption = 0, nominalBlockOption = 0, sequenceSizeOption = 0;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> featureStorage;
    std::vector<const LV2_Feature*> features;

    LV2_URID atomChunk, atomSequence, atomFloat, atomInt, atomObject, atomUrid, midiEvent, patchSet, patchProperty, patchValue;
};

// Helpers for whole signals: runs `in` (one vector per input channel, equal
// lengths) through the instance in blocks whose lengths cycle through
// blockLengths; returns the output channels.
std::vector<std::vector<float>> process (Instance& instance,
                                         const std::vector<std::vector<float>>& in,
                                         const std::vector<uint32_t>& blockLengths);

// Status kind (0x80 note-off, 0x90 note-on, 0xe0 pitch bend ...) and channel 1 ... 16.
inline int statusKind (const MidiEvent& e) { return e.bytes.empty() ? 0 : (e.bytes[0] & 0xf0); }
inline int channelOf (const MidiEvent& e) { return e.bytes.empty() ? 0 : (e.bytes[0] & 0x0f) + 1; }
} // namespace lv2host
