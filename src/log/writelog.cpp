#include "log/writelog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "platform/platform.h"

namespace glanbox {

std::atomic<int32_t> LogLevelMask{10};

const char* const kLogFileName = "GlanboxMsgLog.log";
const char* const kLogBackupName = "GlanboxMsgLogbak.log";

namespace {

const char* const kLevelNames[6] = {"Debug", "Info", "Event", "Error", "Warning", "Unknown"};

constexpr size_t kHeaderBytes = 128;
constexpr size_t kMessageBytes = 4194394;  // the longest message is one less
constexpr size_t kDirectoryLimit = 256;

// One lock around rotation, open, write and close keeps lines whole and
// makes a rotation happen once, whatever the number of writing threads.
std::mutex g_logMutex;
std::string g_logDirectory;
bool g_logPathBuilt = false;
// An older backup may have been made readable to others; it is narrowed
// with the first line of each log path, the log itself at every open.
bool g_backupNarrowed = false;

struct LogPathAtLoad {
    LogPathAtLoad() { BuildLogFilePath(); }
} g_logPathAtLoad;

void NarrowBackupOnce() {
    if (g_backupNarrowed) return;
    g_backupNarrowed = true;
    plat::RestrictToOwner(g_logDirectory + kLogBackupName);
}

void RotateIfFull(const std::string& path) {
    uint64_t size = 0;
    if (!plat::FileSize(path, size) || size < kLogRotateBytes) return;
    std::string backup = g_logDirectory + kLogBackupName;
    if (plat::FileReadable(backup)) plat::RemoveFile(backup);
    plat::RenameFile(path, backup);
}



std::string FileToOpen() {
    if (plat::IsDirectory(g_logDirectory) ||
        (g_logDirectory.size() <= kDirectoryLimit && MakeDirectoryChain(g_logDirectory)))
        return g_logDirectory + kLogFileName;
    return kLogFileName;
}

void WriteHeader(std::FILE* stream, int level, const char* sourceFile, int line) {
    plat::LocalTime now = plat::NowLocal();
    char header[kHeaderBytes] = {};
    std::snprintf(header, sizeof header, "[%d/%02d/%02d %2d:%02d:%02d] [%s:%d] [%s]: ", now.year,
                  now.month, now.day, now.hour, now.minute, now.second, SourceBaseName(sourceFile, "\\"),
                  line, kLevelNames[level]);
    std::fputs(header, stream);
}

// Formats into a small buffer first; only a long message takes a heap
// buffer, capped at the writer's message limit (longer ones are truncated).
bool WriteMessage(std::FILE* stream, const char* format, va_list args) {
    char small[1024];
    va_list again;
    va_copy(again, args);
    int needed = std::vsnprintf(small, sizeof small, format, args);
    if (needed < 0) needed = 0;
    if (static_cast<size_t>(needed) < sizeof small) {
        va_end(again);
        std::fwrite(small, 1, static_cast<size_t>(needed), stream);
        return true;
    }
    size_t size = std::min(static_cast<size_t>(needed) + 1, kMessageBytes);
    std::unique_ptr<char[]> big(new (std::nothrow) char[size]);
    if (!big) {
        va_end(again);
        return false;
    }
    int written = std::vsnprintf(big.get(), size, format, again);
    va_end(again);
    size_t length = std::min(static_cast<size_t>(written < 0 ? 0 : written), size - 1);
    std::fwrite(big.get(), 1, length, stream);
    return true;
}

}  // namespace

void BuildLogFilePath() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logDirectory = plat::LogDirectory();
    g_logPathBuilt = true;
    g_backupNarrowed = false;
}

void ReleaseLogFilePath() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logDirectory.clear();
    g_logDirectory.shrink_to_fit();
    g_logPathBuilt = false;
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

const char* SourceBaseName(const char* path, const char* separators) {
    if (path == nullptr) return "";
    const char* base = path;
    for (const char* at = path; *at != '\0'; ++at)
        if (std::strchr(separators, *at) != nullptr) base = at + 1;
    return base;
}

bool MakeDirectoryChain(const std::string& dir) {
    for (size_t i = 1; i < dir.size(); ++i) {
        if (dir[i] != '\\' && dir[i] != '/') continue;
        std::string prefix = dir.substr(0, i + 1);
        if (!plat::IsDirectory(prefix) && !plat::MakeDirectory(prefix)) return false;
    }
    return plat::IsDirectory(dir) || plat::MakeDirectory(dir);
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
        std::lock_guard<std::mutex> lock(g_logMutex);
        if (!g_logPathBuilt) return;
        NarrowBackupOnce();
        RotateIfFull(g_logDirectory + kLogFileName);
        std::FILE* stream = plat::OpenPrivateAppend(FileToOpen());
        if (stream == nullptr) return;
        WriteHeader(stream, level, sourceFile, line);
        va_list args;
        va_start(args, format);
        bool wrote = WriteMessage(stream, format, args);
        va_end(args);
        if (wrote) {
            std::fputc('\n', stream);
            std::fflush(stream);
        }
        std::fclose(stream);
    } catch (...) {
        // The writer reports nothing about its own trouble.
    }
}

}  // namespace glanbox
