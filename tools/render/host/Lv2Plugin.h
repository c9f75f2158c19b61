// An LV2 plug-in found once: its world, ports, presets and bundle files, shared by the library
// and every instance made from it.
#pragma once

#include <lilv/lilv.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Lv2Features.h"

namespace render {

// A node that frees itself.
struct Lv2NodeFree {
    void operator()(LilvNode* node) const { lilv_node_free(node); }
};
using Lv2Node = std::unique_ptr<LilvNode, Lv2NodeFree>;

enum class Lv2PortKind {
    AudioIn,
    AudioOut,
    ControlIn,
    ControlOut,
    AtomIn,
    AtomOut,
    CvIn,
    CvOut,
    Other,  // a kind the host does not connect: refused unless lv2:connectionOptional
};

// What a control input is set to by the host rather than by its default.
enum class Lv2Designation { None, FreeWheeling, Enabled, SampleRate };

struct Lv2Port {
    uint32_t index = 0;
    Lv2PortKind kind = Lv2PortKind::Other;
    std::string symbol, name;
    float minimum = 0.0f, maximum = 0.0f, defaultValue = 0.0f;  // NaN where the plug-in gives none
    float initial = 0.0f;  // what the host starts a control input at
    Lv2Designation designation = Lv2Designation::None;
    bool optional = false;           // lv2:connectionOptional
    bool midi = false;               // an atom port that supports midi:MidiEvent
    bool position = false;           // an atom port that supports time:Position
    bool controlDesignated = false;  // lv2:designation lv2:control
    uint32_t minimumSize = 0;        // rsz:minimumSize of an atom port, as given
};

struct Lv2Preset {
    std::string uri, label;
};

class Lv2Plugin {
  public:
    // Loads the world, finds the plug-in (by URI, or the one of a bundle folder) and describes
    // it; null with `error`.
    static std::shared_ptr<Lv2Plugin> open(const std::string& plugin, bool verbose,
                                           std::string& error);
    ~Lv2Plugin();
    Lv2Plugin(const Lv2Plugin&) = delete;
    Lv2Plugin& operator=(const Lv2Plugin&) = delete;

    Lv2Node node(const char* uri) const { return Lv2Node(lilv_new_uri(world, uri)); }
    // Why an instance cannot be made (a feature, option or port the host does not give); empty
    // when it can.
    std::string refusal() const;
    // The presets whose URI or label is `wanted`: the exact URI, else the exact label, else the
    // label ignoring case.
    std::vector<const Lv2Preset*> findPresets(const std::string& wanted) const;
    const Lv2Port* findControl(const std::string& wanted) const;
    // The files a resource (a preset) is described in, read into the world once.
    void loadResource(const LilvNode* resource);

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    Lv2UridMap map;
    Lv2Urids urids;
    std::string uri, name, bundlePath;
    std::string version;  // lv2:minorVersion.lv2:microVersion, "0.0" when it gives none
    std::vector<Lv2Port> ports;
    std::vector<uint32_t> audioInputs, audioOutputs, controlInputs;  // port indices, in order
    int midiPort = -1, positionPort = -1;                            // atom inputs, or -1
    std::vector<std::string> requiredFeatures, requiredOptions;
    bool hasDefaultState = false;    // the host loads state:state after instantiation
    std::vector<Lv2Preset> presets;  // sorted by URI
    std::vector<std::string> files;  // every regular file of the bundle, absolute, sorted
    uint32_t atomCapacity = 0;       // bytes of every atom buffer, and buf-size:sequenceSize

  private:
    explicit Lv2Plugin(bool verbose);
    bool find(const std::string& plugin, std::string& error);
    void loadBundle(const std::string& folder);  // and the world around it
    bool describePorts(std::string& error);      // in Lv2Ports.cpp
    void describe();
    void findPresetList();
    void listBundleFiles();
    std::string portRefusal;
    std::set<std::string> loadedResources;
};

// A world of its own for reading one bundle as it is now, whatever the main world read before.
struct Lv2ScanWorld {
    Lv2ScanWorld() = default;
    Lv2ScanWorld(const Lv2ScanWorld&) = delete;
    Lv2ScanWorld& operator=(const Lv2ScanWorld&) = delete;
    ~Lv2ScanWorld() {
        if (world != nullptr) lilv_world_free(world);
    }
    Lv2Node uri(const char* text) const { return Lv2Node(lilv_new_uri(world, text)); }
    LilvWorld* world = lilv_world_new();
};

// The path of a file URI, empty for anything else.
std::string lv2FilePath(const LilvNode* node);
// The string of a node, empty for null.
std::string lv2Text(const LilvNode* node);
// The path with links and dots resolved; empty when there is no such file.
std::string lv2RealPath(const std::string& path);
// The names in a folder ("." and ".." left out), sorted; false when it cannot be read.
bool lv2FolderNames(const std::string& folder, std::vector<std::string>& names);

}  // namespace render
