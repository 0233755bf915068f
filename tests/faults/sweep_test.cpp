// Every export, with each fault point it reaches failing in turn, and with
// each of its allocations failing in turn: the export gives its failure value
// (or its documented result), says what failed in at most one Error line,
// sends nothing after a failure that came before sending, does not hang,
// leaks nothing (LeakSanitizer in the sanitized build) and the next call
// without a fault succeeds.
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
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <dlfcn.h>
#include <execinfo.h>

#include "allocfault.h"
#include "bridgehost.h"
#include "common/config.h"
#include "glanboxmsghandle.h"
#include "log/writelog.h"
#include "platform/platform.h"
#include "testcloud/testcloud.h"
#include "testsupport.h"

namespace {

using testcloud::TestCloud;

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

// One export as the sweep calls it.
struct ExportRow {
    const char* name;
    // Calls the export with good arguments; true when its result is the
    // one for success.
    std::function<bool()> call;
    bool sends;  // a successful call posts one request
    // True is documented for every outcome but a failed transfer, also for
    // a body that could not be built (then nothing is sent): the
    // user-service exports.
    bool trueUnlessTransportFails = false;
};

std::ostream& operator<<(std::ostream& out, const ExportRow& row) { return out << row.name; }

template <size_t N>
struct Buffer {
    char bytes[N];
    Buffer() { std::memset(bytes, 0x77, N); }
};

ST_NewsQuery NewsQuery() {
    ST_NewsQuery query{};
    std::strcpy(query.userGrant, "1");
    std::strcpy(query.cpType, "news");
    std::strcpy(query.refresh, "1");
    query.pageSize = 10;
    query.pages = 1;
    return query;
}

// The raw posts' URL on the cloud of the running case, made before any
// allocation is armed: a row allocates nothing outside the export.
std::string g_rawUrl;
std::u16string g_rawUrl16;

const std::vector<ExportRow>& Rows() {
    static const std::vector<ExportRow> rows = {
        // lifecycle: the library is started again from the beginning
        {"Init", [] {
             UnInit();
             return Init();
         }, false},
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
        {"PostToGlanbox", [] {
             char16_t out[512];
             int size = sizeof out;
             return PostToGlanbox(u"/glanbox/x?nsp_svc=y", u"{}", out, &size) == 0;
         }, true},
        {"GetGlanboxFixedInfo", [] { char16_t b[1024]; return GetGlanboxFixedInfo(b, 1024); }, false},
        {"UpdateSystemStatus", [] { return UpdateSystemStatus(1); }, false},
        // agenda
        {"QryAgendaLen", [] { char key[80]; return QryAgendaLen(u"{}", key, sizeof key) > 0; }, true},
        {"BindAgenda", [] { Buffer<4096> b; return BindAgenda(u"{\"a\":1}", b.bytes, 4096); }, true},
        // express
        {"SendVerifyCode", [] { Buffer<4096> b; return SendVerifyCode(u"13800000000", b.bytes, 4096); }, true},
        {"BindPhoneNo", [] { Buffer<4096> b; return BindPhoneNo(u"13800000000", 1, b.bytes, 4096); }, true},
        {"QueryBindedPhoneNo", [] { Buffer<4096> b; return QueryBindedPhoneNo(b.bytes, 4096); }, true},
        {"QryCPSourceList", [] { Buffer<4096> b; return QryCPSourceList(u"{}", b.bytes, 4096); }, true},
        {"QueryLogisticsInfo", [] { Buffer<4096> b; return QueryLogisticsInfo(u"13800000000", u"SF1", b.bytes, 4096); }, true},
        {"QueryLogisticsCpInfo", [] { Buffer<4096> b; return QueryLogisticsCpInfo(b.bytes, 4096); }, true},
        {"SignLogisticsInfoDo", [] { Buffer<4096> b; return SignLogisticsInfoDo(u"SF1", u"sf", b.bytes, 4096); }, true},
        // hot search and weather
        {"QryRTHotSearch", [] { Buffer<4096> b; return QryRTHotSearch(u"{}", b.bytes, 4096); }, true},
        {"QryHotSearch", [] { Buffer<4096> b; return QryHotSearch(u"{}", b.bytes, 4096); }, true},
        {"QueryNewWeather", [] { Buffer<4096> b; return QueryNewWeather(false, u"DE", u"BE", u"Berlin", b.bytes, 4096); }, true},
        {"QueryCityLists", [] { Buffer<4096> b; return QueryCityLists(u"Ber", b.bytes, 4096); }, true},
        // news
        {"GetNewsViewStyle", [] { Buffer<4096> b; return GetNewsViewStyle(1, b.bytes, 4096); }, true},
        {"NewsQueryCardList", [] { ST_NewsQuery q = NewsQuery(); Buffer<4096> b; return NewsQueryCardList(&q, b.bytes, 4096); }, true},
        {"NewsVideoQueryCardList", [] { ST_NewsQuery q = NewsQuery(); Buffer<4096> b; return NewsVideoQueryCardList(&q, b.bytes, 4096); }, true},
        {"FeedBackReport", [] {
             ST_FeedBack f{};
             std::strcpy(f.userGrant, "1");
             std::strcpy(f.cardId, "c1");
             std::strcpy(f.action, "like");
             Buffer<4096> b;
             return FeedBackReport(&f, b.bytes, 4096);
         }, true},
        {"SaveNewsChannels", [] { const int on[] = {1, 2}; Buffer<4096> b; return SaveNewsChannels(on, 2, nullptr, 0, b.bytes, 4096); }, true},
        {"QueryNewsChannels", [] { Buffer<4096> b; return QueryNewsChannels(b.bytes, 4096); }, true},
        {"SaveNewsIdList", [] {
             ST_CardIDs ids{};
             std::strcpy(ids.cardId, "c1");
             std::strcpy(ids.cpId, "p1");
             std::strcpy(ids.actionTime, "1");
             Buffer<4096> b;
             return SaveNewsIdList(1, &ids, 1, b.bytes, 4096);
         }, true},
        {"QueryNewsIdList", [] { Buffer<4096> b; return QueryNewsIdList(3, b.bytes, 4096); }, true},
        // abilities and user services
        {"QueryKBXAbilityList", [] { Buffer<4096> b; return QueryKBXAbilityList(b.bytes, 4096) == 1; }, true},
        {"QuerySMTCategories", [] { Buffer<4096> b; return QuerySMTCategories(b.bytes, 4096); }, true},
        {"GetSMTOperationalServices", [] { Buffer<4096> b; return GetSMTOperationalServices("p", "c", 10, 0, b.bytes, 4096); }, true},
        {"QueryAbilitySettingDetail", [] { Buffer<4096> b; return QueryAbilitySettingDetail("a1", 1, b.bytes, 4096) == 1; }, true},
        {"ManageAbilityAddAndCancel", [] {
             SyncDeviceType device{};
             std::strcpy(device.deviceType, "11");
             KbxAbilityInfo kbx{};
             std::strcpy(kbx.abilityId, "a1");
             kbx.operate = 1;
             Buffer<4096> b;
             return ManageAbilityAddAndCancel(&device, 1, &kbx, 1, nullptr, 0, nullptr, 0, b.bytes, 4096) == 1;
         }, true},
        {"CheckInfoSwitch", [] { return CheckInfoSwitch() >= 0; }, true},
        {"CheckQueryServiceParam", [] { char v[256]; return CheckQueryServiceParam("p", v, sizeof v); }, true},
        {"QueryUserServicesList", [] { Buffer<4096> b; return QueryUserServicesList(b.bytes, 4096); }, true, true},
        {"UploadUserServicesList", [] { Buffer<4096> b; return UploadUserServicesList(u"[]", b.bytes, 4096); }, true, true},
        {"ModifySubscription", [] { Buffer<4096> b; return ModifySubscription(u"{}", b.bytes, 4096); }, true, true},
        {"DelPersonalData", [] { Buffer<4096> b; return DelPersonalData(b.bytes, 4096); }, true, true},
    };
    return rows;
}


// What one call did.
struct Outcome {
    bool ok = false;
    bool finished = false;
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

class Sweep : public ::testing::TestWithParam<ExportRow> {
protected:
    void SetUp() override {
        g_rawUrl = host.cloud.BaseUrl() + "/raw";
        g_rawUrl16 = testsupport::U16(g_rawUrl);
        InHostBridge();  // the first backtrace loads the unwinder
        plat::SetSleepsMoveTheClock(true);
        g_cloud = &host.cloud;
        plat::SetFaultObserver(NotePlatformFault);
        allocfault::SetObserver(NoteAllocationFault);
        // cJSON's blocks come from malloc, which is not replaced here: its
        // hooks put them under the same countdown.
        cJSON_Hooks hooks{allocfault::Malloc, allocfault::Free};
        cJSON_InitHooks(&hooks);
        ASSERT_TRUE(Init());
    }
    void TearDown() override {
        plat::ClearFaults();
        plat::SetFaultObserver(nullptr);
        allocfault::SetObserver(nullptr);
        UnInit();
        plat::SetSleepsMoveTheClock(false);
        cJSON_InitHooks(nullptr);
    }

    std::vector<std::string> ErrorLines() const {
        std::vector<std::string> lines;
        for (const std::string& message : testhost::LogMessages(host.logs.Path()))
            if (message.rfind("[Error]", 0) == 0) lines.push_back(message);
        return lines;
    }

    // Runs the row on a thread of its own with arm() called there first,
    // bounded in time.
    Outcome Run(const std::function<void()>& arm, const std::function<void()>& disarm) {
        Outcome outcome;
        const size_t sentBefore = host.cloud.RequestCount();
        const size_t errorsBefore = ErrorLines().size();
        g_sentAtFault.store(-1);
        g_faultInHost.store(false);
        const ExportRow& row = GetParam();
        std::packaged_task<bool()> task([&] {
            arm();
            bool ok = row.call();
            disarm();
            return ok;
        });
        std::future<bool> result = task.get_future();
        std::thread runner(std::move(task));
        if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << row.name << " did not return within 60 s";
            runner.detach();
            std::abort();  // a hung export leaves nothing to check
        }
        runner.join();
        outcome.ok = result.get();
        outcome.finished = true;
        outcome.sent = host.cloud.RequestCount() - sentBefore;
        std::vector<std::string> errors = ErrorLines();
        outcome.errors = errors.size() - errorsBefore;
        for (size_t i = errorsBefore; i < errors.size(); ++i) outcome.errorText += errors[i] + "\n";
        // The sent count is read after the call; the cloud records a request
        // before it answers, so nothing is still on its way.
        (void)sentBefore;
        return outcome;
    }

    // The checks after a call whose fault fired.
    // baseline: the Error lines of a call without a fault (a host without a
    // service directory answer makes some).
    void CheckFaulted(const Outcome& faulted, const std::string& label, size_t sentBefore, size_t baseline) {
        const ExportRow& row = GetParam();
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
        const bool documentedUnsent = row.trueUnlessTransportFails && faulted.sent == 0;
        if (faulted.ok && row.sends && !documentedUnsent) {
            EXPECT_EQ(faulted.sent, 1u) << "success without the request; Error lines:\n" << faulted.errorText;
        }
        // The next call without a fault succeeds.
        Outcome clean = Run([] {}, [] {});
        EXPECT_TRUE(clean.ok) << "the next call failed";
        if (row.sends) {
            EXPECT_EQ(clean.sent, 1u);
        }
        EXPECT_EQ(clean.errors, baseline) << clean.errorText;
    }

    SweepHost host;
};

const plat::Fault kKinds[] = {plat::Fault::EventOpen,   plat::Fault::RegionOpen, plat::Fault::ProcessLaunch,
                              plat::Fault::FileOpen,    plat::Fault::FileRead,   plat::Fault::LibraryLoad,
                              plat::Fault::SettingRead};

const char* KindName(plat::Fault fault) {
    static const char* const names[] = {"EventOpen", "RegionOpen",  "ProcessLaunch", "FileOpen",
                                        "FileRead",  "LibraryLoad", "SettingRead"};
    return names[static_cast<int>(fault)];
}

// The clock moved past the CA bundle's re-check before each call, so that
// each call looks at the bundle as a call a second later would.
void PassRecheck() {
    static int64_t moved = 0;
    moved += 1100;
    plat::SetMonotonicOffsetMilliseconds(moved);
}

TEST_P(Sweep, EachFaultPointFailsInTurn) {
    const ExportRow& row = GetParam();
    PassRecheck();
    plat::StartCountingFaultPoints();
    Outcome first = Run([] {}, [] {});
    plat::StopCountingFaultPoints();
    ASSERT_TRUE(first.ok) << "the export fails without a fault";
    if (row.sends) {
        ASSERT_EQ(first.sent, 1u);
    }
    std::string reached;
    for (plat::Fault kind : kKinds) {
        const int points = plat::FaultPointsReached(kind);
        if (points > 0) reached += std::string(KindName(kind)) + "=" + std::to_string(points) + " ";
        for (int point = 0; point < points; ++point) {
            PassRecheck();
            const size_t sentBefore = host.cloud.RequestCount();
            Outcome faulted = Run([&] { plat::InjectFault(kind, 1, point); }, [] {});
            plat::ClearFaults();
            CheckFaulted(faulted, std::string(KindName(kind)) + " point " + std::to_string(point), sentBefore,
                         first.errors);
            PassRecheck();
        }
    }
    RecordProperty("faultPoints", reached);
    std::printf("[fault points] %s: %s\n", row.name, reached.empty() ? "none" : reached.c_str());
}

TEST_P(Sweep, EachAllocationFailsInTurn) {
    const ExportRow& row = GetParam();
    long made = 0;
    const Outcome first = Run([] { allocfault::FailNth(LONG_MAX); }, [&] {
        made = allocfault::Made();
        allocfault::FailNth(0);
    });
    ASSERT_TRUE(first.ok) << "the export fails without a fault";
    bool completed = false;
    long n = 1;
    for (; n <= 100000 && !completed; ++n) {
        const size_t sentBefore = host.cloud.RequestCount();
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
        SCOPED_TRACE("allocation " + std::to_string(n));
        CheckFaulted(faulted, "allocation " + std::to_string(n), sentBefore, first.errors);
    }
    EXPECT_TRUE(completed);
    std::printf("[allocations] %s: %ld (first clean call %ld)\n", row.name, n - 1, made);
}

INSTANTIATE_TEST_SUITE_P(Exports, Sweep, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<ExportRow>& info) { return std::string(info.param.name); });

}  // namespace
