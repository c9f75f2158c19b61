// The URID map, the log, the options and the feature list an LV2 instance is made with.
#include "Lv2Features.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/parameters/parameters.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/worker/worker.h>

#include <cstdio>
#include <cstring>

namespace render {

// Both feature structs carry this object's address as their handle, so the map must stay where it
// is while a plug-in holds them; copying is deleted for that reason.
Lv2UridMap::Lv2UridMap(bool verbose_)
    : verbose(verbose_), mapData{this, mapCallback}, unmapData{this, unmapCallback} {}

// A known URI returns its old number; a new one is appended and gets the new size of uris, so the
// first is 1 and the second 2. Lookup and insertion share one lock, so two threads asking for the
// same new URI cannot get different numbers.
LV2_URID Lv2UridMap::map(const char* uri) {
    // 0 is LV2's "no URID", which is why the numbers start at 1.
    if (uri == nullptr || *uri == 0) return 0;
    std::lock_guard<std::mutex> hold(mutex);
    const auto found = ids.find(uri);
    if (found != ids.end()) return found->second;
    uris.emplace_back(uri);
    const LV2_URID id = LV2_URID(uris.size());
    ids.emplace(uris.back(), id);
    if (verbose) std::fprintf(stderr, "host: URID %u for %s\n", unsigned(id), uri);
    return id;
}

// The pointer stays good after the lock is released: strings are only added, and a deque does not
// move its elements when it grows at the end. Number 1 is uris[0].
const char* Lv2UridMap::unmap(LV2_URID id) {
    std::lock_guard<std::mutex> hold(mutex);
    if (id == 0 || id > uris.size()) return nullptr;
    return uris[id - 1].c_str();
}

// Entry from C: the handle is the address the constructor put into mapData.
LV2_URID Lv2UridMap::mapCallback(LV2_URID_Map_Handle handle, const char* uri) {
    return handle != nullptr ? static_cast<Lv2UridMap*>(handle)->map(uri) : 0;
}

const char* Lv2UridMap::unmapCallback(LV2_URID_Unmap_Handle handle, LV2_URID id) {
    return handle != nullptr ? static_cast<Lv2UridMap*>(handle)->unmap(id) : nullptr;
}

// Maps every URI once, so that later code compares plain integers and needs neither the map's lock
// nor an allocation while audio runs.
Lv2Urids::Lv2Urids(Lv2UridMap& m)
    : atomBool(m.map(LV2_ATOM__Bool)),
      atomChunk(m.map(LV2_ATOM__Chunk)),
      atomDouble(m.map(LV2_ATOM__Double)),
      atomFloat(m.map(LV2_ATOM__Float)),
      atomInt(m.map(LV2_ATOM__Int)),
      atomLong(m.map(LV2_ATOM__Long)),
      atomObject(m.map(LV2_ATOM__Object)),
      atomSequence(m.map(LV2_ATOM__Sequence)),
      midiEvent(m.map(LV2_MIDI__MidiEvent)),
      timePosition(m.map(LV2_TIME__Position)),
      timeFrame(m.map(LV2_TIME__frame)),
      timeSpeed(m.map(LV2_TIME__speed)),
      timeBar(m.map(LV2_TIME__bar)),
      timeBarBeat(m.map(LV2_TIME__barBeat)),
      timeBeat(m.map(LV2_TIME__beat)),
      timeBeatUnit(m.map(LV2_TIME__beatUnit)),
      timeBeatsPerBar(m.map(LV2_TIME__beatsPerBar)),
      timeBeatsPerMinute(m.map(LV2_TIME__beatsPerMinute)),
      logError(m.map(LV2_LOG__Error)),
      logWarning(m.map(LV2_LOG__Warning)),
      logNote(m.map(LV2_LOG__Note)),
      logTrace(m.map(LV2_LOG__Trace)),
      paramSampleRate(m.map(LV2_PARAMETERS__sampleRate)),
      minBlockLength(m.map(LV2_BUF_SIZE__minBlockLength)),
      maxBlockLength(m.map(LV2_BUF_SIZE__maxBlockLength)),
      nominalBlockLength(m.map(LV2_BUF_SIZE__nominalBlockLength)),
      sequenceSize(m.map(LV2_BUF_SIZE__sequenceSize)) {}

// The URIDs are kept by reference and must outlive the log. The feature struct points back to this
// object, which therefore must not move.
Lv2Log::Lv2Log(const Lv2Urids& u, bool verbose_)
    : urids(u), verbose(verbose_), log{this, printfCallback, vprintfCallback} {}

// Both callbacks end here. The result is 0 when nothing is printed, otherwise the full length of
// the formatted message, which can exceed what was shown.
int Lv2Log::print(LV2_URID type, const char* format, va_list args) {
    if (format == nullptr) return 0;
    const char* kind = type == urids.logError     ? "error"
                       : type == urids.logWarning ? "warning"
                       : type == urids.logNote    ? "note"
                       : type == urids.logTrace   ? "trace"
                                                  : "message";
    // Errors and warnings are always shown; notes, traces and unknown types need verbose.
    const bool shown = type == urids.logError || type == urids.logWarning || verbose;
    if (verbose) std::fprintf(stderr, "host: log:log %s\n", kind);
    if (!shown) return 0;
    // On the stack: plug-ins log from run(), where the host allocates nothing.
    char text[1024];
    // Writes at most 1,023 characters and an end, so a longer message is cut and not overrun.
    const int length = std::vsnprintf(text, sizeof text, format, args);
    if (length < 0) return 0;
    // Line ends at the tail are dropped first and those inside become spaces, so "a\nb\n" prints
    // as "a b" on one line, without a trailing space.
    std::size_t end = std::strlen(text);
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) text[--end] = 0;
    for (std::size_t i = 0; i < end; ++i)
        if (text[i] == '\n' || text[i] == '\r') text[i] = ' ';
    std::fprintf(stderr, "corvane-render: plug-in log: %s: %s\n", kind, text);
    return length;
}

// Packs the variable arguments into a va_list so that both entry points share print().
int Lv2Log::printfCallback(LV2_Log_Handle handle, LV2_URID type, const char* format, ...) {
    if (handle == nullptr) return 0;
    va_list args;
    va_start(args, format);
    const int n = static_cast<Lv2Log*>(handle)->print(type, format, args);
    va_end(args);
    return n;
}

int Lv2Log::vprintfCallback(LV2_Log_Handle handle, LV2_URID type, const char* format,
                            va_list args) {
    return handle != nullptr ? static_cast<Lv2Log*>(handle)->print(type, format, args) : 0;
}

// Builds a chain of pointers: options point into optionValues, a feature points to options, and
// pointers point into features. Each vector must be complete before its addresses are taken,
// because growth could move its elements.
Lv2Features::Lv2Features(Lv2UridMap& map, const Lv2Urids& urids, bool verbose,
                         const Lv2OptionValues& values, void* workerSchedule)
    : optionValues(values), log(urids, verbose) {
    // The value pointers refer to the member optionValues, not to the caller's values, which may
    // be gone by the time the plug-in reads them.
    auto option = [&](LV2_URID key, uint32_t size, LV2_URID type, const void* value) {
        options.push_back({LV2_OPTIONS_INSTANCE, 0, key, size, type, value});
    };
    option(urids.paramSampleRate, sizeof(float), urids.atomFloat, &optionValues.sampleRate);
    // Blocks are cut where a parameter changes: any length from 1 to the block size.
    option(urids.minBlockLength, sizeof(int32_t), urids.atomInt, &optionValues.minBlockLength);
    // The longest and the usual block are the same number here, so both options point to one
    // field.
    for (LV2_URID key : {urids.maxBlockLength, urids.nominalBlockLength})
        option(key, sizeof(int32_t), urids.atomInt, &optionValues.blockLength);
    option(urids.sequenceSize, sizeof(int32_t), urids.atomInt, &optionValues.sequenceSize);
    // A zero key and a null value end the options array; the plug-in gets no count and reads until
    // it meets them.
    options.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});

    features.push_back({LV2_URID__map, map.mapFeature()});
    features.push_back({LV2_URID__unmap, map.unmapFeature()});
    // Taken after the terminator went in; an option added later could leave this pointer stale.
    features.push_back({LV2_OPTIONS__options, options.data()});
    features.push_back({LV2_BUF_SIZE__boundedBlockLength, nullptr});
    // Listed only when the caller passes a schedule, since the plug-in would call through its
    // data.
    if (workerSchedule != nullptr) features.push_back({LV2_WORKER__schedule, workerSchedule});
    features.push_back({LV2_LOG__log, log.feature()});
    features.push_back({LV2_STATE__loadDefaultState, nullptr});
    for (const LV2_Feature& f : features) pointers.push_back(&f);
    // The plug-in finds the end of the feature list by this null.
    pointers.push_back(nullptr);
}

// Compares whole URIs. A feature added to or removed from the constructor's list needs the same
// change here, or the answer no longer matches what an instance receives.
bool lv2HostGivesFeature(const std::string& uri) {
    // Besides what the list holds: lv2:inPlaceBroken (buffers are never shared between ports)
    // and lv2:hardRTCapable, which are promises of the plug-in a host has nothing to give for.
    for (const char* given :
         {LV2_URID__map, LV2_URID__unmap, LV2_OPTIONS__options, LV2_BUF_SIZE__boundedBlockLength,
          LV2_WORKER__schedule, LV2_LOG__log, LV2_STATE__loadDefaultState, LV2_CORE__inPlaceBroken,
          LV2_CORE__hardRTCapable})
        if (uri == given) return true;
    return false;
}

// The same five options the constructor fills in; the two lists must change together.
bool lv2HostGivesOption(const std::string& uri) {
    for (const char* given :
         {LV2_PARAMETERS__sampleRate, LV2_BUF_SIZE__minBlockLength, LV2_BUF_SIZE__maxBlockLength,
          LV2_BUF_SIZE__nominalBlockLength, LV2_BUF_SIZE__sequenceSize})
        if (uri == given) return true;
    return false;
}

}  // namespace render
