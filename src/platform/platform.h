// The one interface between the library and the operating system.
//
// Everything outside src/platform reaches the OS only through these
// functions. src/platform/posix implements them for Linux; a Win32 build puts
// src/platform/win32 beside it and the build picks the folder;
// src/platform/common holds what both share. The layer is also the seam
// where tests provoke failures (see the test hooks at the end).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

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
// Creates a directory; a directory that exists already (made by another
// process a moment before, say) counts as made.
bool MakeDirectory(const std::string& path);
bool RemoveFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);
// Why OpenPrivateAppend refused a file that exists.
enum class FileRefusal { None, SymbolicLink, OtherOwner, NotRegular, HardLinked };
// "a symbolic link", "owned by another user", "not a regular file",
// "linked under another name" or "".
const char* FileRefusalText(FileRefusal refusal);
// Opens a file for reading and appending, created with owner-only access
// when absent; an existing file of this user that others may read or write
// is narrowed to owner-only access. A final symbolic link is not followed,
// and a file of another user, one that is not a regular file, or one with
// more than one name (a hard link planted in a directory others may write
// can point at a file of ours elsewhere, or keep a copy they read) is
// refused: in a directory that others may write, each would hand our lines
// to them.
// Null on failure, with the reason of a refusal in refusal when given.
std::FILE* OpenPrivateAppend(const std::string& path, FileRefusal* refusal = nullptr);
// Narrows an existing file of this user to owner-only access, as above.
void RestrictToOwner(const std::string& path);
// Makes the file's data written so far durable (fdatasync, FlushFileBuffers)
// past the stream's buffer, which the caller has flushed. False on failure.
bool SyncFileData(std::FILE* file);
// Cuts the file behind the stream to size bytes, so that a torn last record
// can be taken back. False on failure.
bool TruncateFile(std::FILE* file, uint64_t size);

// Which file a path or an open file is, and its size and last change: two
// identities with the same volume and index are the same file.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    uint64_t size = 0;
    int64_t modifiedNanos = 0;
    bool SameFile(const FileIdentity& other) const { return volume == other.volume && index == other.index; }
    bool operator==(const FileIdentity&) const = default;
};
// The file a path names (links followed); false when there is none.
bool PathIdentity(const std::string& path, FileIdentity& identity);
// The file behind an open stream, wherever its name now points.
bool OpenFileIdentity(std::FILE* file, FileIdentity& identity);
// What ReadRegularFile found.
enum class FileRead { Done, Missing, NotRegular, TooLarge, Failed };
// Reads a whole regular file of at most maxBytes bytes. The file is opened
// without blocking, so a FIFO or device planted under the name is refused at
// once instead of stalling the reader. identity receives the file that was
// looked at (also when it is refused for its kind or size).
FileRead ReadRegularFile(const std::string& path, uint64_t maxBytes, std::string& content,
                         FileIdentity& identity);
// Appends the bytes at the file's end with one system call, past the
// stream's buffer, so that lines of several writers never interleave.
bool AppendBytes(std::FILE* file, const char* data, size_t size);
// An advisory lock of the whole file that other processes also honour;
// blocks until it is had. Released by UnlockFile or by closing the file.
bool LockFileExclusive(std::FILE* file);
void UnlockFile(std::FILE* file);

// ---- settings of the user (the registry on Win32) -------------------------

// Reads a per-user string value under (sub key, value name); value is
// untouched unless the answer is Found.
enum class SettingRead { Found, KeyMissing, ValueMissing };
SettingRead ReadUserSetting(const std::string& subKey, const std::string& valueName,
                            std::string& value);
// A variable of the process's environment, copied with its terminator into
// buffer without allocating (the log writer reads TZ as it writes).
// TooLong leaves buffer holding an empty text.
enum class EnvironmentRead { Found, Absent, TooLong };
EnvironmentRead EnvironmentText(const char* name, char* buffer, size_t size);
// The name of the zone NowLocal and StandardTimeBiasMinutes follow, where
// the process itself can change it, as EnvironmentText gives it: TZ on
// POSIX (Absent: the system's zone). Windows takes the system's zone, which
// no variable of the process names: always Absent there.
EnvironmentRead LocalZoneName(char* buffer, size_t size);
// Two-letter territory of the user's locale ("DE" for de_DE.UTF-8); empty
// when the locale names none.
std::string LocaleTerritory();

// ---- network -------------------------------------------------------------

// The system's HTTPS proxy. found = false when none is configured.
// coversEnvironment: the answer took in every variable libcurl reads for an
// HTTPS proxy (https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY), so that
// without a proxy found libcurl has nothing to look for there either.
struct ProxyAnswer {
    bool found = false;
    std::string text;
    bool coversEnvironment = false;
};
ProxyAnswer SystemProxy();

// ---- identity and time ---------------------------------------------------

struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
// A new random GUID from the OS random source; false when the source still
// fails after a few tries (a GUID of zeros or of a fallback would repeat).
bool NewGuid(Guid& guid);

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
// Milliseconds of a clock that only goes forward, whatever is done to the
// wall clock (CLOCK_MONOTONIC, GetTickCount64), from an arbitrary start.
// Every interval -- time-outs, back-offs, gaps between heartbeats -- is
// measured on it; tests move it with SetMonotonicOffsetMilliseconds.
int64_t NowMonotonicMilliseconds();
// The same clock, with the same test offset, read at the resolution of the
// system's clock tick (a few milliseconds): far cheaper per read, for the
// log writer, which reads it for every line.
int64_t NowMonotonicCoarseMilliseconds();
// Milliseconds since 1970-01-01 UTC at the resolution of the system's clock
// tick, not moved by tests: the log writer reads it once per line, for the
// second of its time stamp and the time of its next look at the log's name.
uint64_t NowEpochCoarseMilliseconds();
void SleepMilliseconds(unsigned int ms);

// ---- inter-process channel -----------------------------------------------
//
// Channel objects are private to the user (owner-only access) and named per
// channel: NewChannelId() gives the user id and a random GUID, so no other
// host of the user and no other user can name a channel in advance. A name
// is given plain ("GlanboxWriteEvent.1000.9f3c...") and scoped here.

// A fresh channel id: "<user id>.<32 hex digits>"; empty when the random
// source fails.
std::string NewChannelId();
// Removes a channel object's name. Those that hold the object keep it.
void ChannelNameRemove(const std::string& name);

// Create: a new object; fails when the name exists, whoever made it.
// Existing: an object another process created; fails when absent, not ours,
// not owner-only or too small.
enum class ObjectOpen { Create, Existing };

struct SharedRegion;   // a named shared-memory region, owner-only access
// Opens the named region of size bytes (zero-filled when new). Null on
// failure. The memory is reserved before it is mapped (posix_fallocate; a
// Win32 page-file mapping is committed when made), so a full or
// inode-exhausted shared-memory file system refuses the open instead of
// raising SIGBUS at the first touch. Events are reserved the same way.
SharedRegion* SharedRegionOpen(const std::string& name, std::size_t size, ObjectOpen how);
unsigned char* SharedRegionData(SharedRegion* region);
std::size_t SharedRegionSize(const SharedRegion* region);
void SharedRegionFlush(SharedRegion* region);
void SharedRegionClose(SharedRegion* region);

// A named manual-reset event shared between processes, non-signalled when
// created. It holds no lock, so a peer that dies at any moment cannot leave
// a waiter stuck.
struct NamedEvent;
NamedEvent* EventOpen(const std::string& name, ObjectOpen how);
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

// A process held by identity (a pidfd on Linux, a process handle on
// Windows), not by a pid that the system may give to another process once
// this one has ended. fd is -1 while nothing is held.
struct ProcessHandle {
    long pid = 0;
    std::intptr_t fd = -1;
};
using EnvironmentAdditions = std::vector<std::pair<std::string, std::string>>;
// Starts program (no arguments) detached from the caller: in a session of its
// own, standard streams on /dev/null, no other descriptors, never left as a
// zombie of the caller. Its environment is the caller's with additions set.
// False when it cannot be started.
bool LaunchDetached(const std::string& programPath, const EnvironmentAdditions& additions,
                    ProcessHandle& process);
// Takes hold of a running process by pid (the report program watches its host
// so). False when there is none.
bool OpenProcessHandle(long pid, ProcessHandle& process);
// True until the process has ended (a zombie has ended).
bool ProcessAlive(const ProcessHandle& process);
// Kills the process and waits up to waitMs for its end; true when it ended.
bool EndProcess(const ProcessHandle& process, int waitMs);
// Lets go of the process (it runs on); the handle is cleared.
void CloseProcessHandle(ProcessHandle& process);
long CurrentProcessId();
// The OS id of the calling thread, as tools that list threads show it.
long CurrentThreadId();
// Names the calling thread for debuggers and process listings (at most 15
// characters are kept).
void SetCurrentThreadName(const char* name);
// Keeps this library loaded for the rest of the process, so that a host that
// unloads it while its threads run does not pull the code from under them.
void PinModule();
// Runs child in the child of every later fork() of this process, before
// fork returns there (pthread_atfork). The child has the calling thread
// only: child must take no lock and start nothing. Win32 has no fork; the
// hook is never run there.
void AtForkChild(void (*child)());
// Runs prepare in the forking thread before every later fork() of this
// process, then parent in the parent and child in the child (pthread_atfork):
// prepare may take locks that parent and child let go again, so that the
// child finds them free and what they guard whole. Win32 has no fork; the
// hooks are never run there.
void AtFork(void (*prepare)(), void (*parent)(), void (*child)());
// True once the process has begun to end with the library's own threads
// already gone: Windows ends every other thread before a DLL's exit
// handlers run, and a lock such a thread held stays held. Never on POSIX,
// where exit() leaves the threads running.
bool ProcessEnding();

// ---- test hooks ----------------------------------------------------------

// Shifts NowEpochSeconds() by offset seconds (tests of time-outs that must
// not wait in real time). Zero by default.
void SetClockOffsetSeconds(int64_t offset);
// Moves NowMonotonicMilliseconds() by offset milliseconds (tests of
// intervals measured in minutes). Zero by default.
void SetMonotonicOffsetMilliseconds(int64_t offset);
// With moved set, SleepMilliseconds returns at once and moves the monotonic
// clock on by the time it was asked to sleep (tests that sweep an export
// with a fixed pause thousands of times). Off by default.
void SetSleepsMoveTheClock(bool moved);
// Makes ModulePath() answer path (tests that link the library's code into
// their executable and so have no library file); empty restores it.
void SetModulePathForTests(const std::string& path);

// Failures a test can provoke: after skip more calls of the kind succeed,
// the next count calls fail as the OS call would. Unarmed and uncounted, a
// check costs two relaxed atomic loads.
// FileOpen: OpenPrivateAppend (the log, the journal); FileRead:
// ReadRegularFile (configuration, CA bundle); LibraryLoad: LoadLibraryAt
// (the host bridge); SettingRead: ReadUserSetting (the registry), which then
// answers as for a key that cannot be opened; RandomDraw: NewGuid (keys of
// parked answers, channel ids), which fails as when the random source fails;
// ThreadStart: the start of one of the library's worker threads, which fails
// as when the system has no thread to give.
enum class Fault {
    EventOpen, RegionOpen, ProcessLaunch, FileOpen, FileRead, LibraryLoad, SettingRead, RandomDraw, ThreadStart,
    kCount
};
void InjectFault(Fault fault, int count, int skip = 0);
// Disarms every fault.
void ClearFaults();
// Counts the fault points reached from now on (all kinds, all threads),
// from zero; FaultPointsReached reads the count of a kind.
void StartCountingFaultPoints();
void StopCountingFaultPoints();
int FaultPointsReached(Fault fault);
// Called on the failing thread each time an armed fault fires (null: none).
using FaultObserver = void (*)(Fault fault);
void SetFaultObserver(FaultObserver observer);

namespace detail {
struct FaultSlot {
    std::atomic<int> armed{0};  // skip + count left; zero when unarmed
    std::atomic<int> skip{0};
};
inline FaultSlot g_faults[static_cast<int>(Fault::kCount)];
inline std::atomic<bool> g_countingFaultPoints{false};
inline std::atomic<int> g_faultPointsReached[static_cast<int>(Fault::kCount)];
inline std::atomic<FaultObserver> g_faultObserver{nullptr};

inline bool FaultFires(FaultSlot& slot) {
    if (slot.armed.load(std::memory_order_relaxed) == 0) return false;
    int left = slot.armed.fetch_sub(1, std::memory_order_acq_rel);
    if (left <= 0) {
        slot.armed.fetch_add(1, std::memory_order_acq_rel);
        return false;
    }
    return slot.skip.fetch_sub(1, std::memory_order_acq_rel) <= 0;
}
}  // namespace detail

// True when this call of the kind is to fail. Called by the platform layer
// (ThreadStart: where the library starts a worker thread).
inline bool FaultDue(Fault fault) {
    const int kind = static_cast<int>(fault);
    if (detail::g_countingFaultPoints.load(std::memory_order_relaxed))
        detail::g_faultPointsReached[kind].fetch_add(1, std::memory_order_relaxed);
    if (!detail::FaultFires(detail::g_faults[kind])) return false;
    if (FaultObserver observer = detail::g_faultObserver.load(std::memory_order_acquire)) observer(fault);
    return true;
}

inline void StartCountingFaultPoints() {
    for (std::atomic<int>& reached : detail::g_faultPointsReached) reached.store(0, std::memory_order_relaxed);
    detail::g_countingFaultPoints.store(true, std::memory_order_release);
}

inline void StopCountingFaultPoints() {
    detail::g_countingFaultPoints.store(false, std::memory_order_release);
}

inline int FaultPointsReached(Fault fault) {
    return detail::g_faultPointsReached[static_cast<int>(fault)].load(std::memory_order_acquire);
}

inline void SetFaultObserver(FaultObserver observer) {
    detail::g_faultObserver.store(observer, std::memory_order_release);
}

inline void InjectFault(Fault fault, int count, int skip) {
    detail::FaultSlot& slot = detail::g_faults[static_cast<int>(fault)];
    slot.skip.store(skip, std::memory_order_relaxed);
    slot.armed.store(count + skip, std::memory_order_release);
}

inline void ClearFaults() {
    for (detail::FaultSlot& slot : detail::g_faults) slot.armed.store(0, std::memory_order_release);
}

}  // namespace plat
