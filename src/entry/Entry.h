// The exported entry points of the plug-in library.
#pragma once

#include "AudioEffect.h"

#if defined(_WIN32)
#define CORVANE_EXPORT __declspec(dllexport)
#else
#define CORVANE_EXPORT __attribute__((visibility("default")))
#endif

// Builds one instrument for the host, or null when memory runs out.
vst::AudioEffect* createEffectInstance(vst::audioMasterCallback audioMaster) noexcept;

// Asks the host for its version (0 refuses it), builds an instance, returns its record.
extern "C" CORVANE_EXPORT vst::AEffect* VSTPluginMain(vst::audioMasterCallback audioMaster);
