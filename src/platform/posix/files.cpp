// File operations of the log writer and the report journal, and the log
// writer's clock, on POSIX.
#include "platform/common/common.h"
#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace plat {

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileReadable(const std::string& path) {
    return access(path.c_str(), R_OK) == 0;
}

// Only a regular file reports a size; on any failure `size` is left untouched and false is
// returned.
bool FileSize(const std::string& path, uint64_t& size) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

// The 0777 mode is narrowed by the umask. An existing entry counts as success only if it is a
// directory, so a regular file under the name gives false. Missing parents are not created.
bool MakeDirectory(const std::string& path) {
    if (mkdir(path.c_str(), 0777) == 0) return true;
    return errno == EEXIST && IsDirectory(path);
}

bool RemoveFile(const std::string& path) {
    return unlink(path.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

namespace {

// A file of this user that others may read or write is narrowed to 0600;
// files of other users are left as they are.
void NarrowToOwner(int fd) {
    // Any group or other bit makes the mask nonzero. For example, 0644 & 077 = 044, so the mode
    // becomes 0600. A failed fchmod is ignored.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) return;
    if ((st.st_mode & 077) != 0) fchmod(fd, 0600);
}

FileRefusal Refusal(int fd, int openError) {
    // ELOOP here comes from O_NOFOLLOW meeting a symbolic link as the last component. Other open
    // failures return None, so callers must still test fd themselves.
    if (fd < 0) return openError == ELOOP ? FileRefusal::SymbolicLink : FileRefusal::None;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return FileRefusal::NotRegular;
    if (st.st_uid != geteuid()) return FileRefusal::OtherOwner;
    // A second name for the same inode means the file could be reached and changed through a path
    // this code never checked.
    if (st.st_nlink > 1) return FileRefusal::HardLinked;
    return FileRefusal::None;
}

}  // namespace

void RestrictToOwner(const std::string& path) {
    // The file is opened only to reach it by descriptor, without following a link or blocking on a
    // FIFO, so the checks and the chmod act on one object.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    NarrowToOwner(fd);
    close(fd);
}

std::FILE* OpenPrivateAppend(const std::string& path, FileRefusal* refusal) {
    if (refusal != nullptr) *refusal = FileRefusal::None;
    if (FaultDue(Fault::FileOpen)) return nullptr;
    // Not blocking: a FIFO planted under the name must not stall the writer.
    int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    // errno is read right after open and only matters when fd is negative; Refusal ignores it
    // otherwise.
    FileRefusal why = Refusal(fd, errno);
    if (why != FileRefusal::None) {
        if (fd >= 0) close(fd);
        if (refusal != nullptr) *refusal = why;
        common::SayRefusedOnce(path, why);
        return nullptr;
    }
    // The open failed for a reason other than a link, so there is nothing to report.
    if (fd < 0) return nullptr;
    int flags = fcntl(fd, F_GETFL);
    // Once the file is known to be regular, blocking is restored so later writes behave normally.
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    NarrowToOwner(fd);
    std::FILE* stream = fdopen(fd, "a+");
    // fdopen did not take the descriptor, so it is closed here.
    if (stream == nullptr) close(fd);
    return stream;
}

namespace {

FileIdentity IdentityFrom(const struct stat& st) {
    FileIdentity identity;
    identity.volume = static_cast<uint64_t>(st.st_dev);
    identity.index = static_cast<uint64_t>(st.st_ino);
    identity.size = static_cast<uint64_t>(st.st_size);
    // Seconds and nanoseconds are folded into one count. For example, 2 s and 5 ns give
    // 2000000005.
    identity.modifiedNanos = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return identity;
}

}  // namespace

// stat follows symbolic links, while OpenFileIdentity describes whatever the open descriptor
// refers to.
bool PathIdentity(const std::string& path, FileIdentity& identity) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    identity = IdentityFrom(st);
    return true;
}

bool OpenFileIdentity(std::FILE* file, FileIdentity& identity) {
    struct stat st {};
    if (file == nullptr || fstat(fileno(file), &st) != 0) return false;
    identity = IdentityFrom(st);
    return true;
}

namespace {

// Reads up to limit + 1 bytes, so that a file that grew past the limit
// after its size was looked at is still refused.
FileRead ReadAll(int fd, uint64_t limit, std::string& content) {
    content.clear();
    char chunk[65536];
    // With a limit of 100, reading stops once the content holds 101 or more bytes, and the result
    // is TooLarge.
    while (content.size() <= limit) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return FileRead::Failed;
        if (got == 0) return FileRead::Done;
        content.append(chunk, static_cast<size_t>(got));
    }
    content.clear();
    return FileRead::TooLarge;
}

}  // namespace

FileRead ReadRegularFile(const std::string& path, uint64_t maxBytes, std::string& content,
                         FileIdentity& identity) {
    content.clear();
    if (FaultDue(Fault::FileRead)) return FileRead::Failed;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // A missing file or a path through a non-directory is Missing; every other open error is
    // Failed.
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileRead::Missing : FileRead::Failed;
    struct stat st {};
    FileRead result = FileRead::Failed;
    if (fstat(fd, &st) == 0) {
        // The identity is filled in even when the result is NotRegular or TooLarge.
        identity = IdentityFrom(st);
        if (!S_ISREG(st.st_mode)) result = FileRead::NotRegular;
        else if (static_cast<uint64_t>(st.st_size) > maxBytes) result = FileRead::TooLarge;
        else result = ReadAll(fd, maxBytes, content);
    }
    close(fd);
    return result;
}

bool AppendBytes(std::FILE* file, const char* data, size_t size) {
    if (file == nullptr) return false;
    const int fd = fileno(file);
    while (size > 0) {
        // The write goes straight to the descriptor, past any FILE buffer, and partial writes are
        // resumed from where they stopped.
        ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        // A zero return counts as failure so the loop cannot spin forever.
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool LockFileExclusive(std::FILE* file) {
    if (file == nullptr) return false;
    int result;
    // Waits until the lock is granted, retrying when a signal interrupts it.
    do result = flock(fileno(file), LOCK_EX);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

void UnlockFile(std::FILE* file) {
    if (file != nullptr) flock(fileno(file), LOCK_UN);
}

}  // namespace plat
