// The C library's allocation and lock functions replaced in this executable by ones that count
// on the calling thread while counting is on (counting/Counting.h), and otherwise only forward.
// Plug-ins loaded later resolve these names to the executable's definitions, so their calls are
// counted too; operator new reaches malloc through the C++ library. The allocation functions
// forward to the C library's own entry points (__libc_malloc and the rest), which never call
// back into these; the lock functions forward to the next definition, found once with dlsym.
// Sanitizer runtimes replace malloc themselves: under one this file defines nothing, and
// counting stays unavailable.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORVANE_NO_MALLOC_COUNTING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define CORVANE_NO_MALLOC_COUNTING 1
#endif
#endif

#ifndef CORVANE_NO_MALLOC_COUNTING

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <ctime>

#include "Counting.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

using namespace render::counting::detail;

// The next definition of a function, looked up once: at start-up, or on a call made before it
// (by another library's initializer). The lookup may allocate: counting is paused for it, so
// what dlsym does is never charged to the caller. Two threads racing here store one address.
template <typename Function>
Function* next(std::atomic<Function*>& slot, const char* name) noexcept {
    Function* f = slot.load(std::memory_order_acquire);
    if (__builtin_expect(f != nullptr, true)) return f;
    const bool was = pause();
    f = reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
    resume(was);
    if (f == nullptr) std::abort();  // the C library lacks a function its headers declare
    slot.store(f, std::memory_order_release);
    return f;
}

// The functions' types spelt out: decltype would carry the headers' attributes, which a
// template argument drops.
using MutexLock = int(pthread_mutex_t*) noexcept;
using MutexTimedlock = int(pthread_mutex_t*, const struct timespec*) noexcept;
using RwlockLock = int(pthread_rwlock_t*) noexcept;
using SemWait = int(sem_t*);
using SemTimedwait = int(sem_t*, const struct timespec*);

// Constant-initialized: usable before any static initializer has run.
std::atomic<MutexLock*> mutexLock{nullptr};
std::atomic<MutexLock*> mutexTrylock{nullptr};
std::atomic<MutexTimedlock*> mutexTimedlock{nullptr};
std::atomic<RwlockLock*> rwlockRdlock{nullptr};
std::atomic<RwlockLock*> rwlockWrlock{nullptr};
std::atomic<RwlockLock*> rwlockTryrdlock{nullptr};
std::atomic<RwlockLock*> rwlockTrywrlock{nullptr};
std::atomic<SemWait*> semWait{nullptr};
std::atomic<SemTimedwait*> semTimedwait{nullptr};

}  // namespace

#define CORVANE_EXPORT __attribute__((visibility("default")))

extern "C" {

CORVANE_EXPORT void* malloc(std::size_t size) noexcept {
    noteAllocation();
    return __libc_malloc(size);
}

CORVANE_EXPORT void* calloc(std::size_t count, std::size_t size) noexcept {
    noteAllocation();
    return __libc_calloc(count, size);
}

CORVANE_EXPORT void* realloc(void* pointer, std::size_t size) noexcept {
    noteAllocation();
    return __libc_realloc(pointer, size);
}

// A free of null touches no heap and is not counted.
CORVANE_EXPORT void free(void* pointer) noexcept {
    if (pointer != nullptr) noteFree();
    __libc_free(pointer);
}

CORVANE_EXPORT void* memalign(std::size_t alignment, std::size_t size) noexcept {
    noteAllocation();
    return __libc_memalign(alignment, size);
}

CORVANE_EXPORT void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    noteAllocation();
    return __libc_memalign(alignment, size);
}

CORVANE_EXPORT int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept {
    noteAllocation();
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *result = p;
    return 0;
}

CORVANE_EXPORT int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
    noteLock();
    return next(mutexLock, "pthread_mutex_lock")(mutex);
}

CORVANE_EXPORT int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept {
    noteLock();
    return next(mutexTrylock, "pthread_mutex_trylock")(mutex);
}

CORVANE_EXPORT int pthread_mutex_timedlock(pthread_mutex_t* mutex,
                                           const struct timespec* until) noexcept {
    noteLock();
    return next(mutexTimedlock, "pthread_mutex_timedlock")(mutex, until);
}

CORVANE_EXPORT int pthread_rwlock_rdlock(pthread_rwlock_t* lock) noexcept {
    noteLock();
    return next(rwlockRdlock, "pthread_rwlock_rdlock")(lock);
}

CORVANE_EXPORT int pthread_rwlock_wrlock(pthread_rwlock_t* lock) noexcept {
    noteLock();
    return next(rwlockWrlock, "pthread_rwlock_wrlock")(lock);
}

CORVANE_EXPORT int pthread_rwlock_tryrdlock(pthread_rwlock_t* lock) noexcept {
    noteLock();
    return next(rwlockTryrdlock, "pthread_rwlock_tryrdlock")(lock);
}

CORVANE_EXPORT int pthread_rwlock_trywrlock(pthread_rwlock_t* lock) noexcept {
    noteLock();
    return next(rwlockTrywrlock, "pthread_rwlock_trywrlock")(lock);
}

CORVANE_EXPORT int sem_wait(sem_t* semaphore) noexcept {
    noteLock();
    return next(semWait, "sem_wait")(semaphore);
}

CORVANE_EXPORT int sem_timedwait(sem_t* semaphore, const struct timespec* until) noexcept {
    noteLock();
    return next(semTimedwait, "sem_timedwait")(semaphore, until);
}

}  // extern "C"

namespace {

// At start-up, before any plug-in is loaded: every lock function looked up, and counting marked
// available only once a malloc, a free and a lock made here were each counted once (a tool that
// replaces malloc itself, as valgrind does, takes these calls away).
struct Start {
    Start() noexcept {
        next(mutexLock, "pthread_mutex_lock");
        next(mutexTrylock, "pthread_mutex_trylock");
        next(mutexTimedlock, "pthread_mutex_timedlock");
        next(rwlockRdlock, "pthread_rwlock_rdlock");
        next(rwlockWrlock, "pthread_rwlock_wrlock");
        next(rwlockTryrdlock, "pthread_rwlock_tryrdlock");
        next(rwlockTrywrlock, "pthread_rwlock_trywrlock");
        next(semWait, "sem_wait");
        next(semTimedwait, "sem_timedwait");
        // Through volatile pointers, so the compiler keeps a pair it could prove unused.
        void* (*volatile allocate)(std::size_t) = &::malloc;
        void (*volatile release)(void*) = &::free;
        int (*volatile lock)(pthread_mutex_t*) = &::pthread_mutex_lock;
        pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
        render::counting::begin();
        release(allocate(1));
        lock(&mutex);
        pthread_mutex_unlock(&mutex);
        const render::counting::Counts c = render::counting::end();
        if (c.allocations == 1 && c.frees == 1 && c.locks == 1) markAvailable();
    }
};
const Start start;

}  // namespace

#endif  // CORVANE_NO_MALLOC_COUNTING
