// Where the stand-in bridge lies (its answers and its call record are beside
// it), and what it needs to know of its answers file. One implementation per system (owndirectory_posix.cpp,
// owndirectory_win32.cpp), picked by the build.
#pragma once

#include <cstdint>
#include <string>

// The directory of the bridge's own file, ending in a separator; "./" when
// it cannot be found.
std::string OwnDirectory();

// Which file a path names, its size and its last change: any difference
// means the file may have other contents.
struct FileStamp {
    bool exists = false;
    uint64_t volume = 0;
    uint64_t index = 0;
    uint64_t size = 0;
    int64_t modifiedNanos = 0;  // on the clock of FileClockNanos
    int64_t changedNanos = 0;
    bool operator==(const FileStamp&) const = default;
};
// Fills stamp; false (and exists false) when there is no such file.
bool ReadFileStamp(const std::string& path, FileStamp& stamp);
// The clock that file times are taken from, in nanoseconds.
int64_t FileClockNanos();
