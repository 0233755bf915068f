// Replaced operator new and delete (every form) over malloc and free, with a
// per-thread countdown to a failing allocation.
#include "allocfault.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

thread_local long t_failAt = 0;
thread_local long t_made = 0;
thread_local bool t_fired = false;
std::atomic<allocfault::Observer> g_observer{nullptr};
std::atomic<allocfault::Scope> g_scope{nullptr};

// True when this allocation of the calling thread is the one to fail.
bool Due() {
    // A count of 0 means disarmed: allocations are then neither counted nor failed.
    if (t_failAt == 0) return false;
    // When a scope is set, allocations made outside it leave the count unchanged, so n counts only
    // in-scope allocations.
    if (allocfault::Scope inScope = g_scope.load(); inScope != nullptr && !inScope()) return false;
    // With FailNth(3), the first two counted allocations move t_made to 1 and 2 and succeed. The
    // third makes it 3 and fails. Later ones pass 3, so each arming fails at most once.
    if (++t_made != t_failAt) return false;
    t_fired = true;
    // The observer runs on the failing thread, before null is returned.
    if (allocfault::Observer observer = g_observer.load()) observer();
    return true;
}

void* Allocate(std::size_t size, std::size_t alignment) {
    if (Due()) return nullptr;
    // Zero bytes become one, so even a zero-size request gets a distinct non-null block.
    if (size == 0) size = 1;
    // Alignment 0 (the plain forms and Malloc) or any fundamental alignment is met by malloc.
    if (alignment <= alignof(max_align_t)) return std::malloc(size);
    // aligned_alloc is given a size that is a multiple of the alignment. For example, size 100 at
    // alignment 64 gives (100+63)/64*64 = 128.
    std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    return std::aligned_alloc(alignment, rounded);
}

// The throwing forms turn any null, whether injected or from a real shortage, into std::bad_alloc.
void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
    void* block = Allocate(size, alignment);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

namespace allocfault {

// Arming restarts the count and clears the fired flag, for the calling thread only.
void FailNth(long n) {
    t_failAt = n;
    t_made = 0;
    t_fired = false;
}

long Made() { return t_made; }
bool Fired() { return t_fired; }
void SetObserver(Observer observer) { g_observer.store(observer); }
void SetScope(Scope inScope) { g_scope.store(inScope); }
void* Malloc(std::size_t size) { return Allocate(size, 0); }
void Free(void* block) { std::free(block); }

}  // namespace allocfault

void* operator new(std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return AllocateOrThrow(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return AllocateOrThrow(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(a));
}
// Every block here comes from malloc or aligned_alloc, both released by free, so each delete form
// ignores its size and alignment.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
