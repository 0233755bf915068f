// The library's diagnostic log: one line per call, appended to a file in the
// log directory, rotated to one backup at 10 MiB.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace glanbox {

enum LogLevel : int {
    LOG_DEBUG = 0,
    LOG_INFO = 1,
    LOG_EVENT = 2,
    LOG_ERROR = 3,
    LOG_WARNING = 4,
    LOG_UNKNOWN = 5,
};

// Bit n enables level n (0..4); level 5 and out-of-range levels are always
// written. Default 10: Info and Error.
extern std::atomic<int32_t> LogLevelMask;

// The file name at the end of a source path, after the last of its
// separators. WriteLog takes only '\\' as one, as the log always has; callers
// holding a path of this system pass "/\\".
const char* SourceBaseName(const char* path, const char* separators);
// Creates dir and every missing directory above it; false when one cannot
// be made.
bool MakeDirectoryChain(const std::string& dir);

// Whether a line of this level would be written; callers that build costly
// arguments ask first.
bool LogLevelEnabled(int level);

// The printf dialect the format checks assume. The MinGW build names GNU's:
// its C runtime follows that dialect in C++, while GCC's "printf" there
// means Microsoft's.
#ifndef GLANBOX_PRINTF_FORMAT
#define GLANBOX_PRINTF_FORMAT printf
#endif

// A text from outside that is one line by nature (a header line, an event
// name or its data) as a log message may carry it: CR and LF are written as
// the two characters \r and \n, so that the text cannot start a line of its
// own in the log. Multi-line texts (request bodies, answers) are logged as
// they are.
std::string EscapeLineBreaks(std::string_view text);

// Appends "[date time] [file:line] [Level]: message" to the log file.
void WriteLog(int level, const char* sourceFile, int line, const char* format, ...)
    __attribute__((format(GLANBOX_PRINTF_FORMAT, 4, 5)));

// Builds the log file path from the log directory; done once at load time.
void BuildLogFilePath();
// Drops the log file path: nothing is written afterwards (UnInit's last step).
void ReleaseLogFilePath();

// Moves the clock that times the writer's looks at the log's name forward
// (tests of another process's rotation that must not wait in real time).
void AdvanceLogClockForTests(uint64_t milliseconds);
// How late another process's rotation or replacement of the log is noticed
// at most (plus one tick of the system's clock, a few milliseconds), timed
// on the monotonic clock.
constexpr uint64_t kLogNameCheckMs = 100;

// Size at which the log file is moved to the backup before the next line.
constexpr uint64_t kLogRotateBytes = 10485760;
extern const char* const kLogFileName;
extern const char* const kLogBackupName;

// The one log call of the library. The level is tested before the message's
// arguments are evaluated, so a line that is not written costs neither the
// strings nor the locks its arguments would take. A statement, not an
// expression.
#define GLOG(level, ...)                                                        \
    do {                                                                        \
        const int glogLevel_ = (level);                                         \
        if (::glanbox::LogLevelEnabled(glogLevel_))                             \
            ::glanbox::WriteLog(glogLevel_, __FILE_NAME__, __LINE__, __VA_ARGS__); \
    } while (0)

}  // namespace glanbox
