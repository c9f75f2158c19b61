// The test host's URID map, world, sequences and instances.
#include "Lv2Host.h"

#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>

#include <cstring>
#include <stdexcept>

#include "Lv2Instrument.h"

namespace lv2host {

// Loads two bundles into one shared lilv world and runs the plug-in found there, block by block.
// The world is built on first use and supplies both the plug-in to instantiate and the port
// defaults. Each Instance owns the URID map, event storage and control values that the plug-in
// reads through connected pointers. A block runs in order: events are added, output buffers are
// connected, the plug-in runs, and the sequence is emptied for the next block.
UridMap::UridMap() : record{this, callback} {}

// Entries are not removed, so size + 1 is a free number: the first URI gets 1, the second 2, and 0
// stays free to mean no URID.
LV2_URID UridMap::map(const std::string& uri) {
    const auto found = ids.find(uri);
    if (found != ids.end()) return found->second;
    const LV2_URID id = LV2_URID(ids.size() + 1);
    ids.emplace(uri, id);
    return id;
}

LV2_URID UridMap::callback(LV2_URID_Map_Handle handle, const char* uri) {
    return static_cast<UridMap*>(handle)->map(uri);
}

World::World() : w(lilv_world_new()) {
    // Only these two bundles: an installed copy of the plug-in must not stand in for the one
    // just built.
    for (const char* path : {CORVANE_LV2_CORE "/", CORVANE_LV2_BUNDLE "/"}) {
        LilvNode* bundle = lilv_new_file_uri(w, nullptr, path);
        lilv_world_load_bundle(w, bundle);
        lilv_node_free(bundle);
    }
    // These work on what the loaded bundles declare, so they follow the loop.
    lilv_world_load_specifications(w);
    lilv_world_load_plugin_classes(w);
    LilvNode* id = uri(corvane::lv2::kPluginUri);
    // p belongs to the world and dies with it; only the node used for the search is freed here.
    p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w), id);
    lilv_node_free(id);
}

World::~World() {
    lilv_world_free(w);
}

World& world() {
    static World instance;
    return instance;
}

// Capacity is rounded up to whole 8-byte words, which also align the events: 100 bytes become 13
// words, or 104. clear() needs sequenceType already set.
Sequence::Sequence(UridMap& map, std::size_t capacity)
    : storage((capacity + 7) / 8, 0),
      midiEvent(map.map(LV2_MIDI__MidiEvent)),
      sequenceType(map.map(LV2_ATOM__Sequence)) {
    clear();
}

void Sequence::clear() {
    LV2_Atom_Sequence* s = atom();
    s->atom.type = sequenceType;
    s->atom.size = sizeof(LV2_Atom_Sequence_Body);
    s->body.unit = 0;
    s->body.pad = 0;
}

// A 3-byte message in an empty sequence starts at byte 16 and takes (16 + 3 + 7) rounded down to
// 24, so atom.size grows from 8 to 32. The header keeps the exact size 3. A full sequence throws
// before anything is written.
LV2_Atom_Event* Sequence::add(int64_t frames, LV2_URID type, const void* body, uint32_t size) {
    LV2_Atom_Sequence* s = atom();
    const std::size_t used = sizeof(LV2_Atom) + s->atom.size;
    const std::size_t padded = (sizeof(LV2_Atom_Event) + size + 7) & ~std::size_t(7);
    if (used + padded > storage.size() * 8) throw std::length_error("sequence full");
    auto* event = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<char*>(s) + used);
    event->time.frames = frames;
    event->body.type = type;
    event->body.size = size;
    if (size > 0) std::memcpy(event + 1, body, size);
    s->atom.size += uint32_t(padded);
    return event;
}

LV2_Atom_Event* Sequence::midi(int64_t frames, std::vector<uint8_t> bytes) {
    return add(frames, midiEvent, bytes.data(), uint32_t(bytes.size()));
}

// map is declared before sequence, whose constructor already maps URIs through it.
Instance::Instance(double rate, int blockLength) : sequence(map), controls(defaults()) {
    const LV2_URID atomInt = map.map(LV2_ATOM__Int);
    const int32_t length = blockLength;
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, map.map(LV2_BUF_SIZE__maxBlockLength), sizeof length, atomInt,
         &length},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    const LV2_Feature mapFeature{LV2_URID__map, map.feature()};
    const LV2_Feature optionsFeature{LV2_OPTIONS__options,
                                     const_cast<LV2_Options_Option*>(options)};
    const LV2_Feature* withOptions[] = {&mapFeature, &optionsFeature, nullptr};
    const LV2_Feature* withoutOptions[] = {&mapFeature, nullptr};
    instance = lilv_plugin_instantiate(world().plugin(), rate,
                                       blockLength > 0 ? withOptions : withoutOptions);
    if (instance == nullptr) return;
    // These pointers stay good because neither vector is resized later; a value written through
    // control() is what the next run reads.
    lilv_instance_connect_port(instance, corvane::lv2::kMidiInPort, sequence.atom());
    for (int p = 0; p < int(controls.size()); ++p)
        lilv_instance_connect_port(instance, corvane::lv2::kFirstParameterPort + uint32_t(p),
                                   &controls[std::size_t(p)]);
}

Instance::~Instance() {
    if (instance != nullptr) lilv_instance_free(instance);
}

void Instance::connect(uint32_t port, void* data) {
    lilv_instance_connect_port(instance, port, data);
}

void Instance::run(uint32_t frames) {
    left.assign(frames, 123.0f);  // stale contents must not show
    right.assign(frames, -123.0f);
    connect(corvane::lv2::kOutput1Port, left.data());
    connect(corvane::lv2::kOutput2Port, right.data());
    runAsConnected(frames);
}

void Instance::runAsConnected(uint32_t frames) {
    lilv_instance_run(instance, frames);
    sequence.clear();
}

std::vector<float> defaults() {
    const LilvPlugin* plugin = world().plugin();
    std::vector<float> values(lilv_plugin_get_num_ports(plugin), 0.0f);
    // One value per port arrives in port order; dropping the ports before the first parameter
    // makes index p parameter p.
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, values.data());
    values.erase(values.begin(), values.begin() + corvane::lv2::kFirstParameterPort);
    return values;
}

}  // namespace lv2host
