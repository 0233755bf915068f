// Launching, watching and ending processes, and the report program itself
// driven over a real channel, without the library.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <cstring>
#include <string>
#include <vector>

#include "glanboxprocess/channel.h"
#include "platform/platform.h"
#include "reportkit.h"

using namespace glanbox;

#ifndef _WIN32
extern char** environ;
#endif

namespace {

// The library's side of a channel of its own, as far as a test needs it.
struct LibrarySide {
    std::string id = plat::NewChannelId();
    channel::Objects objects;

    LibrarySide() {
        EXPECT_EQ(channel::Open(objects, id, plat::ObjectOpen::Create), channel::OpenFailure::None);
    }
    ~LibrarySide() {
        channel::Close(objects);
        channel::RemoveNames(id);
    }
    // Writes the region as the library does (zeros, then the bytes) and pulses.
    void Send(const std::string& bytes) {
        unsigned char* view = plat::SharedRegionData(objects.region);
        std::memset(view, 0, channel::kRegionSize);
        std::memcpy(view, bytes.data(), std::min(bytes.size(), channel::kRegionSize));
        plat::EventPulse(objects.write);
    }
};

class ReportProgram : public ::testing::Test {
protected:
    void TearDown() override {
        reportkit::KillProgramsIn(dir_.Path());
        reportkit::KillProgramsIn(hostDir_.Path());
        for (const std::string& report : sanitizer_.Reports()) ADD_FAILURE() << report;
    }
    // Starts a fresh copy of the program for the channel, with host as its
    // host, from dir (the fixture's program directory when empty).
    plat::ProcessHandle Launch(const std::string& id, long host = plat::CurrentProcessId(),
                               const std::string& dir = "") {
        plat::ProcessHandle process;
        EXPECT_TRUE(plat::LaunchDetached(reportkit::InstallProgram(reportkit::kProgram, dir.empty() ? dir_.Path() : dir),
                                         {{channel::kChannelVariable, id},
                                          {channel::kHostVariable, std::to_string(host)}},
                                         process));
        return process;
    }
    std::vector<std::string> Journal() const { return reportkit::Journal(logDir_.Path()); }
    // Sends a command the program does not acknowledge and waits until it is
    // journaled, so the next write cannot overtake it.
    void SendJournaled(LibrarySide& side, const std::string& bytes) {
        size_t before = Journal().size();
        side.Send(bytes);
        ASSERT_TRUE(reportkit::WaitUntil([&] { return Journal().size() == before + 1; }));
    }

    testsupport::TempDir dir_;
    testsupport::TempDir hostDir_;  // programs that stand in for a host
    testsupport::TempDir logDir_;
    testsupport::ScopedEnv logEnv_{"GLANBOX_LOG_DIR", logDir_.Path()};
    reportkit::ProgramSanitizerLogs sanitizer_;
};

#ifndef _WIN32  // Linux only (see CMakeLists.txt): sessions and descriptors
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

TEST_F(ReportProgram, StartsDetachedWithStandardStreamsOnDevNullAndNothingElse) {
    int leak[2];
    ASSERT_EQ(pipe(leak), 0);  // inheritable on purpose
    std::string leaked = FdTarget(getpid(), std::to_string(leak[0]));
    LibrarySide side;
    plat::ProcessHandle program = Launch(side.id);
    ASSERT_GT(program.pid, 0);
    ASSERT_EQ(plat::EventWait(side.objects.init, 10000), plat::WaitResult::Signalled);

    EXPECT_EQ(waitpid(static_cast<pid_t>(program.pid), nullptr, WNOHANG), -1)
        << "a child of ours could become our zombie";
    EXPECT_EQ(errno, ECHILD);
    EXPECT_NE(getsid(static_cast<pid_t>(program.pid)), getsid(0));
    std::vector<std::string> targets = FdTargets(program.pid);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), leaked), 0);
    for (int fd : {0, 1, 2}) EXPECT_EQ(FdTarget(program.pid, std::to_string(fd)), "/dev/null") << fd;
    EXPECT_EQ(reportkit::EnvironmentOf(static_cast<pid_t>(program.pid), channel::kChannelVariable), side.id);
    plat::CloseProcessHandle(program);
    close(leak[0]);
    close(leak[1]);
}

#endif

TEST_F(ReportProgram, LaunchOfAMissingProgramFails) {
    plat::ProcessHandle process;
    EXPECT_FALSE(plat::LaunchDetached(dir_.File("GlanboxDataReport"), {}, process));
    EXPECT_FALSE(plat::LaunchDetached("", {}, process));
    plat::InjectFault(plat::Fault::ProcessLaunch, 1);
    EXPECT_FALSE(plat::LaunchDetached(reportkit::InstallProgram(reportkit::kProgram, dir_.Path()), {}, process));
    EXPECT_EQ(process.fd, -1);
}

TEST_F(ReportProgram, JournalsEveryCommandExactlyAndSurvivesBadInput) {
    LibrarySide side;
    plat::ProcessHandle program = Launch(side.id);
    ASSERT_EQ(plat::EventWait(side.objects.init, 10000), plat::WaitResult::Signalled);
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
        plat::EventReset(side.objects.data);
        sent.push_back(c.bytes);
        if (c.acknowledged) {
            side.Send(c.bytes);
            ASSERT_EQ(plat::EventWait(side.objects.data, 10000), plat::WaitResult::Signalled);
            EXPECT_EQ(Journal(), sent) << "journaled before the acknowledgement";
        } else {
            SendJournaled(side, c.bytes);
            EXPECT_EQ(Journal(), sent);
            EXPECT_EQ(plat::EventWait(side.objects.data, 100), plat::WaitResult::TimedOut);
        }
    }
    EXPECT_TRUE(plat::ProcessAlive(program));
    side.Send("exit");
    EXPECT_TRUE(reportkit::WaitUntil([&] { return !plat::ProcessAlive(program); }));
    EXPECT_EQ(Journal().back(), "exit");
    plat::CloseProcessHandle(program);
}

// The program never creates a channel: without its own it does not start.
TEST_F(ReportProgram, WithoutItsChannelItEndsAndSaysSo) {
    plat::ProcessHandle program = Launch(plat::NewChannelId());
    EXPECT_TRUE(reportkit::WaitUntil([&] { return !plat::ProcessAlive(program); }));
    EXPECT_TRUE(testsupport::LogHas(logDir_.Path(), "GlanboxDataReport: the report channel cannot be opened"));
    plat::CloseProcessHandle(program);
}

// A program whose host died without UnInit would otherwise run forever. The
// host here is a report program of a channel of its own, which runs as long
// as this process does.
TEST_F(ReportProgram, EndsWhenItsHostIsGone) {
    LibrarySide hostSide;
    plat::ProcessHandle host = Launch(hostSide.id, plat::CurrentProcessId(), hostDir_.Path());
    ASSERT_EQ(plat::EventWait(hostSide.objects.init, 10000), plat::WaitResult::Signalled);
    LibrarySide side;
    plat::ProcessHandle program = Launch(side.id, host.pid);
    ASSERT_EQ(plat::EventWait(side.objects.init, 10000), plat::WaitResult::Signalled);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(plat::ProcessAlive(program)) << "ended while its host ran";
    ASSERT_TRUE(reportkit::Hit(host.pid, reportkit::Blow::Kill));
    EXPECT_TRUE(reportkit::WaitUntil([&] { return !plat::ProcessAlive(program); }, std::chrono::seconds(5)));
    plat::CloseProcessHandle(program);
    plat::CloseProcessHandle(host);
}

// A journal name that leads elsewhere, to a file of another user, or to a
// file with a second name (a hard link planted in a directory others may
// write) is refused: the program says so to the library instead of
// announcing readiness, ends, says why once in the library's log, and the
// file the name leads to stays as it was.
// On Windows the hard link alone: symbolic links and files of another user
// are planted with Unix calls.
TEST_F(ReportProgram, RefusesAJournalBehindALinkOrOfAnotherUser) {
    enum class Plant { SymbolicLink, OtherOwner, HardLink };
    struct Case {
        Plant plant;
        const char* why;
    };
    const Case cases[] = {
#ifndef _WIN32
        {Plant::SymbolicLink, "a symbolic link"},
        {Plant::OtherOwner, "owned by another user"},
#endif
        {Plant::HardLink, "linked under another name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
#ifndef _WIN32
        if (c.plant == Plant::OtherOwner && geteuid() != 0) continue;
#endif
        testsupport::TempDir logDir;
        testsupport::ScopedEnv logEnv("GLANBOX_LOG_DIR", logDir.Path());
        // As the program names it: with the system's own separator.
        std::string journal = (std::filesystem::path(logDir.Path()) / journal::kFileName).string();
        std::string target = logDir.File("elsewhere");
        if (c.plant == Plant::HardLink) {
            testsupport::WriteFile(target, "kept\n");
            std::filesystem::create_hard_link(target, journal);
        } else {
#ifndef _WIN32
            ASSERT_TRUE(reportkit::PlantForeign(journal, c.plant == Plant::SymbolicLink, target));
#endif
        }
        LibrarySide side;
        plat::ProcessHandle program = Launch(side.id);
        EXPECT_TRUE(reportkit::WaitUntil([&] { return !plat::ProcessAlive(program); }));
        unsigned char* region = plat::SharedRegionData(side.objects.region);
        EXPECT_EQ(channel::Control(region, channel::kProgramStateWord).load(), channel::kProgramNoJournal)
            << "said it has no journal";
        EXPECT_EQ(channel::Control(region, channel::kAcknowledgedWord).load(), 0u) << "took nothing";
        std::string expected = std::string("journal ") + journal + " refused: " + c.why;
        std::vector<std::string> lines = testsupport::ReadLogLines(logDir.Path());
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) {
                                    return line.find("[Error]: GlanboxDataReport " + expected) != std::string::npos;
                                }),
                  1);
        EXPECT_EQ(testsupport::ReadFile(target), "kept\n");
        if (c.plant == Plant::OtherOwner) {
            EXPECT_EQ(testsupport::ReadFile(journal), "theirs\n");
        }
        plat::CloseProcessHandle(program);
    }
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
    // Lengths at and past what the text holds are refused, the largest too,
    // and a length the writer never puts (a leading zero).
    for (const char* bad : {"18446744073709551615 x\n", "3 ab\n", "99999999999999999999 x\n", "01 x\n"}) {
        decoded.clear();
        EXPECT_FALSE(journal::DecodeRecords(bad, decoded)) << bad;
        EXPECT_TRUE(decoded.empty());
    }
}

// A record may name its host; records without one (older journals) still
// decode, and an id that could not stand in a record is left out.
TEST(JournalCodec, RecordsCarryTheirHost) {
    const std::vector<journal::Record> records = {
        {"", "report;1;a;b"},
        {"0123456789ABCDEF0123456789abcdef", "report;1;a;b"},
        {"h-2", std::string("x\n12 y\n", 7)},
    };
    std::string text;
    for (const journal::Record& record : records) text += journal::EncodeRecord(record.command, record.host);
    std::vector<journal::Record> decoded;
    EXPECT_TRUE(journal::DecodeRecords(text, decoded));
    EXPECT_EQ(decoded, records);
    EXPECT_EQ(journal::WholeRecordsLength(text), text.size());
    for (const std::string& bad : std::vector<std::string>{"host id", "a;b", "", std::string(journal::kMaxHostLength + 1, 'a')})
        EXPECT_EQ(journal::EncodeRecord("c", bad), "1 c\n") << bad;
    for (const char* torn : {"1@ c\n", "1@h;x c\n", "1@h", "1@h c"}) {
        decoded.clear();
        EXPECT_FALSE(journal::DecodeRecords(torn, decoded)) << torn;
        EXPECT_EQ(journal::WholeRecordsLength(torn), 0u) << torn;
    }
}

#ifndef _WIN32  // Linux only (see CMakeLists.txt): SIGSTOP and zombies
// A handle follows the process it was taken on: it ends even as a zombie
// nobody has reaped, and a stopped process still runs until it is ended.
TEST(ProcessHandles, FollowTheProcessTheyWereTakenOn) {
    char sleeper[] = "/bin/sleep";
    char seconds[] = "60";
    char* const argv[] = {sleeper, seconds, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, sleeper, nullptr, nullptr, argv, environ), 0);
    plat::ProcessHandle handle;
    ASSERT_TRUE(plat::OpenProcessHandle(pid, handle));
    EXPECT_TRUE(plat::ProcessAlive(handle));
    kill(pid, SIGSTOP);
    ASSERT_TRUE(reportkit::WaitUntil([&] { return reportkit::ProcessState(pid) == 'T'; }));
    EXPECT_TRUE(plat::ProcessAlive(handle));
    EXPECT_TRUE(plat::EndProcess(handle, 5000));
    EXPECT_EQ(reportkit::ProcessState(pid), 'Z');
    EXPECT_FALSE(plat::ProcessAlive(handle));
    waitpid(pid, nullptr, 0);
    plat::CloseProcessHandle(handle);
    EXPECT_EQ(handle.fd, -1);
    EXPECT_FALSE(plat::ProcessAlive(handle));
    EXPECT_FALSE(plat::OpenProcessHandle(0, handle));
}

#endif

}  // namespace
