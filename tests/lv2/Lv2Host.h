// A small LV2 host for tests, on lilv as real hosts use it: finds the bundle built beside the
// tests, and drives instances with a URID map, control values, outputs and an event sequence.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lv2host {

// URIs to numbers, as a host's map feature does; numbers start at 1.
class UridMap {
  public:
    UridMap();
    LV2_URID map(const std::string& uri);
    LV2_URID_Map* feature() { return &record; }

  private:
    static LV2_URID callback(LV2_URID_Map_Handle handle, const char* uri);
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map record;
};

// The lilv world with the bundle from the build tree loaded; one per test program.
class World {
  public:
    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    LilvWorld* world() const { return w; }
    // Corvane's description, or null when lilv did not find it.
    const LilvPlugin* plugin() const { return p; }
    LilvNode* uri(const char* text) const { return lilv_new_uri(w, text); }

  private:
    LilvWorld* w;
    const LilvPlugin* p = nullptr;
};

World& world();

// An event sequence as a host writes one into the MIDI port; capacity in bytes.
class Sequence {
  public:
    explicit Sequence(UridMap& map, std::size_t capacity = 8192);
    void clear();
    // An event with any body; returns its header for tests that break it.
    LV2_Atom_Event* add(int64_t frames, LV2_URID type, const void* body, uint32_t size);
    LV2_Atom_Event* midi(int64_t frames, std::vector<uint8_t> bytes);
    LV2_Atom_Sequence* atom() { return reinterpret_cast<LV2_Atom_Sequence*>(storage.data()); }

  private:
    std::vector<uint64_t> storage;
    LV2_URID midiEvent;
    LV2_URID sequenceType;
};

// One instance of the plug-in made through lilv, ports connected to buffers of its own.
class Instance {
  public:
    // blockLength > 0 passes it as buf-size:maxBlockLength; 0 offers no options.
    Instance(double rate, int blockLength = 0);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool valid() const { return instance != nullptr; }
    float& control(int parameter) { return controls[std::size_t(parameter)]; }
    Sequence& events() { return sequence; }
    UridMap& urids() { return map; }
    void connect(uint32_t port, void* data);
    void activate() { lilv_instance_activate(instance); }
    // One block through run() into left and right (fresh buffers each time); the sequence is
    // cleared afterwards, as a host does.
    void run(uint32_t frames);
    // One block through run() with the ports as they are connected now.
    void runAsConnected(uint32_t frames);
    const LV2_Descriptor* descriptor() const { return lilv_instance_get_descriptor(instance); }
    std::vector<float> left, right;

  private:
    UridMap map;
    Sequence sequence;
    std::vector<float> controls;
    LilvInstance* instance = nullptr;
};

// The defaults the description gives the control ports, in parameter order.
std::vector<float> defaults();

}  // namespace lv2host
