// Finding an LV2 plug-in in lilv's world, and what the host learns of it before any instance.
#include "Lv2Plugin.h"

#include <dirent.h>
#include <lv2/options/options.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <functional>

#include "PluginName.h"

namespace render {

namespace {

constexpr const char* kRdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
constexpr std::size_t kMostFiles = 100000;  // a bundle's files the resume digest lists at most

// Folds byte by byte. The cast matters: std::tolower is undefined for negative values, which the
// bytes of a UTF-8 text above 127 would be where char is signed.
std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Where lilv looked, as a message tells it.
std::string searchedFolders() {
    const char* path = std::getenv("LV2_PATH");
    if (path != nullptr && *path != 0) return std::string("searched LV2_PATH: ") + path;
    return "LV2_PATH is not set: searched lilv's default folders, ~/.lv2, /usr/local/lib/lv2 "
           "and /usr/lib/lv2 among them";
}

// The nodes of a lilv collection, as plain pointers that the collection owns.
std::vector<const LilvNode*> nodesOf(const LilvNodes* nodes) {
    // The pointers last only until the caller frees the collection, so callers copy the text out
    // first.
    std::vector<const LilvNode*> out;
    LILV_FOREACH(nodes, i, nodes) {
        out.push_back(lilv_nodes_get(nodes, i));
    }
    return out;
}

}  // namespace

std::string lv2Text(const LilvNode* node) {
    const char* text = node != nullptr ? lilv_node_as_string(node) : nullptr;
    return text != nullptr ? text : "";
}

// The result carries no trailing slash (the root aside), so "/a/x.lv2/" and "/a/x.lv2" come out
// equal. loadBundle() and find() rely on that when they compare folders with ==.
std::string lv2RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

std::string lv2FilePath(const LilvNode* node) {
    if (node == nullptr || !lilv_node_is_uri(node)) return "";
    // The parser undoes the URI's percent escapes and returns a string of its own, which must go
    // back through lilv_free once copied.
    char* path = lilv_file_uri_parse(lilv_node_as_uri(node), nullptr);
    if (path == nullptr) return "";
    std::string out = path;
    lilv_free(path);
    return out;
}

// Members are built in the order the header declares them, not the order written here: map stands
// before urids there, and must, since urids is filled from it. A null world is caught by open().
Lv2Plugin::Lv2Plugin(bool verbose) : world(lilv_world_new()), map(verbose), urids(map) {}

Lv2Plugin::~Lv2Plugin() {
    if (world != nullptr) lilv_world_free(world);
}

// The order of the steps is fixed: find() sets plugin, uri and bundlePath, which the later ones
// read. A required feature or a port the host cannot serve does not fail here; it is kept for
// refusal(), so such a plug-in can still be described. On failure the half-filled object is
// dropped with its world.
std::shared_ptr<Lv2Plugin> Lv2Plugin::open(const std::string& name, bool verbose,
                                           std::string& error) {
    std::shared_ptr<Lv2Plugin> p(new Lv2Plugin(verbose));
    if (p->world == nullptr) {
        error = "cannot make lilv's world";
        return nullptr;
    }
    if (!p->find(name, error)) return nullptr;
    p->describe();
    if (!p->describePorts(error)) return nullptr;
    p->findPresetList();
    p->listBundleFiles();
    return p;
}

void Lv2Plugin::loadBundle(const std::string& folder) {
    // What the folder holds, read on its own first: of two plug-ins with one URI lilv keeps the
    // first it reads, and the folder named must win over a copy installed elsewhere.
    std::vector<std::string> held;
    {
        Lv2ScanWorld scan;
        // The slash at the end is required: lilv takes a bundle URI as a folder only with it.
        Lv2Node bundle(lilv_new_file_uri(scan.world, nullptr, (folder + "/").c_str()));
        lilv_world_load_bundle(scan.world, bundle.get());
        const LilvPlugins* all = lilv_world_get_all_plugins(scan.world);
        LILV_FOREACH(plugins, i, all) {
            // Copied as strings because the scan world, and every node it owns, is gone at the end
            // of this block.
            held.push_back(lv2Text(lilv_plugin_get_uri(lilv_plugins_get(all, i))));
        }
    }
    lilv_world_load_all(world);
    bool loaded = false;  // the folder is on LV2_PATH
    // Each URI the folder holds is looked up among what the full load found. Say the folder is
    // /home/x.lv2 and a copy in /usr/lib/lv2 was read first: the copy's bundle is unloaded,
    // `loaded` stays false, and the folder is loaded below. If the path led lilv to the folder
    // itself, nothing needs loading again.
    for (const std::string& id : held) {
        Lv2Node n = node(id.c_str());
        const LilvPlugin* other =
            lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), n.get());
        if (other == nullptr) continue;
        // A copy, so that the URI stays valid while the bundle it came from is being unloaded.
        Lv2Node otherBundle(lilv_node_duplicate(lilv_plugin_get_bundle_uri(other)));
        if (lv2RealPath(lv2FilePath(otherBundle.get())) == folder)
            loaded = true;
        else
            lilv_world_unload_bundle(world, otherBundle.get());
    }
    if (!loaded) {
        Lv2Node bundle(lilv_new_file_uri(world, nullptr, (folder + "/").c_str()));
        lilv_world_load_bundle(world, bundle.get());
    }
}

bool Lv2Plugin::find(const std::string& wanted, std::string& error) {
    const PluginKind kind = pluginKind(wanted);
    if (kind == PluginKind::Vst) {
        error = "no LV2 bundle folder " + wanted + " (nor is it a plug-in URI)";
        return false;
    }
    if (kind == PluginKind::Lv2Uri) {
        lilv_world_load_all(world);
        // The node is null when lilv does not accept the text as a URI. That ends in the same
        // message as a URI nobody has.
        Lv2Node id = node(wanted.c_str());
        plugin =
            id ? lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), id.get()) : nullptr;
        if (plugin == nullptr) {
            error = "no LV2 plug-in has the URI " + wanted + " (" + searchedFolders() + ")";
            return false;
        }
    } else {
        const std::string folder = lv2RealPath(wanted);
        if (folder.empty()) {
            error = "cannot open the LV2 bundle folder " + wanted;
            return false;
        }
        // From here on the world holds the named folder as well as everything installed, so the
        // plug-ins must be filtered by bundle. Both sides are resolved first, so a bundle reached
        // through a link still matches.
        loadBundle(folder);
        std::vector<const LilvPlugin*> held;
        const LilvPlugins* all = lilv_world_get_all_plugins(world);
        LILV_FOREACH(plugins, i, all) {
            const LilvPlugin* candidate = lilv_plugins_get(all, i);
            if (lv2RealPath(lv2FilePath(lilv_plugin_get_bundle_uri(candidate))) == folder)
                held.push_back(candidate);
        }
        if (held.empty()) {
            error = "the bundle " + wanted + " holds no LV2 plug-in";
            return false;
        }
        // The host does not choose between several plug-ins; the message lists their URIs so that
        // the user can name one.
        if (held.size() > 1) {
            error = "the bundle " + wanted + " holds " + std::to_string(held.size()) +
                    " plug-ins; name one by its URI:";
            for (const LilvPlugin* h : held) error += " " + lv2Text(lilv_plugin_get_uri(h));
            return false;
        }
        plugin = held.front();
    }
    uri = lv2Text(lilv_plugin_get_uri(plugin));
    bundlePath = lv2FilePath(lilv_plugin_get_bundle_uri(plugin));
    // When the path cannot be resolved, lilv's own spelling is kept and only its trailing slashes
    // are cut, down to a lone "/". listBundleFiles() appends "/" and a name to this path.
    if (!lv2RealPath(bundlePath).empty()) bundlePath = lv2RealPath(bundlePath);
    while (bundlePath.size() > 1 && bundlePath.back() == '/') bundlePath.pop_back();
    // Checked last because the message needs the URI that was just read.
    if (!lilv_plugin_verify(plugin)) {
        error = "the LV2 plug-in " + uri + " is described incompletely (no name, no binary, or " +
                "a port without a symbol or index); lilv cannot load it";
        return false;
    }
    return true;
}

void Lv2Plugin::describe() {
    // lilv hands over a new node for the name, so it is freed here, unlike the URI nodes, which
    // stay with the plug-in.
    LilvNode* pluginName = lilv_plugin_get_name(plugin);
    name = lv2Text(pluginName);
    lilv_node_free(pluginName);
    if (name.empty()) name = uri;
    // Reads one integer of the plug-in's description. A value that is absent or not an integer
    // counts as 0, so minor version 2 without a micro version gives "2.0".
    auto number = [&](const char* predicate) {
        Lv2Node key = node(predicate);
        LilvNodes* values = lilv_plugin_get_value(plugin, key.get());
        const LilvNode* first = values != nullptr ? lilv_nodes_get_first(values) : nullptr;
        const int n = first != nullptr && lilv_node_is_int(first) ? lilv_node_as_int(first) : 0;
        lilv_nodes_free(values);
        return std::to_string(n);
    };
    version = number(LV2_CORE__minorVersion) + "." + number(LV2_CORE__microVersion);

    // The texts are copied into the vectors before the collection is freed, because the nodes go
    // with it.
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    for (const LilvNode* n : nodesOf(required)) requiredFeatures.push_back(lv2Text(n));
    lilv_nodes_free(required);
    Lv2Node option = node(LV2_OPTIONS__requiredOption);
    LilvNodes* options = lilv_plugin_get_value(plugin, option.get());
    for (const LilvNode* n : nodesOf(options)) requiredOptions.push_back(lv2Text(n));
    lilv_nodes_free(options);

    // Default state, where the plug-in asks for it or describes some (state:state).
    Lv2Node loadDefault = node(LV2_STATE__loadDefaultState);
    Lv2Node stateState = node(LV2_STATE__state);
    // The feature counts whether it is required or optional. The null object in the second
    // question stands for any value, so one state:state of whatever content is enough.
    hasDefaultState = lilv_plugin_has_feature(plugin, loadDefault.get()) ||
                      lilv_world_ask(world, lilv_plugin_get_uri(plugin), stateState.get(), nullptr);
}

// Reports the first obstacle only: features, then options, then the port that describePorts()
// noted.
std::string Lv2Plugin::refusal() const {
    for (const std::string& f : requiredFeatures)
        if (!lv2HostGivesFeature(f))
            return "the plug-in requires the LV2 feature " + f + ", which this host does not give";
    for (const std::string& o : requiredOptions)
        if (!lv2HostGivesOption(o))
            return "the plug-in requires the LV2 option " + o + ", which this host does not give";
    return portRefusal;
}

void Lv2Plugin::findPresetList() {
    Lv2Node presetClass = node(LV2_PRESETS__Preset);
    Lv2Node label = node(kRdfsLabel);
    LilvNodes* related = lilv_plugin_get_related(plugin, presetClass.get());
    for (const LilvNode* preset : nodesOf(related)) {
        LilvNode* text = lilv_world_get(world, preset, label.get(), nullptr);
        if (text == nullptr) {
            // The label may be in the preset's own file rather than the manifest.
            loadResource(preset);
            text = lilv_world_get(world, preset, label.get(), nullptr);
        }
        // A preset without a label even in its own file is kept with an empty one, and can still
        // be named by its URI.
        presets.push_back({lv2Text(preset), lv2Text(text)});
        lilv_node_free(text);
    }
    lilv_nodes_free(related);
    // The order is more than cosmetic: selectProgram() takes a program number as an index into
    // this list, and sorting by URI keeps the numbers the same whatever order lilv returns.
    std::sort(presets.begin(), presets.end(),
              [](const Lv2Preset& a, const Lv2Preset& b) { return a.uri < b.uri; });
}

void Lv2Plugin::loadResource(const LilvNode* resource) {
    // insert() reports true only for a URI not seen before, so a second call for the same resource
    // does nothing.
    if (loadedResources.insert(lv2Text(resource)).second) lilv_world_load_resource(world, resource);
}

// The pointers lead into `presets` and hold only while that vector is unchanged. Each pass runs
// only when the one before found nothing: with the labels "Warm" and "warm", asking for "warm"
// gives one preset, while "WARM" gives both. Several results mean an ambiguous label, which the
// caller must settle.
std::vector<const Lv2Preset*> Lv2Plugin::findPresets(const std::string& wanted) const {
    std::vector<const Lv2Preset*> found;
    for (const Lv2Preset& p : presets)
        if (p.uri == wanted) return {&p};
    for (const Lv2Preset& p : presets)
        if (p.label == wanted) found.push_back(&p);
    if (!found.empty()) return found;
    const std::string folded = lower(wanted);
    for (const Lv2Preset& p : presets)
        if (lower(p.label) == folded) found.push_back(&p);
    return found;
}

// The tests form the outer loop, so a better kind of match wins over an earlier port: an exact
// symbol on the last control beats an exact name on the first. Only control inputs are searched.
// The result points into `ports`; null means no match.
const Lv2Port* Lv2Plugin::findControl(const std::string& wanted) const {
    const std::function<bool(const Lv2Port&)> tests[] = {
        [&](const Lv2Port& p) { return p.symbol == wanted; },
        [&](const Lv2Port& p) { return p.name == wanted; },
        [&](const Lv2Port& p) {
            const std::string folded = lower(wanted);
            return lower(p.symbol) == folded || lower(p.name) == folded;
        }};
    for (const auto& test : tests)
        for (uint32_t index : controlInputs)
            if (test(ports[index])) return &ports[index];
    // A plain number is tried last, as a position among the control inputs and not as a port
    // index: with control inputs at ports 4, 5 and 7, "2" means port 7. Fewer than ten digits keep
    // std::stoul from throwing on overflow.
    if (!wanted.empty() && wanted.size() < 10 &&
        wanted.find_first_not_of("0123456789") == std::string::npos) {
        const std::size_t n = std::stoul(wanted);
        if (n < controlInputs.size()) return &ports[controlInputs[n]];
    }
    return nullptr;
}

bool lv2FolderNames(const std::string& folder, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    while (const dirent* entry = readdir(dir)) {
        const std::string n = entry->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(dir);
    // readdir gives names in no set order; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return true;
}

void Lv2Plugin::listBundleFiles() {
    // Depth first, every folder's entries sorted; links are not followed, so a link to a
    // folder cannot loop.
    std::function<void(const std::string&)> walk = [&](const std::string& folder) {
        std::vector<std::string> names;
        // A folder that cannot be read is passed over, and the walk goes on with its siblings.
        if (!lv2FolderNames(folder, names)) return;
        for (const std::string& n : names) {
            // This leaves one level only; the levels above meet the same test at their next entry.
            // Since entries are taken in sorted order, the same files are kept each time the limit
            // is hit.
            if (files.size() >= kMostFiles) return;
            const std::string path = folder + "/" + n;
            struct stat s {};
            if (lstat(path.c_str(), &s) != 0) continue;
            // A link is judged by a second look at its target: one that leads to a regular file is
            // listed under the link's own path, while a dangling link or one to a folder is left
            // out.
            if (S_ISDIR(s.st_mode))
                walk(path);
            else if (S_ISREG(s.st_mode))
                files.push_back(path);
            else if (S_ISLNK(s.st_mode) && stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode))
                files.push_back(path);
        }
    };
    if (!bundlePath.empty()) walk(bundlePath);
    // The walk's order is not that of whole paths: it visits folder "a" before file "a-b" and so
    // lists "a/x" first, but "-" sorts before "/", so "a-b" belongs ahead.
    std::sort(files.begin(), files.end());
}

}  // namespace render
