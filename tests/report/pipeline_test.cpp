// The report pipeline inside the library: numbering and refusals, the cache
// and heart threads, the restart of a dead program, and shutdown. The real
// report program serves wherever the behaviour involves it; the double only
// where a program must misbehave.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bridgehost.h"
#include "common/config.h"
#include "glanboxmsghandle.h"
#include "common/exportframe.h"
#include "glanboxprocess/channel.h"
#include "glanboxprocess/glanboxprocess.h"
#include "glanboxprocess/reportchannel.h"
#include "log/writelog.h"
#include "platform/platform.h"
#include "reportkit.h"

namespace {

using Lines = std::vector<std::string>;
using std::chrono::milliseconds;

const std::string kDevice = "5f1c2a";  // the stand-in host's device id
const std::string kDomain = "https://glanbox-dre.velmar.example";

// The library's code is linked in, so it has no library file to find the
// program beside: the program is started from a directory of the test's.
class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(chdir(workDir_.Path().c_str()), 0);
        BuildLogFilePath();
        SetReportProgramDirectoryForTests(ProgramDir());
    }
    void TearDown() override {
        UnInit();
        DeleteReportChannel();  // also when the test never ran Init
        plat::SetClockOffsetSeconds(0);
        reportkit::KillProgramsIn(programDir_.Path());
        for (const std::string& report : sanitizer_.Reports()) ADD_FAILURE() << report;
        if (HasFailure()) PrintTrail();
    }
    // What the library logged and the program journaled, to read a failure.
    void PrintTrail() const {
        std::string trail = "log:\n";
        for (const std::string& line : Messages()) trail += "  " + line + "\n";
        trail += "journal:\n";
        for (const std::string& command : Journal()) trail += "  [" + command.substr(0, 120) + "]\n";
        std::fputs(trail.c_str(), stderr);
    }

    std::string ProgramDir() const { return programDir_.Path() + "/"; }
    std::string InitCommand() const {
        return "init;" + ProgramDir() + ";" + kDevice + ";" + kDomain;
    }
    void Install(const std::string& program = reportkit::kProgram) {
        reportkit::InstallProgram(program, programDir_.Path());
    }
    // Init, then the pipeline with the given program.
    void Start(const std::string& program = reportkit::kProgram) {
        Install(program);
        ASSERT_TRUE(Init());
        InitDataReport();
        ASSERT_EQ(reportkit::ProgramsIn(programDir_.Path()).size(), 1u);
    }
    Lines Messages() const { return testhost::LogMessages(logDir_.Path()); }
    // Index of the first message at or after from that contains text, or -1.
    long Find(const std::string& text, long from = 0) const {
        Lines all = Messages();
        for (size_t i = static_cast<size_t>(std::max(from, 0L)); i < all.size(); ++i)
            if (all[i].find(text) != std::string::npos) return static_cast<long>(i);
        return -1;
    }
    long Count(const std::string& text) const {
        Lines all = Messages();
        return std::count_if(all.begin(), all.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }
    bool WaitForMessage(const std::string& text, long times = 1) const {
        return reportkit::WaitUntil([&] { return Count(text) >= times; });
    }
    Lines Journal() const { return reportkit::Journal(logDir_.Path()); }
    bool WaitForJournal(size_t size) const {
        return reportkit::WaitUntil([&] { return Journal().size() >= size; });
    }
    Lines Queued() const {
        std::shared_ptr<GlanboxProcess> process = FindGlanboxProcess();
        std::lock_guard<std::mutex> lock(process->queueMutex);
        return Lines(process->s_deque.begin(), process->s_deque.end());
    }

    reportkit::ChannelLock lock_;
    testsupport::TempDir workDir_;
    testsupport::TempDir logDir_;
    testsupport::TempDir programDir_;
    testsupport::ScopedEnv logEnv_{"GLANBOX_LOG_DIR", logDir_.Path()};
    testsupport::ScopedEnv registryEnv_{"GLANBOX_REGISTRY_FILE", workDir_.File("registry.ini")};
    testhost::BridgeHost host_{"full", testhost::kFullAnswers};
    testsupport::ScopedEnv hostEnv_{"GLANBOX_HOST_DIR", host_.Dir()};
    reportkit::ProgramSanitizerLogs sanitizer_;
};

TEST_F(Pipeline, CommandsAreNumberedFromOneAndCarryFieldsUnchanged) {
    ASSERT_TRUE(Init());
    EXPECT_TRUE(DataReport("a", "b"));
    EXPECT_TRUE(DataReport("x;y", "line1\nline2;\xff"));
    EXPECT_TRUE(DataReport("e", ""));
    EXPECT_EQ(Queued(), (Lines{"report;1;a;b", "report;2;x;y;line1\nline2;\xff", "report;3;e;"}));
    EXPECT_EQ(Count("data: DataReport---event:a"), 1);
}

TEST_F(Pipeline, RefusedEventsAreNotQueued) {
    EXPECT_FALSE(DataReport("a", "b")) << "before Init";
    EXPECT_EQ(Count("DataReport"), 0) << "refused without a log line before Init";
    ASSERT_TRUE(Init());
    struct Case {
        const char* event;
        const char* data;
        const char* message;
    };
    const Case cases[] = {
        {nullptr, "b", "[Error]: DataReport param error"},
        {"a", nullptr, "[Error]: DataReport param error"},
        {"", "b", "[Error]: DataReport event is empty"},
    };
    for (const Case& c : cases) {
        long before = Count(c.message);
        EXPECT_FALSE(DataReport(c.event, c.data));
        EXPECT_EQ(Count(c.message), before + 1) << c.message;
    }
    EXPECT_TRUE(Queued().empty());
}

// The region holds one command: a longer one is refused, not sent empty.
TEST_F(Pipeline, CommandOfRegionSizeIsAcceptedALongerOneRefused) {
    ASSERT_TRUE(Init());
    const std::string prefix = "report;1;e;";
    std::string fits(channel::kRegionSize - prefix.size(), 'd');
    EXPECT_FALSE(DataReport("e", (fits + "d").c_str()));
    EXPECT_EQ(Count("[Error]: data DataReport command of 2049 bytes"), 1);
    EXPECT_TRUE(DataReport("e", fits.c_str()));
    ASSERT_EQ(Queued().size(), 1u);
    EXPECT_EQ(Queued()[0].size(), channel::kRegionSize);
    EXPECT_EQ(Queued()[0].substr(0, prefix.size()), prefix) << "the refused event spent no number";
}

TEST_F(Pipeline, RegionIsZeroedThenFilledOrLeftEmpty) {
    std::shared_ptr<GlanboxProcess> process = GetGlanboxProcess();
    // No program to start: the launch fails, the channel stays open.
    EXPECT_FALSE(process->CreateReportProcess(ProgramDir()));
    ASSERT_NE(process->pBuff, nullptr);
    plat::SharedRegion* peer = plat::SharedRegionOpen(channel::kSharedMemoryName, channel::kRegionSize);
    ASSERT_NE(peer, nullptr);
    const unsigned char* seen = plat::SharedRegionData(peer);

    std::string full(channel::kRegionSize, 'f');
    EXPECT_TRUE(process->WriteShareMemory(full));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(seen), channel::kRegionSize), full);
    EXPECT_TRUE(process->WriteShareMemory("exit"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(seen), 5), std::string("exit\0", 5));
    EXPECT_FALSE(process->WriteShareMemory(full + "f"));
    EXPECT_TRUE(std::all_of(seen, seen + channel::kRegionSize, [](unsigned char b) { return b == 0; }));
    EXPECT_FALSE(process->WriteShareMemory(""));
    plat::SharedRegionClose(peer);
}

TEST_F(Pipeline, EventsReachTheProgramInOrderThenExitAtShutdown) {
    Start();
    Lines expected = {InitCommand()};
    for (int i = 1; i <= 30; ++i) {
        std::string data = "v" + std::to_string(i) + ";x\n\xfe";
        ASSERT_TRUE(DataReport("ev", data.c_str()));
        expected.push_back("report;" + std::to_string(i) + ";ev;" + data);
    }
    ASSERT_TRUE(WaitForJournal(expected.size()));
    EXPECT_EQ(Journal(), expected);
    EXPECT_TRUE(WaitForMessage("data: cache thread---SendDataCount:", 30));
    UnInit();
    expected.push_back("exit");
    EXPECT_TRUE(reportkit::WaitUntil([&] { return reportkit::ProgramsIn(programDir_.Path()).empty(); }));
    EXPECT_EQ(Journal(), expected);
    EXPECT_GE(Find("data DeleteObj ---free down!"), 0);
}

TEST_F(Pipeline, ShutdownSendsTheQueuedCommandsThenExit) {
    Start();
    for (const char* event : {"one", "two", "three"}) ASSERT_TRUE(DataReport(event, "d"));
    UnInit();
    EXPECT_TRUE(reportkit::WaitUntil([&] { return reportkit::ProgramsIn(programDir_.Path()).empty(); }));
    EXPECT_EQ(Journal(), (Lines{InitCommand(), "report;1;one;d", "report;2;two;d", "report;3;three;d", "exit"}));
}

TEST_F(Pipeline, NoExitWhenNoProgramRuns) {
    Start();
    reportkit::KillProgramsIn(programDir_.Path());
    UnInit();
    EXPECT_EQ(Count("report thread not exist, don't need send exit cmd"), 1);
    EXPECT_EQ(Count(", send exit cmd"), 0);
    Lines journal = Journal();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "exit"), 0);
}

TEST_F(Pipeline, SecondInitDataReportChangesNothing) {
    Start();
    InitDataReport();
    EXPECT_EQ(Count("[Info]: DataReport is init"), 1);
    EXPECT_EQ(Count("data process success"), 1);
    EXPECT_EQ(reportkit::ProgramsIn(programDir_.Path()).size(), 1u);
    ASSERT_TRUE(WaitForJournal(1));
    EXPECT_EQ(Journal(), Lines{InitCommand()});
}

// Without a cache thread nothing would announce its end: UnInit must not wait.
TEST_F(Pipeline, UnInitWithoutInitDataReportReturns) {
    ASSERT_TRUE(Init());
    ASSERT_TRUE(DataReport("a", "b"));
    UnInit();
    EXPECT_GE(Find("data DeleteObj ---free down!"), 0);
    EXPECT_EQ(FindGlanboxProcess(), nullptr);
    EXPECT_FALSE(DataReport("a", "b")) << "after UnInit";
}

TEST_F(Pipeline, ProgramThatNeverAcknowledgesCostsTheTimeLimitPerCommandOnce) {
    Start(reportkit::kDouble);
    auto start = std::chrono::steady_clock::now();
    for (const char* event : {"one", "two", "three"}) ASSERT_TRUE(DataReport(event, "d"));
    ASSERT_TRUE(WaitForMessage("waring---not wait report thread ini event", 3));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(3 * kDataAckTimeoutMs));
    EXPECT_EQ(Journal(), (Lines{InitCommand(), "report;1;one;d", "report;2;two;d", "report;3;three;d"}));
    // It ignores "exit" too: UnInit still returns and leaves it running.
    UnInit();
    ASSERT_TRUE(WaitForJournal(5));
    EXPECT_EQ(Journal().back(), "exit");
    EXPECT_EQ(reportkit::ProgramsIn(programDir_.Path()).size(), 1u);
}

// The second event arrives while the first waits for its acknowledgement:
// the batch refill sends it without a further notification.
TEST_F(Pipeline, EventQueuedDuringABatchGoesOutInTheSameWakeup) {
    Start(reportkit::kDouble);
    ASSERT_TRUE(DataReport("first", "1"));
    ASSERT_TRUE(WaitForJournal(2));
    ASSERT_TRUE(DataReport("second", "2"));
    ASSERT_TRUE(WaitForJournal(3));
    EXPECT_EQ(Journal().back(), "report;2;second;2");
    long queued = Find("data: DataReport---event:second");
    long firstDone = Find("waring---not wait report thread ini event", queued);
    long refill = Find("data: cache thread---tmpDeque.size():1 ", firstDone);
    ASSERT_GE(queued, 0);
    EXPECT_GT(firstDone, queued);
    EXPECT_GT(refill, firstDone);
}

TEST_F(Pipeline, DeadProgramIsRestartedWhenItsHeartbeatIsStale) {
    Start();
    ASSERT_TRUE(WaitForMessage("receive signal, heartTime:"));
    pid_t old = reportkit::ProgramsIn(programDir_.Path())[0];
    ASSERT_EQ(reportkit::ThreadsNamed(kHeartThreadName), 1);
    reportkit::KillProgramsIn(programDir_.Path());
    plat::SetClockOffsetSeconds(2 * kHeartbeatToleranceSeconds);
    ASSERT_TRUE(DataReport("a", "b"));

    ASSERT_TRUE(WaitForJournal(3));
    EXPECT_EQ(Journal(), (Lines{InitCommand(), InitCommand(), "report;1;a;b"}));
    ASSERT_TRUE(WaitForMessage("data: cache thread---SendDataCount:1 "));
    long missing = Find("data cache thread, RunState == DATA_CACHE_STATE_RUN, but process not exist");
    ASSERT_GE(missing, 0);
    long freed = Find("data cache thread, old resource free", missing);
    long launched = Find("data process success", freed);
    long init = Find("send init cmd", launched);
    long sent = Find("data: cache thread---SendDataCount:1 ", init);
    EXPECT_LT(missing, freed);
    EXPECT_LT(freed, launched);
    EXPECT_LT(launched, init);
    EXPECT_LT(init, sent);
    std::vector<pid_t> now = reportkit::ProgramsIn(programDir_.Path());
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], old);
    EXPECT_EQ(reportkit::ThreadsNamed(kHeartThreadName), 1) << "the old heart thread is gone";
    EXPECT_EQ(Count("data , data cache: heartThreadFunc exit."), 1);
}

// A failed restart keeps the events queued; the next event tries again and
// sends both, although the stopped heart thread's wake-up stamped a fresh
// heartbeat: that stamp does not vouch for a program that never started.
TEST_F(Pipeline, FailedRestartKeepsEventsForTheNextAttempt) {
    Start();
    reportkit::KillProgramsIn(programDir_.Path());
    std::filesystem::remove(programDir_.File("GlanboxDataReport"));
    plat::SetClockOffsetSeconds(2 * kHeartbeatToleranceSeconds);
    ASSERT_TRUE(DataReport("a", "1"));
    ASSERT_TRUE(WaitForMessage("data cache: next step continue wait "));
    EXPECT_EQ(Count("[Error]: data cache thread,  get init failed"), 1);
    EXPECT_EQ(Queued(), Lines{"report;1;a;1"});

    Install();
    ASSERT_TRUE(DataReport("b", "2"));
    ASSERT_TRUE(WaitForJournal(4));
    EXPECT_EQ(Journal(), (Lines{InitCommand(), InitCommand(), "report;1;a;1", "report;2;b;2"}));
}

// A host whose channel object never opened the channel (no InitDataReport)
// leaves the names alone at UnInit; only the object that opened them
// removes them.
TEST_F(Pipeline, OnlyTheObjectThatOpenedTheChannelRemovesItsNames) {
    const std::string region = "/dev/shm" + plat::UserScopedName(channel::kSharedMemoryName);
    plat::SharedRegion* other = plat::SharedRegionOpen(channel::kSharedMemoryName, channel::kRegionSize);
    ASSERT_NE(other, nullptr);
    {
        GlanboxProcess unused;
        unused.Shutdown();
    }
    EXPECT_TRUE(std::filesystem::exists(region)) << "removed by an object that never opened it";
    plat::SharedRegionClose(other);

    std::shared_ptr<GlanboxProcess> process = GetGlanboxProcess();
    EXPECT_FALSE(process->CreateReportProcess(ProgramDir()));  // opens, then fails to launch
    ASSERT_TRUE(std::filesystem::exists(region));
    DeleteReportChannel();
    EXPECT_FALSE(std::filesystem::exists(region));
}

TEST(ThreadEntries, RefuseAMissingObject) {
    EXPECT_EQ(heartThreadFunc(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(cacheThreadFunc(nullptr), 0u);
}

}  // namespace
