// Every export, with each fault point it reaches failing in turn, and with
// each of its allocations failing in turn: the export gives its failure value
// (or its documented result), says what failed in at most one Error line,
// sends nothing after a failure that came before sending, does not hang,
// leaks nothing (LeakSanitizer in the sanitized build) and the next call
// without a fault succeeds.
//
// The card exports are swept through the rows of the card contract tables
// (tests/<family>/<family>_rows.h), so a new row is swept as soon as it is
// written; the other exports stand in a table of their own below.
//
// The library's code is linked into this program, so that the platform
// layer's fault seam and the replaced operator new (allocfault.cpp) reach
// it; the host around it is the stand-in bridge and the test cloud.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <dlfcn.h>
#include <execinfo.h>

#include "ability/ability_rows.h"
#include "agenda/agenda_rows.h"
#include "allocfault.h"
#include "bridgehost.h"
#include "cardhost.h"
#include "cardrows.h"
#include "common/config.h"
#include "common/exportframe.h"
#include "express/express_rows.h"
#include "hotsearch/hotsearch_rows.h"
#include "news/news_rows.h"
#include "report/reportkit.h"
#include "weather/weather_rows.h"
#include "glanboxmsghandle.h"
#include "glanboxprocess/glanboxprocess.h"
#include "glanboxprocess/reportchannel.h"
#include "log/writelog.h"
#include "platform/platform.h"
#include "testcloud/testcloud.h"
#include "testsupport.h"

namespace {

using testcloud::TestCloud;

// The calling thread's depth in guarded exports, as the library's export
// frames tell it.
thread_local int t_exportDepth = 0;
void CountExportFrames(int step) noexcept { t_exportDepth += step; }
bool InsideGuardedExport() { return t_exportDepth > 0; }

// The sweep's host: signed in, the test cloud as its service domain, every
// path answered.
struct SweepHost {
    SweepHost() {
        plat::SetModulePathForTests(work.File("libGlanboxMsgHandle.so"));
        testsupport::WriteFile(work.File(glanbox::kConfigFileName), "[DEVICEINFO]\nDEVICEID=configured-device\n");
        testsupport::WriteFile(work.File("registry.ini"),
                               "[SOFTWARE\\VELMAR\\VLID]\nServerCountry=DE\n"
                               "[Control Panel\\International\\Geo]\nName=DE\n");
        bridge.WriteIni(testhost::kSignedInAnswers +
                        "url:com.velmar.cloud.agreementservice:ROOT=https://agreement.velmar.example\n"
                        "url:com.velmar.cloud.agreementservice:AGRCONT=https://agrcont.velmar.example\n"
                        "url:com.velmar.cloud.lumidesk:cloudlumidesk=" + cloud.BaseUrl() + "\n");
        cloud.SetKeepAlive(true);
        testcloud::CloudAnswer answer;
        answer.body = R"({"resultCode":"0","code":"0000000000","value":"v"})";
        cloud.DefaultAnswer(answer);
        glanbox::BuildLogFilePath();
    }

    testsupport::TempDir work;
    testsupport::TempDir logs;
    testsupport::ScopedEnv logEnv{"GLANBOX_LOG_DIR", logs.Path()};
    testsupport::ScopedEnv registryEnv{"GLANBOX_REGISTRY_FILE", work.File("registry.ini")};
    testsupport::ScopedEnv zone{"TZ", "CST-8"};
    testsupport::ScopedEnv proxy1{"https_proxy", nullptr};
    testsupport::ScopedEnv proxy2{"HTTPS_PROXY", nullptr};
    testsupport::ScopedEnv proxy3{"all_proxy", nullptr};
    testsupport::ScopedEnv proxy4{"ALL_PROXY", nullptr};
    testhost::BridgeHost bridge{"full", ""};
    testsupport::ScopedEnv hostEnv{"GLANBOX_HOST_DIR", bridge.Dir()};
    TestCloud cloud{bridge.Dir()};
};

// One export outside the card contract tables, as the sweep calls it.
struct ExportRow {
    const char* name;
    // Calls the export with good arguments; true when its result is the
    // one for success.
    std::function<bool()> call;
    bool sends;  // a successful call posts one request
    // Run before each call, outside the faults (what the call needs first).
    std::function<void()> prepare = [] {};
};

std::ostream& operator<<(std::ostream& out, const ExportRow& row) { return out << row.name; }

// The raw posts' URL on the cloud of the running case, made before any
// allocation is armed: a row allocates nothing outside the export.
std::string g_rawUrl;
std::u16string g_rawUrl16;
// The key of the answer a raw post parked for GetOutSizeResponse.
char16_t g_parkedKey[40];

// Parks an answer: an out buffer too small for it but large enough for a
// key.
void ParkAnAnswer() {
    int size = 66;
    if (PostCurl_S(g_rawUrl16.c_str(), u"{}", nullptr, 0, g_parkedKey, &size) != -1) g_parkedKey[0] = 0;
}

const std::vector<ExportRow>& Rows() {
    static const std::vector<ExportRow> rows = {
        // lifecycle: the library is started again from the beginning
        {"Init", [] {
             UnInit();
             return Init();
         }, false},
        {"UnInit", [] { UnInit(); return true; }, false, [] { Init(); }},
        // host passthrough and host facts
        {"isBeta", [] { isBeta(); return true; }, false},
        {"IsITVersion", [] { IsITVersion(); return true; }, false},
        {"LoginStatus", [] { return LoginStatus() == 1; }, false},
        {"SetLoginStatus", [] { SetLoginStatus(1); return true; }, false},
        {"HideDeskPilot", [] { HideDeskPilot(); return true; }, false},
        {"ShowDeskPilot", [] { ShowDeskPilot(); return true; }, false},
        {"OpenLoginWindow", [] { OpenLoginWindow(); return true; }, false},
        {"SetFixedRegionVisible", [] { SetFixedRegionVisible(true); return true; }, false},
        {"FreezeMsgCenter", [] { FreezeMsgCenter(false); return true; }, false},
        {"GetAgreeClause", [] { GetAgreeClause(); return true; }, false},
        {"GetIsWhiteLogoMachineType", [] { GetIsWhiteLogoMachineType(); return true; }, false},
        {"SetToTop", [] { SetToTop(); return true; }, false},
        {"IsInChina", [] { return !IsInChina(); }, false},
        {"UpdateGRSUrl", [] { return UpdateGRSUrl() == 1; }, false},
        {"QueryRegionAndLang", [] {
             char region[16], language[16];
             return QueryRegionAndLang(region, sizeof region, language, sizeof language) == 1 &&
                    std::strcmp(region, "DE") == 0;
         }, false},
        {"GetRegion", [] { char b[16]; return GetRegion(b, sizeof b) && std::strcmp(b, "DE") == 0; }, false},
        {"GetClientModel", [] { char b[64]; return GetClientModel(b, sizeof b) == 1; }, false},
        {"GetDeviceIdAndType", [] {
             char id[64] = {}, type[16] = {};
             GetDeviceIdAndType(id, sizeof id, type, sizeof type);
             return std::strcmp(id, "host-device-0001") == 0;
         }, false},
        {"GetAgreementDomain", [] { char b[256]; return GetAgreementDomain(b, sizeof b) == 1; }, false},
        {"GetAgreementContentDomain", [] { char b[256]; return GetAgreementContentDomain(b, sizeof b) == 1; }, false},
        {"GetGlanboxVersion", [] { char b[32]; return GetGlanboxVersion(b, sizeof b) == 0; }, false},
        {"UpdateLanguage", [] { return UpdateLanguage("de_DE"); }, false},
        {"GetUseridAndToken", [] {
             char id[256], token[512];
             return GetUseridAndToken(id, sizeof id, token, sizeof token) && std::strcmp(id, "user-42") == 0;
         }, false},
        {"GetUserInfo", [] { UserInfo info{}; return GetUserInfo(&info); }, false},
        {"GetCurrentSite", [] { GetCurrentSite(); return true; }, false},
        // raw and service posts
        {"PostCurl", [] {
             char out[256];
             return PostCurl(g_rawUrl.c_str(), "{}", 0, nullptr, nullptr, out, sizeof out) == 0;
         }, true},
        {"PostCurl_S", [] {
             char16_t out[512];
             int size = sizeof out;
             return PostCurl_S(g_rawUrl16.c_str(), u"{}", nullptr, 0, out, &size) == 0;
         }, true},
        // An answer larger than the buffer is parked under a fresh key.
        {"PostCurl_S_Parked", [] {
             char16_t out[40];
             int size = 66;
             return PostCurl_S(g_rawUrl16.c_str(), u"{}", nullptr, 0, out, &size) == -1 && size > 66;
         }, true},
        // A parked answer is handed over once: a failed call leaves it parked
        // (or says the key is unknown), and the next call parks a new one.
        {"GetOutSizeResponse", [] {
             char16_t out[512];
             return g_parkedKey[0] != 0 && GetOutSizeResponse(g_parkedKey, out, 512) == 1 && out[0] == u'{';
         }, false, ParkAnAnswer},
        {"PostToGlanbox", [] {
             char16_t out[512];
             int size = sizeof out;
             return PostToGlanbox(u"/glanbox/x?nsp_svc=y", u"{}", out, &size) == 0;
         }, true},
        {"GetGlanboxFixedInfo", [] { char16_t b[1024]; return GetGlanboxFixedInfo(b, 1024); }, false},
        {"UpdateSystemStatus", [] { return UpdateSystemStatus(1); }, false},
    };
    return rows;
}

// Every row of every card contract table.
std::vector<cardkit::CardRow> CardRows() {
    const cardkit::RowTable tables[] = {agendarows::AgendaRows,   expressrows::ExpressRows,
                                        hotsearchrows::HotSearchRows, newsrows::NewsRows,
                                        weatherrows::WeatherRows, abilityrows::AbilityRows,
                                        abilityrows::ServiceRows};
    std::vector<cardkit::CardRow> rows;
    for (cardkit::RowTable table : tables) {
        std::vector<cardkit::CardContract> contracts = table(cardkit::kUnreachableBaseUrl);
        for (size_t index = 0; index < contracts.size(); ++index)
            rows.push_back({table, index, contracts[index].name});
    }
    return rows;
}

// The exports of this program itself (the library's code is linked in).
void* LinkedExport(const char* name) { return dlsym(RTLD_DEFAULT, name); }

// What one call did.
struct Outcome {
    bool ok = false;
    size_t sent = 0;    // requests the cloud received during the call
    size_t errors = 0;  // Error lines written during the call
    std::string errorText;  // those lines, for the failure messages
};

// Whether the calling thread is inside the host bridge's code: the
// stand-in bridge runs in this process and allocates through the same
// operator new. Allocates nothing once the unwinder is loaded.
bool InHostBridge() {
    void* frames[64];
    const int depth = backtrace(frames, 64);
    for (int i = 0; i < depth; ++i) {
        Dl_info info{};
        if (dladdr(frames[i], &info) != 0 && info.dli_fname != nullptr &&
            std::strstr(info.dli_fname, plat::kBridgeFileName) != nullptr)
            return true;
    }
    return false;
}

// The cloud's request count when the armed fault fired, or -1, and whether
// the failed allocation was the host bridge's.
TestCloud* g_cloud = nullptr;
std::atomic<long> g_sentAtFault{-1};
std::atomic<bool> g_faultInHost{false};
void NoteAllocationFault() {
    g_sentAtFault.store(static_cast<long>(g_cloud->RequestCount()));
    g_faultInHost.store(InHostBridge());
}
void NotePlatformFault(plat::Fault) {
    g_sentAtFault.store(static_cast<long>(g_cloud->RequestCount()));
    g_faultInHost.store(false);
}

const plat::Fault kKinds[] = {plat::Fault::EventOpen,   plat::Fault::RegionOpen, plat::Fault::ProcessLaunch,
                              plat::Fault::FileOpen,    plat::Fault::FileRead,   plat::Fault::LibraryLoad,
                              plat::Fault::SettingRead, plat::Fault::RandomDraw, plat::Fault::ThreadStart};

static_assert(std::size(kKinds) == static_cast<size_t>(plat::Fault::kCount), "every kind is swept");

const char* KindName(plat::Fault fault) {
    static const char* const names[] = {"EventOpen", "RegionOpen",  "ProcessLaunch", "FileOpen",
                                        "FileRead",  "LibraryLoad", "SettingRead",   "RandomDraw", "ThreadStart"};
    return names[static_cast<int>(fault)];
}

// The clock moved past the CA bundle's re-check before each call, so that
// each call looks at the bundle as a call a second later would.
void PassRecheck() {
    static int64_t moved = 0;
    moved += 1100;
    plat::SetMonotonicOffsetMilliseconds(moved);
}

// The sweep of one export, whichever table it comes from.
class ExportSweep {
public:
    virtual ~ExportSweep() = default;

protected:
    // The export's name, its call with good arguments (true for success),
    // whether a successful call posts one request, and whether true is its
    // documented result also when nothing could be sent.
    virtual const char* Name() const = 0;
    virtual bool Call() = 0;
    virtual void Prepare() {}
    virtual bool Sends() const = 0;
    virtual bool TrueUnlessTransportFails() const { return false; }
    // The allocations that count: null for every one of the calling thread.
    virtual allocfault::Scope AllocationScope() const { return nullptr; }
    virtual TestCloud& Cloud() const = 0;
    virtual std::string LogDir() const = 0;

    void Start() {
        InHostBridge();  // the first backtrace loads the unwinder
        plat::SetSleepsMoveTheClock(true);
        g_cloud = &Cloud();
        plat::SetFaultObserver(NotePlatformFault);
        allocfault::SetObserver(NoteAllocationFault);
        glanbox::SetExportFrameHookForTests(CountExportFrames);
        allocfault::SetScope(AllocationScope());
        // cJSON's blocks come from malloc, which is not replaced here: its
        // hooks put them under the same countdown.
        cJSON_Hooks hooks{allocfault::Malloc, allocfault::Free};
        cJSON_InitHooks(&hooks);
        ASSERT_TRUE(Init());
    }
    void Finish() {
        plat::ClearFaults();
        plat::SetFaultObserver(nullptr);
        allocfault::SetObserver(nullptr);
        allocfault::SetScope(nullptr);
        glanbox::SetExportFrameHookForTests(nullptr);
        UnInit();
        plat::SetSleepsMoveTheClock(false);
        cJSON_InitHooks(nullptr);
    }

    std::vector<std::string> ErrorLines() const {
        std::vector<std::string> lines;
        for (const std::string& message : testhost::LogMessages(LogDir()))
            if (message.rfind("[Error]", 0) == 0) lines.push_back(message);
        return lines;
    }

    // Prepares, then runs the export on a thread of its own with arm()
    // called there first, bounded in time.
    Outcome Run(const std::function<void()>& arm, const std::function<void()>& disarm) {
        Outcome outcome;
        Prepare();
        const size_t sentBefore = Cloud().RequestCount();
        const size_t errorsBefore = ErrorLines().size();
        g_sentAtFault.store(-1);
        g_faultInHost.store(false);
        std::packaged_task<bool()> call([&] {
            arm();
            bool ok = Call();
            disarm();
            return ok;
        });
        std::future<bool> result = call.get_future();
        std::thread runner(std::move(call));
        if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << Name() << " did not return within 60 s";
            runner.detach();
            std::abort();  // a hung export leaves nothing to check
        }
        runner.join();
        outcome.ok = result.get();
        // The cloud records a request before it answers, so nothing is still
        // on its way once the call has returned.
        outcome.sent = Cloud().RequestCount() - sentBefore;
        std::vector<std::string> errors = ErrorLines();
        outcome.errors = errors.size() - errorsBefore;
        for (size_t i = errorsBefore; i < errors.size(); ++i) outcome.errorText += errors[i] + "\n";
        return outcome;
    }

    // The checks after a call whose fault fired.
    // baseline: the Error lines of a call without a fault (a host without a
    // service directory answer makes some).
    void CheckFaulted(const Outcome& faulted, const std::string& label, size_t sentBefore, size_t baseline) {
        SCOPED_TRACE(label);
        // A failure inside the host's bridge is the host's answer failing: the
        // library reports what it then lacks, in the lines it has for that.
        if (!g_faultInHost.load()) {
            EXPECT_LE(faulted.errors, baseline + 1) << "more than one Error line:\n" << faulted.errorText;
        }
        const long atFault = g_sentAtFault.load();
        if (!faulted.ok && atFault >= 0 && static_cast<size_t>(atFault) == sentBefore) {
            EXPECT_EQ(faulted.sent, 0u) << "sent after a failure that came before sending";
        }
        const bool documentedUnsent = TrueUnlessTransportFails() && faulted.sent == 0;
        if (faulted.ok && Sends() && !documentedUnsent) {
            EXPECT_EQ(faulted.sent, 1u) << "success without the request; Error lines:\n" << faulted.errorText;
        }
        // The next call without a fault succeeds.
        Outcome clean = Run([] {}, [] {});
        EXPECT_TRUE(clean.ok) << "the next call failed";
        if (Sends()) {
            EXPECT_EQ(clean.sent, 1u);
        }
        EXPECT_EQ(clean.errors, baseline) << clean.errorText;
    }

    void SweepFaultPoints() {
        PassRecheck();
        // Counted from inside the call: what Prepare reaches is not the export's.
        Outcome first = Run([] { plat::StartCountingFaultPoints(); }, [] { plat::StopCountingFaultPoints(); });
        ASSERT_TRUE(first.ok) << "the export fails without a fault";
        if (Sends()) {
            ASSERT_EQ(first.sent, 1u);
        }
        std::string reached;
        for (plat::Fault kind : kKinds) {
            const int points = plat::FaultPointsReached(kind);
            if (points > 0) reached += std::string(KindName(kind)) + "=" + std::to_string(points) + " ";
            for (int point = 0; point < points; ++point) {
                PassRecheck();
                const size_t sentBefore = Cloud().RequestCount();
                Outcome faulted = Run([&] { plat::InjectFault(kind, 1, point); }, [] {});
                plat::ClearFaults();
                CheckFaulted(faulted, std::string(KindName(kind)) + " point " + std::to_string(point), sentBefore,
                             first.errors);
                PassRecheck();
            }
        }
        std::printf("[fault points] %s: %s\n", Name(), reached.empty() ? "none" : reached.c_str());
    }

    void SweepAllocations() {
        long made = 0;
        const Outcome first = Run([] { allocfault::FailNth(LONG_MAX); }, [&] {
            made = allocfault::Made();
            allocfault::FailNth(0);
        });
        ASSERT_TRUE(first.ok) << "the export fails without a fault";
        // A card export allocates: none counted means its frames went unseen.
        if (AllocationScope() != nullptr) {
            EXPECT_GT(made, 0) << "no allocation counted inside the export";
        }
        bool completed = false;
        long n = 1;
        for (; n <= 100000 && !completed; ++n) {
            const size_t sentBefore = Cloud().RequestCount();
            bool fired = false;
            Outcome faulted = Run([n] { allocfault::FailNth(n); }, [&] {
                fired = allocfault::Fired();
                allocfault::FailNth(0);
            });
            if (!fired) {
                completed = true;
                EXPECT_TRUE(faulted.ok) << "no allocation failed, yet the export did";
                break;
            }
            CheckFaulted(faulted, "allocation " + std::to_string(n), sentBefore, first.errors);
        }
        EXPECT_TRUE(completed);
        std::printf("[allocations] %s: %ld (first clean call %ld)\n", Name(), n - 1, made);
    }
};

// The exports outside the card contract tables.
class Sweep : public ::testing::TestWithParam<ExportRow>, protected ExportSweep {
protected:
    void SetUp() override {
        g_rawUrl = host.cloud.BaseUrl() + "/raw";
        g_rawUrl16 = testsupport::U16(g_rawUrl);
        Start();
    }
    void TearDown() override { Finish(); }

    const char* Name() const override { return GetParam().name; }
    bool Call() override { return GetParam().call(); }
    void Prepare() override { GetParam().prepare(); }
    bool Sends() const override { return GetParam().sends; }
    TestCloud& Cloud() const override { return host.cloud; }
    std::string LogDir() const override { return host.logs.Path(); }

    mutable SweepHost host;
};

TEST_P(Sweep, EachFaultPointFailsInTurn) { SweepFaultPoints(); }
TEST_P(Sweep, EachAllocationFailsInTurn) { SweepAllocations(); }

INSTANTIATE_TEST_SUITE_P(Exports, Sweep, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<ExportRow>& info) { return std::string(info.param.name); });

// Events accepted by DataReport in the running case.
std::atomic<unsigned long long> g_accepted{0};

// The usage-event exports, with the real report program started from a
// directory of the test's as a process. A pipeline starts once per Init, so
// InitDataReport's case starts the library afresh before each call (after
// the first UnInit the library writes no log line, so only the first call's
// Error lines can be counted there). Sleeps take real time here: the
// pipeline's threads pause between their steps.
const std::vector<ExportRow>& ReportRows() {
    static const std::vector<ExportRow> rows = {
        {"InitDataReport", [] {
             InitDataReport();
             std::shared_ptr<glanbox::GlanboxProcess> process = glanbox::FindGlanboxProcess();
             return process != nullptr && glanbox::CheckProcessIsExist(process->Link());
         }, false, [] {
             UnInit();
             Init();
         }},
        {"DataReport", [] {
             const bool queued = DataReport("sweep", "{}");
             if (queued) ++g_accepted;
             return queued;
         }, false, [] { InitDataReport(); }},
    };
    return rows;
}

class ReportSweep : public Sweep {
protected:
    void SetUp() override {
        reportkit::InstallProgram(reportkit::kProgram, programs.Path());
        glanbox::SetReportProgramDirectoryForTests(programs.Path() + "/");
        g_accepted = 0;
        Sweep::SetUp();
        plat::SetSleepsMoveTheClock(false);
    }
    void TearDown() override {
        const bool countsEvents = std::string(GetParam().name) == "DataReport";
        Finish();
        // Every accepted event was delivered or counted as not delivered
        // when UnInit ended the pipeline: none is lost without a word.
        if (countsEvents) {
            const std::string totals = "data DataReport totals: accepted ";
            std::string line;
            for (const std::string& message : testhost::LogMessages(host.logs.Path()))
                if (message.find(totals) != std::string::npos) line = message;
            unsigned long long accepted = 0, refused = 0, delivered = 0, lost = 0;
            ASSERT_EQ(std::sscanf(line.c_str() + line.find(totals),
                                  "data DataReport totals: accepted %llu, refused %llu, delivered %llu, "
                                  "not delivered %llu",
                                  &accepted, &refused, &delivered, &lost),
                      4)
                << line;
            EXPECT_EQ(accepted, g_accepted.load());
            EXPECT_EQ(delivered + lost, accepted) << line;
        }
        glanbox::DeleteReportChannel();
        reportkit::KillProgramsIn(programs.Path());
        glanbox::SetReportProgramDirectoryForTests("");
    }

    testsupport::TempDir programs;
};

TEST_P(ReportSweep, EachFaultPointFailsInTurn) { SweepFaultPoints(); }
TEST_P(ReportSweep, EachAllocationFailsInTurn) { SweepAllocations(); }

INSTANTIATE_TEST_SUITE_P(Reports, ReportSweep, ::testing::ValuesIn(ReportRows()),
                         [](const ::testing::TestParamInfo<ExportRow>& info) { return std::string(info.param.name); });

// The card exports, through the rows of the card contract tables, each
// against a card host whose exports are this program's own. Only the
// allocations inside an export count: the rows' own code around the call
// allocates too.
class CardSweep : public ::testing::TestWithParam<cardkit::CardRow>, protected ExportSweep {
protected:
    static cardkit::CardHost::Options Linked() {
        cardkit::CardHost::Options options;
        options.linkedExports = LinkedExport;
        return options;
    }
    void SetUp() override {
        plat::SetModulePathForTests(host.LibraryDir() + "/" + testsupport::kLibraryFileName);
        glanbox::BuildLogFilePath();
        host.Cloud().SetKeepAlive(true);
        row = GetParam().Make(host.Cloud().BaseUrl());
        host.Cloud().Answer(row.path, 200, row.answer);
        Start();
    }
    void TearDown() override {
        Finish();
        plat::SetModulePathForTests("");
    }

    const char* Name() const override { return row.name; }
    bool Call() override {
        cardkit::HostBuffer out(row.bufferSize);
        return row.call(host, out);
    }
    bool Sends() const override { return true; }
    bool TrueUnlessTransportFails() const override { return row.trueUnlessTransportFails; }
    allocfault::Scope AllocationScope() const override { return InsideGuardedExport; }
    TestCloud& Cloud() const override { return host.Cloud(); }
    std::string LogDir() const override { return host.LogDir(); }

    cardkit::CardHost host{Linked()};
    cardkit::CardContract row{};
};

TEST_P(CardSweep, EachFaultPointFailsInTurn) { SweepFaultPoints(); }
TEST_P(CardSweep, EachAllocationFailsInTurn) { SweepAllocations(); }

INSTANTIATE_TEST_SUITE_P(Cards, CardSweep, ::testing::ValuesIn(CardRows()), cardkit::RowName);

}  // namespace

namespace cardkit {
// The contract tests come with the rows' kit; the families' suites run them.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CardRows);
}  // namespace cardkit
