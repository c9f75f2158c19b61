// The shared memory between the tool and its worker: a page that holds the watch on the
// plug-in's calls, then a ring of slots, each holding a chunk of many blocks for every input and
// output. The tool owns the file and grows it; the worker maps what the tool says is there,
// after checking that the file really is that large (it is sealed against shrinking).
#pragma once

#include <cstddef>
#include <cstdint>

#include "PluginCalls.h"

namespace render {

constexpr std::size_t kWatchBytes = 4096;  // the CallWatch, alone on its page

// The tool's side.
class SharedAudio {
  public:
    SharedAudio() = default;
    ~SharedAudio();
    SharedAudio(const SharedAudio&) = delete;
    SharedAudio& operator=(const SharedAudio&) = delete;

    // Makes the file with the watch page; false with errno set.
    bool create();
    // At least `bytes` of slots after the watch page; false when the memory cannot be had.
    bool reserve(std::size_t bytes);
    int fd() const { return memory; }
    CallWatch& watch() const { return *reinterpret_cast<CallWatch*>(mapped); }
    char* slots() const { return mapped + kWatchBytes; }

  private:
    int memory = -1;
    char* mapped = nullptr;  // the watch page and the slots
    std::size_t mappedBytes = 0;
};

// The worker's side.
class SharedAudioView {
  public:
    SharedAudioView() = default;
    ~SharedAudioView();
    SharedAudioView(const SharedAudioView&) = delete;
    SharedAudioView& operator=(const SharedAudioView&) = delete;

    // Maps the watch page of the file the tool made.
    bool attach(int fd);
    CallWatch* watch() const { return watch_; }
    // Maps `bytes` of slots, when the file holds them.
    bool mapSlots(std::size_t bytes);
    char* slots() const { return slots_; }

  private:
    int memory = -1;
    CallWatch* watch_ = nullptr;
    char* slots_ = nullptr;
    std::size_t slotsMapped = 0;
};

}  // namespace render
