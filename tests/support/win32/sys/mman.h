// Anonymous mappings and page protection for the shared suites' Windows
// build (their guard pages): mmap, mprotect and munmap as Linux has them for
// MAP_PRIVATE | MAP_ANONYMOUS memory, made with VirtualAlloc.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>

#define PROT_NONE 0
#define PROT_READ 1
#define PROT_WRITE 2
#define MAP_PRIVATE 2
#define MAP_ANONYMOUS 0x20
#define MAP_FAILED (reinterpret_cast<void*>(-1))

inline DWORD GlanboxPageProtection(int prot) {
    if (prot & PROT_WRITE) return PAGE_READWRITE;
    if (prot & PROT_READ) return PAGE_READONLY;
    return PAGE_NOACCESS;
}

// Anonymous memory only: no file, no fixed address.
inline void* mmap(void* address, size_t length, int prot, int flags, int fd, long long offset) {
    if (address != nullptr || fd != -1 || offset != 0 || !(flags & MAP_ANONYMOUS)) return MAP_FAILED;
    void* base = VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, GlanboxPageProtection(prot));
    return base != nullptr ? base : MAP_FAILED;
}

inline int mprotect(void* address, size_t length, int prot) {
    DWORD old = 0;
    return VirtualProtect(address, length, GlanboxPageProtection(prot), &old) ? 0 : -1;
}

// The whole mapping goes, as the suites unmap only whole mappings.
inline int munmap(void* address, size_t) {
    return VirtualFree(address, 0, MEM_RELEASE) ? 0 : -1;
}
