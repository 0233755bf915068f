// Loading the host bridge: messages and facts with the full stand-in, its
// variants, false answers, unterminated buffers and dirty bool results.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "hostfixture.h"

namespace {

using Lines = std::vector<std::string>;

using testhost::kFullAnswers;

// The facts a load leaves in CommonInfo, compared as a whole.
struct Facts {
    std::string clientVersion, clientModel, appPackage, sysVer, biosRegion, language;
    std::string deviceId, deviceIdType, domain, agreementDomain, agreementContentDomain;
    bool isIT = false;
    bool isBeta = false;
    // The defaulted comparison compares every field in declaration order, so one differing fact
    // fails the whole EXPECT_EQ.
    bool operator==(const Facts&) const = default;
};

// Lets gtest print a mismatching Facts readably; the two flags print together as digits, for
// example "10" for isIT true and isBeta false.
std::ostream& operator<<(std::ostream& out, const Facts& f) {
    return out << "{" << f.clientVersion << "|" << f.clientModel << "|" << f.appPackage << "|"
               << f.sysVer << "|" << f.biosRegion << "|" << f.language << "|" << f.deviceId << "|"
               << f.deviceIdType << "|" << f.domain << "|" << f.agreementDomain << "|"
               << f.agreementContentDomain << "|" << f.isIT << f.isBeta << "}";
}

// Gathers the HostSnapshot fields plus the language, the domain URL and the two service domains,
// which CommonInfo keeps outside the snapshot.
Facts FactsOf(const CommonInfo& info) {
    const HostSnapshot& facts = info.Facts();
    return {facts.strClientversion, facts.strClientModel, facts.strAppPackAge, facts.strSysVer,
            facts.strBiosRegion, info.Language(), facts.deviceId, facts.deviceIdType,
            info.DomainUrl(), info.Domain(ServiceDomain::Agreement), info.Domain(ServiceDomain::AgreementContent),
            facts.isIT, facts.isBeta};
}

// What a load leaves when the host answers nothing; sysVer, language and deviceIdType have
// non-empty defaults.
const Facts kDefaultFacts = {"", "", "", "kyos3.1", "", "zh_CN", "", "UUID", "", "", "", false, false};
// The language reads "de_DE" while the launcher gives "de-DE", because the first dash is replaced
// during the load.
const Facts kFullAnswerFacts = {"11.2.0.5", "DP-14", "com.velmar.deskpilot", "kyos4.0", "DE",
                                "de_DE", "5f1c2a", "SN", "https://glanbox-dre.velmar.example",
                                "https://agreement.velmar.example",
                                "https://agrcont.velmar.example", true, false};

// Concatenates the parts in the given order, matching how the load's messages follow one another.
Lines Joined(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The two lines every successful load begins with; the directory and library name are separated by
// one space.
Lines Loaded(const std::string& dir) {
    return {"[Info]: InitFuncPoint enter :" + dir + " libUiBridgeHost.so",
            "[Info]: LoadLibrary success"};
}

// Fact lines in the order the load logs them; only the client version is logged at Event level.
const Lines kFullFacts = {
    "[Event]: [InitFuncPoint] strClientversion:11.2.0.5",
    "[Info]: [InitFuncPoint] strClientModel:DP-14",
    "[Info]: [InitFuncPoint] strAppPackAge:com.velmar.deskpilot",
    "[Info]: [InitFuncPoint] strSysVer:kyos4.0",
    "[Info]: [InitFuncPoint] strBiosRegion:DE,strLanucher:de-DE",
    "[Info]: [IsITVersion]isIT:1",
    "[Info]: [IsBetaVersion]isBeta:0",
};

// Two lines per domain, in the order glanbox, agreement service, agreement content.
const Lines kFullDomains = {
    "[Info]: [GetDomainFromGrs]m_getGrsUrl after   url: https://glanbox-dre.velmar.example",
    "[Info]: [InitFuncPoint]glanbox m_getGrsUrl url: https://glanbox-dre.velmar.example",
    "[Info]: [GetDomainFromGrs]m_getGrsUrl after   url: https://agreement.velmar.example",
    "[Info]: [InitFuncPoint]AgreementwServiceDomain m_getGrsUrl url: https://agreement.velmar.example",
    "[Info]: [GetDomainFromGrs]m_getGrsUrl after   url: https://agrcont.velmar.example",
    "[Info]: [InitFuncPoint]get AgreementContent success m_getGrsUrl now  url: https://agrcont.velmar.example",
};

// How the load ends when GetAccountInfo is not exported: the copy is attempted and reports the
// missing pointer.
const Lines kNoAccountFunction = {
    "[Info]: use InitFuncPoint get use and token ",
    "[Error]: [GetUserIDAndAccessToken]m_pGetAccooutInfo is nullptr",
};

using HostFacts = HostFixture;

// Region() stays "CN" although the BIOS region answer is DE, so it is not taken from that answer.
// The account status is still -1, because loading never asks for it.
TEST_F(HostFacts, FullBridgeGivesEveryFactAndDomain) {
    UseBridge("full", kFullAnswers);
    CommonInfo* info = &GetCommonInfo();
    EXPECT_EQ(Messages(), Joined({Loaded(host_->Dir()), kFullFacts, kFullDomains,
                                  {"[Info]: use InitFuncPoint get use and token "}}));
    EXPECT_EQ(FactsOf(*info), kFullAnswerFacts);
    EXPECT_EQ(info->Region(), "CN");
    EXPECT_EQ(info->AccountStatus(), -1);
    // All eleven function pointers resolve with the full variant.
    for (void* function :
         {(void*)info->Bridge().m_SetToTops, (void*)info->Bridge().m_pGetAccooutInfo, (void*)info->Bridge().m_openLoginWindows,
          (void*)info->Bridge().m_HideUiFunc, (void*)info->Bridge().m_ShowUiFunc, (void*)info->Bridge().m_AgreeClauseFunc,
          (void*)info->Bridge().m_SetFixedRegion, (void*)info->Bridge().m_LoginStatus, (void*)info->Bridge().m_getGrsUrl,
          (void*)info->Bridge().m_IsWhiteLogoMachineType, (void*)info->Bridge().FreezeMsgCenter})
        EXPECT_NE(function, nullptr);
    // A second access returns the same object without loading again.
    EXPECT_EQ(&GetCommonInfo(), info);
}

// Of the four missing exports, only OpenLoginWindow logs during the fact steps; GetAccountInfo
// fails at the end, and the other two go unlogged. Every fact is still read, since the exports
// that supply them are present.
TEST_F(HostFacts, PartialBridgeLogsWhatIsMissing) {
    UseBridge("partial", kFullAnswers);
    CommonInfo* info = &GetCommonInfo();
    EXPECT_EQ(Messages(), Joined({Loaded(host_->Dir()), kFullFacts,
                                  {"[Error]: [InitFuncPoint]m_openLoginWindows error"},
                                  kFullDomains, kNoAccountFunction}));
    EXPECT_EQ(FactsOf(*info), kFullAnswerFacts);
    EXPECT_EQ(info->Bridge().m_pGetAccooutInfo, nullptr);
    EXPECT_EQ(info->Bridge().m_openLoginWindows, nullptr);
    EXPECT_EQ(info->Bridge().m_AgreeClauseFunc, nullptr);
    EXPECT_EQ(info->Bridge().m_IsWhiteLogoMachineType, nullptr);
    EXPECT_NE(info->Bridge().m_LoginStatus, nullptr);
    EXPECT_EQ(info->AccountStatus(), -1);
}

// kFullAnswers is written but cannot be read without exports, so every step logs its missing
// pointer in load order and every default stays. The AgreementContent failure is logged at Info
// level, not Error.
TEST_F(HostFacts, EmptyBridgeKeepsEveryDefault) {
    UseBridge("empty", kFullAnswers);
    CommonInfo* info = &GetCommonInfo();
    const Lines missing = {
        "[Error]: [InitFuncPoint]m_pGetClientVersion is nullptr",
        "[Error]: [InitFuncPoint]m_pGetClientModel is nullptr",
        "[Error]: [InitFuncPoint]m_pGetAppPackAge is nullptr",
        "[Error]: [InitFuncPoint]m_pGetSysVer is nullptr",
        "[Error]: [InitFuncPoint]m_pGetRegionInfo is nullptr",
        "[Error]: [InitFuncPoint]m_pGetDerviceIdAndType is nullptr",
        "[Error]: [InitFuncPoint]IsITVersion is nullptr",
        "[Error]: [InitFuncPoint]IsBetaVersion is nullptr",
        "[Error]: [InitFuncPoint]m_openLoginWindows error",
        "[Error]: [InitFuncPoint]m_getGrsUrl error",
        "[Error]: [GetDomainFromGrs] m_getGrsUrl is nullptr",
        "[Error]: [InitFuncPoint]glanbox GetDomainFromGrs failed",
        "[Error]: [GetDomainFromGrs] m_getGrsUrl is nullptr",
        "[Error]: [InitFuncPoint]AgreementwServiceDomain GetDomainFromGrs failed",
        "[Error]: [GetDomainFromGrs] m_getGrsUrl is nullptr",
        "[Info]: [InitFuncPoint]get AgreementContent failed !! m_getGrsUrl before  url: ",
        "[Error]: [InitFuncPoint]m_SetToTops is nullptr",
    };
    EXPECT_EQ(Messages(), Joined({Loaded(host_->Dir()), missing, kNoAccountFunction}));
    EXPECT_EQ(FactsOf(*info), kDefaultFacts);
    EXPECT_EQ(info->AccountStatus(), -1);
}

// Without a directory the load logs that the path does not exist. With a directory but no library
// it stops after the enter line and never logs LoadLibrary success. In both cases the status is 0,
// not -1, and GetAccountStatus does not change it.
TEST_F(HostFacts, WithoutBridgeNothingIsLoaded) {
    struct Case {
        const char* name;
        std::string dir;
        Lines expected;
    };
    const std::string absent = scratch_.File("absent");
    const Case cases[] = {
        {"no host directory", absent,
         {"[Info]: InitFuncPoint enter :" + absent + " libUiBridgeHost.so",
          "[Info]: InitFuncPoint filepath :" + absent + " not exist"}},
        {"directory without bridge", scratch_.Path(),
         {"[Info]: InitFuncPoint enter :" + scratch_.Path() + " libUiBridgeHost.so"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mark();
        UseHostDir(c.dir);
        CommonInfo* info = &GetCommonInfo();
        EXPECT_EQ(MessagesSinceMark(), c.expected);
        EXPECT_FALSE(info->BridgeLoaded());
        EXPECT_EQ(info->AccountStatus(), 0);
        EXPECT_EQ(GetAccountStatus(*info), 0);
        DestroyCommonInfo();
    }
}

// Every fact call fails while its bool carries dirty upper bits, and such a result still counts as
// false. No fact line is logged, IsITVersion reports 0 despite the ini, and the defaults stay.
// GetAccountInfo is not failed, so the account step still runs.
TEST_F(HostFacts, FalseAnswersKeepDefaultsEvenWithDirtyUpperBits) {
    UseBridge("full", std::string(kFullAnswers) + "dirty_bool=1\n" +
                          "fail=GetClientVersion,GetClientModel,GetAppPackAge,GetSysVer,"
                          "GetRegionInfo,GetDerviceIdAndType,IsITVersion,IsBetaVersion,"
                          "GetServiceUrl\n");
    CommonInfo* info = &GetCommonInfo();
    const Lines expected = {
        "[Info]: [IsITVersion]isIT:0",
        "[Info]: [IsBetaVersion]isBeta:0",
        "[Error]: [GetDomainFromGrs] error",
        "[Error]: [InitFuncPoint]glanbox GetDomainFromGrs failed",
        "[Error]: [GetDomainFromGrs] error",
        "[Error]: [InitFuncPoint]AgreementwServiceDomain GetDomainFromGrs failed",
        "[Error]: [GetDomainFromGrs] error",
        "[Info]: [InitFuncPoint]get AgreementContent failed !! m_getGrsUrl before  url: ",
        "[Info]: use InitFuncPoint get use and token ",
    };
    EXPECT_EQ(Messages(), Joined({Loaded(host_->Dir()), expected}));
    EXPECT_EQ(FactsOf(*info), kDefaultFacts);
}

// A true result with dirty upper bits still counts as true.
TEST_F(HostFacts, TrueAnswersWithDirtyUpperBitsCount) {
    UseBridge("full", std::string(kFullAnswers) + "dirty_bool=1\n");
    CommonInfo* info = &GetCommonInfo();
    EXPECT_TRUE(info->Facts().isIT);
    EXPECT_FALSE(info->Facts().isBeta);
    EXPECT_EQ(info->Facts().strClientModel, "DP-14");
    EXPECT_EQ(info->DomainUrl(), "https://glanbox-dre.velmar.example");
}

// An unterminated answer is kept up to the full kBridgeTextUnits, '#' fill included. For example,
// "DE" becomes "DE" plus kBridgeTextUnits - 2 '#' units. The language comes from the same region
// answer, so it is padded too, while the client model is not listed and reads normally.
TEST_F(HostFacts, UnterminatedBuffersAreReadUpToTheirCapacity) {
    UseBridge("full", std::string(kFullAnswers) +
                          "unterminated=GetClientVersion,GetRegionInfo,GetServiceUrl\n");
    CommonInfo* info = &GetCommonInfo();
    auto padded = [](const std::string& text) {
        return text + std::string(kBridgeTextUnits - text.size(), '#');
    };
    EXPECT_EQ(info->Facts().strClientversion, padded("11.2.0.5"));
    EXPECT_EQ(info->Facts().strBiosRegion, padded("DE"));
    EXPECT_EQ(info->Language(), padded("de_DE"));
    EXPECT_EQ(info->DomainUrl(), padded("https://glanbox-dre.velmar.example"));
    EXPECT_EQ(info->Facts().strClientModel, "DP-14");
}

// Only the first dash becomes an underscore: "zh-Hant-TW" gives "zh_Hant-TW", and texts with no
// dash, the empty one included, are unchanged.
TEST_F(HostFacts, LauncherLanguageGetsItsFirstDashReplaced) {
    const std::pair<const char*, const char*> cases[] = {
        {"de-DE", "de_DE"}, {"zh-Hant-TW", "zh_Hant-TW"}, {"en", "en"}, {"", ""}, {"-", "_"}};
    for (const auto& [given, expected] : cases) {
        SCOPED_TRACE(given);
        UseBridge("full", std::string("launcher_language=") + given + "\n");
        EXPECT_EQ(GetCommonInfo().Language(), expected);
        DestroyCommonInfo();
    }
}

// Once the object is destroyed, CopyDomainUrl returns false and leaves its argument alone. The
// next access builds a new object and loads the bridge again.
TEST_F(HostFacts, DestructionUnloadsAndNextAccessLoadsAgain) {
    UseBridge("full", kFullAnswers);
    CommonInfo* first = &GetCommonInfo();
    ASSERT_TRUE(first->BridgeLoaded());
    EXPECT_TRUE(CommonInfoExists());
    DestroyCommonInfo();
    EXPECT_FALSE(CommonInfoExists());
    std::string domain = "kept";
    EXPECT_FALSE(CopyDomainUrl(domain));
    EXPECT_EQ(domain, "kept");
    CommonInfo* second = &GetCommonInfo();
    EXPECT_TRUE(second->BridgeLoaded());
    EXPECT_EQ(second->Facts().strClientModel, "DP-14");
    ASSERT_TRUE(CopyDomainUrl(domain));
    EXPECT_EQ(domain, "https://glanbox-dre.velmar.example");
}

// After the first fetch succeeds with a new agreement URL, an empty ini makes the next two fetches
// fail. Each failing fetch logs an error and keeps the value it had, so neither the other domains
// nor the glanbox domain change.
TEST_F(HostFacts, FailedDomainRefreshKeepsTheEarlierValue) {
    UseBridge("full", kFullAnswers);
    CommonInfo* info = &GetCommonInfo();
    host_->WriteIni(std::string(kFullAnswers) +
                    "url:com.velmar.cloud.agreementservice:ROOT=https://moved.velmar.example\n"
                    "");
    Mark();
    EXPECT_TRUE(FetchDomain(*info, ServiceDomain::Agreement));
    host_->WriteIni("");
    EXPECT_FALSE(FetchDomain(*info, ServiceDomain::AgreementContent));
    EXPECT_FALSE(FetchDomainUrl(*info));
    EXPECT_EQ(MessagesSinceMark(),
              (Lines{"[Info]: [GetDomainFromGrs]m_getGrsUrl before  url: https://agreement.velmar.example",
                     "[Info]: [GetDomainFromGrs]m_getGrsUrl after   url: https://moved.velmar.example",
                     "[Error]: [GetDomainFromGrs] error", "[Error]: [GetDomainFromGrs] error"}));
    EXPECT_EQ(info->Domain(ServiceDomain::Agreement), "https://moved.velmar.example");
    EXPECT_EQ(info->Domain(ServiceDomain::AgreementContent), "https://agrcont.velmar.example");
    EXPECT_EQ(info->DomainUrl(), "https://glanbox-dre.velmar.example");
}

// The empty domain counts as China and logs an error instead of the URL.
TEST_F(HostFacts, ChinaRegionFollowsTheServiceDomain) {
    struct Case {
        const char* domain;
        bool china;
        Lines expected;
    };
    const Case cases[] = {
        {"", true, {"[Error]: strDomainUrl == null in [IsChinaRegion]"}},
        {"https://a.vuzavizez.dre.example", true,
         {"[Info]:  enter [IsChinaRegion] m_getGrsUrl url: https://a.vuzavizez.dre.example",
          "[Info]: [IsChinaRegion] grs in china"}},
        {"https://dre.example", false,
         {"[Info]:  enter [IsChinaRegion] m_getGrsUrl url: https://dre.example",
          "[Info]: [IsChinaRegion] not in china, m_getGrsUrl url: https://dre.example"}},
    };
    // An absent host directory means no bridge is loaded, so only SetDomainUrl decides the domain
    // each case sees.
    UseHostDir(scratch_.File("absent"));
    CommonInfo* info = &GetCommonInfo();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.domain);
        info->SetDomainUrl(c.domain);
        Mark();
        EXPECT_EQ(IsChinaRegion(*info), c.china);
        EXPECT_EQ(MessagesSinceMark(), c.expected);
    }
}

// Four threads race on the first access; all must get the same object, and the library must be
// loaded once.
TEST_F(HostFacts, ConcurrentFirstAccessBuildsOneObject) {
    UseBridge("full", kFullAnswers);
    std::vector<CommonInfo*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (CommonInfo*& slot : seen) threads.emplace_back([&slot] { slot = &GetCommonInfo(); });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), seen[0]), 4);
    const Lines log = Messages();
    EXPECT_EQ(std::count(log.begin(), log.end(), "[Info]: LoadLibrary success"), 1);
}

// The report pipeline copies the domain from its own thread while the host's
// thread refreshes it, tears the object down and builds it again.
TEST_F(HostFacts, DomainCopiesMeetRefreshAndDestruction) {
    UseBridge("full", kFullAnswers);
    GetCommonInfo();
    std::atomic<bool> stop{false};
    std::atomic<int> badCopies{0};
    std::thread reader([&] {
        while (!stop) {
            std::string domain;
            if (CopyDomainUrl(domain) && domain.rfind("https://", 0) != 0) ++badCopies;
        }
    });
    for (int round = 0; round < 200; ++round) {
        CommonInfo* info = &GetCommonInfo();
        info->SetDomainUrl("https://round" + std::to_string(round) + ".example");
        FetchDomainUrl(*info);
        GetAccountStatus(*info);
        // Odd rounds destroy the object, so the next round's access builds it again, 100 times in
        // all, while the reader keeps copying.
        if (round % 2 == 1) DestroyCommonInfo();
    }
    stop = true;
    reader.join();
    EXPECT_EQ(badCopies, 0);
}

}  // namespace
