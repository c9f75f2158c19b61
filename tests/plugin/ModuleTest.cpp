// The built Corvane library, loaded as a host loads it: what it exports, and that it plays.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "TestHost.h"

namespace {

void* module() {
    static void* handle = dlopen(CORVANE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

vst::VstPluginMainProc entryNamed(const char* name) {
    return reinterpret_cast<vst::VstPluginMainProc>(dlsym(module(), name));
}

}  // namespace

vst::VstPluginMainProc testhost::defaultEntry() {
    return entryNamed("VSTPluginMain");
}

namespace testhost {
namespace {

TEST(Module, LoadsAndExportsBothEntryNames) {
    ASSERT_NE(module(), nullptr) << dlerror();
    ASSERT_NE(entryNamed("VSTPluginMain"), nullptr);
    ASSERT_NE(entryNamed("main"), nullptr);
    // Internals stay hidden.
    EXPECT_EQ(dlsym(module(), "createEffectInstance"), nullptr);
    EXPECT_EQ(dlsym(module(), "_ZN7corvane13CorvanePluginC1EPFlPN3vst7AEffectEiilPvfE"), nullptr);
}

TEST(Module, BothNamesGiveEqualRecords) {
    Host host;
    Plugin a(entryNamed("VSTPluginMain"));
    Plugin b(entryNamed("main"));
    EXPECT_NE(a.effect(), b.effect());
    EXPECT_NE(a.effect()->object, b.effect()->object);
    for (AEffect* e : {a.effect(), b.effect()}) {
        EXPECT_EQ(e->magic, vst::kEffectMagic);
        EXPECT_EQ(e->uniqueID, vst::fourCharCode('C', 'R', 'V', 'N'));
        EXPECT_EQ(e->flags, 272);
        EXPECT_EQ(e->numOutputs, 2);
    }
}

TEST(Module, PlaysANote) {
    Host host;
    Plugin plugin;
    plugin.prepare(44100.0f, 512);
    plugin.setParameter(0, 0.45f);  // pulse against the band-limited sawtooth
    plugin.send({{0x90, 60, 100, 0}});
    double energy = 0.0;
    for (int b = 0; b < 20; ++b) {
        std::vector<float> right;
        const auto left = plugin.render(512, &right);
        ASSERT_EQ(left, right);
        for (float x : left) {
            ASSERT_TRUE(std::isfinite(x));
            energy += double(x) * x;
        }
    }
    EXPECT_GT(energy, 1.0);
    EXPECT_EQ(host.count(vst::audioMasterWantMidi), 1);
}

}  // namespace
}  // namespace testhost
