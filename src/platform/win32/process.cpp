// Launching, watching and ending processes, and threads, on Win32.
//
// A process is held by a process handle: it keeps the process object (and
// so its id) from being reused until closed, and is signalled once the
// process has ended.
#include "platform/platform.h"
#include "platform/win32/win32.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace plat {

const char* const kReportProgramName = "GlanboxDataReport.exe";

namespace {

// No console window, the system's default error mode instead of the host's,
// and a process group of its own, so that the host's console signals do not
// reach it.
constexpr DWORD kCreationFlags = CREATE_NO_WINDOW | CREATE_DEFAULT_ERROR_MODE | CREATE_NEW_PROCESS_GROUP;
// What watching and ending a process needs, and nothing more.
constexpr DWORD kProcessAccess = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE;

HANDLE HandleOf(const ProcessHandle& process) {
    return reinterpret_cast<HANDLE>(process.fd);
}

void Hold(ProcessHandle& process, long pid, HANDLE handle) {
    process.pid = pid;
    process.fd = reinterpret_cast<std::intptr_t>(handle);
}

bool Ended(HANDLE handle, DWORD waitMs) {
    // A handle that cannot be waited on has nothing left to wait for.
    return WaitForSingleObject(handle, waitMs) != WAIT_TIMEOUT;
}

// Case-insensitive, as Windows compares variable names (ours are ASCII).
bool SameName(const std::string& entry, const std::string& name) {
    return entry.size() > name.size() && entry[name.size()] == '=' &&
           _strnicmp(entry.c_str(), name.c_str(), name.size()) == 0;
}

// The caller's environment block with the additions in place of variables
// of the same name: "NAME=value\0...\0\0", in the ANSI code page as
// CreateProcessA takes it.
std::vector<char> EnvironmentBlock(const EnvironmentAdditions& additions) {
    std::vector<char> block;
    char* current = GetEnvironmentStringsA();
    for (const char* entry = current; entry != nullptr && *entry != '\0'; entry += std::strlen(entry) + 1) {
        std::string text(entry);
        bool replaced = false;
        for (const auto& addition : additions) replaced = replaced || SameName(text, addition.first);
        if (!replaced) block.insert(block.end(), text.c_str(), text.c_str() + text.size() + 1);
    }
    if (current != nullptr) FreeEnvironmentStringsA(current);
    for (const auto& [name, value] : additions) {
        std::string text = name + "=" + value;
        block.insert(block.end(), text.c_str(), text.c_str() + text.size() + 1);
    }
    block.push_back('\0');
    if (block.size() == 1) block.push_back('\0');
    return block;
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
// application name, so no search and no splitting at blanks takes place. No
// handle is inherited, so the program holds none of the host's files, pipes
// or standard streams.
bool LaunchDetached(const std::string& programPath, const EnvironmentAdditions& additions,
                    ProcessHandle& process) {
    if (programPath.empty() || FaultDue(Fault::ProcessLaunch)) return false;
    std::string commandLine = "\"" + programPath + "\"";
    std::vector<char> environment = EnvironmentBlock(additions);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(programPath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, kCreationFlags,
                        environment.data(), nullptr, &startup, &info))
        return false;
    CloseHandle(info.hThread);
    Hold(process, static_cast<long>(info.dwProcessId), info.hProcess);
    return true;
}

bool OpenProcessHandle(long pid, ProcessHandle& process) {
    if (pid <= 0) return false;
    HANDLE handle = OpenProcess(kProcessAccess, FALSE, static_cast<DWORD>(pid));
    if (handle == nullptr) {
        // A process of the same user may still refuse ending by others;
        // watching it is all the report program asks.
        handle = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
        if (handle == nullptr) return false;
    }
    // An id whose process has ended but is still held by someone opens:
    // there is no running process behind it.
    if (Ended(handle, 0)) {
        CloseHandle(handle);
        return false;
    }
    Hold(process, pid, handle);
    return true;
}

bool ProcessAlive(const ProcessHandle& process) {
    return process.fd != -1 && !Ended(HandleOf(process), 0);
}

bool EndProcess(const ProcessHandle& process, int waitMs) {
    if (process.fd == -1) return true;
    TerminateProcess(HandleOf(process), 1);
    return Ended(HandleOf(process), waitMs < 0 ? INFINITE : static_cast<DWORD>(waitMs));
}

void CloseProcessHandle(ProcessHandle& process) {
    if (process.fd != -1) CloseHandle(HandleOf(process));
    process = ProcessHandle{};
}

long CurrentProcessId() {
    return static_cast<long>(GetCurrentProcessId());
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

// A reference taken with the pin flag is never dropped: the loader keeps the
// DLL mapped whatever FreeLibrary calls follow.
void PinModule() {
    static std::once_flag pinned;
    std::call_once(pinned, [] {
        HMODULE self = nullptr;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCSTR>(&PinModule), &self);
    });
}

}  // namespace plat
