// Launching and finding the report program, and the program itself driven
// over the real channel, without the library.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "glanboxprocess/channel.h"
#include "platform/platform.h"
#include "reportkit.h"

extern char** environ;

namespace {

const char* const kNames[] = {channel::kSharedMemoryName, channel::kWriteEventName,
                              channel::kInitEventName, channel::kHeartEventName,
                              channel::kDataEventName};

// The library's side of the channel, as far as a test needs it.
struct LibrarySide {
    plat::SharedRegion* region = nullptr;
    plat::NamedEvent* write = nullptr;
    plat::NamedEvent* init = nullptr;
    plat::NamedEvent* data = nullptr;

    void Open() {
        region = plat::SharedRegionOpen(channel::kSharedMemoryName, channel::kRegionSize);
        write = plat::EventOpen(channel::kWriteEventName);
        init = plat::EventOpen(channel::kInitEventName);
        data = plat::EventOpen(channel::kDataEventName);
        ASSERT_TRUE(region && write && init && data);
    }
    ~LibrarySide() {
        plat::SharedRegionClose(region);
        for (plat::NamedEvent* event : {write, init, data}) plat::EventClose(event);
    }
    // Writes the region as the library does (zeros, then the bytes) and pulses.
    void Send(const std::string& bytes) {
        unsigned char* view = plat::SharedRegionData(region);
        std::memset(view, 0, channel::kRegionSize);
        std::memcpy(view, bytes.data(), std::min(bytes.size(), channel::kRegionSize));
        plat::EventPulse(write);
    }
};

class ReportProgram : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kNames) plat::ChannelNameRemove(name);
    }
    void TearDown() override {
        reportkit::KillProgramsIn(dir_.Path());
        for (const char* name : kNames) plat::ChannelNameRemove(name);
        for (const std::string& report : sanitizer_.Reports()) ADD_FAILURE() << report;
    }
    // Starts a fresh copy of the program from dir_ or a directory below it.
    long Launch(const std::string& name = "GlanboxDataReport", const std::string& below = "") {
        std::string dir = below.empty() ? dir_.Path() : dir_.File(below);
        std::filesystem::create_directories(dir);
        plat::ChildProcess child;
        EXPECT_TRUE(plat::LaunchDetached(reportkit::InstallProgram(reportkit::kProgram, dir, name), child));
        return child.pid;
    }
    std::vector<std::string> Journal() const { return reportkit::Journal(logDir_.Path()); }
    // Sends a command the program does not acknowledge and waits until it is
    // journaled, so the next write cannot overtake it.
    void SendJournaled(LibrarySide& side, const std::string& bytes) {
        size_t before = Journal().size();
        side.Send(bytes);
        ASSERT_TRUE(reportkit::WaitUntil([&] { return Journal().size() == before + 1; }));
    }

    reportkit::ChannelLock lock_;
    testsupport::TempDir dir_;
    testsupport::TempDir logDir_;
    testsupport::ScopedEnv logEnv_{"GLANBOX_LOG_DIR", logDir_.Path()};
    reportkit::ProgramSanitizerLogs sanitizer_;
};

std::string FdTarget(long pid, const std::string& fd) {
    char target[4096];
    std::string link = "/proc/" + std::to_string(pid) + "/fd/" + fd;
    ssize_t n = readlink(link.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

std::vector<std::string> FdTargets(long pid) {
    std::vector<std::string> targets;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        targets.push_back(FdTarget(pid, entry.path().filename().string()));
    return targets;
}

TEST_F(ReportProgram, StartsDetachedWithOnlyTheStandardDescriptors) {
    int leak[2];
    ASSERT_EQ(pipe(leak), 0);  // inheritable on purpose
    std::string leaked = FdTarget(getpid(), std::to_string(leak[0]));
    long pid = Launch();
    ASSERT_GT(pid, 0);
    LibrarySide side;
    side.Open();
    ASSERT_EQ(plat::EventWait(side.init, 10000), plat::WaitResult::Signalled);

    EXPECT_EQ(waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG), -1) << "a child of ours could become our zombie";
    EXPECT_EQ(errno, ECHILD);
    EXPECT_NE(getsid(static_cast<pid_t>(pid)), getsid(0));
    std::vector<std::string> targets = FdTargets(pid);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), leaked), 0);
    for (int fd : {0, 1, 2}) EXPECT_FALSE(FdTarget(pid, std::to_string(fd)).empty()) << fd;
    close(leak[0]);
    close(leak[1]);
}

TEST_F(ReportProgram, LaunchOfAMissingProgramFails) {
    plat::ChildProcess child;
    EXPECT_FALSE(plat::LaunchDetached(dir_.File("GlanboxDataReport"), child));
    EXPECT_FALSE(plat::LaunchDetached("", child));
}

// The events must work across processes whichever side creates the names.
TEST_F(ReportProgram, ChannelWorksWhicheverSideOpensFirst) {
    for (bool programFirst : {true, false}) {
        SCOPED_TRACE(programFirst ? "program first" : "library first");
        LibrarySide side;
        if (programFirst) {
            Launch();
            ASSERT_TRUE(reportkit::WaitUntil([] {
                return testsupport::FileExists("/dev/shm" + plat::UserScopedName(channel::kDataEventName));
            }));
            side.Open();
        } else {
            side.Open();
            Launch();
        }
        ASSERT_EQ(plat::EventWait(side.init, 10000), plat::WaitResult::Signalled);
        side.Send("report;1;a;b");
        EXPECT_EQ(plat::EventWait(side.data, 10000), plat::WaitResult::Signalled);
        side.Send("exit");
        EXPECT_TRUE(reportkit::WaitUntil([&] { return reportkit::ProgramsIn(dir_.Path()).empty(); }));
        for (const char* name : kNames) plat::ChannelNameRemove(name);
    }
}

TEST_F(ReportProgram, JournalsEveryCommandExactlyAndSurvivesBadInput) {
    LibrarySide side;
    side.Open();
    Launch();
    ASSERT_EQ(plat::EventWait(side.init, 10000), plat::WaitResult::Signalled);
    struct Case {
        std::string bytes;
        bool acknowledged;
    };
    const Case cases[] = {
        {"init;/opt/x/;dev;https://d.example", true},
        {"", false},                                     // an empty region
        {"hello;world", false},                          // an unknown command
        {"init;/other/;dev2;https://e.example", true},  // a second init
        {"report;1;e;" + std::string(channel::kRegionSize - 11, 'x'), true},  // no terminator
        {"report;3;ev;a;b\nc\r\n\xff\x01;", true},
    };
    std::vector<std::string> sent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 20));
        plat::EventReset(side.data);
        sent.push_back(c.bytes);
        if (c.acknowledged) {
            side.Send(c.bytes);
            ASSERT_EQ(plat::EventWait(side.data, 10000), plat::WaitResult::Signalled);
            EXPECT_EQ(Journal(), sent) << "journaled before the acknowledgement";
        } else {
            SendJournaled(side, c.bytes);
            EXPECT_EQ(Journal(), sent);
            EXPECT_EQ(plat::EventWait(side.data, 100), plat::WaitResult::TimedOut);
        }
    }
    EXPECT_EQ(reportkit::ProgramsIn(dir_.Path()).size(), 1u);
    side.Send("exit");
    EXPECT_TRUE(reportkit::WaitUntil([&] { return reportkit::ProgramsIn(dir_.Path()).empty(); }));
    EXPECT_EQ(Journal().back(), "exit");
}

// A program left behind when the library replaced or removed its channel
// (after a launch that timed out, say) ends instead of lingering forever.
TEST_F(ReportProgram, EndsWhenItsChannelIsRemoved) {
    LibrarySide side;
    side.Open();
    Launch();
    ASSERT_EQ(plat::EventWait(side.init, 10000), plat::WaitResult::Signalled);
    for (const char* name : kNames) plat::ChannelNameRemove(name);
    EXPECT_TRUE(reportkit::WaitUntil([&] { return reportkit::ProgramsIn(dir_.Path()).empty(); },
                                     std::chrono::seconds(15)));
}

TEST(Journal, RecordsGiveBackTheExactBytes) {
    std::vector<std::string> commands = {"", "report;1;a;b", std::string("x\n12 y\n", 7), "exit"};
    std::string text;
    for (const std::string& command : commands) text += journal::EncodeRecord(command);
    std::vector<std::string> decoded;
    EXPECT_TRUE(journal::DecodeRecords(text, decoded));
    EXPECT_EQ(decoded, commands);
    decoded.clear();
    EXPECT_FALSE(journal::DecodeRecords(text.substr(0, text.size() - 2), decoded));
    EXPECT_EQ(decoded.size(), commands.size() - 1);
    // Lengths at and past what the text holds are refused, the largest too.
    for (const char* bad : {"18446744073709551615 x\n", "3 ab\n", "99999999999999999999 x\n"}) {
        decoded.clear();
        EXPECT_FALSE(journal::DecodeRecords(bad, decoded)) << bad;
        EXPECT_TRUE(decoded.empty());
    }
}

struct LookupCase {
    const char* installedAs;
    const char* lookedFor;
    bool deleteFile;
    bool found;
};

// /proc/<pid>/comm keeps 15 characters; the name is 17 long.
TEST_F(ReportProgram, FoundOnlyByTheExactNameOfALiveExecutable) {
    const LookupCase cases[] = {
        {"GlanboxDataReport", "GlanboxDataReport", false, true},
        {"GlanboxDataReport", "GlanboxDataReport", true, true},  // " (deleted)"
        {"GlanboxDataReportX", "GlanboxDataReport", false, false},
        {"GlanboxDataReportX", "GlanboxDataReportX", false, true},
        {"GlanboxDataRepo", "GlanboxDataReport", false, false},
        {"GlanboxDataReport", "GlanboxDataRepo", false, false},
    };
    int row = 0;
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(std::string(c.installedAs) + " / " + c.lookedFor + (c.deleteFile ? " deleted" : ""));
        ASSERT_FALSE(plat::ProcessRunning(c.lookedFor));
        // A copy of its own: the last one's file may still be busy while
        // the killed program is torn down.
        std::string below = std::to_string(++row);
        Launch(c.installedAs, below);
        ASSERT_TRUE(reportkit::WaitUntil([&] { return !reportkit::ProgramsIn(dir_.Path()).empty(); }));
        if (c.deleteFile) std::filesystem::remove(dir_.File(below + "/" + c.installedAs));
        EXPECT_EQ(plat::ProcessRunning(c.lookedFor), c.found);
        reportkit::KillProgramsIn(dir_.Path());
        EXPECT_FALSE(plat::ProcessRunning(c.lookedFor));
    }
}

TEST_F(ReportProgram, ZombieDoesNotCountAsRunning) {
    std::string path = reportkit::InstallProgram(reportkit::kProgram, dir_.Path());
    char* const argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(reportkit::WaitUntil([] { return plat::ProcessRunning("GlanboxDataReport"); }));
    kill(pid, SIGKILL);
    ASSERT_TRUE(reportkit::WaitUntil([&] { return reportkit::ProcessState(pid) == 'Z'; }));
    EXPECT_FALSE(plat::ProcessRunning("GlanboxDataReport"));
    waitpid(pid, nullptr, 0);
}

}  // namespace
