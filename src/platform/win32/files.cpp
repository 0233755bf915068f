// File operations of the log writer, and its clock, on Win32.
#include "platform/common/common.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <mutex>

namespace plat {

namespace {

bool Attributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
    return GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) != FALSE;
}

}  // namespace

bool IsDirectory(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FileReadable(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

bool FileSize(const std::string& path, uint64_t& size) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!Attributes(path, data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

bool MakeDirectory(const std::string& path) {
    if (CreateDirectoryA(path.c_str(), nullptr) != FALSE) return true;
    return GetLastError() == ERROR_ALREADY_EXISTS && IsDirectory(path);
}

bool RemoveFile(const std::string& path) {
    return DeleteFileA(path.c_str()) != FALSE;
}

bool RenameFile(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A reparse point (a symbolic link, a junction) is opened as itself, not
// followed, so that it can be refused.
constexpr DWORD kOpenFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;

FileRefusal Refusal(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return FileRefusal::NotRegular;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileRefusal::SymbolicLink;
    if (!win32::OwnedByCurrentUser(file, SE_FILE_OBJECT)) return FileRefusal::OtherOwner;
    if (info.nNumberOfLinks > 1) return FileRefusal::HardLinked;
    return FileRefusal::None;
}

// A file of this user whose DACL admits others is narrowed to the user
// alone; files of other users are left as they are.
void NarrowToOwner(HANDLE file) {
    if (Refusal(file) != FileRefusal::None || win32::AdmitsCurrentUserAlone(file, SE_FILE_OBJECT)) return;
    win32::RestrictToCurrentUser(file, SE_FILE_OBJECT);
}

// Why an existing file that could not be opened for appending would be
// refused, when it can be looked at.
FileRefusal RefusalOfUnopened(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                              OPEN_EXISTING, kOpenFlags | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FileRefusal::None;
    FileRefusal why = Refusal(file);
    CloseHandle(file);
    return why;
}

FILE* Refuse(const std::string& path, FileRefusal why, FileRefusal* refusal) {
    if (refusal != nullptr) *refusal = why;
    common::SayRefusedOnce(path, why);
    return nullptr;
}

}  // namespace

void RestrictToOwner(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                              OPEN_EXISTING, kOpenFlags, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    NarrowToOwner(file);
    CloseHandle(file);
}

// Other openers are not denied (reading, appending, deleting), as a log
// that tools watch needs. A new file admits its owner only. The stream is
// binary, as on POSIX: the report program's journal records must keep their
// exact bytes.
std::FILE* OpenPrivateAppend(const std::string& path, FileRefusal* refusal) {
    if (refusal != nullptr) *refusal = FileRefusal::None;
    if (FaultDue(Fault::FileOpen)) return nullptr;
    win32::OwnerOnlySecurity security;
    if (security.Attributes() == nullptr) return nullptr;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | FILE_APPEND_DATA | READ_CONTROL | WRITE_DAC, kShareAll,
                              security.Attributes(), OPEN_ALWAYS, kOpenFlags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // The owner of a file may always change its DACL, so a file of ours
        // opens; what does not may be a directory or another user's file.
        FileRefusal why = RefusalOfUnopened(path);
        return why == FileRefusal::None ? nullptr : Refuse(path, why, refusal);
    }
    FileRefusal why = Refusal(file);
    if (why != FileRefusal::None) {
        CloseHandle(file);
        return Refuse(path, why, refusal);
    }
    NarrowToOwner(file);
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "a+b");
    if (stream == nullptr) _close(fd);
    return stream;
}

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDifference = 116444736000000000LL;

// The advisory lock is one byte far past any end a file reaches: Windows
// locks are binding on the bytes they cover, and no reader or writer of the
// file's content may be stopped by one.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kLockOffsetLow = 0xFFFFFFFE;

HANDLE StreamHandle(std::FILE* file) {
    if (file == nullptr) return INVALID_HANDLE_VALUE;
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

// NtQueryInformationFile's class for the file's index, and its answer.
constexpr int kFileInternalInformation = 6;
struct FileInternalInformation {
    LARGE_INTEGER index;
};
struct IoStatus {
    union {
        LONG status;
        void* pointer;
    };
    ULONG_PTR information;
};
using QueryInformationFile = LONG(WINAPI*)(HANDLE, IoStatus*, void*, ULONG, int);

QueryInformationFile IndexQuery() {
    static const QueryInformationFile query = reinterpret_cast<QueryInformationFile>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile")));
    return query;
}

// The file's identity and attributes from the three small queries that
// make up its identity and the volume's serial, not from
// GetFileInformationByHandle: that asks for every class of information at
// once, the file's name among them, which under Wine costs a server round
// trip and a conversion of the name, for every look at the log's name.
// The values are the ones GetFileInformationByHandle gives.
bool IdentityOf(HANDLE handle, FileIdentity& identity, DWORD* attributes = nullptr) {
    if (handle == INVALID_HANDLE_VALUE || IndexQuery() == nullptr) return false;
    FileInternalInformation internal{};
    IoStatus status{};
    FILE_STANDARD_INFO standard{};
    FILE_BASIC_INFO basic{};
    DWORD serial = 0;
    if (IndexQuery()(handle, &status, &internal, sizeof internal, kFileInternalInformation) < 0 ||
        !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !GetVolumeInformationByHandleW(handle, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
        return false;
    identity.volume = serial;
    identity.index = static_cast<uint64_t>(internal.index.QuadPart);
    identity.size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
    identity.modifiedNanos = (basic.LastWriteTime.QuadPart - kEpochDifference) * 100;
    if (attributes != nullptr) *attributes = basic.FileAttributes;
    return true;
}

OVERLAPPED LockPlace() {
    OVERLAPPED place{};
    place.Offset = kLockOffsetLow;
    place.OffsetHigh = kLockOffsetHigh;
    return place;
}

}  // namespace

bool PathIdentity(const std::string& path, FileIdentity& identity) {
    HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool known = IdentityOf(file, identity);
    CloseHandle(file);
    return known;
}

namespace {

// Reads up to limit + 1 bytes, so that a file that grew past the limit
// after its size was looked at is still refused.
FileRead ReadAll(HANDLE file, uint64_t limit, std::string& content) {
    content.clear();
    char chunk[65536];
    while (content.size() <= limit) {
        DWORD got = 0;
        if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) return FileRead::Failed;
        if (got == 0) return FileRead::Done;
        content.append(chunk, got);
    }
    content.clear();
    return FileRead::TooLarge;
}

}  // namespace

// Opening a file does not wait on Windows; only a disk file is read, so a
// pipe or device named by the path is refused before any read.
FileRead ReadRegularFile(const std::string& path, uint64_t maxBytes, std::string& content,
                         FileIdentity& identity) {
    content.clear();
    if (FaultDue(Fault::FileRead)) return FileRead::Failed;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileRead::Missing
                                                                                : FileRead::Failed;
    }
    DWORD attributes = 0;
    FileRead result = FileRead::Failed;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        result = FileRead::NotRegular;
    } else if (IdentityOf(file, identity, &attributes)) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) result = FileRead::NotRegular;
        else if (identity.size > maxBytes) result = FileRead::TooLarge;
        else result = ReadAll(file, maxBytes, content);
    }
    CloseHandle(file);
    return result;
}

bool OpenFileIdentity(std::FILE* file, FileIdentity& identity) {
    return IdentityOf(StreamHandle(file), identity);
}

// The stream's handle may only append, so every write lands at the end as
// one piece.
bool AppendBytes(std::FILE* file, const char* data, size_t size) {
    HANDLE handle = StreamHandle(file);
    if (handle == INVALID_HANDLE_VALUE) return false;
    // An append-only handle is not always appended to in one step (Wine
    // finds the end, then writes), so two threads of this process appending
    // at once could write one line over the other: this process's appends
    // take turns. Never destroyed, as a thread may append during exit.
    static std::mutex& appending = *new std::mutex;
    std::lock_guard<std::mutex> turn(appending);
    while (size > 0) {
        DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

bool LockFileExclusive(std::FILE* file) {
    HANDLE handle = StreamHandle(file);
    if (handle == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED place = LockPlace();
    return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &place) != FALSE;
}

void UnlockFile(std::FILE* file) {
    HANDLE handle = StreamHandle(file);
    if (handle == INVALID_HANDLE_VALUE) return;
    OVERLAPPED place = LockPlace();
    UnlockFileEx(handle, 0, 1, 0, &place);
}

}  // namespace plat
