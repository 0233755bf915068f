/*
 * Finds the directory of the loaded library from the address of its own function, and stamps a
 * file with stat's device, inode, size and times so callers can tell whether it may have changed.
 */
#include "bridge/owndirectory.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

std::string OwnDirectory() {
    Dl_info info{};
    // Asking about a function of this library names the shared object holding it, not the host
    // executable.
    if (dladdr(reinterpret_cast<void*>(&OwnDirectory), &info) == 0 || info.dli_fname == nullptr)
        return "./";
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr) return "./";
    std::string path(resolved);
    // The path is absolute after realpath, so it holds a '/'; the kept slash is the separator
    // callers expect.
    return path.substr(0, path.rfind('/') + 1);
}

namespace {

int64_t Nanos(const struct timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

bool ReadFileStamp(const std::string& path, FileStamp& stamp) {
    // Cleared first so a missing file compares as exists false with every field zero.
    stamp = FileStamp{};
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    stamp.exists = true;
    stamp.volume = static_cast<uint64_t>(st.st_dev);
    stamp.index = static_cast<uint64_t>(st.st_ino);
    stamp.size = static_cast<uint64_t>(st.st_size);
    stamp.modifiedNanos = Nanos(st.st_mtim);
    stamp.changedNanos = Nanos(st.st_ctim);
    return true;
}

int64_t FileClockNanos() {
    struct timespec now {};
    // The realtime clock is the one that st_mtim is stamped on, so the bridge's age check compares
    // like with like.
    clock_gettime(CLOCK_REALTIME, &now);
    return Nanos(now);
}
