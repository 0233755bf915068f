// The report channel's named shared memory and named events on Win32.
//
// A channel object is created with a descriptor that admits the current user
// alone; one that already exists under another owner is refused, so no other
// user can read the channel or signal it. Names carry the user's SID, so
// users of one machine never meet on a name.
//
// An event is a manual-reset event (in the Global namespace) plus a 32-bit
// signal count in a small file mapping beside it. Waiting for a change of
// the count waits on the event in short slices: a pulse that comes just
// before the wait begins is still seen by the count within one slice.
#include "platform/platform.h"
#include "platform/win32/win32.h"

#include <winternl.h>

#include <new>

namespace plat {

struct SharedRegion {
    HANDLE mapping = nullptr;
    unsigned char* data = nullptr;
    std::size_t size = 0;
};

struct NamedEvent {
    HANDLE event = nullptr;
    HANDLE countMapping = nullptr;
    volatile LONG* count = nullptr;
};

namespace {

const char kGlobalPrefix[] = "Global\\";
const char kCountSuffix[] = ".count";
constexpr DWORD kSliceMs = 100;

// Refuses an object that existed before under another owner.
HANDLE KeepIfOurs(HANDLE handle) {
    if (handle == nullptr) return nullptr;
    if (GetLastError() == ERROR_ALREADY_EXISTS && !win32::OwnedByCurrentUser(handle)) {
        CloseHandle(handle);
        return nullptr;
    }
    return handle;
}

HANDLE CreateOwnMapping(const std::string& scopedName, std::size_t size) {
    win32::OwnerOnlySecurity security;
    if (security.Attributes() == nullptr) return nullptr;
    SetLastError(ERROR_SUCCESS);
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE,
                                        static_cast<DWORD>(static_cast<uint64_t>(size) >> 32),
                                        static_cast<DWORD>(size), scopedName.c_str());
    return KeepIfOurs(mapping);
}

HANDLE CreateOwnEvent(const std::string& scopedName) {
    win32::OwnerOnlySecurity security;
    if (security.Attributes() == nullptr) return nullptr;
    SetLastError(ERROR_SUCCESS);
    return KeepIfOurs(CreateEventA(security.Attributes(), TRUE, FALSE, scopedName.c_str()));
}

void* MapWhole(HANDLE mapping, std::size_t size) {
    return MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
}

void CloseEventParts(NamedEvent* event) {
    if (event->count != nullptr) UnmapViewOfFile(const_cast<LONG*>(event->count));
    if (event->countMapping != nullptr) CloseHandle(event->countMapping);
    if (event->event != nullptr) CloseHandle(event->event);
}

void CountSignal(NamedEvent* event) {
    InterlockedIncrement(event->count);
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

// Handles open on the object behind handle, all processes together.
bool HandleCount(HANDLE handle, ULONG& count) {
    PUBLIC_OBJECT_BASIC_INFORMATION info{};
    ULONG got = 0;
    if (!NT_SUCCESS(NtQueryObject(handle, ObjectBasicInformation, &info, sizeof info, &got)))
        return false;
    count = info.HandleCount;
    return true;
}

}  // namespace

std::string UserScopedName(const std::string& name) {
    return name + "." + win32::CurrentUserSidText();
}

// Windows removes a name with the last handle open on its object; there is
// nothing to remove by name.
void ChannelNameRemove(const std::string& /*name*/) {}

SharedRegion* SharedRegionOpen(const std::string& name, std::size_t size) {
    if (size == 0 || win32::CurrentUserSidText().empty()) return nullptr;
    HANDLE mapping = CreateOwnMapping(UserScopedName(name), size);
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

// The side that created the channel has let it go once this handle is the
// last one open on the region.
bool SharedRegionOrphaned(const SharedRegion* region) {
    if (region == nullptr) return true;
    ULONG count = 0;
    return HandleCount(region->mapping, count) && count <= 1;
}

NamedEvent* EventOpen(const std::string& name) {
    if (win32::CurrentUserSidText().empty()) return nullptr;
    const std::string scoped = UserScopedName(name);
    NamedEvent* event = new (std::nothrow) NamedEvent;
    if (event == nullptr) return nullptr;
    event->event = CreateOwnEvent(kGlobalPrefix + scoped);
    event->countMapping = event->event ? CreateOwnMapping(scoped + kCountSuffix, sizeof(LONG)) : nullptr;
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
        WaitResult woken = WaitHandle(event->event, slice);
        if (woken == WaitResult::Failed) return WaitResult::Failed;
        // Set before the count was taken: it stays set, so sleep the slice
        // instead of spinning on it.
        if (woken == WaitResult::Signalled && ReadCount(event) == seen) Sleep(slice);
    }
}

void EventClose(NamedEvent* event) {
    if (event == nullptr) return;
    CloseEventParts(event);
    delete event;
}

}  // namespace plat
