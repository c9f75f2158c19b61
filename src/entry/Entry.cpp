// The exported entry and the instance factory.
#include "Entry.h"

#include "CorvanePlugin.h"

using namespace vst;

AudioEffect* createEffectInstance(audioMasterCallback audioMaster) noexcept {
    try {
        return new corvane::CorvanePlugin(audioMaster);
    } catch (...) {
        return nullptr;  // whatever was built is released by unwinding
    }
}

extern "C" CORVANE_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    if (audioMaster == nullptr) return nullptr;
    try {
        if (audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    } catch (...) {
        return nullptr;
    }
    AudioEffect* effect = createEffectInstance(audioMaster);
    return effect != nullptr ? effect->getAeffect() : nullptr;
}
