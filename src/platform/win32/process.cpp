// Launching and finding the report program, and thread ids, on Win32.
#include "platform/platform.h"
#include "platform/win32/win32.h"

#include <tlhelp32.h>

#include <cstring>
#include <vector>

namespace plat {

const char* const kReportProgramName = "GlanboxDataReport.exe";

namespace {

// No console window, and the system's default error mode instead of the
// host's.
constexpr DWORD kCreationFlags = CREATE_NO_WINDOW | CREATE_DEFAULT_ERROR_MODE;

// Whether the process runs as the current user and has not ended.
bool LiveProcessOfOurs(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return false;
    DWORD exitCode = 0;
    bool live = GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
    HANDLE token = nullptr;
    bool ours = false;
    if (live && OpenProcessToken(process, TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> user(size);
        if (size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size))
            ours = win32::IsCurrentUser(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
        CloseHandle(token);
    }
    CloseHandle(process);
    return live && ours;
}

using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// SetThreadDescription exists from Windows 10 1607 on; older systems go
// without thread names.
SetDescription FindSetThreadDescription() {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (kernel == nullptr) return nullptr;
    return reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
}

}  // namespace

// The command line is the quoted path alone; the path is also passed as the
// application name, so no search and no splitting at blanks takes place.
bool LaunchDetached(const std::string& programPath, ChildProcess& child) {
    if (programPath.empty()) return false;
    std::string commandLine = "\"" + programPath + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(programPath.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        kCreationFlags, nullptr, nullptr, &startup, &info))
        return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    child.pid = static_cast<long>(info.dwProcessId);
    return true;
}

bool ProcessRunning(const std::string& name) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32First(snapshot, &entry); more && !found;
         more = Process32Next(snapshot, &entry)) {
        found = std::strncmp(entry.szExeFile, name.c_str(), sizeof entry.szExeFile) == 0 &&
                name.size() < sizeof entry.szExeFile && LiveProcessOfOurs(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return found;
}

long CurrentThreadId() {
    return static_cast<long>(GetCurrentThreadId());
}

void SetCurrentThreadName(const char* name) {
    static const SetDescription setDescription = FindSetThreadDescription();
    if (setDescription == nullptr || name == nullptr) return;
    wchar_t wide[16] = {};
    for (size_t i = 0; i + 1 < sizeof wide / sizeof wide[0] && name[i] != '\0'; ++i)
        wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
    setDescription(GetCurrentThread(), wide);
}

}  // namespace plat
