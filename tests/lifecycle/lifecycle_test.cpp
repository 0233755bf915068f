// Init and UnInit on the library's objects: settings, host facts, region,
// account, the log level and the initialised flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bridgehost.h"
#include "common/commoninfo.h"
#include "common/config.h"
#include "glanboxmsghandle.h"
#include "common/exportframe.h"
#include "log/writelog.h"
#include "makehttps/handlepool.h"
#include "makehttps/transport.h"
#include "platform/platform.h"
#include "testcloud/testcloud.h"
#include "testsupport.h"

using namespace glanbox;

namespace {

using Lines = std::vector<std::string>;

// The full host, signed in, every call recorded.
const std::string kBridgeIni = std::string(testhost::kFullAnswers) +
                               "record_all=1\naccount_status=1\nuser_id=u-77\naccess_token=tok-77\n";

// The code is linked into the test, which has no library file: the library
// is made to sit in a temp dir of each test's own, where glanboxconfig.ini
// is read.
class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SetModulePathForTests(workDir_.File("libGlanboxMsgHandle.so"));
        BuildLogFilePath();
    }
    void WriteConfig(const std::string& text) {
        testsupport::WriteFile(workDir_.File("glanboxconfig.ini"), text);
    }
    Lines Messages() const { return testhost::LogMessages(logDir_.Path()); }
    int Count(const std::string& message) const { return testhost::CountLogMessages(logDir_.Path(), message); }

    testsupport::TempDir workDir_;
    testsupport::TempDir logDir_;
    testsupport::ScopedEnv logEnv_{"GLANBOX_LOG_DIR", logDir_.Path()};
    testsupport::ScopedEnv registryEnv_{"GLANBOX_REGISTRY_FILE", workDir_.File("registry.ini")};
    testsupport::ScopedEnv locale_{"LC_ALL", "C"};
    testhost::BridgeHost host_{"full", kBridgeIni};
    testsupport::ScopedEnv hostEnv_{"GLANBOX_HOST_DIR", host_.Dir()};
};

TEST_F(Lifecycle, InitYieldsHostFactsDomainsAccountAndRegion) {
    WriteConfig("[DEVICEINFO]\nDEVICEID=configured\n[ADDRESS]\nGLANBOX_VLCLOUD_URL=https://fallback.example\n");
    testsupport::WriteFile(workDir_.File("registry.ini"), "[SOFTWARE\\VELMAR\\VLID]\nServerCountry=DE\n");
    ASSERT_FALSE(bInitFuncCallFlag);
    ASSERT_TRUE(Init());
    EXPECT_TRUE(bInitFuncCallFlag);
    CommonInfo* info = &GetCommonInfo();
    GlanboxIni* ini = &GetGlanboxIni();
    EXPECT_EQ(ini->deviceId, "5f1c2a");
    EXPECT_EQ(ini->cloudUrl, "https://fallback.example");
    EXPECT_EQ(ini->ServerCountry(), "DE");
    EXPECT_EQ(info->Region(), "DE");
    EXPECT_EQ(info->Language(), "de_DE");
    EXPECT_EQ(info->DomainUrl(), "https://glanbox-dre.velmar.example");
    EXPECT_EQ(info->Domain(ServiceDomain::AgreementContent), "https://agrcont.velmar.example");
    EXPECT_EQ(info->AccountStatus(), 1);
    // Init asked for the account once; the status is cached from then on.
    EXPECT_EQ(testhost::CountCalls(host_.Calls(), "IsAccountLogin"), 1);
    EXPECT_EQ(testhost::CountCalls(host_.Calls(), "GetAccountInfo"), 1);
    Lines log = Messages();
    const Lines inOrder = {
        "[Info]: use InitFuncPoint get use and token ",
        "[Info]: [GetAccountStatus]accoutStatus = 1",
        "[Info]: [UpDateRegion] before region: CN",
        "[Info]: ReadRegeditValue ServerCountry = DE ",
        "[Info]: [UpDateRegion] serverCountry:DE",
        "[Info]: [UpDateRegion] region:DE",
    };
    auto at = log.begin();
    for (const std::string& line : inOrder) {
        at = std::find(at, log.end(), line);
        ASSERT_NE(at, log.end()) << line;
    }
    EXPECT_EQ(log.back().rfind("[Info]: Glanbox version:11.11.6.308 complie time:", 0), 0u)
        << log.back();
}

TEST_F(Lifecycle, HostDeviceIdReplacesTheConfiguredOne) {
    struct Case {
        const char* configured;
        const char* host;
        const char* expected;
    };
    const Case cases[] = {{"cfg", "host", "host"}, {"cfg", "", "cfg"}, {"", "host", "host"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.configured) + "/" + c.host);
        WriteConfig(std::string("[DEVICEINFO]\nDEVICEID=") + c.configured + "\n");
        host_.WriteIni(std::string("device_id=") + c.host + "\n");
        GetGlanboxIni().iniData.reset();
        DestroyCommonInfo();
        ASSERT_TRUE(Init());
        EXPECT_EQ(GetGlanboxIni().deviceId, c.expected);
    }
}

TEST_F(Lifecycle, LogLevelIsReadAsAtoiReadsIt) {
    // Beyond the int range the number is clamped, not cut to its low bits
    // (4294967297 would give 1, Debug alone).
    const std::pair<const char*, int32_t> cases[] = {
        {"LOGLEVEL=31\n", 31}, {"LOGLEVEL=abc\n", 0}, {"", 10}, {"LOGLEVEL= 12abc\n", 12},
        {"LOGLEVEL=-3\n", -3}, {"LOGLEVEL=2147483647\n", INT32_MAX},
        {"LOGLEVEL=4294967297\n", INT32_MAX}, {"LOGLEVEL=99999999999999999999999\n", INT32_MAX},
        {"LOGLEVEL=-4294967297\n", INT32_MIN}};
    for (const auto& [line, mask] : cases) {
        SCOPED_TRACE(line);
        LogLevelMask = 10;
        GetGlanboxIni().iniData.reset();  // a fresh load, not a merge
        WriteConfig(std::string("[DEVICEINFO]\n") + line);
        ASSERT_TRUE(Init());
        EXPECT_EQ(LogLevelMask, mask);
    }
}

TEST_F(Lifecycle, MissingConfigurationIsLoggedAndInitCarriesOn) {
    ASSERT_TRUE(Init());
    Lines log = Messages();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "[Error]: [InitConfigIni]ReadINI filename:" + workDir_.File("glanboxconfig.ini") +
                          " error");
    EXPECT_EQ(log[1], "[Error]: InitConfigIni error");
    EXPECT_EQ(LogLevelMask, 10);
    EXPECT_EQ(GetGlanboxIni().deviceId, "5f1c2a");
}

TEST_F(Lifecycle, UnInitWithoutInitDoesNothing) {
    CommonInfo* info = &GetCommonInfo();
    UnInit();
    EXPECT_TRUE(CommonInfoExists());
    EXPECT_EQ(&GetCommonInfo(), info);
    EXPECT_EQ(Count("[Info]: UnInit start"), 0);
    // Logging is still on: an UnInit that ran would have turned it off.
    ASSERT_TRUE(Init());
    EXPECT_EQ(Count("[Info]: [UpDateRegion] region:"), 1);
}

TEST_F(Lifecycle, UnInitTearsDownOnceAndLoggingStaysOff) {
    ASSERT_TRUE(Init());
    UnInit();
    EXPECT_FALSE(bInitFuncCallFlag);
    EXPECT_FALSE(CommonInfoExists());
    Lines log = Messages();
    auto start = std::find(log.begin(), log.end(), "[Info]: UnInit start");
    ASSERT_NE(start, log.end());
    EXPECT_EQ(*(start + 1), "[Info]: data enter DeleteObj ---");
    EXPECT_EQ(log.back(), "[Info]: UnInit finished");
    // An accessor builds the facts again; a second UnInit leaves them.
    CommonInfo* again = &GetCommonInfo();
    EXPECT_TRUE(again->BridgeLoaded());
    UnInit();
    EXPECT_TRUE(CommonInfoExists());
    // Init works again, without a log line; the next UnInit tears down.
    ASSERT_TRUE(Init());
    EXPECT_TRUE(bInitFuncCallFlag);
    UnInit();
    EXPECT_FALSE(CommonInfoExists());
    EXPECT_EQ(Messages(), log);
}

// Kept connections go with UnInit, before libcurl's global clean-up, and the
// next Init posts on new ones.
TEST_F(Lifecycle, UnInitClosesKeptConnections) {
    testcloud::TestCloud cloud(host_.Dir());
    cloud.SetKeepAlive(true);
    cloud.Answer("/k", 200, "kept");
    testsupport::ScopedEnv noProxy("no_proxy", "127.0.0.1");
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(Init());
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(PostReuqestCurl(cloud.BaseUrl() + "/k", "q", nullptr, 0, g_mapJsonHeader), 0);
        EXPECT_EQ(IdleHandleCount(), 1u);
        UnInit();
        EXPECT_EQ(IdleHandleCount(), 0u);
    }
    EXPECT_EQ(cloud.Counts(), (testcloud::ConnectionCounts{2, 2, 0}));
}

}  // namespace
