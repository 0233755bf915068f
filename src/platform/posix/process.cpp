// Launching and finding the report program, and thread ids, on POSIX.
#include "platform/platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif

extern char** environ;

namespace plat {

const char* const kReportProgramName = "GlanboxDataReport";

namespace {

// ---- launching (only async-signal-safe calls between fork and exec) -------

void WriteAll(int fd, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

// Reads up to size bytes until end of file; the count read.
size_t ReadAll(int fd, void* data, size_t size) {
    char* bytes = static_cast<char*>(data);
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, bytes + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// Marks every descriptor above the standard ones close-on-exec, so the
// program inherits none of the host's files, sockets or pipes, while the
// error pipe stays usable until the exec.
void CloseInheritedOnExec() {
#ifdef CLOSE_RANGE_CLOEXEC
    if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    struct rlimit limit {};
    long last = 65535;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        last = static_cast<long>(limit.rlim_cur) - 1;
    for (long fd = 3; fd <= last; ++fd) fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

void ResetSignals() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &standard, nullptr);
}

[[noreturn]] void ExecProgram(const char* path, int errorPipe) {
    CloseInheritedOnExec();
    ResetSignals();
    char* const argv[] = {const_cast<char*>(path), nullptr};
    execve(path, argv, environ);
    int error = errno;
    WriteAll(errorPipe, &error, sizeof error);
    _exit(127);
}

// The middle process of the double fork: a new session, then the program as
// its own child, whose pid goes back through pidPipe. The middle process
// ends at once, so the program is adopted by init and never becomes a
// zombie of the host.
[[noreturn]] void RunMiddle(const char* path, int pidPipe, int errorPipe) {
    setsid();
    pid_t program = fork();
    if (program == 0) ExecProgram(path, errorPipe);
    long pid = program;
    WriteAll(pidPipe, &pid, sizeof pid);
    _exit(program < 0 ? 1 : 0);
}

void ClosePair(int pair[2]) {
    if (pair[0] >= 0) close(pair[0]);
    if (pair[1] >= 0) close(pair[1]);
}

// ---- finding ------------------------------------------------------------

bool ReadSmallFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The text after "\n<key>:" in a /proc status file, up to the line end.
std::string StatusField(const std::string& status, const char* key) {
    std::string needle = std::string("\n") + key + ":";
    std::string::size_type at = status.find(needle);
    if (at == std::string::npos) return std::string();
    at += needle.size();
    std::string::size_type end = status.find('\n', at);
    return status.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Live: not a zombie and not dead. Ours: the same real user as us.
bool LiveProcessOfOurs(const std::string& procDir) {
    std::string status;
    if (!ReadSmallFile(procDir + "/status", status)) return false;
    std::string state = StatusField(status, "State");
    std::string::size_type letter = state.find_first_not_of(" \t");
    if (letter == std::string::npos || state[letter] == 'Z' || state[letter] == 'X') return false;
    std::string uids = StatusField(status, "Uid");
    char* end = nullptr;
    unsigned long realUid = std::strtoul(uids.c_str(), &end, 10);
    return end != uids.c_str() && realUid == static_cast<unsigned long>(getuid());
}

// Base name of the process's executable. The comm name is cut at 15
// characters, so the link to the executable is read instead; the kernel adds
// " (deleted)" when the file was removed or replaced while running.
std::string ExecutableBaseName(const std::string& procDir) {
    char target[PATH_MAX];
    ssize_t n = readlink((procDir + "/exe").c_str(), target, sizeof target - 1);
    if (n <= 0) return std::string();
    std::string path(target, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool AllDigits(const char* text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

}  // namespace

bool LaunchDetached(const std::string& programPath, ChildProcess& child) {
    if (programPath.empty()) return false;
    int pidPipe[2] = {-1, -1};
    int errorPipe[2] = {-1, -1};
    if (pipe2(pidPipe, O_CLOEXEC) != 0 || pipe2(errorPipe, O_CLOEXEC) != 0) {
        ClosePair(pidPipe);
        ClosePair(errorPipe);
        return false;
    }
    const char* path = programPath.c_str();
    pid_t middle = fork();
    if (middle == 0) RunMiddle(path, pidPipe[1], errorPipe[1]);
    close(pidPipe[1]);
    close(errorPipe[1]);
    long pid = -1;
    int execError = 0;
    bool forked = middle > 0;
    if (forked) {
        forked = ReadAll(pidPipe[0], &pid, sizeof pid) == sizeof pid && pid > 0;
        // End of file comes with the exec (close-on-exec) or the child's end.
        forked = forked && ReadAll(errorPipe[0], &execError, sizeof execError) == 0;
        while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    close(pidPipe[0]);
    close(errorPipe[0]);
    if (!forked) return false;
    child.pid = pid;
    return true;
}

bool ProcessRunning(const std::string& name) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return false;
    bool found = false;
    while (!found) {
        struct dirent* entry = readdir(proc);
        if (entry == nullptr) break;
        if (!AllDigits(entry->d_name)) continue;
        std::string dir = std::string("/proc/") + entry->d_name;
        found = ExecutableBaseName(dir) == name && LiveProcessOfOurs(dir);
    }
    closedir(proc);
    return found;
}

long CurrentThreadId() {
    return static_cast<long>(gettid());
}

void SetCurrentThreadName(const char* name) {
    char kept[16] = {};
    std::strncpy(kept, name, sizeof kept - 1);
    pthread_setname_np(pthread_self(), kept);
}

}  // namespace plat
