#include "log/writelog.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <new>
#include <type_traits>

#include "platform/platform.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace glanbox {

std::atomic<int32_t> LogLevelMask{10};

const char* const kLogFileName = "GlanboxMsgLog.log";
const char* const kLogBackupName = "GlanboxMsgLogbak.log";

namespace {

// What follows the line's number in the header, for each level.
struct LevelTail {
    char text[16];
    size_t size;
};
constexpr LevelTail kLevelTails[6] = {
    {"] [Debug]: ", 11}, {"] [Info]: ", 10},    {"] [Event]: ", 11},
    {"] [Error]: ", 11}, {"] [Warning]: ", 13}, {"] [Unknown]: ", 13},
};

constexpr size_t kHeaderBytes = 128;
constexpr size_t kMessageBytes = 4194394;  // the longest message is one less
constexpr size_t kDirectoryLimit = 256;

// A line goes out in one write at the file's end, formatted before, so
// lines of threads and processes stay whole. Writers append through the
// gate below without a lock while the open log is trusted; whoever replaces
// or looks at the log (first line, rotation, a file moved away by another
// process, the periodic look at its name) takes the mutex, shuts the gate
// and waits for the writers inside to leave. Everything below the mutex is
// changed only so, and read by writers only while they are inside the gate.
std::mutex g_logMutex;
std::string g_logDirectory;
bool g_logPathBuilt = false;
// An older backup may have been made readable to others; it is narrowed
// with the first line of each log path, the log itself at every open.
bool g_backupNarrowed = false;
// The log as opened, and the name it was opened under.
std::FILE* g_logFile = nullptr;
std::string g_logFilePath;
plat::FileIdentity g_logFileIdentity;
// Looking at the log's name costs more than the line itself (a stat here, a
// file open, query and close on Windows), so it is done at most every
// kLogNameCheckMs: another process's rotation or replacement of the log is
// noticed that late at most, and lines written meanwhile go to the moved
// file. Between looks the size is the one last seen plus what this process
// appended, so the writer's own lines meet the rotation size exactly; lines
// of other processes count from the next look.
bool g_logTrusted = false;  // a look (or the open) found it at its name
uint64_t g_lastLookMs = 0;
uint64_t g_logSizeSeen = 0;
std::atomic<uint64_t> g_logClockOffsetMs{0};

// The gate, one word changed only by atomic read-modify-writes (a writer
// that finds it shut takes its count back at any moment): whether it is
// shut, how many writers are inside, and the bytes they appended since the
// size was last folded into g_logSizeSeen.
constexpr uint64_t kGateShut = uint64_t{1} << 63;
constexpr uint64_t kOneWriter = uint64_t{1} << 40;
constexpr uint64_t kWritersMask = kGateShut - kOneWriter;
constexpr uint64_t kBytesMask = kOneWriter - 1;
std::atomic<uint64_t> g_gate{kGateShut};

// The times of the looks at the log's name, on the coarse monotonic clock:
// the bound above is kLogNameCheckMs plus one clock tick, whatever is done
// to the wall clock.
uint64_t LogClockMs() {
    return static_cast<uint64_t>(plat::NowMonotonicCoarseMilliseconds()) +
           g_logClockOffsetMs.load(std::memory_order_relaxed);
}

// The open log may take the next line without a look at its name; size is
// what it holds as far as this process knows, nowMs the log clock.
bool OpenLogTrusted(uint64_t size, uint64_t nowMs) {
    return g_logTrusted && size < kLogRotateBytes && nowMs - g_lastLookMs < kLogNameCheckMs;
}

void TrustOpenLog(uint64_t size) {
    g_logTrusted = true;
    g_logSizeSeen = size;
    g_lastLookMs = LogClockMs();
}

// Under the mutex: keeps writers out until OpenGate and waits for those
// inside, then folds what they appended into the size.
void ShutGate() {
    g_gate.fetch_or(kGateShut, std::memory_order_acq_rel);
    uint64_t gate = g_gate.load(std::memory_order_acquire);
    while ((gate & kWritersMask) != 0) {
        std::this_thread::yield();
        gate = g_gate.load(std::memory_order_acquire);
    }
    g_logSizeSeen += gate & kBytesMask;
    g_gate.fetch_sub(gate & kBytesMask, std::memory_order_relaxed);
}

// Under the mutex, with the gate shut: lets writers append to the open log.
void OpenGate() {
    if (g_logFile != nullptr) g_gate.fetch_and(~kGateShut, std::memory_order_release);
}

struct LogPathAtLoad {
    LogPathAtLoad() { BuildLogFilePath(); }
} g_logPathAtLoad;

void NarrowBackupOnce() {
    if (g_backupNarrowed) return;
    g_backupNarrowed = true;
    plat::RestrictToOwner(g_logDirectory + kLogBackupName);
}

// The log's path, or "" when its directory is not there and cannot be made.
// There is no other place: a bare file name would put the log wherever the
// host's current directory happens to be.
std::string FileToOpen() {
    if (!g_logDirectory.empty() &&
        (plat::IsDirectory(g_logDirectory) ||
         (g_logDirectory.size() <= kDirectoryLimit && MakeDirectoryChain(g_logDirectory))))
        return g_logDirectory + kLogFileName;
    return std::string();
}

void CloseLog() {
    if (g_logFile != nullptr) std::fclose(g_logFile);
    g_logFile = nullptr;
    g_logFilePath.clear();
    g_logTrusted = false;
}

// Whether the open log may take the next line: the name it was opened under
// still names it (no other process moved it away) and it is not full. One
// look at the name tells both, as the file it names is then the open one.
bool OpenLogCurrent() {
    if (g_logFile == nullptr) return false;
    plat::FileIdentity named;
    if (!plat::PathIdentity(g_logFilePath, named) || !named.SameFile(g_logFileIdentity) ||
        named.size >= kLogRotateBytes)
        return false;
    TrustOpenLog(named.size);
    return true;
}

// Moves a full log to the backup. Other processes may reach this step for
// the same file: the file lock and the second look make the move happen once.
void RotateIfFull(const std::string& path) {
    uint64_t size = 0;
    if (!plat::FileSize(path, size) || size < kLogRotateBytes) return;
    std::FILE* full = plat::OpenPrivateAppend(path);
    if (full == nullptr) return;
    plat::LockFileExclusive(full);
    plat::FileIdentity open;
    plat::FileIdentity named;
    if (plat::OpenFileIdentity(full, open) && open.size >= kLogRotateBytes && plat::PathIdentity(path, named) &&
        named.SameFile(open)) {
        std::string backup = g_logDirectory + kLogBackupName;
        if (plat::FileReadable(backup)) plat::RemoveFile(backup);
        plat::RenameFile(path, backup);
    }
    plat::UnlockFile(full);
    std::fclose(full);
}

void ReopenLog() {
    CloseLog();
    NarrowBackupOnce();
    RotateIfFull(g_logDirectory + kLogFileName);
    std::string path = FileToOpen();
    if (path.empty()) return;
    g_logFile = plat::OpenPrivateAppend(path);
    g_logFileIdentity = plat::FileIdentity{};
    if (g_logFile != nullptr && plat::OpenFileIdentity(g_logFile, g_logFileIdentity)) {
        g_logFilePath = path;
        TrustOpenLog(g_logFileIdentity.size);
    }
}

// The time stamp of a line, "[date time] ", formatted from the local time.
// Asking the C library for the zone means a check of the zone file under its
// global lock; that and the formatting are done again only when the second
// changes or TZ names another zone, not for every line. The cache is shared
// rather than kept per thread (thread-local storage of a library loaded with
// dlopen is made per thread on first use, stays behind in those threads when
// the library is unloaded, and is misread by GCC 12's LeakSanitizer when a
// block starts 16 bytes past a page), and without a lock: writers on many
// threads would queue on it for every line. It is a sequence lock of atomic
// words: a reader copies the stamp and keeps it only when the count was even
// and unchanged over the copy; whoever finds it stale formats the stamp and
// publishes it if no one else is at it.
// A stamp's room: written a word at a time into the line's own buffer.
constexpr size_t kStampBytes = 48;
constexpr size_t kStampWords = kStampBytes / sizeof(uint64_t);

struct SharedStamp {
    std::atomic<uint32_t> sequence{0};  // odd while a writer fills the words
    std::atomic<uint64_t> second{UINT64_MAX};
    std::atomic<uint64_t> zone{0};
    std::atomic<uint64_t> size{0};
    std::atomic<uint64_t> words[kStampWords] = {};
};

SharedStamp g_stamp;

// The zone as a cache key: 0 for none, else the text's FNV-1a hash.
uint64_t ZoneKey(const char* zone) {
    if (zone == nullptr) return 0;
    uint64_t hash = 14695981039346656037u;
    for (const char* at = zone; *at != '\0'; ++at) hash = (hash ^ static_cast<unsigned char>(*at)) * 1099511628211u;
    return hash | 1;
}

// Copies the shared stamp to out (room for kStampBytes) and gives its size,
// or 0 (out then holds anything) when it is not the stamp of this second and
// zone.
size_t ReadSharedStamp(uint64_t second, uint64_t zone, char* out) {
    const uint32_t before = g_stamp.sequence.load(std::memory_order_acquire);
    if ((before & 1) != 0 || g_stamp.second.load(std::memory_order_acquire) != second ||
        g_stamp.zone.load(std::memory_order_acquire) != zone)
        return 0;
    // Acquire loads: the count's second reading cannot move ahead of them.
    // Each word goes straight to its place in the line: a copy through a
    // local array was read back wider than it was written, which stalls.
    for (size_t i = 0; i < kStampWords; ++i) {
        const uint64_t word = g_stamp.words[i].load(std::memory_order_acquire);
        std::memcpy(out + i * sizeof word, &word, sizeof word);
    }
    const uint64_t size = g_stamp.size.load(std::memory_order_acquire);
    if (g_stamp.sequence.load(std::memory_order_relaxed) != before || size >= kStampBytes) return 0;
    return static_cast<size_t>(size);
}

struct LineStamp {
    char text[kStampBytes];
    size_t size;
};

void PublishStamp(uint64_t second, uint64_t zone, const LineStamp& stamp) {
    uint32_t even = g_stamp.sequence.load(std::memory_order_relaxed);
    if ((even & 1) != 0 ||
        !g_stamp.sequence.compare_exchange_strong(even, even + 1, std::memory_order_acquire))
        return;
    // Release stores: the odd count cannot move behind them. (No fences:
    // ThreadSanitizer does not follow them; on x86 these are plain moves.)
    uint64_t words[kStampWords];
    std::memcpy(words, stamp.text, sizeof stamp.text);
    for (size_t i = 0; i < kStampWords; ++i) g_stamp.words[i].store(words[i], std::memory_order_release);
    g_stamp.size.store(stamp.size, std::memory_order_release);
    g_stamp.second.store(second, std::memory_order_release);
    g_stamp.zone.store(zone, std::memory_order_release);
    g_stamp.sequence.store(even + 2, std::memory_order_release);
}

// A fork() while another thread holds the writer's lock would leave the
// child a lock that no thread of its own lets go, and the state behind it
// half changed. The forking thread takes it first, so that the child's copy
// of what it guards is whole. It takes the lock at a moment it is free
// rather than queueing for it: a writer that keeps writing lets it go
// between lines, but would win every hand-over of a queued lock. The parent
// lets it go; the child builds it anew. Writers of the parent inside the
// gate at the fork are counted in the child's copy, where no thread will
// take its count back: the child clears the count. A stamp being published
// at the fork is left half written in the child: the child forgets it.
template <typename Lock>
void TakeWhenFree(Lock& lock) {
    while (!lock.try_lock()) std::this_thread::yield();
}

void LockForFork() {
    TakeWhenFree(g_logMutex);
}

void UnlockInParent() {
    g_logMutex.unlock();
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer saw the forking thread take the lock; in the child it is
// told it is free. Not in the child of a forked child: ThreadSanitizer
// watches no lock there (the launch of the report program forks twice).
bool g_forkedChild = false;

void TellSanitizerTheLockIsFree() {
    if (g_forkedChild) return;
    g_forkedChild = true;
    __tsan_mutex_pre_unlock(&g_logMutex, 0);
    __tsan_mutex_post_unlock(&g_logMutex, 0);
}
#else
void TellSanitizerTheLockIsFree() {}
#endif

void RebuildInChild() {
    TellSanitizerTheLockIsFree();
    new (&g_logMutex) std::mutex();
    g_gate.fetch_and(~kWritersMask, std::memory_order_relaxed);
    const uint32_t sequence = g_stamp.sequence.load(std::memory_order_relaxed);
    if ((sequence & 1) != 0) {
        g_stamp.second.store(UINT64_MAX, std::memory_order_relaxed);
        g_stamp.sequence.store(sequence + 1, std::memory_order_relaxed);
    }
}

[[maybe_unused]] const bool g_forkHandlersSet = (plat::AtFork(LockForFork, UnlockInParent, RebuildInChild), true);

// The zone's name is looked at once per tick of the log clock, not for
// every line: reading TZ walks the whole environment, the dearest part of a
// line after the write itself. A zone the host changes shows from the next
// tick on. The key is stored before the time of the look, so that a writer
// that finds the time current finds that look's key or a later one.
constexpr uint64_t kZoneTooLong = 2;  // never a ZoneKey: never cached
std::atomic<uint64_t> g_zoneLookMs{UINT64_MAX};
std::atomic<uint64_t> g_zoneKey{0};

uint64_t ZoneKeyAt(uint64_t logMs) {
    if (g_zoneLookMs.load(std::memory_order_acquire) == logMs) return g_zoneKey.load(std::memory_order_relaxed);
    char zoneText[256];
    const plat::EnvironmentRead zoneRead = plat::LocalZoneName(zoneText, sizeof zoneText);
    const uint64_t key = zoneRead == plat::EnvironmentRead::TooLong ? kZoneTooLong
                         : ZoneKey(zoneRead == plat::EnvironmentRead::Absent ? nullptr : zoneText);
    g_zoneKey.store(key, std::memory_order_relaxed);
    g_zoneLookMs.store(logMs, std::memory_order_release);
    return key;
}

// The stamp, written to out (room for kStampBytes); gives its size.
// epochMs is the coarse clock: it tells when the second changes, at most a
// clock tick late; the stamp itself is read from the precise one.
size_t LineTime(uint64_t epochMs, uint64_t logMs, char* out) {
    const uint64_t second = epochMs / 1000;
    const uint64_t zoneKey = ZoneKeyAt(logMs);
    // A zone too long for the buffer is never taken from or put in the cache.
    const bool cacheable = zoneKey != kZoneTooLong;
    if (cacheable) {
        const size_t shared = ReadSharedStamp(second, zoneKey, out);
        if (shared != 0) return shared;
    }
    plat::LocalTime now = plat::NowLocal();
    LineStamp stamp{};
    int size = std::snprintf(stamp.text, sizeof stamp.text, "[%d/%02d/%02d %2d:%02d:%02d] ", now.year, now.month,
                             now.day, now.hour, now.minute, now.second);
    stamp.size = std::min(static_cast<size_t>(size < 0 ? 0 : size), sizeof stamp.text - 1);
    if (cacheable) PublishStamp(second, zoneKey, stamp);
    std::memcpy(out, stamp.text, sizeof stamp.text);
    return stamp.size;
}

// Appends texts to a buffer, cutting what does not fit before its last byte.
class BoundedText {
public:
    // The first used bytes of the buffer are taken already.
    BoundedText(char* buffer, size_t capacity, size_t used = 0) : buffer_(buffer), capacity_(capacity), size_(used) {}
    BoundedText& Add(const char* text, size_t size) {
        size_t room = capacity_ - 1 - size_;
        std::memcpy(buffer_ + size_, text, std::min(size, room));
        size_ += std::min(size, room);
        return *this;
    }
    BoundedText& Add(const char* text) { return Add(text, std::strlen(text)); }
    BoundedText& Add(int number) {
        char digits[16];
        char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        return Add(digits, static_cast<size_t>(end - digits));
    }
    size_t Size() const { return size_; }

private:
    char* buffer_;
    size_t capacity_;
    size_t size_;
};

// The conversions the library's own formats use, written as vsnprintf
// writes them: %s, %d, %i and %u (bare, or with l, ll or z) and %%. Nothing
// else is taken: a flag, a width, a precision, another conversion or a null
// text, and a message that does not fit, leave the message to vsnprintf
// (as do the formats of callers outside the library, whatever they hold).
// vsnprintf costs about as much as the rest of the line for these.
class PlainFormat {
public:
    PlainFormat(char* buffer, size_t capacity) : start_(buffer), at_(buffer), end_(buffer + capacity) {}

    // False when the message is left to vsnprintf; args is then spent. It
    // is passed by its address: a va_list passed by value to the function
    // that takes each conversion would be a copy where va_list is a plain
    // pointer (Windows), and every conversion would take the first argument.
    bool Format(const char* format, va_list* args) {
        for (const char* at = format;;) {
            const char* percent = std::strchr(at, '%');
            if (percent == nullptr) percent = at + std::strlen(at);
            if (!Put(at, static_cast<size_t>(percent - at))) return false;
            if (*percent == '\0') return true;
            at = percent + 1;
            if (*at == '%') {
                if (!Put(at, 1)) return false;
                ++at;
                continue;
            }
            if (!Conversion(at, args)) return false;
        }
    }
    size_t Size() const { return static_cast<size_t>(at_ - start_); }

private:
    enum class Length { Int, Long, LongLong, Size };

    // One conversion after its '%'; at is left past it.
    bool Conversion(const char*& at, va_list* args) {
        Length length = Length::Int;
        if (at[0] == 'l' && at[1] == 'l') {
            length = Length::LongLong;
            at += 2;
        } else if (at[0] == 'l' || at[0] == 'z') {
            length = at[0] == 'l' ? Length::Long : Length::Size;
            ++at;
        }
        const char type = *at++;
        if (type == 's' && length == Length::Int) {
            const char* text = va_arg(*args, const char*);
            return text != nullptr && Put(text, std::strlen(text));
        }
        if (type == 'd' || type == 'i') {
            switch (length) {
                case Length::Int: return PutNumber(va_arg(*args, int));
                case Length::Long: return PutNumber(va_arg(*args, long));
                case Length::LongLong: return PutNumber(va_arg(*args, long long));
                case Length::Size: return PutNumber(va_arg(*args, std::make_signed_t<size_t>));
            }
        }
        if (type == 'u') {
            switch (length) {
                case Length::Int: return PutNumber(va_arg(*args, unsigned));
                case Length::Long: return PutNumber(va_arg(*args, unsigned long));
                case Length::LongLong: return PutNumber(va_arg(*args, unsigned long long));
                case Length::Size: return PutNumber(va_arg(*args, size_t));
            }
        }
        return false;
    }

    bool Put(const char* text, size_t size) {
        if (size > static_cast<size_t>(end_ - at_)) return false;
        std::memcpy(at_, text, size);
        at_ += size;
        return true;
    }

    template <typename Number>
    bool PutNumber(Number number) {
        std::to_chars_result written = std::to_chars(at_, end_, number);
        if (written.ec != std::errc()) return false;
        at_ = written.ptr;
        return true;
    }

    char* start_;
    char* at_;
    char* end_;
};

// "[date time] [file:line] [Level]: message\n", the message cut at the
// writer's limit. Small lines stay on the stack.
class FormattedLine {
public:
    FormattedLine(uint64_t epochMs, uint64_t logMs, int level, const char* sourceFile, int line, const char* format,
                  va_list args) {
        header_ = Header(epochMs, logMs, level, sourceFile, line);
        va_list plainArgs;
        va_copy(plainArgs, args);
        // Room for the message and the line's end in the small buffer.
        const size_t room = sizeof small_ - header_ - 1;
        PlainFormat plain(small_ + header_, room - 1);
        if (plain.Format(format, &plainArgs)) {
            data_ = small_;
            size_ = header_ + plain.Size();
        } else {
            FormatWithPrintf(format, args, room);
        }
        va_end(plainArgs);
        if (data_ != nullptr) data_[size_++] = '\n';
    }

    const char* Data() const { return data_; }
    size_t Size() const { return size_; }

private:
    // The header as "[date time] [%s:%d] [%s]: " prints it, cut to its
    // buffer; formatted by hand, as it is on every line.
    size_t Header(uint64_t epochMs, uint64_t logMs, int level, const char* sourceFile, int line) {
        static_assert(kStampBytes < kHeaderBytes);
        const size_t stampSize = LineTime(epochMs, logMs, small_);
        const char* base = SourceBaseName(sourceFile, "\\");
        const size_t baseSize = std::strlen(base);
        const LevelTail& tail = kLevelTails[level];
        // The stamp's room, '[', the name, ':', the number, the tail.
        if (kStampBytes + 1 + baseSize + 1 + 11 + sizeof tail.text >= kHeaderBytes) {
            return BoundedText(small_, kHeaderBytes, stampSize)
                .Add("[")
                .Add(base, baseSize)
                .Add(":")
                .Add(line)
                .Add(tail.text, tail.size)
                .Size();
        }
        char* at = small_ + stampSize;
        *at++ = '[';
        std::memcpy(at, base, baseSize);
        at += baseSize;
        *at++ = ':';
        at = std::to_chars(at, at + 11, line).ptr;
        std::memcpy(at, tail.text, sizeof tail.text);
        return static_cast<size_t>(at - small_) + tail.size;
    }

    void FormatWithPrintf(const char* format, va_list args, size_t room) {
        va_list again;
        va_copy(again, args);
        int needed = std::vsnprintf(small_ + header_, room, format, args);
        size_t message = static_cast<size_t>(needed < 0 ? 0 : needed);
        if (message < room - 1) {
            data_ = small_;
            size_ = header_ + message;
        } else {
            FormatLong(format, again, message);
        }
        va_end(again);
    }

    void FormatLong(const char* format, va_list args, size_t message) {
        size_t room = std::min(message + 1, kMessageBytes);
        big_.reset(new (std::nothrow) char[header_ + room + 1]);
        if (!big_) return;
        std::memcpy(big_.get(), small_, header_);
        int written = std::vsnprintf(big_.get() + header_, room, format, args);
        message = std::min(static_cast<size_t>(written < 0 ? 0 : written), room - 1);
        data_ = big_.get();
        size_ = header_ + message;
    }

    char small_[2048];
    std::unique_ptr<char[]> big_;
    char* data_ = nullptr;
    size_t header_ = 0;
    size_t size_ = 0;
};

// The common case: the open log is trusted, and writers append side by
// side. False when the gate is shut or the log is due a look.
bool AppendToOpenLog(const FormattedLine& line, uint64_t nowMs) {
    const uint64_t gate = g_gate.fetch_add(kOneWriter, std::memory_order_acquire);
    if ((gate & kGateShut) != 0 || !OpenLogTrusted(g_logSizeSeen + (gate & kBytesMask), nowMs)) {
        g_gate.fetch_sub(kOneWriter, std::memory_order_release);
        return false;
    }
    const uint64_t appended = plat::AppendBytes(g_logFile, line.Data(), line.Size()) ? line.Size() : 0;
    g_gate.fetch_add(appended - kOneWriter, std::memory_order_release);
    return true;
}

// Under the mutex: whether another writer looked at the log, or replaced
// it, while this one waited, so that the line can go through the gate. A
// writer that shut the gate anyway would send every writer after it to the
// mutex too, and each of those would shut it again.
bool GateOpenAndTrusted(uint64_t nowMs) {
    const uint64_t gate = g_gate.load(std::memory_order_acquire);
    return (gate & kGateShut) == 0 && OpenLogTrusted(g_logSizeSeen + (gate & kBytesMask), nowMs);
}

// Appends under the mutex, the gate shut: after a look at the log's name,
// and a new log when that look finds it moved away or full.
void AppendAlone(const FormattedLine& line) {
    ShutGate();
    if (!g_logPathBuilt) return;
    if (!OpenLogTrusted(g_logSizeSeen, LogClockMs()) && !OpenLogCurrent()) ReopenLog();
    if (g_logFile != nullptr && plat::AppendBytes(g_logFile, line.Data(), line.Size())) g_logSizeSeen += line.Size();
    OpenGate();
}

// nowMs: the log clock when the line was formatted.
void AppendLine(const FormattedLine& line, uint64_t nowMs) {
    if (line.Data() == nullptr) return;
    while (!AppendToOpenLog(line, nowMs)) {
        std::lock_guard<std::mutex> lock(g_logMutex);
        nowMs = LogClockMs();
        if (!GateOpenAndTrusted(nowMs)) {
            AppendAlone(line);
            return;
        }
    }
}

}  // namespace

void BuildLogFilePath() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    ShutGate();
    CloseLog();
    g_logDirectory = plat::LogDirectory();
    g_logPathBuilt = true;
    g_backupNarrowed = false;
}

void ReleaseLogFilePath() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    ShutGate();
    CloseLog();
    g_logDirectory.clear();
    g_logDirectory.shrink_to_fit();
    g_logPathBuilt = false;
}

void AdvanceLogClockForTests(uint64_t milliseconds) {
    g_logClockOffsetMs.fetch_add(milliseconds, std::memory_order_relaxed);
}

const char* SourceBaseName(const char* path, const char* separators) {
    if (path == nullptr) return "";
    if (separators[0] != '\0' && separators[1] == '\0') {
        const char* last = std::strrchr(path, separators[0]);
        return last == nullptr ? path : last + 1;
    }
    // Read from the end: the base name is short, the directories before it
    // are not, and this runs for every line a card step writes.
    for (const char* at = path + std::strlen(path); at != path; --at)
        for (const char* separator = separators; *separator != '\0'; ++separator)
            if (at[-1] == *separator) return at;
    return path;
}

bool MakeDirectoryChain(const std::string& dir) {
    for (size_t i = 1; i < dir.size(); ++i) {
        if (dir[i] != '\\' && dir[i] != '/') continue;
        std::string prefix = dir.substr(0, i + 1);
        if (!plat::IsDirectory(prefix) && !plat::MakeDirectory(prefix)) return false;
    }
    return plat::IsDirectory(dir) || plat::MakeDirectory(dir);
}

std::string EscapeLineBreaks(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '\r') escaped += "\\r";
        else if (c == '\n') escaped += "\\n";
        else escaped += c;
    }
    return escaped;
}

bool LogLevelEnabled(int level) {
    if (level < LOG_DEBUG || level >= LOG_UNKNOWN) return true;
    return (LogLevelMask.load(std::memory_order_relaxed) & (1 << level)) != 0;
}

void WriteLog(int level, const char* sourceFile, int line, const char* format, ...) {
    if (static_cast<unsigned>(level) > LOG_UNKNOWN) level = LOG_UNKNOWN;
    if (!LogLevelEnabled(level)) return;
    if (format == nullptr) return;
    try {
        va_list args;
        va_start(args, format);
        const uint64_t epochMs = plat::NowEpochCoarseMilliseconds();
        const uint64_t logMs = LogClockMs();
        FormattedLine text(epochMs, logMs, level, sourceFile, line, format, args);
        va_end(args);
        AppendLine(text, logMs);
    } catch (...) {
        // The writer reports nothing about its own trouble.
    }
}

}  // namespace glanbox
