// The one interface between the library and the operating system.
//
// Everything outside src/platform reaches the OS only through these
// functions. src/platform/posix implements them for Linux; a Win32 build puts
// src/platform/win32 beside it and the build picks the folder. The layer is
// also the seam where tests provoke failures (see the test hooks at the end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace plat {

// ---- module and libraries ------------------------------------------------

// Path of the library file as it was loaded, made absolute but not resolved:
// a versioned symlink or a renamed copy gives its own directory. Empty when
// the library's code is linked into an executable (no library file) or the
// path is unknown.
std::string ModulePath();
// Separator placed between a directory and a file name.
extern const char kPathSeparator;

// Host installation directory, without a trailing separator:
// GLANBOX_HOST_DIR, else the product's fixed installation path.
std::string HostInstallDir();
// File name of the host bridge library inside HostInstallDir().
extern const char* const kBridgeFileName;
// Directory of the log file, with its trailing separator.
std::string LogDirectory();

using LibraryHandle = void*;
// Loads a library by absolute path only (no search path); null on failure.
LibraryHandle LoadLibraryAt(const std::string& absolutePath);
void* FindSymbol(LibraryHandle library, const char* name);
void FreeLibrary(LibraryHandle library);

// ---- files ---------------------------------------------------------------

bool IsDirectory(const std::string& path);
bool FileReadable(const std::string& path);
// Size of a file in bytes; false when it cannot be read (e.g. absent).
bool FileSize(const std::string& path, uint64_t& size);
bool MakeDirectory(const std::string& path);
bool RemoveFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);
// Opens a file for reading and appending, created with owner-only access
// when absent; an existing file of this user that others may read or write
// is narrowed to owner-only access. Null on failure.
std::FILE* OpenPrivateAppend(const std::string& path);
// Narrows an existing file of this user to owner-only access, as above.
void RestrictToOwner(const std::string& path);

// ---- settings of the user (the registry on Win32) -------------------------

// Reads a per-user string value under (sub key, value name); value is
// untouched unless the answer is Found.
enum class SettingRead { Found, KeyMissing, ValueMissing };
SettingRead ReadUserSetting(const std::string& subKey, const std::string& valueName,
                            std::string& value);
// Two-letter territory of the user's locale ("DE" for de_DE.UTF-8); empty
// when the locale names none.
std::string LocaleTerritory();

// ---- network -------------------------------------------------------------

// The system's HTTPS proxy. found = false when none is configured.
struct ProxyAnswer {
    bool found = false;
    std::string text;
};
ProxyAnswer SystemProxy();

// ---- identity and time ---------------------------------------------------

struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
// A new random GUID from the OS random source.
Guid NewGuid();

struct LocalTime {
    int year, month, day;          // month 1..12
    int hour, minute, second, millisecond;
};
// The local time in the zone TZ (or the system's) names at this moment.
LocalTime NowLocal();
// Standard-time bias in minutes as Windows reports it: UTC = local time +
// bias (UTC+8 gives -480). Daylight saving is not included; a zone whose
// winter time is daylight saving in the zone data (Europe/Dublin) gives its
// winter offset.
int StandardTimeBiasMinutes();
// True milliseconds since 1970-01-01 UTC.
uint64_t NowEpochMilliseconds();
// Seconds since 1970-01-01 UTC; tests can move this clock (see below).
int64_t NowEpochSeconds();
void SleepMilliseconds(unsigned int ms);

// ---- inter-process channel -----------------------------------------------
//
// Channel objects are named per user and created with owner-only access: no
// other user can read them or signal them. Functions take the plain name
// ("GlanboxWriteEvent") and scope it themselves.

// Per-user form of a channel object name ("glanbox_shared_memory" becomes
// "/glanbox_shared_memory.<uid>" on POSIX).
std::string UserScopedName(const std::string& name);
// Removes a channel name, so that the next open creates a fresh object.
// Objects already open stay usable by those that hold them.
void ChannelNameRemove(const std::string& name);

struct SharedRegion;   // a named shared-memory region, owner-only access
// Creates or opens the named region of size bytes (zero-filled when new).
// Null on failure, also when the name belongs to another user.
SharedRegion* SharedRegionOpen(const std::string& name, std::size_t size);
unsigned char* SharedRegionData(SharedRegion* region);
std::size_t SharedRegionSize(const SharedRegion* region);
void SharedRegionFlush(SharedRegion* region);
void SharedRegionClose(SharedRegion* region);
// True when the region's name was removed or now names another object: the
// side that created the channel has let it go.
bool SharedRegionOrphaned(const SharedRegion* region);

// A named manual-reset event shared between processes, created
// non-signalled by whichever side opens the name first. It holds no lock, so
// a peer that dies at any moment cannot leave a waiter stuck.
struct NamedEvent;
NamedEvent* EventOpen(const std::string& name);
bool EventSet(NamedEvent* event);
bool EventReset(NamedEvent* event);
// Wakes the waiters of this moment and leaves the event non-signalled.
bool EventPulse(NamedEvent* event);
enum class WaitResult { Signalled, TimedOut, Failed };
// Returns at once when the event is set; else waits for a set or a pulse.
// timeoutMs < 0 waits without a limit. A null event fails at once.
WaitResult EventWait(NamedEvent* event, int timeoutMs);
// Number of sets and pulses made so far (wraps around).
uint32_t EventSignalCount(NamedEvent* event);
// Waits until the signal count differs from seen, then stores the new count
// in seen. A waiter that was busy between two waits still sees a pulse made
// meanwhile, which EventWait cannot promise.
WaitResult EventWaitSince(NamedEvent* event, uint32_t& seen, int timeoutMs);
void EventClose(NamedEvent* event);

// ---- processes and threads -----------------------------------------------

// File name of the report program ("GlanboxDataReport" on POSIX).
extern const char* const kReportProgramName;
struct ChildProcess {
    long pid = 0;
};
// Starts program (no arguments) detached from the caller: in a session of its
// own, no descriptors beyond the standard ones, never left as a zombie of the
// caller. False when it cannot be started.
bool LaunchDetached(const std::string& programPath, ChildProcess& child);
// True when a live (non-zombie) process of this user runs an executable
// whose base name is exactly name.
bool ProcessRunning(const std::string& name);
// The OS id of the calling thread, as tools that list threads show it.
long CurrentThreadId();
// Names the calling thread for debuggers and process listings (at most 15
// characters are kept).
void SetCurrentThreadName(const char* name);

// ---- test hooks ----------------------------------------------------------

// Shifts NowEpochSeconds() by offset seconds (tests of time-outs that must
// not wait in real time). Zero by default.
void SetClockOffsetSeconds(int64_t offset);
// Makes ModulePath() answer path (tests that link the library's code into
// their executable and so have no library file); empty restores it.
void SetModulePathForTests(const std::string& path);

}  // namespace plat
