// The report pipeline through the library's exports, loaded as a host loads
// it, with the real report program beside the library.
#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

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

using namespace glanbox;

#ifndef _WIN32
extern char** environ;
#endif

namespace {

using Lines = std::vector<std::string>;

// Files of the stand-in host and the settings the library reads, for a
// library loaded in this process or by a host process of its own.
struct HostSetting {
    testsupport::TempDir logDir;
    testsupport::TempDir workDir;
    testhost::BridgeHost host{"full", testhost::kFullAnswers};
    testsupport::LoadedLibrary::Options Options() const {
        return {.logDir = logDir.Path(),
                .hostDir = host.Dir(),
                .configIni = "[DEVICEINFO]\nDEVICEID=configured\n",
                .env = {{"GLANBOX_REGISTRY_FILE", workDir.File("registry.ini")}}};
    }
};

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
        if (HasFailure()) reportkit::PrintTrail(logDir_.Path());
    }
    std::vector<pid_t> Programs() const { return reportkit::ProgramsIn(library_.Dir()); }
    Lines Journal() const { return reportkit::Journal(logDir_.Path()); }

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
    size_t descriptorsBefore = reportkit::OpenHandles();
    ASSERT_TRUE(init_());
    initDataReport_();
    ASSERT_EQ(Programs().size(), 1u);
    std::string id = reportkit::EnvironmentOf(Programs()[0], channel::kChannelVariable);
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(reportkit::ChannelNamesOf(id).empty(), reportkit::kNamesGoWhileOpen) << "names once the program is ready";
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
    EXPECT_EQ(journal.front().rfind("init;" + reportkit::ModuleDirectory(library_.Dir()) + ";5f1c2a;https://", 0), 0u)
        << journal.front();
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
    EXPECT_EQ(reportkit::OpenHandles(), descriptorsBefore);
#ifndef _WIN32  // Windows keeps no ended child for its parent
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "no child of ours, so no zombie either";
#endif
    EXPECT_TRUE(reportkit::ChannelNamesOf(id).empty());
}

// Between Init and UnInit only; InitDataReport starts one pipeline per
// Init. An Init after UnInit, then InitDataReport, brings a working
// pipeline back: its events are delivered, not accepted into nothing.
TEST_F(ReportLibrary, WorksOnlyBetweenInitAndUnInitAndStartsOncePerInit) {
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

    ASSERT_TRUE(init_());
    initDataReport_();
    EXPECT_EQ(Programs().size(), 1u) << "a new pipeline for the new Init";
    for (const char* event : {"c", "d"}) EXPECT_TRUE(dataReport_(event, "again"));
    unInit_();
    EXPECT_TRUE(reportkit::WaitUntil([&] { return Programs().empty(); }));
    Lines journal = Journal();
    ASSERT_EQ(journal.size(), 7u);
    EXPECT_EQ(Lines(journal.begin() + 4, journal.end()), (Lines{"report;1;c;again", "report;2;d;again", "exit"}));
}

// The log lies in a directory others may write: a name that leads elsewhere,
// to a file of another user or to a file with a second name is not written
// through. On Windows the second name alone: symbolic links and files of
// another user are planted with Unix calls.
TEST(ReportLibraryLog, IsNotWrittenThroughALinkOrIntoAFileOfAnotherUser) {
    enum class Plant { SymbolicLink, OtherOwner, HardLink };
    const Plant plants[] = {
#ifndef _WIN32
        Plant::SymbolicLink, Plant::OtherOwner,
#endif
        Plant::HardLink};
    for (Plant plant : plants) {
        SCOPED_TRACE(static_cast<int>(plant));
        HostSetting setting;
        std::string log = setting.logDir.File(testsupport::kLogFileName);
        std::string target = setting.workDir.File("elsewhere");
        if (plant == Plant::HardLink) {
            testsupport::WriteFile(target, "kept\n");
            std::filesystem::create_hard_link(target, log);
        } else {
#ifndef _WIN32
            if (plant == Plant::OtherOwner && geteuid() != 0) continue;
            ASSERT_TRUE(reportkit::PlantForeign(log, plant == Plant::SymbolicLink, target));
#endif
        }
        {
            testsupport::LoadedLibrary library(setting.Options());
            ASSERT_TRUE(library.Get<decltype(Init)>("Init")());
            library.Get<decltype(UnInit)>("UnInit")();
        }
        EXPECT_EQ(testsupport::ReadFile(target), "kept\n");
        if (plant == Plant::OtherOwner) {
            EXPECT_EQ(testsupport::ReadFile(log), "theirs\n");
        }
    }
}

// A journal the program refuses (behind a link someone planted): the
// program says so, the log says why, and DataReport refuses the event, since
// no program could keep it: nothing is accepted into silence.
TEST_F(ReportLibrary, JournalBehindALinkStopsThePipelineAndSaysSo) {
    std::string target = workDir_.File("elsewhere");
    // As the program names it: with the system's own separator.
    std::string journal = (std::filesystem::path(logDir_.Path()) / journal::kFileName).string();
    testsupport::WriteFile(target, "kept\n");
#ifdef _WIN32
    // Symbolic links are planted with a Unix call; a second name will do.
    std::filesystem::create_hard_link(target, journal);
    const std::string why = "linked under another name";
#else
    ASSERT_EQ(symlink(target.c_str(), journal.c_str()), 0);
    const std::string why = "a symbolic link";
#endif
    ASSERT_TRUE(init_());
    initDataReport_();
    EXPECT_FALSE(dataReport_("a", "b"));
    unInit_();
    Lines lines = testsupport::ReadLogLines(logDir_.Path());
    auto count = [&](const std::string& text) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_GE(count("[Error]: GlanboxDataReport journal " + journal + " refused: " + why), 1);
    EXPECT_GE(count("cannot open its journal, events are refused"), 1);
    EXPECT_EQ(count("[Error]: data DataReport report program has no journal, dispose this event (1 refused)"), 1);
    EXPECT_EQ(count("queued events not delivered"), 0);
    EXPECT_EQ(testsupport::ReadFile(target), "kept\n");
    EXPECT_TRUE(Programs().empty());
}

// A host that unloads the library without UnInit keeps running: the library
// stays mapped while its threads run, and they go on serving heartbeats.
TEST(ReportLibraryUnload, UnloadWithoutUnInitKeepsTheLibraryMapped) {
    reportkit::ProgramSanitizerLogs sanitizer;
    testsupport::ScopedEnv heartbeat("GLANBOX_REPORT_HEARTBEAT_MS", "50");
    HostSetting setting;
    auto library = std::make_unique<testsupport::LoadedLibrary>(setting.Options());
    const std::string file = library->File();
    const std::string dir = library->Dir();
    reportkit::InstallProgram(reportkit::kProgram, dir);
    ASSERT_TRUE(library->Get<decltype(Init)>("Init")());
    library->Get<decltype(InitDataReport)>("InitDataReport")();
    ASSERT_TRUE(library->Get<decltype(DataReport)>("DataReport")("a", "b"));
    ASSERT_EQ(reportkit::ProgramsIn(dir).size(), 1u);
    auto heartbeats = [&] {
        Lines lines = testsupport::ReadLogLines(setting.logDir.Path());
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("data , data cache: receive signal") != std::string::npos;
        });
    };
    library.reset();  // dlclose or FreeLibrary, no UnInit
    EXPECT_NE(reportkit::ExportOfLoaded(file, "UnInit"), nullptr) << "unmapped while its threads run";
    long before = heartbeats();
    EXPECT_TRUE(reportkit::WaitUntil([&] { return heartbeats() >= before + 5; }))
        << "the heart thread went on serving the program";
    // The host that loads it again finds the same instance, whose UnInit ends
    // the threads before this process exits.
    void* unInit = reportkit::ExportOfLoaded(file, "UnInit");
    ASSERT_NE(unInit, nullptr) << "no longer loaded";
    reinterpret_cast<decltype(UnInit)*>(unInit)();
    EXPECT_EQ(reportkit::ThreadsNamed("GlanboxCache"), 0);
    EXPECT_EQ(reportkit::ThreadsNamed("GlanboxHeart"), 0);
    EXPECT_TRUE(reportkit::WaitUntil([&] { return reportkit::ProgramsIn(dir).empty(); }));
    for (const std::string& report : sanitizer.Reports()) ADD_FAILURE() << report;
}

// An installation the host processes load: the library, its settings and
// the report program side by side, as a host's installation holds them.
class ReportHosts : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy_file(GLANBOX_LIBRARY_PATH, library_);
        testsupport::WriteFile(install_.File("glanboxconfig.ini"), "[DEVICEINFO]\nDEVICEID=configured\n");
        reportkit::InstallProgram(reportkit::kProgram, install_.Path());
    }
    void TearDown() override {
        reportkit::KillProgramsIn(install_.Path());
        for (const std::string& report : sanitizer_.Reports()) ADD_FAILURE() << report;
    }

    reportkit::ProgramSanitizerLogs sanitizer_;
    HostSetting setting_;
    testsupport::ScopedEnv logEnv_{"GLANBOX_LOG_DIR", setting_.logDir.Path()};
    testsupport::ScopedEnv hostEnv_{"GLANBOX_HOST_DIR", setting_.host.Dir()};
    testsupport::ScopedEnv registryEnv_{"GLANBOX_REGISTRY_FILE", setting_.workDir.File("registry.ini")};
    // Two host processes streaming count events each (tags a and b), the
    // second started startGapMs after the first; both must end well and
    // have had every event accepted.
    void StreamFromTwoHosts(const std::string& tagA, const std::string& tagB, int count, int startGapMs) {
        const std::string interval = "20";
        reportkit::HostProcess a({library_, "stream", tagA, std::to_string(count), interval});
        std::this_thread::sleep_for(std::chrono::milliseconds(startGapMs));
        reportkit::HostProcess b({library_, "stream", tagB, std::to_string(count), interval});
        std::string outA, outB;
        ASSERT_TRUE(a.ReadToEnd(outA, 60000));
        ASSERT_TRUE(b.ReadToEnd(outB, 60000));
        EXPECT_EQ(a.Wait(), 0);
        EXPECT_EQ(b.Wait(), 0);
        const std::string accepted = "accepted " + std::to_string(count) + " uninit_ms ";
        for (const std::string* out : {&outA, &outB}) EXPECT_EQ(out->rfind(accepted, 0), 0u) << *out;
    }

    testsupport::TempDir install_;
    std::string library_ = install_.File(std::filesystem::path(GLANBOX_LIBRARY_PATH).filename().string());
};

// Two hosts of the same user at once, from the same installation: each has
// a channel and a program of its own, and every event of each arrives.
TEST_F(ReportHosts, TwoHostsAtOnceEachDeliverEveryEvent) {
    constexpr int kEach = 60;
    ASSERT_NO_FATAL_FAILURE(StreamFromTwoHosts("hostA", "hostB", kEach, 300));
    std::map<std::string, std::set<int>> seen;
    long duplicates = 0;
    for (const std::string& command : reportkit::Journal(setting_.logDir.Path())) {
        // report;<n>;<tag>;<i>
        if (command.rfind("report;", 0) != 0) continue;
        size_t tagAt = command.find(';', 7) + 1;
        size_t dataAt = command.find(';', tagAt) + 1;
        std::string tag = command.substr(tagAt, dataAt - tagAt - 1);
        duplicates += seen[tag].insert(std::stoi(command.substr(dataAt))).second ? 0 : 1;
    }
    std::printf("[figures] two hosts: sent %d each, journaled A %zu B %zu, duplicated %ld\n", kEach,
                seen["hostA"].size(), seen["hostB"].size(), duplicates);
    EXPECT_EQ(seen["hostA"].size(), static_cast<size_t>(kEach));
    EXPECT_EQ(seen["hostB"].size(), static_cast<size_t>(kEach));
    EXPECT_EQ(duplicates, 0);
}

// Two hosts sharing one log directory number their events alike and send
// the same event names: every journal record names the library instance
// that launched its program, so each report is told by host and number.
TEST_F(ReportHosts, SharedJournalTellsEachRecordsHost) {
    constexpr int kEach = 40;
    ASSERT_NO_FATAL_FAILURE(StreamFromTwoHosts("shared", "shared", kEach, 0));
    std::vector<journal::Record> records;
    ASSERT_TRUE(journal::DecodeRecords(testsupport::ReadFile(setting_.logDir.File(journal::kFileName)), records));
    std::map<std::string, std::set<long>> numbers;  // by host
    std::set<std::string> initialised;              // hosts with an init record
    long repeated = 0;
    for (const journal::Record& record : records) {
        EXPECT_FALSE(record.host.empty()) << "a record without its host: " << record.command;
        if (record.command.rfind(channel::kInitPrefix, 0) == 0) initialised.insert(record.host);
        long number = reportkit::NumberOf(record.command);
        if (number > 0) repeated += numbers[record.host].insert(number).second ? 0 : 1;
    }
    std::printf("[figures] shared journal: sent %d each, hosts %zu, repeated (host, number) %ld\n", kEach,
                numbers.size(), repeated);
    ASSERT_EQ(numbers.size(), 2u) << "one id per library instance";
    EXPECT_EQ(initialised.size(), 2u);
    for (const auto& [host, seen] : numbers) {
        EXPECT_EQ(seen.size(), static_cast<size_t>(kEach)) << host;
        EXPECT_EQ(*seen.begin(), 1) << host;
        EXPECT_EQ(*seen.rbegin(), kEach) << host;
        EXPECT_TRUE(initialised.count(host)) << host;
    }
    EXPECT_EQ(repeated, 0) << "no (host, number) pair twice";
}

// A host that dies without UnInit: its output pipe ends at once (the program
// holds none of its descriptors), and the program ends soon after.
TEST_F(ReportHosts, ProgramOfACrashedHostEndsAndHoldsNoneOfItsStreams) {
    reportkit::HostProcess host({library_, "crash"});
    std::string out;
    ASSERT_TRUE(host.ReadLine(out, 20000)) << out;
    EXPECT_EQ(out, "ready\n");
    std::vector<pid_t> programs = reportkit::ProgramsIn(install_.Path());
    ASSERT_EQ(programs.size(), 1u);
    std::string id = reportkit::EnvironmentOf(programs[0], channel::kChannelVariable);
    EXPECT_FALSE(id.empty());
    host.Kill();
    EXPECT_TRUE(host.ReadToEnd(out, 3000)) << "the program kept the host's output open";
    host.Wait();
    EXPECT_TRUE(reportkit::WaitUntil([&] { return reportkit::Gone(programs[0]); }, std::chrono::seconds(5)));
    EXPECT_TRUE(reportkit::ChannelNamesOf(id).empty());
}

// A host that returns from main without UnInit: at exit the queue gets a
// bounded time, and what could not be delivered in it is counted in the
// log. Every accepted event is journaled or counted.
TEST_F(ReportHosts, HostExitingWithoutUnInitCountsWhatItCouldNotDeliver) {
    constexpr int kEvents = 3000;
    reportkit::HostProcess host({library_, "exit", "quit", std::to_string(kEvents)});
    std::string out;
    ASSERT_TRUE(host.ReadLine(out, 30000)) << out;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(host.ReadToEnd(out, 10000)) << "the host's exit is bounded";
    int status = host.Wait();
    long exitMs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    EXPECT_EQ(status, 0) << "exited normally with 0";
    ASSERT_EQ(out.rfind("accepted ", 0), 0u) << out;
    long accepted = std::strtol(out.c_str() + 9, nullptr, 10);
    std::set<long> journaled;
    for (const std::string& command : reportkit::Journal(setting_.logDir.Path()))
        if (command.find(";quit;") != std::string::npos) journaled.insert(reportkit::NumberOf(command));
    long counted = 0;
    const std::string prefix = "[Error]: data ";
    const std::string suffix = " queued events not delivered to the report program";
    for (const std::string& line : testhost::LogMessages(setting_.logDir.Path()))
        if (line.rfind(prefix, 0) == 0 && line.find(suffix) != std::string::npos)
            counted += std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    long lost = std::max(0L, accepted - static_cast<long>(journaled.size()) - counted);
    std::printf("[figures] exit without UnInit: sent %ld, journaled %zu, counted undelivered %ld, lost %ld, "
                "exit %ld ms\n",
                accepted, journaled.size(), counted, lost, exitMs);
    EXPECT_EQ(accepted, kEvents);
    EXPECT_EQ(lost, 0);
    EXPECT_LT(exitMs, 3000);
    EXPECT_TRUE(reportkit::WaitUntil([&] { return reportkit::ProgramsIn(install_.Path()).empty(); }));
}

}  // namespace
