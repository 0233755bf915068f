// The report pipeline through the library's exports, loaded as a host loads
// it, with the real report program beside the library.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridgehost.h"
#include "glanboxmsghandle.h"
#include "glanboxprocess/channel.h"
#include "reportkit.h"

namespace {

using Lines = std::vector<std::string>;

size_t EntriesOf(const std::string& dir) {
    size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(dir); it != std::filesystem::directory_iterator(); ++it)
        ++count;
    return count;
}

bool ChannelNamesLeft() {
    for (const char* name : {channel::kSharedMemoryName, channel::kWriteEventName, channel::kInitEventName,
                             channel::kHeartEventName, channel::kDataEventName})
        if (testsupport::FileExists("/dev/shm/" + std::string(name) + "." + std::to_string(geteuid())))
            return true;
    return false;
}

class ReportLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        reportkit::InstallProgram(reportkit::kProgram, library_.Dir());
        init_ = library_.Get<decltype(Init)>("Init");
        unInit_ = library_.Get<decltype(UnInit)>("UnInit");
        initDataReport_ = library_.Get<decltype(InitDataReport)>("InitDataReport");
        dataReport_ = library_.Get<decltype(DataReport)>("DataReport");
    }
    void TearDown() override {
        unInit_();
        reportkit::KillProgramsIn(library_.Dir());
        for (const std::string& report : sanitizer_.Reports()) ADD_FAILURE() << report;
    }
    std::vector<pid_t> Programs() const { return reportkit::ProgramsIn(library_.Dir()); }
    Lines Journal() const { return reportkit::Journal(logDir_.Path()); }

    reportkit::ChannelLock lock_;
    reportkit::ProgramSanitizerLogs sanitizer_;
    testsupport::TempDir logDir_;
    testsupport::TempDir workDir_;
    testhost::BridgeHost host_{"full", testhost::kFullAnswers};
    testsupport::LoadedLibrary library_{{.logDir = logDir_.Path(),
                                         .hostDir = host_.Dir(),
                                         .configIni = "[DEVICEINFO]\nDEVICEID=configured\n",
                                         .env = {{"GLANBOX_REGISTRY_FILE", workDir_.File("registry.ini")}}}};
    decltype(Init)* init_ = nullptr;
    decltype(UnInit)* unInit_ = nullptr;
    decltype(InitDataReport)* initDataReport_ = nullptr;
    decltype(DataReport)* dataReport_ = nullptr;
};

// Eight host threads report at once; UnInit follows at once. Every event
// reaches the program, each thread's in its own order, numbered 1..N once
// each, and nothing is left behind: no thread, descriptor, zombie or name.
TEST_F(ReportLibrary, EventsFromEightThreadsAllArriveAndUnInitLeavesNothing) {
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    size_t descriptorsBefore = EntriesOf("/proc/self/fd");
    ASSERT_TRUE(init_());
    initDataReport_();
    ASSERT_EQ(Programs().size(), 1u);
    EXPECT_EQ(reportkit::ThreadsNamed("GlanboxCache"), 1);
    EXPECT_EQ(reportkit::ThreadsNamed("GlanboxHeart"), 1);

    std::vector<std::thread> hosts;
    std::atomic<int> refused{0};
    for (int t = 0; t < kThreads; ++t)
        hosts.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                std::string data = std::to_string(i) + ";\n";
                if (!dataReport_(("t" + std::to_string(t)).c_str(), data.c_str())) ++refused;
            }
        });
    for (std::thread& host : hosts) host.join();
    EXPECT_EQ(refused, 0);
    unInit_();
    EXPECT_TRUE(reportkit::WaitUntil([&] { return Programs().empty(); })) << "the program ended on exit";

    Lines journal = Journal();
    ASSERT_EQ(journal.size(), 2u + kThreads * kEach);
    EXPECT_EQ(journal.front().rfind("init;" + library_.Dir() + "/;5f1c2a;https://", 0), 0u) << journal.front();
    EXPECT_EQ(journal.back(), "exit");
    std::set<int> numbers;
    std::map<std::string, int> nextOf;
    for (size_t k = 1; k + 1 < journal.size(); ++k) {
        // report;<n>;t<thread>;<i>;\n
        const std::string& command = journal[k];
        ASSERT_EQ(command.rfind("report;", 0), 0u) << command;
        size_t numberEnd = command.find(';', 7);
        size_t eventEnd = command.find(';', numberEnd + 1);
        numbers.insert(std::stoi(command.substr(7, numberEnd - 7)));
        std::string thread = command.substr(numberEnd + 1, eventEnd - numberEnd - 1);
        EXPECT_EQ(command.substr(eventEnd + 1), std::to_string(nextOf[thread]++) + ";\n") << "order of " << thread;
    }
    EXPECT_EQ(numbers.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), kThreads * kEach);

    EXPECT_EQ(reportkit::ThreadsNamed("GlanboxCache"), 0);
    EXPECT_EQ(reportkit::ThreadsNamed("GlanboxHeart"), 0);
    EXPECT_EQ(EntriesOf("/proc/self/fd"), descriptorsBefore);
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "no child of ours, so no zombie either";
    EXPECT_FALSE(ChannelNamesLeft());
}

TEST_F(ReportLibrary, WorksOnlyBetweenInitAndUnInitAndStartsOncePerProcess) {
    EXPECT_FALSE(dataReport_("a", "b")) << "before Init";
    ASSERT_TRUE(init_());
    EXPECT_FALSE(dataReport_(nullptr, "b"));
    EXPECT_FALSE(dataReport_("", "b"));
    initDataReport_();
    initDataReport_();
    EXPECT_EQ(Programs().size(), 1u);
    EXPECT_TRUE(dataReport_("a", "b"));
    unInit_();
    EXPECT_FALSE(dataReport_("a", "b")) << "after UnInit";
    EXPECT_TRUE(reportkit::WaitUntil([&] { return Programs().empty(); }));
    EXPECT_EQ(Journal().size(), 3u);

    // A later Init and InitDataReport start nothing: once per process.
    ASSERT_TRUE(init_());
    initDataReport_();
    EXPECT_TRUE(Programs().empty());
}

}  // namespace
