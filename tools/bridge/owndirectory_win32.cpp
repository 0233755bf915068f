/*
 * Finds the directory of the module that holds this code, reads a file's size and times without
 * opening it, and reads the system clock. All times pass through Nanos, so the stamps and the
 * clock share one unit and one epoch and can be compared directly.
 */
#include "bridge/owndirectory.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// The address of this function picks the module that contains it, so a library gets its own path
// rather than the executable's. The unchanged reference count means no matching release is needed.
// Every failure falls back to "./".
std::string OwnDirectory() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&OwnDirectory), &self))
        return "./";
    char path[MAX_PATH * 4] = {};
    DWORD length = GetModuleFileNameA(self, path, sizeof path);
    // A length equal to the buffer size means the path was cut short, so it is treated as a
    // failure.
    if (length == 0 || length >= sizeof path) return "./";
    std::string text(path, length);
    std::string::size_type separator = text.find_last_of("\\/");
    // The trailing separator is kept: "C:\run\bridge.dll" gives "C:\run\".
    return separator == std::string::npos ? "./" : text.substr(0, separator + 1);
}

namespace {

int64_t Nanos(const FILETIME& time) {
    // FILETIME counts 100-nanosecond ticks, so the joined 64-bit count is multiplied by 100.
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) * 100;
}

}  // namespace

// File attributes without opening the file: an open, query and close costs
// far more under Wine. The creation time stands in for the file index.
bool ReadFileStamp(const std::string& path, FileStamp& stamp) {
    // Reset first, so a failed lookup returns a default stamp with exists false.
    stamp = FileStamp{};
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
    stamp.exists = true;
    stamp.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    stamp.modifiedNanos = Nanos(data.ftLastWriteTime);
    stamp.changedNanos = Nanos(data.ftCreationTime);
    return true;
}

int64_t FileClockNanos() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return Nanos(now);
}
