// Helpers of the report pipeline tests: copies of the report program, the
// processes started from a directory, the journal, and sanitizer reports of
// the programs. The part that asks the system about processes, threads and
// channel objects has a form for each platform: below for Linux,
// tests/support/win32/reportprocesses.h for Windows, with the same names.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "reportprogram/journal.h"
#include "testsupport.h"

namespace reportkit {

// The real report program of this build (on Windows without its ".exe").
inline const std::string kProgram = std::string(GLANBOX_RUNTIME_DIR) + "/GlanboxDataReport";
#ifdef GLANBOX_REPORT_DOUBLE
// Never acknowledges a command and ignores "exit" (tests/report/double).
inline const std::string kDouble = GLANBOX_REPORT_DOUBLE;
#endif
#ifdef GLANBOX_REPORT_HOST
// A host process that loads the library (tests/report/host).
inline const std::string kHost = GLANBOX_REPORT_HOST;
#endif

inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The directory dir as the library names its own in the init command:
// with a trailing separator, and on Windows with backslashes, the form
// GetModuleFileNameA gives.
inline std::string ModuleDirectory(std::string dir) {
#ifdef _WIN32
    for (char& c : dir)
        if (c == '/') c = '\\';
    return dir + "\\";
#else
    return dir + "/";
#endif
}

// What a test does to a running program: end it as a crash would, or stop
// it where it stands (SIGSTOP; on Windows every thread suspended).
enum class Blow { None, Kill, Stop };

}  // namespace reportkit

#ifdef _WIN32
#include "win32/reportprocesses.h"
#else
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace reportkit {

// The export name of the library loaded from file, found without loading it
// anew; null when that library is no longer loaded. The reference the look-up
// takes is kept: the library stays as it is found.
inline void* ExportOfLoaded(const std::string& file, const char* name) {
    void* again = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    return again == nullptr ? nullptr : dlsym(again, name);
}

// Threads of this process that carry name.
inline int ThreadsNamed(const std::string& name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm = testsupport::ReadFile(task.path().string() + "/comm");
        count += comm == name + "\n" ? 1 : 0;
    }
    return count;
}

// Copies a program into dir under name, executable.
// Copied under a temporary name and renamed into place, so that a copy
// still running from the same path is never written to; a copy that meets
// "text file busy" (a file being executed elsewhere) is tried again.
inline std::string InstallProgram(const std::string& from, const std::string& dir,
                                  const std::string& name = "GlanboxDataReport") {
    std::string to = dir + "/" + name;
    std::string staged = to + ".installing";
    for (int attempt = 0;; ++attempt) {
        try {
            std::filesystem::copy_file(from, staged, std::filesystem::copy_options::overwrite_existing);
            break;
        } catch (const std::filesystem::filesystem_error& error) {
            if (error.code() != std::errc::text_file_busy || attempt == 50) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::filesystem::permissions(staged, std::filesystem::perms::owner_all);
    std::filesystem::rename(staged, to);
    return to;
}

inline char ProcessState(pid_t pid) {
    std::string stat = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    std::string::size_type paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

// Live (non-zombie) processes whose executable lies in dir.
inline std::vector<pid_t> ProgramsIn(const std::string& dir) {
    std::vector<pid_t> found;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc) return found;
    const std::string prefix = dir + "/";
    while (struct dirent* entry = readdir(proc.get())) {
        pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        char target[4096];
        std::string link = "/proc/" + std::to_string(pid) + "/exe";
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0 || std::string(target, static_cast<size_t>(n)).rfind(prefix, 0) != 0) continue;
        char state = ProcessState(pid);
        if (state != 'Z' && state != 'X' && state != '?') found.push_back(pid);
    }
    return found;
}

inline bool Gone(pid_t pid) {
    char state = ProcessState(pid);
    return state == '?' || state == 'Z' || state == 'X';
}

// Kills the programs this test started from dir and waits until each has
// ended as the library sees it: on a process descriptor, which reports the
// end only once every thread is gone (a leader shows as a zombie while its
// other threads still die), and not merely let go of its executable, which
// a dying process does first.
inline void KillProgramsIn(const std::string& dir) {
    std::vector<pid_t> programs = ProgramsIn(dir);
    std::vector<int> handles;
    for (pid_t pid : programs) {
        int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0u));
        if (handle >= 0) handles.push_back(handle);
        kill(pid, SIGKILL);
    }
    for (int handle : handles) {
        struct pollfd watch {handle, POLLIN, 0};
        while (poll(&watch, 1, 10000) < 0 && errno == EINTR) {
        }
        close(handle);
    }
    WaitUntil([&] { return std::all_of(programs.begin(), programs.end(), Gone); });
    WaitUntil([&] { return ProgramsIn(dir).empty(); });
}

// A variable of a process's environment, "" when absent.
inline std::string EnvironmentOf(pid_t pid, const std::string& name) {
    std::string all = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/environ");
    const std::string key = name + "=";
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\0', at);
        if (end == std::string::npos) end = all.size();
        if (all.compare(at, key.size(), key) == 0) return all.substr(at + key.size(), end - at - key.size());
        at = end + 1;
    }
    return std::string();
}

// Names in /dev/shm that carry the channel id.
inline std::vector<std::string> ChannelNamesOf(const std::string& id) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
        std::string name = entry.path().filename().string();
        if (!id.empty() && name.find(id) != std::string::npos) names.push_back(name);
    }
    return names;
}

// What another user may leave in a directory that others may write: at
// path, a symbolic link to target (link) or a file of user nobody holding
// "theirs\n" (needs root). target holds "kept\n". False when it could not be
// made.
inline bool PlantForeign(const std::string& path, bool link, const std::string& target) {
    testsupport::WriteFile(target, "kept\n");
    if (link) return symlink(target.c_str(), path.c_str()) == 0;
    testsupport::WriteFile(path, "theirs\n");
    return chown(path.c_str(), 65534, 65534) == 0;
}

// The user part of a channel id.
inline std::string UserPart() {
    return std::to_string(geteuid());
}

// Linux removes a channel object's name while the objects stay open, so
// the names go as soon as the program holds them; Windows drops a name only
// with the last handle on its object.
inline constexpr bool kNamesGoWhileOpen = true;

// Open descriptors of this process.
inline size_t OpenHandles() {
    size_t count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator();
         ++it)
        ++count;
    return count;
}

// Deals the blow to the program pid and waits until it has taken effect.
inline bool Hit(pid_t pid, Blow blow) {
    if (blow == Blow::None) return true;
    kill(pid, blow == Blow::Kill ? SIGKILL : SIGSTOP);
    return WaitUntil([&] { return blow == Blow::Kill ? Gone(pid) : ProcessState(pid) == 'T'; });
}

#ifdef GLANBOX_REPORT_HOST
// Runs the host process with args; its standard output comes back through
// a pipe, read until its end or the time limit.
class HostProcess {
public:
    explicit HostProcess(const std::vector<std::string>& args) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv;
        std::vector<std::string> all = {reportkit::kHost};
        all.insert(all.end(), args.begin(), args.end());
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, reportkit::kHost.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = out[0];
    }
    ~HostProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    // Output until end of file; false when it did not end within limitMs.
    bool ReadToEnd(std::string& text, int limitMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
            struct pollfd watch {out_, POLLIN, 0};
            if (left <= 0 || poll(&watch, 1, left) <= 0) return false;
            char buffer[256];
            ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) return n == 0;
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    // Output until it holds a line break.
    bool ReadLine(std::string& text, int limitMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (text.find('\n') == std::string::npos) {
            struct pollfd watch {out_, POLLIN, 0};
            if (std::chrono::steady_clock::now() > deadline || poll(&watch, 1, 100) < 0) return false;
            if (watch.revents == 0) continue;
            char buffer[256];
            ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) return false;
            text.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        return status;
    }
    void Kill() { kill(pid_, SIGKILL); }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = 0;
    int out_ = -1;
};
#endif

// Sends the sanitizer reports of programs started from now on to files in a
// directory, as their output is not the test's. Set before threads start.
class ProgramSanitizerLogs {
public:
    ProgramSanitizerLogs() {
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
            const char* old = getenv(name);
            std::string value = std::string(old ? old : "") + (old && *old ? ":" : "") +
                                "log_path=" + dir_.File("report");
            env_.push_back(std::make_unique<testsupport::ScopedEnv>(name, value));
        }
    }
    // Contents of the reports written so far, each without LeakSanitizer's
    // notes about its own scan.
    std::vector<std::string> Reports() const {
        std::vector<std::string> reports;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
            std::string report = WithoutScanNotes(testsupport::ReadFile(entry.path().string()));
            if (!report.empty()) reports.push_back(report);
        }
        return reports;
    }

private:
    // A thread that has just been joined stays listed in /proc for a moment
    // after it is gone, and LeakSanitizer's exit scan then notes that it
    // could not read its registers. The scan goes on without that thread;
    // the note tells nothing about the program.
    static std::string WithoutScanNotes(const std::string& report) {
        std::string rest;
        std::istringstream lines(report);
        for (std::string line; std::getline(lines, line);)
            if (line.find("==Unable to get registers from thread ") == std::string::npos) rest += line + "\n";
        return rest.find_first_not_of(" \n") == std::string::npos ? std::string() : rest;
    }

    testsupport::TempDir dir_;
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> env_;
};

}  // namespace reportkit
#endif

namespace reportkit {

// A command's number ("report;<n>;..."), or -1.
inline long NumberOf(const std::string& command) {
    if (command.rfind("report;", 0) != 0) return -1;
    return std::strtol(command.c_str() + 7, nullptr, 10);
}

// The commands in the journal of the report programs logging into logDir.
inline std::vector<std::string> Journal(const std::string& logDir) {
    std::vector<std::string> commands;
    journal::DecodeRecords(testsupport::ReadFile(logDir + "/" + journal::kFileName), commands);
    return commands;
}

// What the library logged and the program journaled, written to stderr to
// read a failure by.
inline void PrintTrail(const std::string& logDir) {
    std::string trail = "log:\n";
    for (const std::string& line : testsupport::ReadLogLines(logDir)) trail += "  " + line + "\n";
    trail += "journal:\n";
    for (const std::string& command : Journal(logDir)) trail += "  [" + command.substr(0, 120) + "]\n";
    std::fputs(trail.c_str(), stderr);
}

}  // namespace reportkit
