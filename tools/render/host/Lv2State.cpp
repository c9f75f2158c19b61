// An LV2 instance's state: presets loaded and saved, the snapshot between jobs and the return
// to it.
#include <ftw.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "Lv2Instrument.h"

namespace render {

namespace {

constexpr const char* kRdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
constexpr const char* kRdfsSeeAlso = "http://www.w3.org/2000/01/rdf-schema#seeAlso";
constexpr std::size_t kLargestPreset = std::size_t(256) << 20;  // all files of a saved preset
constexpr std::size_t kPresetsNamed = 6;  // in a message that lists what there is

// Names at most six presets to keep the message readable: nine of them end in "and 3 more".
std::string presetList(const std::vector<Lv2Preset>& presets) {
    if (presets.empty()) return "the plug-in has no presets";
    std::string text = "the plug-in's presets: ";
    for (std::size_t i = 0; i < presets.size() && i < kPresetsNamed; ++i)
        text += (i > 0 ? ", " : "") + presets[i].uri +
                (presets[i].label.empty() ? "" : " (" + presets[i].label + ")");
    if (presets.size() > kPresetsNamed)
        text += " and " + std::to_string(presets.size() - kPresetsNamed) + " more (see --info)";
    return text;
}

// Called by nftw for each entry; std::remove deletes a file or an empty folder, and a result other
// than 0 stops the walk.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return std::remove(path);
}

void removeTree(const std::string& folder) {
    // FTW_DEPTH hands over a folder after its contents, when it is empty and can be removed.
    // FTW_PHYS removes a link itself and does not follow it, so files the plug-in linked to
    // outside the folder stay.
    nftw(folder.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

// lilv calls this for each port value in a state, with `self` the instance that applyState()
// passed. The value is turned into the float that a control port holds and stored in controls_.
void Lv2Instrument::setPortValue(const char* symbol, void* self, const void* value, uint32_t size,
                                 uint32_t type) {
    auto* me = static_cast<Lv2Instrument*>(self);
    if (me == nullptr || symbol == nullptr || value == nullptr) return;
    const Lv2Urids& u = me->plugin_->urids;
    float v = 0.0f;
    // The size is tested before each read, and memcpy is used because the value need not be
    // aligned for its type.
    if (type == u.atomFloat && size >= sizeof(float)) {
        std::memcpy(&v, value, sizeof v);
    } else if (type == u.atomDouble && size >= sizeof(double)) {
        double d;
        std::memcpy(&d, value, sizeof d);
        v = float(d);
    } else if ((type == u.atomInt || type == u.atomBool) && size >= sizeof(int32_t)) {
        int32_t i;
        std::memcpy(&i, value, sizeof i);
        // A boolean becomes exactly 0 or 1, whatever nonzero number stands for true.
        v = type == u.atomBool ? (i != 0 ? 1.0f : 0.0f) : float(i);
    } else if (type == u.atomLong && size >= sizeof(int64_t)) {
        int64_t l;
        std::memcpy(&l, value, sizeof l);
        v = float(l);
    } else {
        // The control keeps the value it had, and the rest of the state is still applied. The
        // format prints at most 64 characters of the symbol.
        if (me->settings_.verbose)
            std::fprintf(stderr, "host: the state's value of port %.64s is of a type not read\n",
                         symbol);
        return;
    }
    // Control inputs only: a state that names an output or a symbol the plug-in does not have
    // changes nothing.
    for (uint32_t index : me->plugin_->controlInputs)
        if (me->plugin_->ports[index].symbol == symbol && index < me->controls_.size()) {
            me->controls_[index] = v;
            return;
        }
}

// The counterpart of setPortValue(), called while lilv takes a state. The pointer returned leads
// straight into controls_, so that vector must not be resized while the state is being taken.
const void* Lv2Instrument::getPortValue(const char* symbol, void* self, uint32_t* size,
                                        uint32_t* type) {
    auto* me = static_cast<Lv2Instrument*>(self);
    // Cleared before the checks, so that each null return also reports size 0 and type 0.
    if (size != nullptr) *size = 0;
    if (type != nullptr) *type = 0;
    if (me == nullptr || symbol == nullptr || size == nullptr || type == nullptr) return nullptr;
    for (uint32_t index : me->plugin_->controlInputs)
        if (me->plugin_->ports[index].symbol == symbol && index < me->controls_.size()) {
            *size = sizeof(float);
            *type = me->plugin_->urids.atomFloat;
            return &me->controls_[index];
        }
    return nullptr;
}

Lv2StatePtr Lv2Instrument::captureState(const char* saveDir, uint32_t flags) {
    if (instance_ == nullptr) return nullptr;
    // No links: a file from outside keeps its absolute path, which holds wherever the preset
    // is moved; what the plug-in writes goes into the save folder.
    watch_.enter(kCallLv2Save);
    // The same folder serves for copied and for saved files. Scratch and link folders are null, as
    // is the save folder for a snapshot, which is kept in memory. The two watch_ calls enclose the
    // plug-in's own code and nothing else.
    LilvState* state = lilv_state_new_from_instance(
        plugin_->plugin, instance_, plugin_->map.mapFeature(), nullptr, saveDir, nullptr, saveDir,
        getPortValue, this, flags, features_->list());
    watch_.leave();
    // Null when lilv could not take the state; callers must check.
    return Lv2StatePtr(state);
}

// The order counts. Restoring may write any control input through setPortValue(), including those
// whose value the host decides, so the designations are applied again afterwards. Without an
// instance or a state, nothing happens.
void Lv2Instrument::applyState(const LilvState* state) {
    if (state == nullptr || instance_ == nullptr) return;
    watch_.enter(kCallLv2Restore);
    lilv_state_restore(state, instance_, setPortValue, this, 0, features_->list());
    watch_.leave();
    applyDesignations();
    worker_->performWork();  // what the restore scheduled, done before the next block
}

bool Lv2Instrument::presetFromWorld(const std::string& uri, Lv2StatePtr& state,
                                    std::string& error) {
    Lv2Node preset = plugin_->node(uri.c_str());
    // The manifest may only point to the preset's own file, so that file must be in the world
    // before a state can be built from it.
    if (preset) plugin_->loadResource(preset.get());
    state.reset(
        preset ? lilv_state_new_from_world(plugin_->world, plugin_->map.mapFeature(), preset.get())
               : nullptr);
    if (!state) error = "cannot read the preset " + uri;
    return bool(state);
}

// Finds the one preset for this plug-in in a bundle that need not be installed. `only`, when not
// empty, is a resolved path and limits the search to presets described in that file. The reading
// is done in a separate world, so the bundle does not join the plug-in's.
bool Lv2Instrument::presetFromFolder(const std::string& folder, const std::string& only,
                                     Lv2StatePtr& state, std::string& error) {
    const std::string real = lv2RealPath(folder);
    Lv2ScanWorld scan;
    if (real.empty() || scan.world == nullptr) {
        error = "cannot open the preset bundle " + folder;
        return false;
    }
    struct Found {
        std::string uri, file;
    };
    std::vector<Found> found;
    {
        Lv2Node bundle(lilv_new_file_uri(scan.world, nullptr, (real + "/").c_str()));
        lilv_world_load_bundle(scan.world, bundle.get());
        Lv2Node type = scan.uri(kRdfType), presetClass = scan.uri(LV2_PRESETS__Preset);
        Lv2Node appliesTo = scan.uri(LV2_CORE__appliesTo), seeAlso = scan.uri(kRdfsSeeAlso);
        Lv2Node self = scan.uri(plugin_->uri.c_str());
        LilvNodes* presets =
            lilv_world_find_nodes(scan.world, nullptr, type.get(), presetClass.get());
        LILV_FOREACH(nodes, i, presets) {
            const LilvNode* preset = lilv_nodes_get(presets, i);
            // Presets for other plug-ins are passed over and not counted, so a bundle shared by
            // several plug-ins is fine if it has one for this one.
            if (!lilv_world_ask(scan.world, preset, appliesTo.get(), self.get())) continue;
            LilvNode* also = lilv_world_get(scan.world, preset, seeAlso.get(), nullptr);
            std::string file = lv2RealPath(lv2FilePath(also));
            lilv_node_free(also);
            if (file.empty()) file = real + "/manifest.ttl";  // described in the manifest itself
            // The URI is copied as text, because the nodes belong to the scan world.
            if (only.empty() || file == only) found.push_back({lv2Text(preset), file});
        }
        lilv_nodes_free(presets);
    }
    // None and several are both errors, as there is no basis for a choice; with several, the URIs
    // are listed.
    if (found.size() != 1) {
        error =
            "the preset bundle " + folder + " holds " +
            (found.empty() ? std::string("no preset") : std::to_string(found.size()) + " presets") +
            " for the plug-in " + plugin_->uri + (found.empty() ? "" : "; it must hold one:");
        for (const Found& f : found) error += " " + f.uri;
        return false;
    }
    // A file may describe more than one subject, so the preset's URI says which to read. The
    // plug-in's own map is used so that the state's URIDs are those the instance knows.
    Lv2Node subject = plugin_->node(found[0].uri.c_str());
    state.reset(lilv_state_new_from_file(plugin_->world, plugin_->map.mapFeature(), subject.get(),
                                         found[0].file.c_str()));
    if (!state) error = "cannot read the preset " + found[0].uri + " in " + folder;
    return bool(state);
}

bool Lv2Instrument::presetFromFile(const std::string& file, Lv2StatePtr& state,
                                   std::string& error) {
    // A state file names itself (<>), as saved ones do; else its bundle's manifest tells.
    state.reset(
        lilv_state_new_from_file(plugin_->world, plugin_->map.mapFeature(), nullptr, file.c_str()));
    // lilv may return a state that belongs to another plug-in; it is accepted only if its owner is
    // this one. Otherwise it is dropped and the folder's manifest is asked.
    const LilvNode* owner = state ? lilv_state_get_plugin_uri(state.get()) : nullptr;
    if (owner != nullptr && lv2Text(owner) == plugin_->uri) return true;
    state.reset();
    // Resolved because presetFromFolder() compares it with resolved paths. A missing file gives an
    // empty path without a slash, which leads to the error below.
    const std::string real = lv2RealPath(file);
    const std::size_t slash = real.rfind('/');
    // The folder is cut after its slash, so "/p/x.ttl" gives "/p/", and a file in the root still
    // gives "/". The folder's own error is replaced by one that names the file the user asked for.
    if (slash == std::string::npos ||
        !presetFromFolder(real.substr(0, slash + 1), real, state, error)) {
        error = "the file " + file + " holds no preset for the plug-in " + plugin_->uri;
        return false;
    }
    return true;
}

// Accepts a path, a URI or a label, and turns it into a state by one of three routes. The instance
// is touched only at the end, after every check, so a failed call leaves its sound as it was.
bool Lv2Instrument::loadPreset(const std::string& bytes, const std::string& reference,
                               std::string& error) {
    if (instance_ == nullptr) {
        error = "the plug-in has no instance";
        return false;
    }
    if (!bytes.empty()) {
        error =
            "an LV2 preset is named by its URI, its label or its bundle folder, not read "
            "from a program file";
        return false;
    }
    if (reference.empty()) {
        error = "no preset named; " + presetList(plugin_->presets);
        return false;
    }
    Lv2StatePtr state;
    struct stat s {};
    // What exists on disk comes first: a label that is also the name of a file or folder in the
    // working directory is read as that path.
    if (stat(reference.c_str(), &s) == 0) {
        const bool ok = S_ISDIR(s.st_mode) ? presetFromFolder(reference, "", state, error)
                                           : presetFromFile(reference, state, error);
        if (!ok) return false;
    } else {
        const std::vector<const Lv2Preset*> matches = plugin_->findPresets(reference);
        if (matches.empty()) {
            error =
                "no preset has the URI or label " + reference + "; " + presetList(plugin_->presets);
            return false;
        }
        if (matches.size() > 1) {
            error = "the label " + reference + " names " + std::to_string(matches.size()) +
                    " presets; name one by its URI:";
            for (const Lv2Preset* m : matches) error += " " + m->uri;
            return false;
        }
        if (!presetFromWorld(matches[0]->uri, state, error)) return false;
    }
    // Checked once for all the routes. A state that names no plug-in is let through.
    const LilvNode* owner = lilv_state_get_plugin_uri(state.get());
    if (owner != nullptr && lv2Text(owner) != plugin_->uri) {
        error = "the preset " + reference + " is for the plug-in " + lv2Text(owner) + ", not " +
                plugin_->uri;
        return false;
    }
    applyState(state.get());
    return true;
}

bool Lv2Instrument::selectProgram(int program, std::string& error) {
    const std::vector<Lv2Preset>& presets = plugin_->presets;
    // The sign is tested before the cast, which would turn -1 into a huge index. In the message,
    // size() - 1 is computed only for a list that is not empty, where it cannot wrap.
    if (program < 0 || std::size_t(program) >= presets.size()) {
        error = presets.empty()
                    ? "the plug-in has no presets, so no program " + std::to_string(program)
                    : "no program " + std::to_string(program) + ": the plug-in has " +
                          std::to_string(presets.size()) + " presets (0 to " +
                          std::to_string(presets.size() - 1) + ")";
        return false;
    }
    if (instance_ == nullptr) {
        error = "the plug-in has no instance";
        return false;
    }
    Lv2StatePtr state;
    // Programs count through the list sorted by URI, so 0 is the preset whose URI sorts first.
    if (!presetFromWorld(presets[std::size_t(program)].uri, state, error)) return false;
    applyState(state.get());
    return true;
}

// lilv can only save to disk, so the state goes into a temporary folder and is read back into
// memory as names and bytes. It is all or nothing: `files` is empty whenever this returns false.
bool Lv2Instrument::savePreset(std::vector<PresetFile>& files, std::string& error) {
    files.clear();
    // TMPDIR counts only as an absolute path; unset, empty or relative, it gives way to /tmp.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp != nullptr && tmp[0] == '/' ? std::string(tmp) : "/tmp") +
                          "/corvane-lv2-preset-XXXXXX";
    // mkdtemp replaces the Xs in the string itself, so it needs writable storage, and `pattern` is
    // the folder's real name afterwards.
    if (mkdtemp(&pattern[0]) == nullptr) {
        error = "cannot make a temporary folder for the preset: " + std::string(strerror(errno));
        return false;
    }
    const std::string folder = pattern;
    // Removes the folder on each return from here on. It is declared before the state, so it is
    // destroyed after it, and files the state refers to last as long as it does.
    struct Cleanup {
        std::string folder;
        ~Cleanup() { removeTree(folder); }
    } cleanup{folder};

    // The flags tell the plug-in that its values must be plain data that another machine can read,
    // since the preset may be carried elsewhere. A snapshot passes no flags.
    Lv2StatePtr state =
        captureState((folder + "/").c_str(), LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    if (!state) {
        error = "the plug-in's state could not be taken";
        return false;
    }
    if (lilv_state_save(plugin_->world, plugin_->map.mapFeature(), plugin_->map.unmapFeature(),
                        state.get(), nullptr, folder.c_str(), "state.ttl") != 0) {
        error = "cannot write the plug-in's state";
        return false;
    }
    // The temporary bundle is gone when this returns: nothing of it stays in the world.
    Lv2Node bundle(lilv_new_file_uri(plugin_->world, nullptr, (folder + "/").c_str()));
    lilv_world_unload_bundle(plugin_->world, bundle.get());

    std::vector<std::string> names;
    // The names come back sorted, so the same state gives its files in the same order.
    if (!lv2FolderNames(folder, names)) {
        error = "cannot read back the saved state";
        return false;
    }
    std::size_t total = 0;
    for (const std::string& n : names) {
        const std::string path = folder + "/" + n;
        struct stat s {};
        // lstat looks at the entry itself, so a link is refused as well as a subfolder. Neither
        // could be kept as a name with bytes.
        if (lstat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) {
            error = "the plug-in saved " + n + " in its state, which is not a plain file; a " +
                    "preset holds files only";
            files.clear();
            return false;
        }
        // Added up before the file is read, so an oversized state is turned down without its last
        // file being taken into memory.
        total += std::size_t(s.st_size);
        if (total > kLargestPreset) {
            error = "the plug-in's saved state is larger than 256 MiB";
            files.clear();
            return false;
        }
        std::ifstream in(path, std::ios::binary);
        // The extra parentheses around the first iterator keep the line from being parsed as a
        // function declaration.
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            error = "cannot read back the saved state's file " + n;
            files.clear();
            return false;
        }
        files.push_back({n, std::move(bytes)});
    }
    return true;
}

// The controls are kept beside the state because they are enough to return to when the plug-in's
// state could not be taken and snapshot_ is null.
void Lv2Instrument::takeSnapshot() {
    snapshot_ = captureState(nullptr, 0);
    snapshotControls_ = controls_;
}

void Lv2Instrument::restore() {
    if (instance_ == nullptr) return;
    // Notes and sounds ended in a block of their own, then the state as it was.
    if (!started_) activate();
    // The plug-in must be active to process this block, which is why it is activated first if need
    // be. It is then deactivated before its state is changed, and is left so for the next start.
    runQuiet(&allOff_);
    deactivate();
    if (snapshot_) applyState(snapshot_.get());
    // The sizes differ when no snapshot of these controls was taken, and then they are left alone.
    // The copy comes after the state so that it has the last word over port values the state
    // carried.
    if (snapshotControls_.size() == controls_.size()) {
        for (uint32_t index : plugin_->controlInputs) controls_[index] = snapshotControls_[index];
        // The copy has just overwritten the inputs whose value the host decides, so they are set
        // once more.
        applyDesignations();
    }
}

}  // namespace render
