// Allocations and locks counted on the calling thread between begin() and end(): those of this
// program, of a library it loads later, and none of another thread's or outside the window.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "Counting.h"

namespace {

using render::counting::Counts;

// Storing each pointer in a volatile object keeps the compiler from removing a malloc and free
// pair whose result is otherwise unused. It may hold a freed address between calls.
void* volatile sink = nullptr;

void expectCounts(const Counts& c, uint64_t allocations, uint64_t frees, uint64_t locks) {
    EXPECT_EQ(c.allocations, allocations);
    EXPECT_EQ(c.frees, frees);
    EXPECT_EQ(c.locks, locks);
}

class Counting : public ::testing::Test {
  protected:
    // A skip in SetUp also keeps the test body from running.
    void SetUp() override {
        if (!render::counting::available())
            GTEST_SKIP() << "no counting in this build (a sanitizer replaces malloc)";
    }
};

struct CountedCall {
    const char* name;
    std::function<void()> call;
    // What a single run of call must add to each counter.
    uint64_t allocations, frees, locks;
};

TEST_F(Counting, EachFunctionOnceInsideTheWindow) {
    // Static, so the lambdas can use these objects without capturing them.
    static std::mutex mutex;
    static std::shared_mutex shared;
    static sem_t semaphore;
    // Starts at 1 so that sem_wait returns at once; the sem_post after it restores the value for
    // the next run.
    sem_init(&semaphore, 0, 1);
    const CountedCall calls[] = {
        {"malloc and free", [] { std::free(sink = std::malloc(8)); }, 1, 1, 0},
        {"free of null", [] { std::free(sink = nullptr); }, 0, 0, 0},
        {"calloc", [] { std::free(sink = std::calloc(4, 8)); }, 1, 1, 0},
        {"realloc",
         [] {
             sink = std::malloc(8);
             // The realloc counts as one allocation and no free. With the malloc that makes 2
             // allocations, against the single final free.
             std::free(sink = std::realloc(sink, 4096));
         },
         2, 1, 0},
        {"aligned_alloc", [] { std::free(sink = std::aligned_alloc(64, 64)); }, 1, 1, 0},
        {"posix_memalign",
         [] {
             void* p = nullptr;
             if (posix_memalign(&p, 64, 64) == 0) std::free(sink = p);
         },
         1, 1, 0},
        {"new and delete",
         [] {
             sink = new int(1);
             delete static_cast<int*>(sink);
         },
         1, 1, 0},
        {"aligned new",
         [] {
             // An alignment of 128 is above the usual default of new, so this goes through the
             // aligned forms of operator new and delete.
             struct alignas(128) Wide {
                 char bytes[128];
             };
             sink = new Wide;
             delete static_cast<Wide*>(sink);
         },
         1, 1, 0},
        {"a std::vector grown",
         [] {
             std::vector<int> v(10);
             // Growing past the capacity of 10 allocates a second block and frees the first; the
             // destructor frees the second, giving 2 and 2.
             v.resize(1000);
             sink = v.data();
         },
         2, 2, 0},
        {"std::mutex",
         [] {
             mutex.lock();
             mutex.unlock();
             // A successful try_lock counts like lock, which makes 2; unlocking adds nothing.
             if (mutex.try_lock()) mutex.unlock();
         },
         0, 0, 2},
        {"std::shared_mutex",
         [] {
             shared.lock();
             shared.unlock();
             shared.lock_shared();
             shared.unlock_shared();
         },
         0, 0, 2},
        {"sem_wait",
         [] {
             sem_wait(&semaphore);
             sem_post(&semaphore);
         },
         0, 0, 1},
    };
    for (const CountedCall& c : calls) {
        SCOPED_TRACE(c.name);
        // Any one-time setup on first use happens here, before the window opens.
        c.call();  // once outside, which is not counted
        render::counting::begin();
        c.call();
        // end() is evaluated as an argument, so the window is closed before any expectation runs
        // and could allocate.
        expectCounts(render::counting::end(), c.allocations, c.frees, c.locks);
    }
    sem_destroy(&semaphore);
}

TEST_F(Counting, NothingOutsideTheWindow) {
    render::counting::begin();
    std::free(sink = std::malloc(8));
    render::counting::end();
    std::free(sink = std::malloc(8));
    // A new window starts from zero: neither the first window's counts nor the calls made between
    // the two may show up in it.
    render::counting::begin();
    expectCounts(render::counting::end(), 0, 0, 0);
}

TEST_F(Counting, AnotherThreadsCallsAreItsOwn) {
    std::atomic<int> step{0};
    Counts theirs;
    // Started before this thread's window opens, because creating a thread may itself allocate
    // here.
    std::thread other([&] {
        while (step.load() != 1) std::this_thread::yield();
        render::counting::begin();
        std::free(sink = std::malloc(8));
        std::mutex m;
        m.lock();
        m.unlock();
        theirs = render::counting::end();
        step.store(2);
    });
    render::counting::begin();
    // Step 1 lets the other thread work while this window is open, and step 2 says it has
    // finished. Waiting on an atomic takes no lock that would be counted.
    step.store(1);
    while (step.load() != 2) std::this_thread::yield();
    const Counts mine = render::counting::end();
    // The join comes after end(), outside the window, and before theirs is read.
    other.join();
    expectCounts(mine, 0, 0, 0);
    expectCounts(theirs, 1, 1, 1);
}

TEST_F(Counting, ALoadedLibrarysCallsAreCounted) {
    // RTLD_NOW resolves the library's symbols while loading, so that work stays outside the
    // window.
    void* library = dlopen(COUNTING_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto allocate = reinterpret_cast<void (*)(int)>(dlsym(library, "countingLibraryAllocate"));
    auto lock = reinterpret_cast<void (*)(int)>(dlsym(library, "countingLibraryLock"));
    ASSERT_NE(allocate, nullptr);
    ASSERT_NE(lock, nullptr);
    render::counting::begin();
    allocate(3);
    lock(5);
    // The expected totals are twice the arguments: 3 gives 6 allocations and 6 frees, 5 gives 10
    // locks.
    expectCounts(render::counting::end(), 6, 6, 10);
    dlclose(library);
}

}  // namespace
