// The log writer across fork(): a child forked while another thread of the
// parent is writing lines writes its own, and never waits for a lock that
// only a thread it does not have could let go.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include "log/writelog.h"
#include "testsupport.h"

using namespace glanbox;

namespace {

// Waits up to limit for child to end; kills it when it does not.
bool EndsInTime(pid_t child, int& status, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(child, &status, WNOHANG) == child) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return false;
}

// A parent thread writes without pause around each fork, every sixteenth
// line making the writer look at the log's name again, under its lock
// alone. The main thread forks while it writes; each child writes one line
// and exits. The parent's lines are bounded, so that the log rotates once
// at most and every child's line is found in the log or its backup.
TEST(LogFork, ChildOfAForkDuringAnotherThreadsLineWritesItsOwn) {
    constexpr int kForks = 400;
    constexpr long kLinesPerFork = 400;
    testsupport::TempDir dir;
    const std::string logDir = dir.Path() + "/log/";
    testsupport::ScopedEnv env{"GLANBOX_LOG_DIR", logDir};
    LogLevelMask = 10;
    BuildLogFilePath();
    GLOG(LOG_INFO, "first line");

    std::atomic<bool> stop{false};
    std::atomic<long> allowed{0};  // the writer writes up to this many lines
    std::atomic<long> written{0};
    std::thread writer([&] {
        for (long i = 0; !stop; ++i) {
            if (written >= allowed) {
                std::this_thread::yield();
                continue;
            }
            if (i % 16 == 0) AdvanceLogClockForTests(kLogNameCheckMs);
            GLOG(LOG_INFO, "p%ld", i);
            ++written;
        }
    });

    int hung = 0;
    int failed = 0;
    for (int i = 0; i < kForks; ++i) {
        // The writer is under way, with lines to go, when the fork comes.
        const long before = written;
        allowed = before + kLinesPerFork;
        while (written < before + 20) std::this_thread::yield();
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(30);  // a last bound, should the parent be gone
            GLOG(LOG_INFO, "child line %d", i);
            _exit(0);
        }
        int status = 0;
        if (!EndsInTime(child, status, std::chrono::seconds(5)))
            ++hung;
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failed;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(hung, 0) << "children that never finished their line";
    EXPECT_EQ(failed, 0);
    std::printf("[figures] log across fork: %d forks, %ld parent lines, %d hung, %d failed\n", kForks,
                written.load(), hung, failed);

    // The parent's lines may have rotated the log once: the backup counts.
    long childLines = 0;
    for (const char* name : {kLogFileName, kLogBackupName}) {
        std::istringstream in(testsupport::ReadFile(logDir + name));
        for (std::string line; std::getline(in, line);)
            childLines += line.find("[Info]: child line ") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(childLines, kForks - hung);
    ReleaseLogFilePath();
}

}  // namespace
