// The report pipeline inside the library: numbering and refusals, the cache
// and heart threads, the restart of a dead program, and shutdown. The real
// report program serves wherever the behaviour involves it; the double only
// where a program must misbehave.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bridgehost.h"
#include "common/config.h"
#include "glanboxmsghandle.h"
#include "common/exportframe.h"
#include "glanboxprocess/channel.h"
#include "glanboxprocess/glanboxprocess.h"
#include "glanboxprocess/reportchannel.h"
#include "glanboxprocess/reportqueue.h"
#include "log/writelog.h"
#include "platform/platform.h"
#include "pipelinefixture.h"
#include "reportkit.h"

using namespace glanbox;

namespace {

using namespace pipelinefixture;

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
        long lines;  // new lines of message: a kind's second refusal in its interval is counted, not logged
    };
    const Case cases[] = {
        {nullptr, "b", "[Error]: DataReport param error (1 refused)", 1},
        {"a", nullptr, "[Error]: DataReport param error", 0},
        {"", "b", "[Error]: DataReport event is empty (1 refused)", 1},
    };
    for (const Case& c : cases) {
        long before = Count(c.message);
        EXPECT_FALSE(DataReport(c.event, c.data));
        EXPECT_EQ(Count(c.message), before + c.lines) << c.message;
    }
    EXPECT_TRUE(Queued().empty());
}

// The region holds one command: a longer one is refused, not sent empty.
TEST_F(Pipeline, CommandOfRegionSizeIsAcceptedALongerOneRefused) {
    ASSERT_TRUE(Init());
    const std::string prefix = "report;1;e;";
    std::string fits(channel::kRegionSize - prefix.size(), 'd');
    EXPECT_FALSE(DataReport("e", (fits + "d").c_str()));
    EXPECT_EQ(Count("[Error]: data DataReport command exceeds 2048 bytes, dispose this event (1 refused)"), 1);
    EXPECT_TRUE(DataReport("e", fits.c_str()));
    ASSERT_EQ(Queued().size(), 1u);
    EXPECT_EQ(Queued()[0].size(), channel::kRegionSize);
    EXPECT_EQ(Queued()[0].substr(0, prefix.size()), prefix) << "the refused event spent no number";
}

TEST_F(Pipeline, RegionIsZeroedThenFilledOrLeftEmpty) {
    ShutdownBudget budget;
    ReportLink link(budget);
    // No program to start: the launch fails, the channel stays open.
    EXPECT_FALSE(link.CreateReportProcess(ProgramDir()));
    EXPECT_EQ(Count("[Error]: data CreateProcess failed"), 1);
    const unsigned char* seen = link.RegionView();
    ASSERT_NE(seen, nullptr);

    std::string full(channel::kRegionSize, 'f');
    EXPECT_TRUE(link.WriteShareMemory(full));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(seen), channel::kRegionSize), full);
    EXPECT_TRUE(link.WriteShareMemory("exit"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(seen), 5), std::string("exit\0", 5));
    EXPECT_FALSE(link.WriteShareMemory(full + "f"));
    EXPECT_TRUE(std::all_of(seen, seen + channel::kRegionSize, [](unsigned char b) { return b == 0; }));
    EXPECT_FALSE(link.WriteShareMemory(""));
}

// Numbers are taken and events queued under one lock: the queue, which the
// program sees in order, holds increasing numbers whatever the threads do.
TEST_F(Pipeline, NumbersIncreaseInQueueOrderUnderManyThreads) {
    ASSERT_TRUE(Init());
    constexpr int kThreads = 8;
    constexpr int kEach = 1000;
    std::vector<std::thread> hosts;
    for (int t = 0; t < kThreads; ++t)
        hosts.emplace_back([] {
            for (int i = 0; i < kEach; ++i) DataReport("e", "d");
        });
    for (std::thread& host : hosts) host.join();
    Lines queued = Queued();
    ASSERT_EQ(queued.size(), static_cast<size_t>(kThreads * kEach));
    long inversions = 0;
    for (size_t i = 0; i < queued.size(); ++i)
        inversions += reportkit::NumberOf(queued[i]) != static_cast<long>(i + 1) ? 1 : 0;
    EXPECT_EQ(inversions, 0);
}

struct BoundCase {
    const char* what;
    size_t dataBytes;
    size_t accepted;  // events queued before the first refusal
};

// The queue is bounded by count and by bytes; beyond, DataReport refuses
// with one Error line however often it is called, and UnInit counts what
// it could not deliver.
TEST_F(Pipeline, QueueIsBoundedByCountAndBytes) {
    const BoundCase cases[] = {
        {"by count", 1, kQueueMaxEvents},
        {"by bytes", 1900, kQueueMaxBytes / (1900 + std::string("report;1000;e;").size())},
    };
    ASSERT_TRUE(Init());
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string data(c.dataBytes, 'd');
        long refusals = Count("[Error]: data DataReport queue full, dispose this event");
        size_t accepted = 0;
        while (accepted < kQueueMaxEvents + 1 && DataReport("e", data.c_str())) ++accepted;
        // A few bytes more or less per number: the byte bound is met within
        // an event or so.
        EXPECT_NEAR(static_cast<double>(accepted), static_cast<double>(c.accepted), 2.0);
        for (int i = 0; i < 100; ++i) EXPECT_FALSE(DataReport("e", data.c_str()));
        EXPECT_EQ(Count("[Error]: data DataReport queue full, dispose this event"), refusals + 1);
        long undelivered = Count("[Error]: data " + std::to_string(accepted) +
                                 " queued events not delivered to the report program");
        UnInit();
        EXPECT_EQ(Count("[Error]: data " + std::to_string(accepted) +
                        " queued events not delivered to the report program"),
                  undelivered + 1);
        BuildLogFilePath();   // UnInit's last step lets the log go
        ASSERT_TRUE(Init());  // and a new channel object, with its own count of refusals
    }
}

// A line break in an event name must not forge a log line of its own.
TEST_F(Pipeline, LineBreaksOfLoggedEventNamesAreEscaped) {
    ASSERT_TRUE(Init());
    EXPECT_TRUE(DataReport("click\r\n[2024/01/01  0:00:00] [x.cpp:1] [Error]: forged", "d"));
    EXPECT_EQ(Count("data: DataReport---event:click\\r\\n[2024/01/01  0:00:00] [x.cpp:1] [Error]: forged"), 1);
    EXPECT_EQ(Count("[Error]: forged"), 1) << "only inside the escaped line";
    Lines all = Messages();
    EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const std::string& line) {
        return line.rfind("[2024/01/01", 0) == 0 || line.rfind("[Error]: forged", 0) == 0;
    }));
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

// A program that never acknowledges is not trusted with the event: it is
// ended and replaced, and the event is sent again; what none took is counted
// at UnInit, which returns in time and leaves no such program behind.
TEST_F(Pipeline, ProgramThatNeverAcknowledgesIsReplacedAndTheEventKept) {
    Start(reportkit::kDouble);
    long first = FindGlanboxProcess()->ProgramId();
    ASSERT_TRUE(DataReport("one", "d"));
    ASSERT_TRUE(WaitForMessage("missed 2 acknowledgements, end it"));
    ASSERT_TRUE(reportkit::WaitUntil([&] {
        Lines journal = Journal();
        return std::count(journal.begin(), journal.end(), "report;1;one;d") >= 2;
    })) << "sent again to the replacement";
    EXPECT_NE(FindGlanboxProcess()->ProgramId(), first);
    EXPECT_TRUE(reportkit::Gone(static_cast<pid_t>(first)));
    EXPECT_GE(Count("waring---not wait report thread ini event"), 2);
    auto start = std::chrono::steady_clock::now();
    UnInit();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(Count("[Error]: data 1 queued events not delivered to the report program"), 1);
    EXPECT_TRUE(reportkit::WaitUntil([&] { return reportkit::ProgramsIn(programDir_.Path()).empty(); }))
        << "a program that does not answer is ended, not left to ignore exit";
}

// The second event arrives while the first waits for its acknowledgement
// (the program is slow to read): the batch refill sends it without a
// further notification.
TEST_F(Pipeline, EventQueuedDuringABatchGoesOutInTheSameWakeup) {
    testsupport::ScopedEnv slow("GLANBOX_TEST_DOUBLE", "slow");
    Start(reportkit::kDouble);
    ASSERT_TRUE(DataReport("first", "1"));
    ASSERT_TRUE(WaitForMessage("data: cache thread---pReportDataHandle->s_deque.size():1 "));
    ASSERT_TRUE(DataReport("second", "2"));
    ASSERT_TRUE(WaitForJournal(3));
    EXPECT_EQ(Journal(), (Lines{InitCommand(), "report;1;first;1", "report;2;second;2"}));
    long queued = Find("data: DataReport---event:second");
    long firstDone = Find("data: cache thread---SendDataCount:1 ", queued);
    long refill = Find("data: cache thread---tmpDeque.size():1 ", firstDone);
    ASSERT_GE(queued, 0);
    EXPECT_GT(firstDone, queued);
    EXPECT_GT(refill, firstDone);
}

// A report written right after the init command would overwrite it before a
// busy program has read it: the library waits for the init command's
// acknowledgement first.
TEST_F(Pipeline, InitCommandIsTakenBeforeTheFirstReport) {
    testsupport::ScopedEnv slow("GLANBOX_TEST_DOUBLE", "slow");
    Install(reportkit::kDouble);
    ASSERT_TRUE(Init());
    for (const char* event : {"one", "two", "three"}) ASSERT_TRUE(DataReport(event, "d"));
    InitDataReport();
    ASSERT_TRUE(WaitForMessage("data: cache thread---SendDataCount:3 "));
    EXPECT_EQ(Journal(), (Lines{InitCommand(), "report;1;one;d", "report;2;two;d", "report;3;three;d"}));
    EXPECT_EQ(Count("data init cmd not acknowledged"), 0);
}

// The program this library launched is what counts: a dead one is replaced
// before the next batch, whatever its last heartbeat says, on a channel of
// its own.
TEST_F(Pipeline, DeadProgramIsRestartedBeforeTheNextBatch) {
    Start();
    ASSERT_TRUE(WaitForMessage("receive signal, heartTime:"));
    pid_t old = reportkit::ProgramsIn(programDir_.Path())[0];
    std::string oldChannel = ChannelId();
    ASSERT_EQ(reportkit::ThreadsNamed(kHeartThreadName), 1);
    reportkit::KillProgramsIn(programDir_.Path());
    ASSERT_TRUE(DataReport("a", "b"));

    ASSERT_TRUE(WaitForJournal(3));
    EXPECT_EQ(Journal(), (Lines{InitCommand(), InitCommand(), "report;1;a;b"}));
    ASSERT_TRUE(WaitForMessage("data: cache thread---SendDataCount:1 "));
    // The death is seen before the batch, or, when the last heartbeat is too
    // fresh for that check to run, by the send that finds no peer: either
    // way the program is replaced before the event goes out.
    long missing = Find("data cache thread, RunState == DATA_CACHE_STATE_RUN, but process not exist");
    if (missing < 0) missing = Find("ended, restart it");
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
    EXPECT_NE(ChannelId(), oldChannel);
    EXPECT_EQ(reportkit::ThreadsNamed(kHeartThreadName), 1) << "the old heart thread is gone";
    EXPECT_EQ(Count("data , data cache: heartThreadFunc exit."), 1);
}

// A running program whose heartbeat is stale hangs: it is ended and replaced.
TEST_F(Pipeline, RunningProgramWithAStaleHeartbeatIsReplaced) {
    Start();
    ASSERT_TRUE(WaitForMessage("receive signal, heartTime:"));
    pid_t old = reportkit::ProgramsIn(programDir_.Path())[0];
    plat::SetMonotonicOffsetMilliseconds(2000LL * kHeartbeatToleranceSeconds);
    ASSERT_TRUE(DataReport("a", "b"));
    ASSERT_TRUE(WaitForJournal(3));
    EXPECT_EQ(Journal(), (Lines{InitCommand(), InitCommand(), "report;1;a;b"}));
    EXPECT_EQ(Count("hangs, end it"), 1);
    EXPECT_TRUE(reportkit::Gone(old));
}

// Names no one can know in advance, made anew for each launch and removed
// once the program holds the objects: two hosts never meet, another user
// cannot take them first, and nothing is left if the host dies.
TEST_F(Pipeline, ChannelNamesAreUnguessableAndGoOnceTheProgramIsReady) {
    Start();
    std::string id = ChannelId();
    const std::string user = reportkit::UserPart() + ".";
    ASSERT_EQ(id.rfind(user, 0), 0u) << id;
    EXPECT_EQ(id.size(), user.size() + 32);
    EXPECT_EQ(reportkit::ChannelNamesOf(id).empty(), reportkit::kNamesGoWhileOpen);
    ASSERT_TRUE(DataReport("a", "b"));
    ASSERT_TRUE(WaitForJournal(2));
}

// A failed restart keeps the events queued; the next event tries again and
// sends both, although the stopped heart thread's wake-up stamped a fresh
// heartbeat: that stamp does not vouch for a program that never started.
TEST_F(Pipeline, FailedRestartKeepsEventsForTheNextAttempt) {
    Start();
    reportkit::KillProgramsIn(programDir_.Path());
    std::filesystem::remove(programDir_.File(plat::kReportProgramName));
    plat::SetMonotonicOffsetMilliseconds(2000LL * kHeartbeatToleranceSeconds);
    ASSERT_TRUE(DataReport("a", "1"));
    ASSERT_TRUE(WaitForMessage("data cache: next step continue wait "));
    EXPECT_EQ(Count("[Error]: data cache thread,  get init failed"), 1);
    EXPECT_EQ(Queued(), Lines{"report;1;a;1"});

    Install();
    ASSERT_TRUE(DataReport("b", "2"));
    ASSERT_TRUE(WaitForJournal(4));
    EXPECT_EQ(Journal(), (Lines{InitCommand(), InitCommand(), "report;1;a;1", "report;2;b;2"}));
}

// A heart thread that cannot start leaves no program half launched: that
// program is ended, and the cache thread launches one again for the events.
TEST_F(Pipeline, HeartThreadThatCannotStartIsFollowedByAFreshLaunch) {
    Install();
    ASSERT_TRUE(Init());
    plat::InjectFault(plat::Fault::ThreadStart, 1);  // the heart thread of the first launch
    InitDataReport();
    EXPECT_EQ(Count("[Error]: data GlanboxProcess _beginthreadex Create heartThread fail"), 1);
    EXPECT_TRUE(reportkit::WaitUntil([&] { return reportkit::ProgramsIn(programDir_.Path()).empty(); }))
        << "the program without a heart thread still runs";
    ASSERT_TRUE(DataReport("a", "1"));
    ASSERT_TRUE(WaitForJournal(2));
    EXPECT_EQ(Journal(), (Lines{InitCommand(), "report;1;a;1"}));
    EXPECT_EQ(reportkit::ProgramsIn(programDir_.Path()).size(), 1u);
}

// The queue alone, without threads: a taken command holds its place in the
// bounds until it is durable, what goes back keeps its order in front of
// what came meanwhile, and a refused command spends no number.
TEST(ReportQueue, BoundsHoldUntilDeliveredAndGivenBackCommandsKeepTheirOrder) {
    ReportQueue queue(3, 1 << 20, 24);
    using Added = ReportQueue::Added;
    for (const char* event : {"a", "b", "c"}) EXPECT_EQ(queue.Add(event, "d"), Added::Queued);
    EXPECT_EQ(queue.Add("x", "d"), Added::Full);
    std::deque<std::string> batch;
    queue.TakeAll(batch);
    EXPECT_EQ(queue.Queued(), 0u);
    EXPECT_EQ(queue.Add("x", "d"), Added::Full) << "taken, not yet delivered";
    queue.Delivered(batch.front());
    batch.pop_front();
    EXPECT_EQ(queue.Add("e", std::string(20, 'z').c_str()), Added::TooLong);
    EXPECT_EQ(queue.Add("e", nullptr), Added::Queued);
    queue.GiveBack(batch);
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(queue.Commands(), (std::vector<std::string>{"report;2;b;d", "report;3;c;d", "report;4;e;"}));
    EXPECT_EQ(queue.DropAll(), 3u);
    EXPECT_EQ(queue.Add("f", "d"), Added::Queued);
    EXPECT_EQ(queue.Commands(), std::vector<std::string>{"report;5;f;d"});
}

// A wake-up given while no one waits is remembered; the wait for work sees
// what is queued unless it asks for a new wake-up only.
TEST(ReportQueue, WakeUpsGivenBeforeTheWaitAreNotLost) {
    ReportQueue queue(10, 1 << 20, 2048);
    uint64_t seen = 0;
    auto waitFor = [&](bool onlyNewWake) {
        auto waited = std::async(std::launch::async, [&] { queue.WaitForWork(seen, onlyNewWake, [] { return false; }); });
        bool returned = waited.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!returned) queue.Wake();  // release it, the test has failed
        return returned;
    };
    queue.Wake();
    EXPECT_TRUE(waitFor(true)) << "a wake-up before the wait";
    ASSERT_EQ(queue.Add("a", "d"), ReportQueue::Added::Queued);
    EXPECT_TRUE(waitFor(false)) << "the Add's own wake-up";
    EXPECT_TRUE(waitFor(false)) << "something queued, though its wake-up was seen";
    std::atomic<bool> stopped{false};
    auto stop = std::async(std::launch::async, [&] {
        queue.WaitForWork(seen, true, [&] { return stopped.load(); });
    });
    EXPECT_EQ(stop.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "nothing new";
    stopped = true;
    queue.Wake();
    EXPECT_EQ(stop.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(ThreadEntries, RefuseAMissingObject) {
    EXPECT_EQ(heartThreadFunc(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(cacheThreadFunc(nullptr), 0u);
}

}  // namespace
