// The host's side of the LV2 features it gives a plug-in: URIDs, options, the log, and the list.
#pragma once

#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "PluginCalls.h"

namespace render {

// Numbers for URIs, from 1, the same for every instance a library makes (so that a state taken
// from one instance means the same to the next). Any thread may map and unmap.
class Lv2UridMap {
  public:
    explicit Lv2UridMap(bool verbose);
    Lv2UridMap(const Lv2UridMap&) = delete;
    Lv2UridMap& operator=(const Lv2UridMap&) = delete;

    LV2_URID map(const char* uri);   // 0 for a null or empty URI
    const char* unmap(LV2_URID id);  // null for a number never handed out

    LV2_URID_Map* mapFeature() { return &mapData; }
    LV2_URID_Unmap* unmapFeature() { return &unmapData; }

  private:
    static LV2_URID mapCallback(LV2_URID_Map_Handle handle, const char* uri);
    static const char* unmapCallback(LV2_URID_Unmap_Handle handle, LV2_URID id);

    const bool verbose;
    std::mutex mutex;
    std::unordered_map<std::string, LV2_URID> ids;
    std::deque<std::string> uris;  // uris[id - 1]; a deque keeps the strings where they are
    LV2_URID_Map mapData;
    LV2_URID_Unmap unmapData;
};

// The URIDs the host itself reads and writes.
struct Lv2Urids {
    explicit Lv2Urids(Lv2UridMap& map);
    LV2_URID atomBool, atomChunk, atomDouble, atomFloat, atomInt, atomLong, atomObject;
    LV2_URID atomSequence;
    LV2_URID midiEvent;
    LV2_URID timePosition, timeFrame, timeSpeed, timeBar, timeBarBeat, timeBeat, timeBeatUnit,
        timeBeatsPerBar, timeBeatsPerMinute;
    LV2_URID logError, logWarning, logNote, logTrace;
    LV2_URID paramSampleRate, minBlockLength, maxBlockLength, nominalBlockLength, sequenceSize;
};

// Tells the watch which plug-in call runs, so that a hang or a crash names it.
struct Lv2Watch {
    CallWatch* watch = nullptr;
    void enter(int32_t call) const {
        if (watch == nullptr) return;
        watch->call.store(call, std::memory_order_relaxed);
        watch->ticks.fetch_add(1, std::memory_order_relaxed);
    }
    void leave() const {
        if (watch != nullptr) watch->call.store(kCallNone, std::memory_order_relaxed);
    }
};

// log:log: each message one line on stderr; notes and traces only when verbose.
class Lv2Log {
  public:
    Lv2Log(const Lv2Urids& urids, bool verbose);
    LV2_Log_Log* feature() { return &log; }
    int print(LV2_URID type, const char* format, va_list args);

  private:
    static int printfCallback(LV2_Log_Handle handle, LV2_URID type, const char* format, ...);
    static int vprintfCallback(LV2_Log_Handle handle, LV2_URID type, const char* format,
                               va_list args);
    const Lv2Urids& urids;
    const bool verbose;
    LV2_Log_Log log;
};

// What an instance is told of its buffers, kept where the options point.
struct Lv2OptionValues {
    float sampleRate = 44100.0f;
    int32_t blockLength = 512;  // the most frames of a run(), and the usual
    int32_t minBlockLength = 1;
    int32_t sequenceSize = 0;
};

// The features an instance is made with: the list holds pointers into this object, which
// therefore stays where it is for the instance's life.
class Lv2Features {
  public:
    Lv2Features(Lv2UridMap& map, const Lv2Urids& urids, bool verbose, const Lv2OptionValues& values,
                void* workerSchedule);
    Lv2Features(const Lv2Features&) = delete;
    Lv2Features& operator=(const Lv2Features&) = delete;

    const LV2_Feature* const* list() const { return pointers.data(); }
    const Lv2OptionValues& values() const { return optionValues; }

  private:
    Lv2OptionValues optionValues;
    Lv2Log log;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> features;
    std::vector<const LV2_Feature*> pointers;  // null-terminated
};

// Whether this host gives the feature (lv2:requiredFeature) or the option (opts:requiredOption)
// a plug-in asks for.
bool lv2HostGivesFeature(const std::string& uri);
bool lv2HostGivesOption(const std::string& uri);

}  // namespace render
