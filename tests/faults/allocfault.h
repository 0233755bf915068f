// Allocation faults for tests: the test program that links allocfault.cpp
// replaces operator new, and a thread can make its Nth allocation from now
// on fail (std::bad_alloc, or null from the nothrow forms). Other threads
// (the test cloud's, the library's own) allocate as usual.
#pragma once

#include <cstddef>

namespace allocfault {

// Fails the calling thread's nth allocation from now on (n >= 1) and counts
// its allocations; 0 disarms and stops counting.
void FailNth(long n);
// Counts (and fails) only the allocations made while inScope answers true,
// e.g. inside the library's exports and not in the test code around them;
// null counts every allocation of the armed thread.
using Scope = bool (*)();
void SetScope(Scope inScope);
// Allocations the calling thread made since FailNth.
long Made();
// Whether the armed allocation was reached (and failed).
bool Fired();
// Called on the failing thread when the allocation fails (null: none). It
// must not allocate.
using Observer = void (*)();
void SetObserver(Observer observer);
// malloc and free under the same countdown, for C libraries that take
// allocation hooks (cJSON_InitHooks).
void* Malloc(std::size_t size);
void Free(void* block);

}  // namespace allocfault
