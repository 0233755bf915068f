// Launching, watching and ending processes, and threads, on POSIX.
#include "platform/platform.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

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

// The program must not hold the host's terminal or pipes: a host whose
// output goes into a pipe would never see it end while the program lives.
void StandardStreamsToNull() {
    int null = open("/dev/null", O_RDWR);
    if (null < 0) return;
    for (int fd = 0; fd <= 2; ++fd)
        if (null != fd) dup2(null, fd);
    if (null > 2) close(null);
}

[[noreturn]] void ExecProgram(const char* path, char* const envp[], int errorPipe) {
    StandardStreamsToNull();
    CloseInheritedOnExec();
    ResetSignals();
    char* const argv[] = {const_cast<char*>(path), nullptr};
    execve(path, argv, envp);
    int error = errno;
    WriteAll(errorPipe, &error, sizeof error);
    _exit(127);
}

// The middle process of the double fork: a new session, then the program as
// its own child, whose pid goes back through pidPipe. The middle process
// stays until the caller closes holdPipe, so that the program's pid stays
// reserved (an unreaped child keeps it) while the caller takes hold of it;
// then it ends, and the program is adopted by init and never becomes a
// zombie of the host.
[[noreturn]] void RunMiddle(const char* path, char* const envp[], int pidPipe, int errorPipe,
                            int holdPipe) {
    setsid();
    pid_t program = fork();
    if (program == 0) ExecProgram(path, envp, errorPipe);
    close(errorPipe);
    long pid = program;
    WriteAll(pidPipe, &pid, sizeof pid);
    close(pidPipe);
    char ignored;
    ReadAll(holdPipe, &ignored, sizeof ignored);
    _exit(program < 0 ? 1 : 0);
}

void ClosePair(int pair[2]) {
    if (pair[0] >= 0) close(pair[0]);
    if (pair[1] >= 0) close(pair[1]);
}

// The caller's environment with the additions in place of variables of the
// same name. Built before the fork: the child may not allocate.
class Environment {
public:
    explicit Environment(const EnvironmentAdditions& additions) {
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
            if (!Replaced(*entry, additions)) texts_.emplace_back(*entry);
        for (const auto& [name, value] : additions) texts_.push_back(name + "=" + value);
        for (std::string& text : texts_) pointers_.push_back(text.data());
        pointers_.push_back(nullptr);
    }
    char* const* Pointers() { return pointers_.data(); }

private:
    static bool Replaced(const char* entry, const EnvironmentAdditions& additions) {
        for (const auto& addition : additions) {
            const std::string& name = addition.first;
            if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=')
                return true;
        }
        return false;
    }

    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

int PidfdOpen(long pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u));
}

bool ReadableWithin(int fd, int timeoutMs) {
    struct pollfd watch {fd, POLLIN, 0};
    for (;;) {
        int n = poll(&watch, 1, timeoutMs);
        if (n >= 0) return n > 0;
        if (errno != EINTR) return true;  // an unusable handle: nothing to wait for
    }
}

}  // namespace

bool LaunchDetached(const std::string& programPath, const EnvironmentAdditions& additions,
                    ProcessHandle& process) {
    if (programPath.empty() || FaultDue(Fault::ProcessLaunch)) return false;
    Environment environment(additions);
    int pidPipe[2] = {-1, -1};
    int errorPipe[2] = {-1, -1};
    int holdPipe[2] = {-1, -1};
    if (pipe2(pidPipe, O_CLOEXEC) != 0 || pipe2(errorPipe, O_CLOEXEC) != 0 ||
        pipe2(holdPipe, O_CLOEXEC) != 0) {
        for (int* pair : {pidPipe, errorPipe, holdPipe}) ClosePair(pair);
        return false;
    }
    const char* path = programPath.c_str();
    pid_t middle = fork();
    if (middle == 0) {
        close(holdPipe[1]);
        RunMiddle(path, environment.Pointers(), pidPipe[1], errorPipe[1], holdPipe[0]);
    }
    close(pidPipe[1]);
    close(errorPipe[1]);
    close(holdPipe[0]);
    long pid = -1;
    int handle = -1;
    int execError = 0;
    bool started = middle > 0 && ReadAll(pidPipe[0], &pid, sizeof pid) == sizeof pid && pid > 0;
    if (started) handle = PidfdOpen(pid);
    close(holdPipe[1]);
    // End of file comes with the exec (close-on-exec) or the program's end.
    started = started && handle >= 0 && ReadAll(errorPipe[0], &execError, sizeof execError) == 0;
    if (middle > 0)
        while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
        }
    close(pidPipe[0]);
    close(errorPipe[0]);
    if (!started) {
        if (handle >= 0) close(handle);
        return false;
    }
    process.pid = pid;
    process.fd = handle;
    return true;
}

bool OpenProcessHandle(long pid, ProcessHandle& process) {
    if (pid <= 0) return false;
    int handle = PidfdOpen(pid);
    if (handle < 0) return false;
    process.pid = pid;
    process.fd = handle;
    return true;
}

bool ProcessAlive(const ProcessHandle& process) {
    return process.fd >= 0 && !ReadableWithin(process.fd, 0);
}

bool EndProcess(const ProcessHandle& process, int waitMs) {
    if (process.fd < 0) return true;
    syscall(SYS_pidfd_send_signal, process.fd, SIGKILL, nullptr, 0u);
    return ReadableWithin(process.fd, waitMs);
}

void CloseProcessHandle(ProcessHandle& process) {
    if (process.fd >= 0) close(process.fd);
    process = ProcessHandle{};
}

long CurrentProcessId() {
    return static_cast<long>(getpid());
}

long CurrentThreadId() {
    return static_cast<long>(gettid());
}

void SetCurrentThreadName(const char* name) {
    char kept[16] = {};
    std::strncpy(kept, name, sizeof kept - 1);
    pthread_setname_np(pthread_self(), kept);
}

void PinModule() {
    static std::once_flag pinned;
    std::call_once(pinned, [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&PinModule), &info) == 0 || info.dli_fname == nullptr)
            return;
        // A second reference that is never dropped; the loader keeps the
        // object mapped whatever dlclose calls follow.
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    });
}

}  // namespace plat
