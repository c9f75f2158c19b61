// The LV2 side of openLibrary: a plug-in found once, and instance after instance made from it.
#include "Lv2Library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Lv2Instrument.h"
#include "Lv2Plugin.h"

namespace render {

namespace {

class Lv2Library : public InstrumentLibrary {
  public:
    Lv2Library(std::shared_ptr<Lv2Plugin> p, const HostSettings& settings)
        : plugin(std::move(p)), watch{settings.watch} {}
    ~Lv2Library() override {
        if (pinned != nullptr) {
            watch.enter(kCallUnload);
            dlclose(pinned);
            watch.leave();
        }
    }

    std::unique_ptr<Instrument> instantiate(const HostSettings& settings,
                                            std::string& error) override {
        return Lv2Instrument::create(plugin, settings, error);
    }

    // A hold of the host's own on the plug-in's binary: freeing an instance then leaves it
    // loaded, and the next instance finds its code (and its static data) as it was.
    void pin() override {
        if (pinned != nullptr) return;
        const std::string path = lv2FilePath(lilv_plugin_get_library_uri(plugin->plugin));
        if (path.empty()) return;
        watch.enter(kCallLoad);
        pinned = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        watch.leave();
    }

  private:
    std::shared_ptr<Lv2Plugin> plugin;
    Lv2Watch watch;
    void* pinned = nullptr;
};

// Plug-ins built on Qt (synthv1 and drumkv1 among Debian's) start its GUI layer when they are
// instantiated, and without a display it ends the process. A render has no display to give:
// Qt is told to draw off screen, unless the user chose a platform of their own.
void withoutDisplay() {
    auto unset = [](const char* name) {
        const char* value = std::getenv(name);
        return value == nullptr || *value == 0;
    };
    if (unset("DISPLAY") && unset("WAYLAND_DISPLAY") && unset("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// lilv takes the folders of LV2_PATH as they are, and a relative one makes it map an invalid
// URI and fail: each is made absolute against the current folder first.
void absoluteSearchPath() {
    const char* path = std::getenv("LV2_PATH");
    if (path == nullptr || *path == 0) return;
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr) return;
    std::string absolute, text = path;
    bool changed = false;
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find(':', at);
        if (end == std::string::npos) end = text.size();
        std::string folder = text.substr(at, end - at);
        if (!folder.empty() && folder[0] != '/' && folder[0] != '~') {
            folder = std::string(here) + "/" + folder;
            changed = true;
        }
        absolute += (absolute.empty() ? "" : ":") + folder;
        at = end + 1;
    }
    if (changed) setenv("LV2_PATH", absolute.c_str(), 1);
}

}  // namespace

std::unique_ptr<InstrumentLibrary> openLv2Library(const std::string& name,
                                                  const HostSettings& settings,
                                                  std::string& error) {
    withoutDisplay();
    absoluteSearchPath();
    std::shared_ptr<Lv2Plugin> plugin = Lv2Plugin::open(name, settings.verbose, error);
    if (plugin == nullptr) return nullptr;
    return std::make_unique<Lv2Library>(std::move(plugin), settings);
}

}  // namespace render
