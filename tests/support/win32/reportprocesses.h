// The Windows form of the report tests' questions to the system
// (tests/report/reportkit.h has the Linux form, under the same names): the
// programs started from a directory, a process's environment and threads,
// the channel's named objects, and the blows a test deals to a program.
// Included by tests/report/reportkit.h only.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <sddl.h>
#include <tlhelp32.h>
#include <sys/types.h>

#include <memory>

namespace reportkit {

// Copies a program (with or without its ".exe") into dir as name.exe.
// Copied under a temporary name and moved into place, so that a copy
// still running from the same path is never written to.
inline std::string InstallProgram(const std::string& from, const std::string& dir,
                                  const std::string& name = "GlanboxDataReport") {
    const std::string exe = ".exe";
    bool suffixed = from.size() > exe.size() && from.compare(from.size() - exe.size(), exe.size(), exe) == 0;
    std::string to = dir + "/" + name + exe;
    std::string staged = to + ".installing";
    std::filesystem::copy_file(suffixed ? from : from + exe, staged, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(staged, to);
    return to;
}

namespace detail {

inline std::string Backslashed(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// A handle of a process that closes itself.
using Process = std::unique_ptr<void, decltype(&CloseHandle)>;

inline Process OpenProgram(pid_t pid, DWORD access) {
    return Process(OpenProcess(access, FALSE, static_cast<DWORD>(pid)), &CloseHandle);
}

}  // namespace detail

// Calls use with the id and an open handle of every running report program
// whose executable lies in dir.
inline void ForEachProgramIn(const std::string& dir, const std::function<void(pid_t, HANDLE)>& use) {
    const std::string wanted = detail::Backslashed(dir + "/GlanboxDataReport.exe");
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        detail::Process process = detail::OpenProgram(
            entry.th32ProcessID, PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE);
        if (!process) continue;
        char path[MAX_PATH] = {};
        DWORD size = MAX_PATH;
        if (!QueryFullProcessImageNameA(process.get(), 0, path, &size) || _stricmp(path, wanted.c_str()) != 0) continue;
        if (WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) use(entry.th32ProcessID, process.get());
    }
    CloseHandle(snapshot);
}

// Running processes whose executable is dir's report program.
inline std::vector<pid_t> ProgramsIn(const std::string& dir) {
    std::vector<pid_t> found;
    ForEachProgramIn(dir, [&found](pid_t pid, HANDLE) { found.push_back(pid); });
    return found;
}

// True once the process has ended (or there is none under the id).
inline bool Gone(pid_t pid) {
    detail::Process process = detail::OpenProgram(pid, SYNCHRONIZE);
    return !process || WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT;
}

// Ends them as a crash would, and waits until they are gone.
inline void KillProgramsIn(const std::string& dir) {
    ForEachProgramIn(dir, [](pid_t, HANDLE process) {
        TerminateProcess(process, 9);
        WaitForSingleObject(process, 10000);
    });
    WaitUntil([&] { return ProgramsIn(dir).empty(); });
}

// Every thread of the process suspended, as SIGSTOP leaves a Linux process.
inline bool SuspendProcess(pid_t pid) {
    using Suspend = LONG(NTAPI*)(HANDLE);
    auto suspend = reinterpret_cast<Suspend>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtSuspendProcess")));
    detail::Process process = detail::OpenProgram(pid, PROCESS_SUSPEND_RESUME);
    return suspend != nullptr && process && suspend(process.get()) >= 0;
}

// Deals the blow to the program pid and waits until it has taken effect.
inline bool Hit(pid_t pid, Blow blow) {
    if (blow == Blow::None) return true;
    if (blow == Blow::Stop) return SuspendProcess(pid);
    detail::Process process = detail::OpenProgram(pid, PROCESS_TERMINATE | SYNCHRONIZE);
    if (!process || !TerminateProcess(process.get(), 9)) return false;
    return WaitForSingleObject(process.get(), 10000) == WAIT_OBJECT_0;
}

// A variable of a process's environment, "" when absent: read from the
// process's parameter block, where its environment (UTF-16) lies. The
// offsets are those of a 64-bit process (PEB.ProcessParameters, and
// RTL_USER_PROCESS_PARAMETERS.Environment).
inline std::string EnvironmentOf(pid_t pid, const std::string& name) {
    detail::Process process = detail::OpenProgram(pid, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
    using Query = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
    if (!process || query == nullptr) return std::string();
    struct {
        void* exitStatus;
        char* peb;
        void* rest[4];
    } basic{};
    if (query(process.get(), 0 /* ProcessBasicInformation */, &basic, sizeof basic, nullptr) < 0) return std::string();
    auto read = [&](const void* at, void* into, size_t size) {
        SIZE_T got = 0;
        return ReadProcessMemory(process.get(), at, into, size, &got) && got == size;
    };
    char* parameters = nullptr;
    char* environment = nullptr;
    if (!read(basic.peb + 0x20, &parameters, sizeof parameters) ||
        !read(parameters + 0x80, &environment, sizeof environment))
        return std::string();
    // Page by page up to the double zero that ends the block (at most 1 MiB).
    std::u16string block;
    constexpr size_t kPage = 4096;
    for (char* at = environment; block.size() < (1u << 19);) {
        size_t size = kPage - reinterpret_cast<uintptr_t>(at) % kPage;
        std::u16string piece(size / 2, u'\0');
        if (!read(at, piece.data(), piece.size() * 2)) break;
        block += piece;
        at += piece.size() * 2;
        if (block.find(std::u16string(2, u'\0')) != std::u16string::npos) break;
    }
    const std::u16string key = testsupport::U16(name + "=");
    for (size_t at = 0; at < block.size() && block[at] != u'\0';) {
        size_t end = block.find(u'\0', at);
        if (end == std::u16string::npos) end = block.size();
        if (block.compare(at, key.size(), key) == 0)
            return testsupport::U8(std::u16string_view(block).substr(at + key.size(), end - at - key.size()));
        at = end + 1;
    }
    return std::string();
}

// The export name of the library loaded from file, found without loading it
// anew; null when that library is no longer loaded.
inline void* ExportOfLoaded(const std::string& file, const char* name) {
    HMODULE module = GetModuleHandleA(detail::Backslashed(file).c_str());
    return module == nullptr ? nullptr : reinterpret_cast<void*>(GetProcAddress(module, name));
}

// Threads of this process whose description is name.
inline int ThreadsNamed(const std::string& name) {
    using Describe = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    auto describe = reinterpret_cast<Describe>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetThreadDescription")));
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (describe == nullptr || snapshot == INVALID_HANDLE_VALUE) return -1;
    const std::u16string wanted = testsupport::U16(name);
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
        HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        if (thread == nullptr) continue;
        PWSTR text = nullptr;
        if (SUCCEEDED(describe(thread, &text)) && text != nullptr) {
            count += reinterpret_cast<const char16_t*>(text) == wanted ? 1 : 0;
            LocalFree(text);
        }
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return count;
}

// The user part of a channel id: the user's SID.
inline std::string UserPart() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::string();
    char buffer[256];
    DWORD size = 0;
    std::string text;
    char* sid = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
        text = sid;
        LocalFree(sid);
    }
    CloseHandle(token);
    return text;
}

// Windows drops a name only with the last handle on its object: the names
// of a channel stand while the library or the program holds it (Linux
// removes them once the program holds the objects).
inline constexpr bool kNamesGoWhileOpen = false;

// The channel objects of id that can still be opened by name.
inline std::vector<std::string> ChannelNamesOf(const std::string& id) {
    std::vector<std::string> names;
    if (id.empty()) return names;
    for (const char* object : {"GlanboxWriteEvent", "GlanboxInitXaEvent", "GlanboxInitHeartEvent", "GlanboxDataEvent"}) {
        std::string name = std::string(object) + "." + id;
        HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, ("Local\\" + name).c_str());
        if (event != nullptr) {
            names.push_back(name);
            CloseHandle(event);
        }
    }
    std::string region = "glanbox_shared_memory." + id;
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, ("Local\\" + region).c_str());
    if (mapping != nullptr) {
        names.push_back(region);
        CloseHandle(mapping);
    }
    return names;
}

// Open handles of this process.
inline size_t OpenHandles() {
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
}

#ifdef GLANBOX_REPORT_HOST
// Runs the host process with args; its standard output comes back through
// a pipe, read until its end or the time limit.
class HostProcess {
public:
    explicit HostProcess(const std::vector<std::string>& args) {
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE writeEnd = nullptr;
        if (!CreatePipe(&out_, &writeEnd, &inherited, 0)) return;
        SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
        std::string command = Quoted(kHost);
        for (const std::string& arg : args) command += " " + Quoted(arg);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = writeEnd;
        PROCESS_INFORMATION info{};
        if (CreateProcessA(kHost.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                           &info)) {
            CloseHandle(info.hThread);
            process_ = info.hProcess;
            pid_ = static_cast<pid_t>(info.dwProcessId);
        }
        CloseHandle(writeEnd);
    }
    ~HostProcess() {
        if (process_ != nullptr) {
            TerminateProcess(process_, 9);
            WaitForSingleObject(process_, 10000);
            CloseHandle(process_);
        }
        if (out_ != nullptr) CloseHandle(out_);
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Output until end of file; false when it did not end within limitMs.
    bool ReadToEnd(std::string& text, int limitMs) {
        return Read(text, limitMs, false);
    }
    // Output until it holds a line break.
    bool ReadLine(std::string& text, int limitMs) {
        return Read(text, limitMs, true) || text.find('\n') != std::string::npos;
    }
    // The exit code; 0 when it returned 0 from main.
    int Wait() {
        DWORD code = 1;
        WaitForSingleObject(process_, INFINITE);
        GetExitCodeProcess(process_, &code);
        CloseHandle(process_);
        process_ = nullptr;
        return static_cast<int>(code);
    }
    void Kill() { TerminateProcess(process_, 9); }
    pid_t Pid() const { return pid_; }

private:
    static std::string Quoted(const std::string& arg) { return "\"" + arg + "\""; }

    // Reads what the pipe holds until its end (or a line break when
    // toLine), polling, as an anonymous pipe cannot be waited on.
    bool Read(std::string& text, int limitMs, bool toLine) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (!(toLine && text.find('\n') != std::string::npos)) {
            DWORD available = 0;
            if (!PeekNamedPipe(out_, nullptr, 0, nullptr, &available, nullptr))
                return !toLine && GetLastError() == ERROR_BROKEN_PIPE;
            if (available == 0) {
                if (std::chrono::steady_clock::now() > deadline) return false;
                Sleep(10);
                continue;
            }
            char buffer[256];
            DWORD got = 0;
            if (!ReadFile(out_, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr)) return false;
            text.append(buffer, got);
        }
        return true;
    }

    HANDLE process_ = nullptr;
    HANDLE out_ = nullptr;
    pid_t pid_ = 0;
};
#endif

// The MinGW build has no sanitizers, so the programs write no reports.
class ProgramSanitizerLogs {
public:
    std::vector<std::string> Reports() const { return {}; }
};

}  // namespace reportkit
