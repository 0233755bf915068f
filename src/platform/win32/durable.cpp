// Durable appends on Win32: data made durable and a torn tail cut back.
// Win32 has no fork, so the fork hook is never run.
#include "platform/platform.h"
#include "platform/win32/win32.h"

#include <io.h>

namespace plat {

namespace {

HANDLE HandleOf(std::FILE* file) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

}  // namespace

bool SyncFileData(std::FILE* file) {
    if (file == nullptr) return false;
    HANDLE handle = HandleOf(file);
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != FALSE;
}

// The stream's handle may only append; a second handle on the same file
// with write access sets its end.
bool TruncateFile(std::FILE* file, uint64_t size) {
    if (file == nullptr) return false;
    HANDLE handle = HandleOf(file);
    if (handle == INVALID_HANDLE_VALUE) return false;
    HANDLE writer = ReOpenFile(handle, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (writer == INVALID_HANDLE_VALUE) return false;
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    bool cut = SetFileInformationByHandle(writer, FileEndOfFileInfo, &end, sizeof end) != FALSE;
    CloseHandle(writer);
    return cut;
}

void AtForkChild(void (*)()) {}

void AtFork(void (*)(), void (*)(), void (*)()) {}

// ntdll's own answer, set once ExitProcess has ended the other threads.
bool ProcessEnding() {
    using Query = BOOLEAN(WINAPI*)();
    static const Query query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlDllShutdownInProgress")));
    return query != nullptr && query() != FALSE;
}

}  // namespace plat
