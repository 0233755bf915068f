// The report program helpers of the shared suites, for their Windows build
// (tests/report/reportkit.h is the Linux form): the real program copied
// beside the library, the programs started from a directory, the journal.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "reportprogram/journal.h"
#include "testsupport.h"

namespace reportkit {

// The real report program of this build, without its ".exe".
inline const std::string kProgram = std::string(GLANBOX_RUNTIME_DIR) + "/GlanboxDataReport";

inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Copies the program from (without ".exe") into dir as name.exe.
inline std::string InstallProgram(const std::string& from, const std::string& dir,
                                  const std::string& name = "GlanboxDataReport") {
    std::string to = dir + "/" + name + ".exe";
    std::filesystem::copy_file(from + ".exe", to, std::filesystem::copy_options::overwrite_existing);
    return to;
}

// Calls use with an open handle of every running report program whose
// executable lies in dir.
inline void ForEachProgramIn(const std::string& dir, const std::function<void(HANDLE)>& use) {
    std::string wanted = dir + "\\GlanboxDataReport.exe";
    for (char& c : wanted)
        if (c == '/') c = '\\';
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                     entry.th32ProcessID);
        if (process == nullptr) continue;
        char path[MAX_PATH] = {};
        DWORD size = MAX_PATH;
        if (QueryFullProcessImageNameA(process, 0, path, &size) && _stricmp(path, wanted.c_str()) == 0) use(process);
        CloseHandle(process);
    }
    CloseHandle(snapshot);
}

inline int ProgramsIn(const std::string& dir) {
    int count = 0;
    ForEachProgramIn(dir, [&count](HANDLE) { ++count; });
    return count;
}

// Stops them as a crash would, and waits until they are gone.
inline void KillProgramsIn(const std::string& dir) {
    ForEachProgramIn(dir, [](HANDLE process) {
        TerminateProcess(process, 9);
        WaitForSingleObject(process, 5000);
    });
    WaitUntil([&] { return ProgramsIn(dir) == 0; });
}

// The commands the program recorded in logDir's journal.
inline std::vector<std::string> Journal(const std::string& logDir) {
    std::vector<std::string> commands;
    journal::DecodeRecords(testsupport::ReadFile(logDir + "/" + journal::kFileName), commands);
    return commands;
}

// The MinGW build has no sanitizers, so the programs write no reports.
class ProgramSanitizerLogs {
public:
    std::vector<std::string> Reports() const { return {}; }
};

}  // namespace reportkit
