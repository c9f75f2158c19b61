// Loading a VST 2.4 plug-in and speaking the host side of its interface.
#include "PluginHost.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace render {

using namespace vst;

namespace {

// Loads a VST 2.4 library, owns its instance and carries calls both ways between host and plug-in.
// load() opens the library and runs its entry; then open(), start(), process() for each block and
// stop() follow in that order, and the destructor closes the instance before it unloads the
// library. Calls into the plug-in are bracketed by enter() and leave() with the code of the call.
// Calls from the plug-in arrive at the static callback(), which finds the host through the shared
// pointers below and passes the question to answer(). These pointers have no lock.
PluginHost* current = nullptr;          // the host loaded last, for callbacks without an
                                        // instance of their own yet
std::vector<PluginHost*> live;          // every host with an instance, for the callback
const HostSettings* loading = nullptr;  // while the entry runs, before an instance exists

// Used by text() and checkedText() for their buffers.
constexpr int kTextSize = 256;  // plug-ins write beyond the documented limits; give them room

// Writes one line to stderr per host call. The casts fit the arguments to the format, as the width
// of VstIntPtr depends on the platform.
void logCall(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    std::fprintf(stderr, "host: %s (%d) index %d value %lld opt %g", hostOpcodeName(opcode),
                 int(opcode), int(index), static_cast<long long>(value), double(opt));
    // For this opcode ptr is a string, the ability asked about; for others it may be a structure
    // or an output buffer, so it isn't printed. At most 64 characters are shown.
    if (opcode == audioMasterCanDo && ptr != nullptr)
        std::fprintf(stderr, " \"%.64s\"", static_cast<const char*>(ptr));
    std::fprintf(stderr, "\n");
}

// What this host does for a plug-in: it sends events and MIDI, answers the transport, and
// starts and stops processing.
bool canDoHere(const char* text) {
    // An ability not in the list counts as a no, and so does a null text.
    if (text == nullptr) return false;
    for (const char* yes :
         {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "startStopProcess"})
        if (std::strcmp(text, yes) == 0) return true;
    return false;
}

}  // namespace

// Takes over the dlopen() handle: the destructor closes it, also when load() gives up later.
PluginHost::PluginHost(void* lib, const HostSettings& s) : settings(s), library(lib) {}

// dlopen() looks up a name without a slash in the system's library paths, not in the current
// directory. So "synth.so" becomes "./synth.so", while "plugins/synth.so" stays as it is.
std::string PluginHost::loadPath(const std::string& path) {
    return path.find('/') == std::string::npos ? "./" + path : path;
}

// Returns a host whose instance exists but hasn't been opened yet, or null with the reason in
// error. Until the host object is made, failures must close the library by hand; after that,
// dropping the unique_ptr does it.
std::unique_ptr<PluginHost> PluginHost::load(const std::string& path, const HostSettings& settings,
                                             std::string& error) {
    const std::string where = loadPath(path);
    // There is no host object yet to call enter() on, so the watch is set directly.
    if (settings.watch != nullptr) {
        settings.watch->call.store(kCallLoad, std::memory_order_relaxed);
        settings.watch->ticks.fetch_add(1, std::memory_order_relaxed);
    }
    // RTLD_NOW makes a missing symbol fail here with a message, not in the middle of a render;
    // RTLD_LOCAL keeps this library's symbols from serving libraries loaded later.
    void* library = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (settings.watch != nullptr) settings.watch->call.store(kCallNone, std::memory_order_relaxed);
    if (library == nullptr) {
        const char* why = dlerror();
        error = std::string("cannot load the plug-in: ") + (why != nullptr ? why : "unknown error");
        return nullptr;
    }
    auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(library, "VSTPluginMain"));
    // Older plug-ins export their entry as main.
    if (entry == nullptr) entry = reinterpret_cast<VstPluginMainProc>(dlsym(library, "main"));
    if (entry == nullptr) {
        dlclose(library);
        error = "not a VST 2.4 plug-in: it exports neither VSTPluginMain nor main";
        return nullptr;
    }
    std::unique_ptr<PluginHost> host(new PluginHost(library, settings));
    // Must be set before the entry runs: the plug-in may call back before it has returned its
    // AEffect, and callback() then finds the host through this pointer alone.
    current = host.get();
    loading = &host->settings;
    host->enter(kCallEntry);
    AEffect* effect = entry(callback);
    host->leave();
    loading = nullptr;
    if (effect == nullptr) {
        current = nullptr;
        error = "the plug-in's entry returned no instance";
        return nullptr;  // the destructor unloads the library
    }
    // effect_ is still null here, so the destructor won't call through a record that isn't a VST
    // one; it just unloads the library.
    if (effect->magic != kEffectMagic) {
        current = nullptr;
        error = "not a VST 2.4 plug-in: its record has the wrong magic number";
        return nullptr;
    }
    // From here on the destructor sends effClose, and callback() can match this instance by its
    // AEffect.
    host->effect_ = effect;
    live.push_back(host.get());
    if (effect->numOutputs < 1) {
        error = "the plug-in has no audio outputs";
        return nullptr;
    }
    return host;
}

// The order matters: the plug-in stops and closes while its code is still loaded and while
// callback() can still match it, then the host leaves the shared pointers, and the library goes
// last.
PluginHost::~PluginHost() {
    if (effect_ != nullptr) {
        stop();
        dispatch(effClose);
        // The plug-in frees its instance on effClose, so the pointer must not be used again.
        effect_ = nullptr;
    }
    for (std::size_t i = 0; i < live.size(); ++i)
        if (live[i] == this) live.erase(live.begin() + std::ptrdiff_t(i));
    // Callbacks that name no known instance go to the most recently loaded host that is left.
    if (current == this) current = live.empty() ? nullptr : live.back();
    if (library != nullptr) {
        enter(kCallUnload);
        dlclose(library);
        leave();
    }
}

// Needs an instance: effect_ is used unchecked. The opcode itself serves as the code for the
// watch.
VstIntPtr PluginHost::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                               float opt) {
    enter(opcode);
    const VstIntPtr answer = effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
    leave();
    return answer;
}

// The index isn't checked here; applyParam() passes one that findParameter() returned.
void PluginHost::setParameter(int index, float value) {
    enter(kCallSetParameter);
    effect_->setParameter(effect_, index, value);
    leave();
}

float PluginHost::getParameter(int index) {
    enter(kCallGetParameter);
    const float value = effect_->getParameter(effect_, index);
    leave();
    return value;
}

// Asks for a text and reports whether the plug-in ended it. If it writes "abc" without a
// terminator, no zero is left in the buffer and overran becomes true.
std::string PluginHost::checkedText(VstInt32 opcode, VstInt32 index, bool& overran) {
    // Filled with a byte no plug-in writes as a text's end, to see whether it wrote one.
    char buffer[kTextSize];
    std::memset(buffer, 'X', sizeof buffer);
    // A plug-in that writes nothing thus gives an empty text and doesn't count as overrunning.
    buffer[0] = 0;
    dispatch(opcode, index, 0, buffer);
    overran = std::memchr(buffer, 0, sizeof buffer) == nullptr;
    buffer[kTextSize - 1] = 0;
    return buffer;
}

// Starts from zeros, so a short text without a terminator still ends where the plug-in stopped
// writing.
std::string PluginHost::text(VstInt32 opcode, VstInt32 index) {
    char buffer[kTextSize] = {};
    dispatch(opcode, index, 0, buffer);
    buffer[kTextSize - 1] = 0;
    return buffer;
}

int PluginHost::findParameter(const std::string& nameOrIndex) {
    const int count = effect_->numParams;
    auto lower = [](std::string t) {
        for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    const std::string wanted = lower(nameOrIndex);
    // The exact name first; then ignoring case; then a name the interface's eight-character
    // limit cut short ("Resonanc" for "Resonance"), when only one fits.
    int caseless = -1, shortened = -1, shortenedCount = 0;
    for (int i = 0; i < count; ++i) {
        const std::string name = parameterName(i);
        if (name == nameOrIndex) return i;
        const std::string folded = lower(name);
        if (folded == wanted && caseless < 0) caseless = i;
        // A reported name must be at least as long as the limit to count as cut short, or a
        // parameter called "Res" would match "Resonance". "resonanc" passes and equals the first
        // eight characters of "resonance".
        if (folded.size() >= std::size_t(kVstMaxParamStrLen) &&
            wanted.compare(0, folded.size(), folded) == 0) {
            shortened = i;
            ++shortenedCount;
        }
    }
    if (caseless >= 0) return caseless;
    if (shortenedCount == 1) return shortened;
    // A number is tried last, so a parameter that is really named "3" wins over index 3. Fewer
    // than ten digits fit an int, which keeps std::stoi from throwing.
    if (!nameOrIndex.empty() && nameOrIndex.find_first_not_of("0123456789") == std::string::npos &&
        nameOrIndex.size() < 10) {
        const int index = std::stoi(nameOrIndex);
        if (index < count) return index;
    }
    return -1;
}

// effOpen goes first; rate and block size follow while processing is still off.
void PluginHost::open() {
    dispatch(effOpen);
    dispatch(effSetSampleRate, 0, 0, nullptr, settings.sampleRate);
    dispatch(effSetBlockSize, 0, settings.blockSize);
    opened = true;
}

void PluginHost::start() {
    dispatch(effMainsChanged, 0, 1);
    dispatch(effStartProcess);
    started_ = true;
    // Read after the resume, as a plug-in may change its record there; process() relies on this
    // count.
    outputCount = effect_->numOutputs;
    // Silence for the inputs as many as the record says now, after the resume.
    const int count = effect_->numInputs > 0 ? effect_->numInputs : 0;
    silence.assign(count > 0 ? std::size_t(settings.blockSize) : 0, 0.0f);
    // All input pointers share the one silent buffer, sized by the block size in force now.
    inputs.assign(std::size_t(count), silence.data());
}

// Undoes start() in reverse order. Does nothing when not started, so the destructor can call it
// regardless.
void PluginHost::stop() {
    if (!started_) return;
    dispatch(effStopProcess);
    dispatch(effMainsChanged, 0, 0);
    started_ = false;
}

void PluginHost::setRateAndBlock(float sampleRate, int32_t blockSize) {
    if (sampleRate != settings.sampleRate) {
        // Stored before the dispatch, so a plug-in that asks for the sample rate during the call
        // gets the new one.
        settings.sampleRate = sampleRate;
        dispatch(effSetSampleRate, 0, 0, nullptr, sampleRate);
    }
    if (blockSize != settings.blockSize) {
        settings.blockSize = blockSize;
        dispatch(effSetBlockSize, 0, blockSize);
    }
}

// Sends the block's events first, then renders the audio they belong to.
void PluginHost::process(const std::vector<BlockEvent>& events, float** outputs, int32_t frames,
                         float** in) {
    if (!events.empty()) {
        midi.clear();
        for (const BlockEvent& e : events) {
            VstMidiEvent m{};
            m.type = kVstMidiType;
            m.byteSize = sizeof(VstMidiEvent);
            m.deltaFrames = e.offset;
            // Bytes past the event's size become zero: a two-byte program change gets 0 as its
            // third.
            for (int i = 0; i < 3; ++i) m.midiData[i] = char(i < e.size ? e.bytes[i] : 0);
            midi.push_back(m);
        }
        const std::size_t bytes = sizeof(VstEvents) + midi.size() * sizeof(VstEvent*);
        if (eventList.size() < bytes) eventList.resize(bytes);
        auto* list = reinterpret_cast<VstEvents*>(eventList.data());
        list->numEvents = VstInt32(midi.size());
        list->reserved = 0;
        VstEvent** slots = list->events;
        // Taken only once midi is complete, since push_back() may move its elements. The list and
        // the events are members, so they outlive this call and are still there when the audio
        // call below reads them.
        for (std::size_t i = 0; i < midi.size(); ++i)
            slots[i] = reinterpret_cast<VstEvent*>(&midi[i]);
        meterEnter();
        dispatch(effProcessEvents, 0, 0, list);
        meterLeave();
    }
    // Inputs from the caller take precedence; silence stands in only when none were passed.
    if (in == nullptr && !inputs.empty() && frames <= settings.blockSize) in = inputs.data();
    if (effect_->flags & effFlagsCanReplacing) {
        enter(kCallProcessReplacing);
        meterEnter();
        effect_->processReplacing(effect_, in, outputs, frames);
        meterLeave();
    } else {
        // As many outputs as there were when processing started: the count in the record may
        // have changed since, and the buffers were not made for a new one.
        const int count = outputCount >= 0 ? outputCount : effect_->numOutputs;
        // process() adds to what the buffers hold, unlike processReplacing(), so they must start
        // at zero.
        for (int c = 0; c < count; ++c)
            std::memset(outputs[c], 0, sizeof(float) * std::size_t(frames));
        enter(kCallProcess);
        meterEnter();
        effect_->process(effect_, in, outputs, frames);
        meterLeave();
    }
    leave();
}

// Static, as the interface passes a plain function pointer. An effect that matches a live host
// selects it; a null or unknown one, as during the entry, falls back to current.
VstIntPtr PluginHost::callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                               void* ptr, float opt) {
    PluginHost* host = current;
    if (effect != nullptr)
        for (PluginHost* h : live)
            if (h->effect_ == effect) host = h;
    const bool verbose =
        host != nullptr ? host->settings.verbose : loading != nullptr && loading->verbose;
    if (verbose) logCall(opcode, index, value, ptr, opt);
    // Answered even without a host, since plug-ins commonly ask for the version first, inside
    // their entry.
    if (opcode == audioMasterVersion) return kVstVersion;
    if (host == nullptr) return 0;
    return host->answer(opcode, index, value, ptr, opt);
}

VstIntPtr PluginHost::answer(VstInt32 opcode, VstInt32 /*index*/, VstIntPtr /*value*/, void* ptr,
                             float /*opt*/) {
    switch (opcode) {
        case audioMasterAutomate:
            return 0;  // parameter changes are taken as they come
        case audioMasterIdle:
            return 0;
        case audioMasterWantMidi:
            return 1;
        case audioMasterGetTime:
            // Points into this host, so the plug-in may read it only while the host exists.
            return reinterpret_cast<VstIntPtr>(&transport.info);
        case audioMasterGetSampleRate:
            return VstIntPtr(settings.sampleRate);
        case audioMasterGetBlockSize:
            return settings.blockSize;
        case audioMasterCanDo:
            return canDoHere(static_cast<const char*>(ptr)) ? 1 : 0;
        case audioMasterGetVendorString:
            // snprintf cuts the text to the interface's limit and terminates it; with no buffer
            // the answer is 0.
            if (ptr != nullptr)
                std::snprintf(static_cast<char*>(ptr), kVstMaxVendorStrLen, "%s", "Corvane");
            return ptr != nullptr;
        case audioMasterGetProductString:
            if (ptr != nullptr)
                std::snprintf(static_cast<char*>(ptr), kVstMaxProductStrLen, "%s",
                              "corvane-render");
            return ptr != nullptr;
        // Zero is the interface's way of saying a call isn't supported.
        default:
            return 0;
    }
}

}  // namespace render
