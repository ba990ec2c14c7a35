/*
 * Hosts one LV2 plug-in for tests through lilv. Host loads every bundle on LV2_PATH, finds the
 * plug-in by URI and reports its ports, writable parameters, presets and required features.
 * Instance maps URIs through the host's UridMap, offers options and features, checks the plug-in's
 * required features, instantiates it, gives every port a buffer and activates it. Each run copies
 * audio in, forges queued patch:Set messages into the single atom input, runs the plug-in, copies
 * audio out, and collects MIDI events and float parameter reports from the single atom output.
 * process cuts whole channels into blocks and calls run once per block; every error throws
 * std::runtime_error through fail.
 */
#include "Lv2Host.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/units/units.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace lv2host
{
namespace
{
// RDF Schema predicates used to look up the human-readable label and comment of parameters and
// presets.
constexpr const char* rdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
constexpr const char* rdfsComment = "http://www.w3.org/2000/01/rdf-schema#comment";

// Enough for a burst of MIDI plus every parameter echoed back in one block.
constexpr size_t minimumAtomCapacity = 64 * 1024;

// Every error path ends here, so callers always see a std::runtime_error carrying the message.
[[noreturn]] void fail (const std::string& what) { throw std::runtime_error (what); }

// Owns one LilvNode.
struct Node
{
    explicit Node (LilvNode* n) : node (n) {}
    ~Node() { lilv_node_free (node); }
    // Copying is deleted so that each node is freed once, by the destructor of the single Node
    // that owns it.
    Node (const Node&) = delete;
    Node& operator= (const Node&) = delete;

    LilvNode* node;
};

// Accepts both float and int literals, so a value written as 1 or as 1.0 yields 1.0f; a missing
// node or a non-numeric one gives nullopt.
std::optional<float> numberOf (const Node& n)
{
    if (n.node != nullptr && (lilv_node_is_float (n.node) || lilv_node_is_int (n.node)))
        return lilv_node_as_float (n.node);

    return std::nullopt;
}
} // namespace

bool PortInfo::is (const char* classUri) const
{
    // classes holds std::string, so the comparison with the C string matches by URI text, not by
    // pointer.
    return std::find (classes.begin(), classes.end(), classUri) != classes.end();
}

//==============================================================================
UridMap::UridMap()
{
    // The handle stores this, so the UridMap must stay at this address for as long as plug-ins
    // hold the map or unmap feature.
    mapData.handle = this;
    // Captureless lambdas convert to the plain C function pointers the LV2 structs expect.
    mapData.map = [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); };
    unmapData.handle = this;
    unmapData.unmap = [] (LV2_URID_Unmap_Handle h, LV2_URID u) { return static_cast<UridMap*> (h)->unmap (u); };
}

LV2_URID UridMap::map (const char* uri)
{
    // A null URI maps to 0, the id LV2 reserves for "no URID", and is not stored.
    if (uri == nullptr)
        return 0;

    const auto found = ids.find (uri);
    if (found != ids.end())
        return found->second;

    // The new id equals the new count, so id n always names uris[n - 1]; the first URI gets 1, the
    // second 2, and mapping the first again returns 1.
    uris.emplace_back (uri);
    const auto id = (LV2_URID) uris.size();
    ids.emplace (uris.back(), id);
    return id;
}

const char* UridMap::unmap (LV2_URID urid) const
{
    // Ids outside 1..count, including 0, unmap to nullptr.
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

//==============================================================================
Host::Host (const std::string& uriToFind)
    : pluginUri (uriToFind)
{
    world = lilv_world_new();
    if (world == nullptr)
        fail ("lilv_world_new failed");

    lilv_world_load_all (world); // reads LV2_PATH

    {
        // The inner block frees the URI node right after the lookup.
        const Node uriNode { lilv_new_uri (world, pluginUri.c_str()) };
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode.node);
    }

    // A constructor that throws does not run the destructor, so the world is freed here by hand
    // before failing.
    if (plugin == nullptr)
    {
        const char* path = std::getenv ("LV2_PATH");
        lilv_world_free (world);
        fail ("plug-in <" + pluginUri + "> not found; LV2_PATH=" + (path != nullptr ? path : "(unset)"));
    }
}

Host::~Host() { lilv_world_free (world); }

std::string Host::name() const
{
    const Node n { lilv_plugin_get_name (plugin) };
    // A plug-in without a name yields an empty string.
    return n.node != nullptr ? lilv_node_as_string (n.node) : std::string();
}

std::vector<PortInfo> Host::ports() const
{
    std::vector<PortInfo> result;

    // Ports are pushed in index order, so result[i].index is i; Instance relies on this when it
    // indexes per-port vectors by p.index.
    for (uint32_t i = 0, count = lilv_plugin_get_num_ports (plugin); i < count; ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);
        PortInfo info;
        info.index = i;
        info.symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));

        const auto* classes = lilv_port_get_classes (plugin, port);
        LILV_FOREACH (nodes, it, classes)
            info.classes.emplace_back (lilv_node_as_uri (lilv_nodes_get (classes, it)));

        result.push_back (std::move (info));
    }

    return result;
}

std::vector<ParameterInfo> Host::parameters() const
{
    // The key nodes are built once and freed when the function returns, after every lookup has
    // used them.
    const Node writableKey { lilv_new_uri (world, LV2_PATCH__writable) };
    const Node labelKey { lilv_new_uri (world, rdfsLabel) };
    const Node minimumKey { lilv_new_uri (world, LV2_CORE__minimum) };
    const Node maximumKey { lilv_new_uri (world, LV2_CORE__maximum) };
    const Node defaultKey { lilv_new_uri (world, LV2_CORE__default) };
    const Node propertyKey { lilv_new_uri (world, LV2_CORE__portProperty) };
    const Node integerValue { lilv_new_uri (world, LV2_CORE__integer) };
    const Node unitKey { lilv_new_uri (world, LV2_UNITS__unit) };

    std::vector<ParameterInfo> result;

    // Asking the plug-in first makes lilv load its data files, where the
    // parameter resources are described.
    LilvNodes* params = lilv_plugin_get_value (plugin, writableKey.node);

    LILV_FOREACH (nodes, it, params)
    {
        const auto* p = lilv_nodes_get (params, it);
        ParameterInfo info;
        info.uri = lilv_node_as_uri (p);

        // lilv_world_get returns the first matching object as a new node, which the Node wrapper
        // frees.
        const Node label { lilv_world_get (world, p, labelKey.node, nullptr) };
        if (label.node != nullptr)
            info.label = lilv_node_as_string (label.node);

        // The temporary Node lives until the end of the full expression, so it is freed only after
        // numberOf has copied out the float.
        info.minimum = numberOf (Node { lilv_world_get (world, p, minimumKey.node, nullptr) });
        info.maximum = numberOf (Node { lilv_world_get (world, p, maximumKey.node, nullptr) });
        info.defaultValue = numberOf (Node { lilv_world_get (world, p, defaultKey.node, nullptr) });
        // integer is true only if the parameter states lv2:portProperty lv2:integer.
        info.integer = lilv_world_ask (world, p, propertyKey.node, integerValue.node);
        const Node unit { lilv_world_get (world, p, unitKey.node, nullptr) };
        // Units given as literals rather than URIs are ignored, leaving unit unset.
        if (unit.node != nullptr && lilv_node_is_uri (unit.node))
            info.unit = lilv_node_as_uri (unit.node);
        result.push_back (std::move (info));
    }

    lilv_nodes_free (params);
    return result;
}

std::vector<PresetInfo> Host::presets() const
{
    const Node presetClass { lilv_new_uri (world, LV2_PRESETS__Preset) };
    const Node labelKey { lilv_new_uri (world, rdfsLabel) };
    const Node commentKey { lilv_new_uri (world, rdfsComment) };
    std::vector<PresetInfo> result;

    LilvNodes* related = lilv_plugin_get_related (plugin, presetClass.node);
    LILV_FOREACH (nodes, it, related)
    {
        const auto* preset = lilv_nodes_get (related, it);
        // Loads the preset's own data so that its label and comment can be found by the lookups
        // below.
        lilv_world_load_resource (world, preset);
        PresetInfo info;
        info.uri = lilv_node_as_uri (preset);
        const Node label { lilv_world_get (world, preset, labelKey.node, nullptr) };
        if (label.node != nullptr)
            info.label = lilv_node_as_string (label.node);
        const Node comment { lilv_world_get (world, preset, commentKey.node, nullptr) };
        if (comment.node != nullptr)
            info.comment = lilv_node_as_string (comment.node);
        result.push_back (std::move (info));
    }
    lilv_nodes_free (related);
    return result;
}

std::vector<std::string> Host::requiredFeatures() const
{
    std::vector<std::string> result;
    LilvNodes* required = lilv_plugin_get_required_features (plugin);

    LILV_FOREACH (nodes, it, required)
        result.emplace_back (lilv_node_as_uri (lilv_nodes_get (required, it)));

    lilv_nodes_free (required);
    return result;
}

//==============================================================================
Instance::Instance (Host& h, double sampleRate, uint32_t maxBlockLengthIn)
    : host (h), maxBlockLength (maxBlockLengthIn)
{
    // Zero is rejected because audio buffers are sized by this length and the options announce it
    // as the maximum block.
    if (maxBlockLength == 0)
        fail ("block length must be at least 1");

    auto& urids = host.urids();
    // URIDs are mapped once here and compared against atom types in every run.
    atomChunk = urids.map (LV2_ATOM__Chunk);
    atomSequence = urids.map (LV2_ATOM__Sequence);
    atomFloat = urids.map (LV2_ATOM__Float);
    atomInt = urids.map (LV2_ATOM__Int);
    atomObject = urids.map (LV2_ATOM__Object);
    atomUrid = urids.map (LV2_ATOM__URID);
    midiEvent = urids.map (LV2_MIDI__MidiEvent);
    patchSet = urids.map (LV2_PATCH__Set);
    patchProperty = urids.map (LV2_PATCH__property);
    patchValue = urids.map (LV2_PATCH__value);
    lv2_atom_forge_init (&forge, urids.mapFeature());

    portList = host.ports();
    // Only these URIs are accepted by queue.
    for (const auto& p : host.parameters())
        writable.push_back (p.uri);

    // Atom buffers: the port's rsz:minimumSize, never below our own floor.
    std::vector<size_t> atomCapacity (portList.size(), minimumAtomCapacity);
    {
        const Node minimumSizeKey { lilv_new_uri (host.lilvWorld(), LV2_RESIZE_PORT__minimumSize) };

        // Example: a port asking 8192 bytes keeps the 65536-byte floor, one asking 200000 gets
        // 200000; ports without rsz:minimumSize keep the floor.
        for (const auto& p : portList)
        {
            const auto* port = lilv_plugin_get_port_by_index (host.lilvPlugin(), p.index);
            const Node size { lilv_port_get (host.lilvPlugin(), port, minimumSizeKey.node) };
            if (const auto bytes = numberOf (size))
                atomCapacity[p.index] = std::max (minimumAtomCapacity, (size_t) *bytes);
        }
    }

    // Options and features. Every option is an instance option of fixed type.
    sampleRateOption = (float) sampleRate;
    // Maximum and nominal block length are both announced as the construction-time maximum.
    maxBlockOption = nominalBlockOption = (int32_t) maxBlockLength;
    sequenceSizeOption = (int32_t) minimumAtomCapacity;

    auto option = [&] (const char* key, LV2_URID type, uint32_t size, const void* value)
    {
        // Each option points at a member field, so those fields must outlive the plug-in instance,
        // which may read them at any time.
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, urids.map (key), size, type, value });
    };
    option (LV2_PARAMETERS__sampleRate, atomFloat, sizeof (float), &sampleRateOption);
    option (LV2_BUF_SIZE__minBlockLength, atomInt, sizeof (int32_t), &minBlockOption);
    option (LV2_BUF_SIZE__maxBlockLength, atomInt, sizeof (int32_t), &maxBlockOption);
    option (LV2_BUF_SIZE__nominalBlockLength, atomInt, sizeof (int32_t), &nominalBlockOption);
    option (LV2_BUF_SIZE__sequenceSize, atomInt, sizeof (int32_t), &sequenceSizeOption);
    // An all-zero entry ends the options array.
    options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });

    // The options feature holds options.data(), so options must not be resized after this point.
    // boundedBlockLength carries no data.
    featureStorage = { { LV2_URID__map, urids.mapFeature() },
                       { LV2_URID__unmap, urids.unmapFeature() },
                       { LV2_OPTIONS__options, options.data() },
                       { LV2_BUF_SIZE__boundedBlockLength, nullptr } };

    // features points into featureStorage and ends with nullptr, the layout
    // lilv_plugin_instantiate expects.
    for (const auto& f : featureStorage)
        features.push_back (&f);
    features.push_back (nullptr);

    for (const auto& required : host.requiredFeatures())
    {
        // Each required feature URI must match one of the supplied feature URIs by text; otherwise
        // instantiation is never attempted.
        const bool supplied = std::any_of (featureStorage.begin(), featureStorage.end(),
                                           [&] (const LV2_Feature& f) { return required == f.URI; });
        if (! supplied)
            fail ("plug-in requires a feature this host lacks: " + required);
    }

    instance = lilv_plugin_instantiate (host.lilvPlugin(), sampleRate, features.data());
    if (instance == nullptr)
        fail ("lilv_plugin_instantiate failed for <" + host.uri() + ">");

    // Every port gets a buffer; unknown port types are fatal unless optional.
    std::vector<float> minima (portList.size()), maxima (portList.size()), defaults (portList.size());
    // A NaN default is replaced by 0 for control inputs below.
    lilv_plugin_get_port_ranges_float (host.lilvPlugin(), minima.data(), maxima.data(), defaults.data());

    audioBuffers.resize (portList.size());
    // controls is sized once; ports are connected to addresses inside it, so it must not be
    // resized afterwards.
    controls.assign (portList.size(), 0.0f);

    for (const auto& p : portList)
    {
        const bool input = p.is (LV2_CORE__InputPort);

        if (p.is (LV2_CORE__AudioPort))
        {
            // Each audio buffer holds maxBlockLength frames, which is why run rejects longer
            // blocks.
            audioBuffers[p.index].assign (maxBlockLength, 0.0f);
            lilv_instance_connect_port (instance, p.index, audioBuffers[p.index].data());
            (input ? audioIn : audioOut).push_back (p.index);
        }
        else if (p.is (LV2_ATOM__AtomPort))
        {
            auto& buffer = input ? atomInBuffer : atomOutBuffer;
            // Only one atom input and one atom output are supported; a second of either throws.
            if (! buffer.empty())
                fail ("more than one atom " + std::string (input ? "input" : "output") + " port");

            // Rounding up to whole uint64_t words keeps the buffer 8-byte aligned: 65536 bytes
            // become 8192 words, 65537 bytes become 8193.
            buffer.assign ((atomCapacity[p.index] + sizeof (uint64_t) - 1) / sizeof (uint64_t), 0);
            (input ? atomInPort : atomOutPort) = p.index;
            lilv_instance_connect_port (instance, p.index, buffer.data());
        }
        else if (p.is (LV2_CORE__ControlPort))
        {
            // Outputs start as NaN so that one the plug-in never writes stands out.
            if (! input)
                controls[p.index] = std::nanf ("");
            else
                controls[p.index] = std::isnan (defaults[p.index]) ? 0.0f : defaults[p.index];
            // The plug-in reads and writes this float directly, so setControl takes effect at the
            // next run without further calls.
            lilv_instance_connect_port (instance, p.index, &controls[p.index]);
        }
        else
        {
            const auto* port = lilv_plugin_get_port_by_index (host.lilvPlugin(), p.index);
            const Node optional { lilv_new_uri (host.lilvWorld(), LV2_CORE__connectionOptional) };
            if (! lilv_port_has_property (host.lilvPlugin(), port, optional.node))
                fail ("port " + p.symbol + " has a type this host does not handle");

            // Optional ports of unknown type are connected to nullptr.
            lilv_instance_connect_port (instance, p.index, nullptr);
        }
    }

    // Both atom ports are required because every run forges input and parses output.
    if (atomInBuffer.empty() || atomOutBuffer.empty())
        fail ("the plug-in lacks an atom input or output port");

    // Activation comes last, after every port has a buffer.
    lilv_instance_activate (instance);
}

Instance::~Instance()
{
    if (instance != nullptr)
    {
        // Deactivation precedes freeing, mirroring the activation at the end of the constructor.
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
}

const PortInfo& Instance::portBySymbol (const std::string& symbol) const
{
    // Linear search by symbol; fail never returns, so no fallback return is needed.
    for (const auto& p : portList)
        if (p.symbol == symbol)
            return p;

    fail ("no port with symbol " + symbol);
}

void Instance::setControl (const std::string& symbol, float value)
{
    const auto& p = portBySymbol (symbol);
    // Rejects control outputs and non-control ports alike.
    if (! p.is (LV2_CORE__ControlPort) || ! p.is (LV2_CORE__InputPort))
        fail (symbol + " is not a control input");

    controls[p.index] = value;
}

float Instance::control (const std::string& symbol) const
{
    const auto& p = portBySymbol (symbol);
    // Works for inputs and outputs; an output the plug-in never wrote still reads NaN.
    if (! p.is (LV2_CORE__ControlPort))
        fail (symbol + " is not a control port");

    return controls[p.index];
}

void Instance::queue (const std::string& parameterUri, PendingSet set)
{
    // Only URIs listed as patch:writable by the plug-in are accepted.
    if (std::find (writable.begin(), writable.end(), parameterUri) == writable.end())
        fail ("<" + parameterUri + "> is not a writable parameter of the plug-in");

    set.property = host.urids().map (parameterUri.c_str());
    // Sets wait here until the next run forges them into the atom input.
    pending.push_back (set);
}

void Instance::setParameter (const std::string& parameterUri, float value)
{
    // The zero property is replaced by the mapped URID in queue.
    queue (parameterUri, { 0, false, value, 0 });
}

void Instance::setParameterAsInt (const std::string& parameterUri, int32_t value)
{
    queue (parameterUri, { 0, true, 0.0f, value });
}

void Instance::forgeInput()
{
    // The whole input buffer is rewritten every run, so the plug-in never sees messages from an
    // earlier block.
    const auto bytes = (uint32_t) (atomInBuffer.size() * sizeof (uint64_t));
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atomInBuffer.data()), bytes);

    LV2_Atom_Forge_Frame sequence;
    // Frame-based sequence (unit 0); a zero return means the header did not fit.
    if (lv2_atom_forge_sequence_head (&forge, &sequence, 0) == 0)
        fail ("atom input buffer too small");

    // patch:Set without patch:subject addresses the plug-in itself.
    for (const auto& set : pending)
    {
        LV2_Atom_Forge_Frame object;
        // Every queued set is stamped at frame 0, so all of them reach the plug-in before the
        // block's first sample.
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &object, 0, patchSet);
        lv2_atom_forge_key (&forge, patchProperty);
        lv2_atom_forge_urid (&forge, set.property);
        lv2_atom_forge_key (&forge, patchValue);

        const auto written = set.asInt ? lv2_atom_forge_int (&forge, set.intValue)
                                       : lv2_atom_forge_float (&forge, set.floatValue);
        if (written == 0)
            fail ("atom input buffer overflow");

        lv2_atom_forge_pop (&forge, &object);
    }

    lv2_atom_forge_pop (&forge, &sequence);
    // Clearing after forging sends each queued set exactly once.
    pending.clear();
}

void Instance::readOutput (uint32_t n)
{
    const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (atomOutBuffer.data());

    // A plug-in that ran must leave a sequence (possibly empty) behind.
    if (sequence->atom.type != atomSequence)
        fail ("atom output holds no sequence after run()");

    // Example: an 8192-word buffer is 65536 bytes, so the sequence body may be at most 65528
    // bytes.
    if (sequence->atom.size + sizeof (LV2_Atom) > atomOutBuffer.size() * sizeof (uint64_t))
        fail ("atom output sequence overruns its buffer");

    LV2_ATOM_SEQUENCE_FOREACH (sequence, ev)
    {
        // Only patch:Set objects with a URID property and a float value are recorded, keyed by the
        // unmapped URI; later reports overwrite earlier ones, and int values are skipped.
        if (ev->body.type == atomObject)
        {
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&ev->body);
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            if (object->body.otype == patchSet)
                lv2_atom_object_get (object, patchProperty, &property, patchValue, &value, 0);
            if (property != nullptr && value != nullptr && property->type == atomUrid && value->type == atomFloat)
                reported[host.urids().unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body)]
                    = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
            continue;
        }
        if (ev->body.type != midiEvent)
            continue;

        MidiEvent e;
        // frames still holds the block's start, since run adds n only after readOutput; after two
        // 256-frame blocks an event at offset 10 gets frame 522.
        e.frame = frames + ev->time.frames;
        e.blockFrame = (uint32_t) ev->time.frames;
        e.blockLength = n;
        const auto* data = static_cast<const uint8_t*> (LV2_ATOM_BODY_CONST (&ev->body));
        e.bytes.assign (data, data + ev->body.size);
        midiEvents.push_back (std::move (e));
    }
}

void Instance::applyPreset (const std::string& presetUri)
{
    const Node uri { lilv_new_uri (host.lilvWorld(), presetUri.c_str()) };
    // The preset is read from the loaded world using the host's URID map.
    LilvState* state = lilv_state_new_from_world (host.lilvWorld(), host.urids().mapFeature(), uri.node);
    if (state == nullptr)
        fail ("no preset " + presetUri);
    // Restores through the plug-in's state interface with the same feature list given at
    // instantiation.
    lilv_state_restore (state, instance, nullptr, nullptr, 0, features.data());
    lilv_state_free (state);
}

void Instance::run (const float* const* in, float* const* out, uint32_t n)
{
    // in and out must hold one pointer per audio input and output, each with at least n frames.
    if (n > maxBlockLength)
        fail ("block longer than the announced maximum");

    for (size_t c = 0; c < audioIn.size(); ++c)
        std::copy (in[c], in[c] + n, audioBuffers[audioIn[c]].begin());

    forgeInput();

    // The output port's capacity is announced in the atom header.
    auto* outAtom = reinterpret_cast<LV2_Atom*> (atomOutBuffer.data());
    // The output atom is primed as a Chunk whose size is the available capacity, telling the
    // plug-in how much it may write.
    outAtom->type = atomChunk;
    outAtom->size = (uint32_t) (atomOutBuffer.size() * sizeof (uint64_t) - sizeof (LV2_Atom));

    lilv_instance_run (instance, n);

    for (size_t c = 0; c < audioOut.size(); ++c)
        std::copy (audioBuffers[audioOut[c]].begin(), audioBuffers[audioOut[c]].begin() + n, out[c]);

    // Parsing comes before frames advances so that event frames are relative to this block's
    // start.
    readOutput (n);
    frames += n;
}

//==============================================================================
std::vector<std::vector<float>> process (Instance& instance,
                                         const std::vector<std::vector<float>>& in,
                                         const std::vector<uint32_t>& blockLengths)
{
    if (in.size() != instance.numAudioInputs())
        fail ("input channel count differs from the plug-in's audio inputs");

    // Zero lengths are rejected because a zero block would never advance pos and the loop would
    // not end.
    if (blockLengths.empty() || std::find (blockLengths.begin(), blockLengths.end(), 0u) != blockLengths.end())
        fail ("block lengths must be positive");

    // With no audio inputs total is 0, so nothing runs and every output channel is empty.
    const size_t total = in.empty() ? 0 : in.front().size();
    for (const auto& channel : in)
        if (channel.size() != total)
            fail ("input channels differ in length");

    std::vector<std::vector<float>> out (instance.numAudioOutputs(), std::vector<float> (total, 0.0f));
    std::vector<const float*> inPtrs (in.size());
    std::vector<float*> outPtrs (out.size());

    size_t pos = 0;
    // Lengths repeat cyclically and the last block is cut short: 1000 frames with lengths {256,
    // 100} run 256, 100, 256, 100, 256 and finally 32.
    for (size_t b = 0; pos < total; ++b)
    {
        const auto n = (uint32_t) std::min<size_t> (blockLengths[b % blockLengths.size()], total - pos);

        for (size_t c = 0; c < in.size(); ++c)
            inPtrs[c] = in[c].data() + pos;
        for (size_t c = 0; c < out.size(); ++c)
            outPtrs[c] = out[c].data() + pos;

        // Each block's pointers are offset by pos, so the plug-in reads and writes consecutive
        // slices of the channels.
        instance.run (inPtrs.data(), outPtrs.data(), n);
        pos += n;
    }

    return out;
}
} // namespace lv2host
