// The report channel's named shared memory and named events on Win32.
//
// A channel object is created with a descriptor that admits the current user
// alone, and only as a new object: a name that exists already, whoever made
// it, is refused. An object opened as existing must be owned by the current
// user and admit no one else. Names carry the user's SID and a random GUID
// (NewChannelId) and live in the session's namespace.
//
// An event is a manual-reset event plus a 32-bit signal count in a small
// file mapping beside it, and an auto-reset "news" event set with every
// count. Waiting for a change of the count waits on the news event: a pulse
// that comes after the count was read but before the wait began leaves it
// set, so the wait returns at once instead of at the end of a slice (a
// manual-reset event pulsed in that moment wakes nobody; each such miss
// cost the report program's reader a whole slice per command). The slices
// stay for a second waiter, whose news the first may have taken.
#include "platform/platform.h"
#include "platform/win32/win32.h"

#include <cstdio>
#include <new>

namespace plat {

struct SharedRegion {
    HANDLE mapping = nullptr;
    unsigned char* data = nullptr;
    std::size_t size = 0;
};

struct NamedEvent {
    HANDLE event = nullptr;
    HANDLE news = nullptr;  // auto-reset, set with every count
    HANDLE countMapping = nullptr;
    volatile LONG* count = nullptr;
};

namespace {

const char kSessionPrefix[] = "Local\\";
const char kCountSuffix[] = ".count";
const char kNewsSuffix[] = ".news";
constexpr DWORD kSliceMs = 100;

std::string Scoped(const std::string& name) {
    return kSessionPrefix + name;
}

// A new object only: one that existed before, whoever made it, is refused.
HANDLE KeepIfNew(HANDLE handle) {
    if (handle != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(handle);
        return nullptr;
    }
    return handle;
}

// An existing object is used only when it is ours and admits no one else:
// one of another user could be read or signalled by them.
HANDLE KeepIfPrivate(HANDLE handle) {
    if (handle != nullptr && !(win32::OwnedByCurrentUser(handle) && win32::AdmitsCurrentUserAlone(handle))) {
        CloseHandle(handle);
        return nullptr;
    }
    return handle;
}

HANDLE OpenMapping(const std::string& name, std::size_t size, ObjectOpen how) {
    if (how == ObjectOpen::Existing)
        return KeepIfPrivate(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, Scoped(name).c_str()));
    win32::OwnerOnlySecurity security;
    if (security.Attributes() == nullptr) return nullptr;
    SetLastError(ERROR_SUCCESS);
    return KeepIfNew(CreateFileMappingA(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE,
                                        static_cast<DWORD>(static_cast<uint64_t>(size) >> 32),
                                        static_cast<DWORD>(size), Scoped(name).c_str()));
}

HANDLE OpenEventObject(const std::string& name, ObjectOpen how, bool manualReset) {
    if (how == ObjectOpen::Existing)
        return KeepIfPrivate(OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE | READ_CONTROL, FALSE, Scoped(name).c_str()));
    win32::OwnerOnlySecurity security;
    if (security.Attributes() == nullptr) return nullptr;
    SetLastError(ERROR_SUCCESS);
    return KeepIfNew(CreateEventA(security.Attributes(), manualReset, FALSE, Scoped(name).c_str()));
}

// Maps size bytes; fails when the mapping is smaller.
void* MapWhole(HANDLE mapping, std::size_t size) {
    return MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
}

void CloseEventParts(NamedEvent* event) {
    if (event->count != nullptr) UnmapViewOfFile(const_cast<LONG*>(event->count));
    if (event->countMapping != nullptr) CloseHandle(event->countMapping);
    if (event->news != nullptr) CloseHandle(event->news);
    if (event->event != nullptr) CloseHandle(event->event);
}

// The count first: a waiter woken by the news finds it changed.
void CountSignal(NamedEvent* event) {
    InterlockedIncrement(event->count);
    SetEvent(event->news);
}

uint32_t ReadCount(NamedEvent* event) {
    return static_cast<uint32_t>(InterlockedCompareExchange(event->count, 0, 0));
}

WaitResult WaitHandle(HANDLE handle, DWORD ms) {
    switch (WaitForSingleObject(handle, ms)) {
    case WAIT_OBJECT_0:
        return WaitResult::Signalled;
    case WAIT_TIMEOUT:
        return WaitResult::TimedOut;
    default:
        return WaitResult::Failed;
    }
}

}  // namespace

std::string NewChannelId() {
    Guid random{};
    if (!NewGuid(random)) return std::string();
    char hex[33];
    std::snprintf(hex, sizeof hex, "%08x%04x%04x", static_cast<unsigned>(random.data1), random.data2, random.data3);
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 16 + 2 * i, 3, "%02x", random.data4[i]);
    return win32::CurrentUserSidText() + "." + hex;
}

// Windows drops a name with the last handle open on its object and cannot
// drop it sooner; until then the channel's random name is its only guard
// among the user's own processes.
void ChannelNameRemove(const std::string& /*name*/) {}

SharedRegion* SharedRegionOpen(const std::string& name, std::size_t size, ObjectOpen how) {
    if (size == 0 || win32::CurrentUserSidText().empty() || FaultDue(Fault::RegionOpen)) return nullptr;
    HANDLE mapping = OpenMapping(name, size, how);
    if (mapping == nullptr) return nullptr;
    void* address = MapWhole(mapping, size);
    SharedRegion* region = address ? new (std::nothrow) SharedRegion : nullptr;
    if (region == nullptr) {
        if (address != nullptr) UnmapViewOfFile(address);
        CloseHandle(mapping);
        return nullptr;
    }
    region->mapping = mapping;
    region->data = static_cast<unsigned char*>(address);
    region->size = size;
    return region;
}

unsigned char* SharedRegionData(SharedRegion* region) {
    return region ? region->data : nullptr;
}

std::size_t SharedRegionSize(const SharedRegion* region) {
    return region ? region->size : 0;
}

void SharedRegionFlush(SharedRegion* region) {
    if (region != nullptr) FlushViewOfFile(region->data, region->size);
}

void SharedRegionClose(SharedRegion* region) {
    if (region == nullptr) return;
    UnmapViewOfFile(region->data);
    CloseHandle(region->mapping);
    delete region;
}

NamedEvent* EventOpen(const std::string& name, ObjectOpen how) {
    if (win32::CurrentUserSidText().empty() || FaultDue(Fault::EventOpen)) return nullptr;
    NamedEvent* event = new (std::nothrow) NamedEvent;
    if (event == nullptr) return nullptr;
    event->event = OpenEventObject(name, how, true);
    event->news = event->event ? OpenEventObject(name + kNewsSuffix, how, false) : nullptr;
    event->countMapping = event->news ? OpenMapping(name + kCountSuffix, sizeof(LONG), how) : nullptr;
    void* count = event->countMapping ? MapWhole(event->countMapping, sizeof(LONG)) : nullptr;
    event->count = static_cast<volatile LONG*>(count);
    if (event->count == nullptr) {
        CloseEventParts(event);
        delete event;
        return nullptr;
    }
    return event;
}

bool EventSet(NamedEvent* event) {
    if (event == nullptr) return false;
    CountSignal(event);
    return SetEvent(event->event) != FALSE;
}

bool EventReset(NamedEvent* event) {
    if (event == nullptr) return false;
    return ResetEvent(event->event) != FALSE;
}

bool EventPulse(NamedEvent* event) {
    if (event == nullptr) return false;
    CountSignal(event);
    return PulseEvent(event->event) != FALSE;
}

WaitResult EventWait(NamedEvent* event, int timeoutMs) {
    if (event == nullptr) return WaitResult::Failed;
    return WaitHandle(event->event, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
}

uint32_t EventSignalCount(NamedEvent* event) {
    if (event == nullptr) return 0;
    return ReadCount(event);
}

WaitResult EventWaitSince(NamedEvent* event, uint32_t& seen, int timeoutMs) {
    if (event == nullptr) return WaitResult::Failed;
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        uint32_t now = ReadCount(event);
        if (now != seen) {
            seen = now;
            return WaitResult::Signalled;
        }
        DWORD slice = kSliceMs;
        if (timeoutMs >= 0) {
            ULONGLONG tick = GetTickCount64();
            if (tick >= deadline) return WaitResult::TimedOut;
            if (deadline - tick < slice) slice = static_cast<DWORD>(deadline - tick);
        }
        // News of a signal already counted wakes the waiter once; the
        // count then says nothing new and it waits again.
        if (WaitHandle(event->news, slice) == WaitResult::Failed) return WaitResult::Failed;
    }
}

void EventClose(NamedEvent* event) {
    if (event == nullptr) return;
    CloseEventParts(event);
    delete event;
}

}  // namespace plat
