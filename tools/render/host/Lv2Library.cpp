// The LV2 side of openLibrary: a plug-in found once, and instance after instance made from it.
#include "Lv2Library.h"

#include <dlfcn.h>

#include <cstdlib>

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
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x == nullptr || *x == 0) && (wayland == nullptr || *wayland == 0))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

}  // namespace

std::unique_ptr<InstrumentLibrary> openLv2Library(const std::string& name,
                                                  const HostSettings& settings,
                                                  std::string& error) {
    withoutDisplay();
    std::shared_ptr<Lv2Plugin> plugin = Lv2Plugin::open(name, settings.verbose, error);
    if (plugin == nullptr) return nullptr;
    return std::make_unique<Lv2Library>(std::move(plugin), settings);
}

}  // namespace render
