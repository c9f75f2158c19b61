// The audio thread's calls, processEvents and processReplacing, must neither allocate nor free.
// This program replaces the C and C++ allocation functions with counting ones that forward to
// the C library's own, and counts what is called while a call of the audio thread runs.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "CorvanePlugin.h"
#include "Entry.h"
#include "Parameters.h"
#include "TestHost.h"

#ifdef CORVANE_LV2_BUNDLE
#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>
#endif

extern "C" {
// The C library's own entry points, under glibc's names. The hooks must forward to these: a hook
// that called malloc would arrive at the replaced malloc again and never return.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

// Set around each call of the audio thread, on the thread that makes it. Constant-initialized,
// so reading it from inside malloc needs no allocation of its own.
thread_local bool insideAudioCall = false;
// The count and the name below are shared by all threads, hence atomic, while the flag is per
// thread. asAudioCall resets both before each measured call.
std::atomic<long> audioAllocations{0};
std::atomic<const char*> firstAllocator{nullptr};

// Runs inside malloc itself, so it must not allocate. It returns at once on a thread whose flag is
// clear, which keeps other threads and the tests' own work out of the count.
void note(const char* function) noexcept {
    if (!insideAudioCall) return;
    audioAllocations.fetch_add(1, std::memory_order_relaxed);
    // The exchange succeeds only while firstAllocator is null, so the first name stays. The names
    // are string literals, so storing the pointer is enough and no copy is needed.
    const char* none = nullptr;
    firstAllocator.compare_exchange_strong(none, function);
}

// Frees of null touch no heap and are not counted.
void noteFree(void* pointer, const char* function) noexcept {
    if (pointer != nullptr) note(function);
}

// operator new must return a non-null pointer even for size 0, which malloc need not do, so 0
// becomes 1. Going straight to __libc_malloc means that one new counts once, not a second time as
// malloc.
void* newOrThrow(std::size_t size, const char* function) {
    note(function);
    void* p = __libc_malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* alignedNewOrThrow(std::size_t size, std::align_val_t alignment, const char* function) {
    note(function);
    // Memory from __libc_memalign goes back through __libc_free like any other, which is why
    // release() can serve the aligned forms of delete too.
    void* p = __libc_memalign(std::size_t(alignment), size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* newOrNull(std::size_t size, const char* function) noexcept {
    note(function);
    return __libc_malloc(size == 0 ? 1 : size);
}

void* alignedNewOrNull(std::size_t size, std::align_val_t alignment,
                       const char* function) noexcept {
    note(function);
    return __libc_memalign(std::size_t(alignment), size == 0 ? 1 : size);
}

// A free counts as much as an allocation, since either may wait for the heap's lock.
void release(void* pointer, const char* function) noexcept {
    noteFree(pointer, function);
    __libc_free(pointer);
}

}  // namespace

extern "C" {

// Defined in the program, these take the place of the C library's functions for shared libraries
// too, including the LV2 module loaded at run time below.
void* malloc(std::size_t size) noexcept {
    note("malloc");
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    note("calloc");
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) noexcept {
    note("realloc");
    return __libc_realloc(pointer, size);
}

void free(void* pointer) noexcept {
    release(pointer, "free");
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    note("memalign");
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    note("aligned_alloc");
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept {
    note("posix_memalign");
    // The alignment must be a power of two and at least the size of a pointer. For 64, 64 & 63 is
    // 0 and passes; for 24, 24 & 23 is 16 and the call returns EINVAL.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *result = p;
    return 0;
}

}  // extern "C"

// Every replaceable form has its own definition, so a failure message names the form used. The
// library's default array, nothrow and sized forms forward to simpler ones and would be reported
// under those names.
void* operator new(std::size_t size) {
    return newOrThrow(size, "operator new");
}
void* operator new[](std::size_t size) {
    return newOrThrow(size, "operator new[]");
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return newOrNull(size, "operator new(nothrow)");
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return newOrNull(size, "operator new[](nothrow)");
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return alignedNewOrThrow(size, alignment, "operator new(aligned)");
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return alignedNewOrThrow(size, alignment, "operator new[](aligned)");
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return alignedNewOrNull(size, alignment, "operator new(aligned, nothrow)");
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return alignedNewOrNull(size, alignment, "operator new[](aligned, nothrow)");
}

void operator delete(void* p) noexcept {
    release(p, "operator delete");
}
void operator delete[](void* p) noexcept {
    release(p, "operator delete[]");
}
void operator delete(void* p, std::size_t) noexcept {
    release(p, "operator delete(sized)");
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p, "operator delete[](sized)");
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p, "operator delete(nothrow)");
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p, "operator delete[](nothrow)");
}
void operator delete(void* p, std::align_val_t) noexcept {
    release(p, "operator delete(aligned)");
}
void operator delete[](void* p, std::align_val_t) noexcept {
    release(p, "operator delete[](aligned)");
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    release(p, "operator delete(sized, aligned)");
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    release(p, "operator delete[](sized, aligned)");
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    release(p, "operator delete(aligned, nothrow)");
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    release(p, "operator delete[](aligned, nothrow)");
}

namespace testhost {
namespace {

using corvane::CorvanePlugin;

// Answers without recording, so that the host side allocates nothing on its own.
VstIntPtr quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == vst::audioMasterVersion ? 2400 : 0;
}

// quietHost takes the place of the callback handed in, which appends each call to a vector while a
// Host is alive.
AEffect* quietEntry(vst::audioMasterCallback) {
    return VSTPluginMain(quietHost);
}

// Allocations counted while f ran as a call of the audio thread, and the first function hit.
struct Counted {
    long calls;
    const char* first;
};

// F is a template parameter and not std::function, which may allocate when it is made. Calls must
// not be nested: an inner one would reset the counters and clear the flag of the outer one.
template <class F>
Counted asAudioCall(F&& f) {
    // The counters are reset while the flag is still clear, and the flag is cleared before they
    // are read, so the result covers what f did and nothing around it.
    audioAllocations.store(0);
    firstAllocator.store(nullptr);
    insideAudioCall = true;
    f();
    insideAudioCall = false;
    return {audioAllocations.load(), firstAllocator.load()};
}

::testing::AssertionResult allocationFree(const char* step, Counted counted) {
    if (counted.calls == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << step << ": " << counted.calls << " allocation calls on the audio thread, first "
           << counted.first;
}

// Keeps the compiler from dropping an allocation whose result is not otherwise used.
void* volatile sink;

// The hooks must see every allocation function, or the tests below would prove nothing.
TEST(AllocationHooks, CountEveryAllocationFunctionOnlyInsideAudioCalls) {
    struct Case {
        const char* name;
        void (*run)();
    };
    const Case cases[] = {
        {"malloc",
         [] {
             sink = std::malloc(24);
             std::free(sink);
         }},
        {"calloc",
         [] {
             sink = std::calloc(3, 8);
             std::free(sink);
         }},
        {"realloc",
         [] {
             // With a null pointer realloc acts as malloc, so this case too has one allocation and
             // one free.
             sink = std::realloc(nullptr, 24);
             std::free(sink);
         }},
        {"posix_memalign",
         [] {
             // posix_memalign needs an ordinary void*, which the volatile sink is not. Should it
             // fail, p stays null, its free is not counted, and the case falls short of the two
             // calls required below.
             void* p = nullptr;
             if (posix_memalign(&p, 64, 24) == 0) sink = p;
             std::free(p);
         }},
        {"aligned_alloc",
         [] {
             sink = aligned_alloc(64, 64);
             std::free(sink);
         }},
        {"new",
         [] {
             sink = new int(1);
             delete static_cast<int*>(sink);
         }},
        {"new[]",
         [] {
             sink = new int[3];
             delete[] static_cast<int*>(sink);
         }},
        {"new nothrow",
         [] {
             sink = new (std::nothrow) int(1);
             delete static_cast<int*>(sink);
         }},
        {"aligned new",
         [] {
             // 64 is above the default alignment of new, so the compiler picks the align_val_t
             // forms of new and delete.
             struct alignas(64) Wide {
                 char bytes[64];
             };
             sink = new Wide;
             delete static_cast<Wide*>(sink);
         }},
        {"vector",
         [] {
             std::vector<float> v(100);
             // The buffer is freed when v goes out of scope, so sink is left with an address that
             // must not be read.
             sink = v.data();
         }},
    };
    for (const Case& c : cases) {
        const Counted inside = asAudioCall(c.run);
        // At least two, one for the allocation and one for the free; the bound leaves room for
        // further calls made inside the library.
        EXPECT_GE(inside.calls, 2) << c.name << " (allocation and free)";
        // The same case again with the flag clear must count nothing, or the tests' own set-up
        // work would be charged to the audio thread.
        audioAllocations.store(0);
        c.run();
        EXPECT_EQ(audioAllocations.load(), 0) << c.name << " counted outside an audio call";
    }
}

// An instance driven the way a host's audio thread drives it, with the events of a block and
// the output buffers set up beforehand, so that only the instance's own calls are counted.
class AudioThread : public ::testing::Test {
  protected:
    // The limit for a list given to fill(), since midi and list have room for this many entries.
    // The longest list below has 19.
    static constexpr int kMaxEvents = 40;
    static constexpr VstInt32 kMaxFrames = 8192;

    Plugin plugin{quietEntry};
    // The event list points into midi, sysex and foreign, so these must stay where they are: the
    // vector is sized once and not grown.
    std::vector<vst::VstMidiEvent> midi = std::vector<vst::VstMidiEvent>(kMaxEvents);
    vst::VstMidiSysexEvent sysex{};
    vst::VstEvent foreign{};
    std::vector<char> list =
        std::vector<char>(sizeof(vst::VstEvents) + kMaxEvents * sizeof(vst::VstEvent*));
    std::vector<float> left = std::vector<float>(kMaxFrames);
    std::vector<float> right = std::vector<float>(kMaxFrames);

    vst::VstEvents* events() { return reinterpret_cast<vst::VstEvents*>(list.data()); }

    // Fills the event list; a status of 0 stands for a null entry, 0xF0 for a system exclusive
    // event, 0xFF for an event of an unknown type.
    void fill(std::initializer_list<Midi> messages) {
        vst::VstEvents* header = events();
        header->numEvents = 0;
        header->reserved = 0;
        vst::VstEvent** slots = header->events;
        for (const Midi& m : messages) {
            // numEvents is both the count so far and the index of the next slot. midi uses the
            // same index, so a null, system exclusive or foreign entry leaves its midi element
            // unused.
            vst::VstEvent*& slot = slots[header->numEvents];
            if (m.status == 0) {
                slot = nullptr;
            } else if (m.status == 0xF0) {
                sysex.type = vst::kVstSysExType;
                sysex.byteSize = sizeof sysex;
                slot = reinterpret_cast<vst::VstEvent*>(&sysex);
            } else if (m.status == 0xFF) {
                foreign.type = 99;
                foreign.byteSize = sizeof foreign;
                slot = &foreign;
            } else {
                vst::VstMidiEvent& e = midi[std::size_t(header->numEvents)];
                e = {};
                e.type = vst::kVstMidiType;
                e.byteSize = sizeof e;
                e.deltaFrames = m.deltaFrames;
                e.midiData[0] = char(m.status);
                e.midiData[1] = char(m.data1);
                e.midiData[2] = char(m.data2);
                slot = reinterpret_cast<vst::VstEvent*>(&e);
            }
            ++header->numEvents;
        }
    }

    void expectEventsFree(const char* step, vst::VstEvents* list) {
        // Calls the dispatcher itself, because Plugin::send() builds two vectors that would be
        // counted. asAudioCall has returned before any failure message is built, so reporting is
        // not counted either.
        AEffect* e = plugin.effect();
        EXPECT_TRUE(allocationFree(
            step, asAudioCall([&] { e->dispatcher(e, vst::effProcessEvents, 0, 0, list, 0.0f); })));
    }

    void send(const char* step, std::initializer_list<Midi> messages) {
        fill(messages);
        expectEventsFree(step, events());
    }

    void render(const char* step, VstInt32 frames) {
        // Writes into the fixture's buffers, because Plugin::render() makes new vectors for each
        // block. frames must not exceed kMaxFrames.
        AEffect* e = plugin.effect();
        float* outputs[2] = {left.data(), right.data()};
        EXPECT_TRUE(allocationFree(
            step, asAudioCall([&] { e->processReplacing(e, nullptr, outputs, frames); })));
    }

    CorvanePlugin& synth() { return *static_cast<CorvanePlugin*>(plugin.effect()->object); }

    bool anyVoiceActive() {
        for (int v = 0; v < corvane::kVoiceCount; ++v)
            if (synth().voice(v).isActive()) return true;
        return false;
    }

    void playChord() {
        send("a chord", {{0x90, 60, 100, 0}, {0x91, 64, 90, 7}, {0x92, 67, 80, 63}});
    }
};

TEST_F(AudioThread, BeforeAnySetUp) {
    // There is no prepare() here, so blocks and events meet the instance as its entry made it,
    // before any open, rate, block size or resume call.
    render("a block before any set-up", 256);
    playChord();
    render("a chord before any set-up", 256);
    render("a block longer than the default scratch", 3000);
}

TEST_F(AudioThread, EveryKindOfEvent) {
    plugin.prepare(44100.0f, 512);
    // Nineteen notes for sixteen voices. The last three are at frame 0, after one at frame 15, so
    // the list is not in time order either.
    send("notes on every channel", {{0x90, 40, 100, 0},
                                    {0x91, 41, 100, 1},
                                    {0x92, 42, 100, 2},
                                    {0x93, 43, 100, 3},
                                    {0x94, 44, 100, 4},
                                    {0x95, 45, 100, 5},
                                    {0x96, 46, 100, 6},
                                    {0x97, 47, 100, 7},
                                    {0x98, 48, 100, 8},
                                    {0x99, 49, 100, 9},
                                    {0x9A, 50, 100, 10},
                                    {0x9B, 51, 100, 11},
                                    {0x9C, 52, 100, 12},
                                    {0x9D, 53, 100, 13},
                                    {0x9E, 54, 100, 14},
                                    {0x9F, 55, 100, 15},
                                    {0x90, 56, 100, 0},
                                    {0x90, 57, 100, 0},
                                    {0x90, 58, 100, 0}});
    render("sixteen voices busy", 512);
    // 0x92 with velocity 0 is a note on that MIDI defines as a note off. Keys 99 and 0 were not
    // played before.
    send("note offs on every channel, and for notes that never sounded", {{0x80, 40, 64, 0},
                                                                          {0x81, 41, 0, 0},
                                                                          {0x92, 42, 0, 0},
                                                                          {0x8F, 55, 127, 0},
                                                                          {0x80, 99, 0, 0},
                                                                          {0x80, 0, 0, 0}});
    render("after note offs", 512);
    send("all notes off, mono mode, other controllers and messages", {{0xB0, 123, 0, 0},
                                                                      {0xB5, 126, 1, 0},
                                                                      {0xB0, 7, 100, 0},
                                                                      {0xC0, 5, 0, 0},
                                                                      {0xE0, 0, 64, 0},
                                                                      {0xD0, 30, 0, 0},
                                                                      {0xA0, 60, 30, 0}});
    render("releasing", 512);
    // The next block has 512 frames, so frame 600 lies past its end and frame -5 before its start.
    send("system exclusive, null and foreign events",
         {{0xF0, 0, 0, 0}, {0, 0, 0, 0}, {0xFF, 0, 0, 0}, {0x90, 70, 1, 600}, {0x90, 71, 127, -5}});
    render("after odd events", 512);
    expectEventsFree("a null event list", nullptr);
    fill({});
    expectEventsFree("an empty event list", events());
    fill({{0x90, 60, 100, 0}});
    events()->numEvents = -3;
    expectEventsFree("a negative event count", events());
    render("after empty lists", 512);
}

TEST_F(AudioThread, ParametersAndProgramsBetweenBlocks) {
    plugin.prepare(48000.0f, 256);
    playChord();
    const float values[] = {0.0f,
                            1.0f,
                            0.37f,
                            -1.0f,
                            2.0f,
                            1e30f,
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    for (float value : values) {
        // setParameter runs outside asAudioCall, so what it allocates is not counted; only the
        // events and blocks that follow are. The same holds for the program changes below.
        for (VstInt32 i = 0; i < corvane::kParameterCount; ++i) plugin.setParameter(i, value);
        render("a block after every parameter changed", 256);
        playChord();
        render("a chord after every parameter changed", 256);
    }
    // 128 and -1 lie just outside 0 to 127, the range of a MIDI program number.
    for (VstInt32 program : {5, 127, 0, 128, -1}) {
        plugin.dispatch(vst::effSetProgram, 0, program);
        playChord();
        render("a block after a program change", 256);
    }
}

TEST_F(AudioThread, BlockLengthsInsideAndOutsideTheContract) {
    plugin.prepare(44100.0f, 256);
    playChord();
    // Goes from empty and negative lengths over both sides of the 256 that was set, up to sixteen
    // times that size. render() passes each length on unchanged.
    for (VstInt32 frames : {0, -1, std::numeric_limits<VstInt32>::min(), 1, 255, 256, 257, 4096})
        render("a block of unusual length", frames);
    AEffect* e = plugin.effect();
    float* sameBuffer[2] = {left.data(), left.data()};
    EXPECT_TRUE(allocationFree("both outputs in one buffer", asAudioCall([&] {
                                   e->processReplacing(e, nullptr, sameBuffer, 256);
                               })));
    float* oneOutput[2] = {left.data(), nullptr};
    EXPECT_TRUE(allocationFree(
        "output 1 missing", asAudioCall([&] { e->processReplacing(e, nullptr, oneOutput, 256); })));
    EXPECT_TRUE(allocationFree(
        "no outputs", asAudioCall([&] { e->processReplacing(e, nullptr, nullptr, 256); })));
}

TEST_F(AudioThread, AfterSetUpChanges) {
    plugin.prepare(44100.0f, 512);
    playChord();
    render("at 44100 Hz", 512);
    // Suspend, change, resume is the order a host follows when it changes the rate; the block size
    // changes below take the same three steps.
    plugin.dispatch(vst::effMainsChanged, 0, 0);
    plugin.dispatch(vst::effSetSampleRate, 0, 0, nullptr, 96000.0f);
    plugin.dispatch(vst::effMainsChanged, 0, 1);
    render("after a rate change, notes held", 512);
    playChord();
    render("a chord after a rate change", 512);
    for (VstInt32 refused : {0, -64}) {
        plugin.dispatch(vst::effMainsChanged, 0, 0);
        plugin.dispatch(vst::effSetBlockSize, 0, refused);
        plugin.dispatch(vst::effMainsChanged, 0, 1);
        playChord();
        render("after a refused block size", 512);
        render("a long block after a refused block size", 2048);
    }
    plugin.dispatch(vst::effMainsChanged, 0, 0);
    plugin.dispatch(vst::effSetBlockSize, 0, 64);
    plugin.dispatch(vst::effMainsChanged, 0, 1);
    render("after a smaller block size", 64);
    render("sixteen times the block size", 1024);
}

TEST_F(AudioThread, LongNoteThroughItsWholeEnvelope) {
    plugin.prepare(44100.0f, 512);
    plugin.setParameter(corvane::kAttack, 0.05f);
    plugin.setParameter(corvane::kDecay, 0.05f);
    plugin.setParameter(corvane::kSustain, 0.5f);
    plugin.setParameter(corvane::kRelease, 0.05f);
    send("a note", {{0x90, 57, 110, 100}});
    // No block has been rendered yet: the note must occupy a voice as soon as its event is
    // processed, although it starts only at frame 100.
    ASSERT_TRUE(anyVoiceActive());
    for (int b = 0; b < 40; ++b) render("attack, decay and sustain", 512);
    send("its release", {{0x80, 57, 0, 0}});
    int blocks = 0;
    // Stops after 1000 blocks, about 11.6 s, so that a voice that did not end would fail the check
    // below and not hang the test.
    for (; anyVoiceActive() && blocks < 1000; ++blocks) render("release", 512);
    EXPECT_FALSE(anyVoiceActive()) << "still sounding after " << blocks << " blocks";
    render("idle again", 512);
}

// Three minutes at 44.1 kHz of notes on every channel, more at once than there are voices,
// with parameter moves between blocks: the audio thread's memory stays what set-up left it,
// not one allocation or free in any of the calls.
TEST_F(AudioThread, ThreeMinutesOfPlayingNeverAllocate) {
    plugin.prepare(44100.0f, 512);
    // 7938000 / 512 is rounded down to 15503 blocks.
    constexpr int kBlocks = 180 * 44100 / 512;
    long calls = 0;
    const char* first = nullptr;
    // asAudioCall starts from zero every time, so the total is kept here, with the name from the
    // earliest call that allocated.
    auto count = [&](Counted c) {
        calls += c.calls;
        if (first == nullptr) first = c.first;
    };
    AEffect* e = plugin.effect();
    float* outputs[2] = {left.data(), right.data()};
    for (int b = 0; b < kBlocks; ++b) {
        // Every eighth block, that is every 4096 frames or about 93 ms, one key is pressed and
        // another released.
        if (b % 8 == 0) {
            const int step = b / 8;
            const auto on = uint8_t(0x90 | (step % 16));
            const auto off = uint8_t(0x80 | ((step + 13) % 16));
            const auto key = uint8_t(36 + (step * 7) % 60);
            // The key pressed 13 steps earlier: step 13 gives 420 % 60 = 0 and so key 36, as step
            // 0 did. Adding 420, a multiple of 60, keeps the remainder from going negative during
            // the first 13 steps.
            const auto released = uint8_t(36 + ((step - 13) * 7 + 420) % 60);
            const auto velocity = uint8_t(60 + step % 60);
            fill({{on, key, velocity, step % 512}, {off, released, 0, 3}});
            count(asAudioCall(
                [&] { e->dispatcher(e, vst::effProcessEvents, 0, 0, events(), 0.0f); }));
        }
        if (b % 97 == 0) plugin.setParameter(corvane::kCutoff, float(b % 1000) / 1000.0f);
        count(asAudioCall([&] { e->processReplacing(e, nullptr, outputs, 512); }));
    }
    EXPECT_EQ(calls, 0) << "first: " << (first != nullptr ? first : "");
    // An instance that had fallen silent might allocate nothing either, so the run must end with a
    // voice still active.
    EXPECT_TRUE(anyVoiceActive());
}

#ifdef CORVANE_LV2_BUNDLE
// The LV2 bundle's binary, loaded as hosts load it: its run() takes the events and values of
// each block without allocating, whatever the sequence holds.
TEST(Lv2AudioThread, RunNeverAllocates) {
    // RTLD_NOW resolves the module's functions while it is loaded, so no late binding takes place
    // inside a counted run().
    void* module = dlopen(CORVANE_LV2_BUNDLE "/Corvane.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto entry =
        reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(module, "lv2_descriptor"));
    ASSERT_NE(entry, nullptr);
    const LV2_Descriptor* descriptor = entry(0);
    ASSERT_NE(descriptor, nullptr);

    std::map<std::string, LV2_URID> ids;
    // Numbers start at 1, since LV2 reserves 0. A known URI keeps its number, because emplace
    // leaves an existing entry alone. A long URI makes the string key allocate, so mapping it from
    // inside run() would be counted.
    LV2_URID_Map map{&ids, [](LV2_URID_Map_Handle handle, const char* uri) {
                         auto& known = *static_cast<std::map<std::string, LV2_URID>*>(handle);
                         return known.emplace(uri, LV2_URID(known.size() + 1)).first->second;
                     }};
    const LV2_Feature mapFeature{LV2_URID__map, &map};
    const LV2_Feature* features[] = {&mapFeature, nullptr};
    LV2_Handle instance = nullptr;
    // The hooks see the module's own allocations: making an instance is one.
    const Counted creation =
        asAudioCall([&] { instance = descriptor->instantiate(descriptor, 44100.0, "", features); });
    ASSERT_NE(instance, nullptr);
    // Without this check, zero calls in run() might only mean that the module bypasses the hooks.
    EXPECT_GT(creation.calls, 0);

    const LV2_URID midiType = map.map(map.handle, LV2_MIDI__MidiEvent);
    const LV2_URID floatType = map.map(map.handle, LV2_ATOM__Float);
    // Elements of eight bytes give the alignment that LV2 atoms need. The 8192 bytes are ample: 16
    // for the sequence header and at most four events of 24 in each block.
    std::vector<uint64_t> storage(1024);
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(storage.data());
    auto add = [&](int64_t frames, LV2_URID type, uint32_t size, const uint8_t* bytes) {
        // atom.size counts the bytes after the LV2_Atom header, so header plus size is the end of
        // the sequence, where the next event goes.
        auto* event = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<char*>(sequence) +
                                                        sizeof(LV2_Atom) + sequence->atom.size);
        event->time.frames = frames;
        event->body = {size, type};
        std::memcpy(event + 1, bytes, size);
        // Events are padded to a multiple of eight bytes: 16 + 3 + 7 is 26, which the mask rounds
        // down to 24.
        sequence->atom.size += uint32_t((sizeof(LV2_Atom_Event) + size + 7) & ~7u);
    };
    std::vector<float> left(2048), right(2048);  // blocks of 512, some of 2048
    float controls[corvane::kParameterCount];
    for (int p = 0; p < corvane::kParameterCount; ++p) {
        controls[p] = 0.5f;
        // Ports are connected by address, so later writes to controls reach the plug-in without
        // another call. Ports 0 to 2 are the events, left and right; the parameters start at 3.
        descriptor->connect_port(instance, 3 + uint32_t(p), &controls[p]);
    }
    descriptor->connect_port(instance, 0, sequence);
    descriptor->connect_port(instance, 1, left.data());
    descriptor->connect_port(instance, 2, right.data());
    descriptor->activate(instance);

    long calls = 0;
    const char* first = nullptr;
    for (int b = 0; b < 2000; ++b) {
        // A size of the body alone means an empty sequence, which add() then grows. The type is
        // looked up here, outside the counted call.
        sequence->atom = {sizeof(LV2_Atom_Sequence_Body), map.map(map.handle, LV2_ATOM__Sequence)};
        sequence->body = {0, 0};
        const auto key = uint8_t(36 + (b * 7) % 60);
        const uint8_t on[3] = {uint8_t(0x90 | b % 16), key, uint8_t(1 + b % 127)};
        const uint8_t off[3] = {0x80, uint8_t(36 + ((b - 9) * 7 + 420) % 60), 0};
        const uint8_t all[3] = {0xB0, 123, 0};
        add(b % 600, midiType, 3, on);  // past the block now and then
        add(7, midiType, 3, off);
        // The same bytes under a type other than MIDI, so that run() also meets an event of
        // another kind.
        add(8, floatType, 3, off);
        if (b % 101 == 0) add(9, midiType, 3, all);
        controls[corvane::kCutoff] = float(b % 1000) / 1000.0f;
        const Counted run =
            asAudioCall([&] { descriptor->run(instance, b % 50 == 0 ? 2048 : 512); });
        calls += run.calls;
        if (first == nullptr) first = run.first;
    }
    EXPECT_EQ(calls, 0) << "first: " << (first != nullptr ? first : "");
    // The order matters: the descriptor's functions are code inside the module, so the module is
    // closed last.
    descriptor->deactivate(instance);
    descriptor->cleanup(instance);
    dlclose(module);
}

#endif  // CORVANE_LV2_BUNDLE

}  // namespace
}  // namespace testhost
