// What the library shows a host: exactly the header's exports plus the cJSON
// interface of its dependency, and calls of its own that bind inside it.
//
// This program defines functions named like the library's exports and is
// linked with its symbols exported (ENABLE_EXPORTS), so they sit in the
// global scope ahead of the library, where they would capture the library's
// calls to its own exports if those were not bound at link time (-Bsymbolic).
#include <curl/curl.h>
#include <cjson/cJSON.h>
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "exportnames.h"
#include "glanboxmsghandle.h"
#include "testcloud/testcloud.h"
#include "testsupport.h"

namespace {
std::atomic<int> g_hostCalls{0};
}

// The host's own functions of the same names.
extern "C" {
GLANBOX_API bool Init(void) {
    ++g_hostCalls;
    return false;
}
GLANBOX_API void UnInit(void) {
    ++g_hostCalls;
}
GLANBOX_API int PostCurl(const char*, const char*, int, const char* const*, const char* const*, char*, int) {
    ++g_hostCalls;
    return 1000;
}
GLANBOX_API int PostCurl_S(const GLANBOX_WCHAR*, const GLANBOX_WCHAR*, const HeaderPairW*, int, GLANBOX_WCHAR*, int*) {
    ++g_hostCalls;
    return 1000;
}
GLANBOX_API int64_t GetOutSizeResponse(const GLANBOX_WCHAR*, GLANBOX_WCHAR*, int) {
    ++g_hostCalls;
    return 1000;
}
}

namespace {

using exportnames::HeaderExports;
using exportnames::kCjsonNames;

// Every export a host may call, by family; written here by hand so that an
// export that never reached the header (and so the export list) is caught.
const char* const kExpectedExports[] = {
    // lifecycle
    "Init", "UnInit",
    // host passthrough and host facts
    "isBeta", "IsITVersion", "LoginStatus", "SetLoginStatus", "HideDeskPilot", "ShowDeskPilot",
    "OpenLoginWindow", "SetFixedRegionVisible", "FreezeMsgCenter", "IsInChina", "QueryRegionAndLang",
    "UpdateGRSUrl", "GetAgreementDomain", "GetAgreementContentDomain", "GetAgreeClause",
    "GetIsWhiteLogoMachineType", "GetGlanboxVersion", "GetDeviceIdAndType", "UpdateLanguage",
    "GetUseridAndToken", "GetUserInfo", "GetRegion", "SetToTop", "GetCurrentSite", "GetClientModel",
    // raw posts
    "PostCurl", "PostCurl_S", "GetOutSizeResponse",
    // service posts and fixed information
    "PostToGlanbox", "GetGlanboxFixedInfo", "UpdateSystemStatus",
    // agenda
    "QryAgendaLen", "AgendaData", "BindAgenda",
    // express delivery and phone binding
    "SendVerifyCode", "BindPhoneNo", "QueryBindedPhoneNo", "QryCPSourceList", "QueryLogisticsInfo",
    "QueryLogisticsCpInfo", "SignLogisticsInfoDo",
    // hot search and weather
    "QryRTHotSearch", "QryHotSearch", "QueryNewWeather", "QueryCityLists",
    // news
    "GetNewsViewStyle", "NewsQueryCardList", "NewsVideoQueryCardList", "FeedBackReport", "SaveNewsChannels",
    "QueryNewsChannels", "SaveNewsIdList", "QueryNewsIdList",
    // abilities and user services
    "QueryKBXAbilityList", "QuerySMTCategories", "GetSMTOperationalServices", "QueryAbilitySettingDetail",
    "ManageAbilityAddAndCancel", "CheckInfoSwitch", "CheckQueryServiceParam", "QueryUserServicesList",
    "UploadUserServicesList", "ModifySubscription", "DelPersonalData",
    // usage events
    "InitDataReport", "DataReport",
};

// Output lines of a command.
std::vector<std::string> CommandOutput(const std::string& command) {
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return lines;
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, pipe)) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    pclose(pipe);
    return lines;
}

std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
    std::set<std::string> names;
    for (const std::string& line : CommandOutput("nm -D --defined-only '" + library + "'")) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name) names.insert(name.substr(0, name.find('@')));
    }
    return names;
}

TEST(Symbols, ExportsAreExactlyTheExpectedOnes) {
    std::set<std::string> expected(std::begin(kExpectedExports), std::end(kExpectedExports));
    EXPECT_EQ(HeaderExports(), expected);
    EXPECT_EQ(DefinedDynamicSymbols(GLANBOX_LIBRARY_PATH), expected);
}

TEST(Symbols, AllCjsonNamesResolveThroughTheLibraryHandle) {
    testsupport::TempDir logs;
    testsupport::LoadedLibrary lib(logs.Path(), logs.Path());
    EXPECT_EQ(std::size(kCjsonNames), 78u);
    for (const char* name : kCjsonNames) EXPECT_NE(lib.Find(name), nullptr) << name;

    auto parse = lib.Get<decltype(cJSON_Parse)>("cJSON_Parse");
    auto print = lib.Get<decltype(cJSON_PrintUnformatted)>("cJSON_PrintUnformatted");
    auto release = lib.Get<decltype(cJSON_Delete)>("cJSON_Delete");
    auto freeText = lib.Get<decltype(cJSON_free)>("cJSON_free");
    cJSON* tree = parse("{ \"a\" : [1, \"b\"] }");
    ASSERT_NE(tree, nullptr);
    char* text = print(tree);
    EXPECT_STREQ(text, "{\"a\":[1,\"b\"]}");
    freeText(text);
    release(tree);
}

bool HasSymbolicFlag(void* handle) {
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return false;
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_SYMBOLIC) return true;
        if (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_SYMBOLIC)) return true;
    }
    return false;
}

TEST(Symbols, OwnCallsBindInsideTheLibrary) {
    testsupport::TempDir logs;
    testsupport::LoadedLibrary lib(logs.Path(), logs.Path());
    EXPECT_TRUE(HasSymbolicFlag(lib.Handle()));

    // No dynamic relocation of the library refers to one of its own exports:
    // each such call or address was resolved when the library was linked.
    std::set<std::string> exports = HeaderExports();
    for (const std::string& line : CommandOutput("readelf -rW '" + lib.File() + "'")) {
        std::istringstream fields(line);
        std::string offset, info, type, value, name;
        if (!(fields >> offset >> info >> type >> value >> name)) continue;
        EXPECT_EQ(exports.count(name.substr(0, name.find('@'))), 0u) << line;
    }
}

TEST(Symbols, HostFunctionsOfTheSameNamesAreNotCalled) {
    curl_global_init(CURL_GLOBAL_ALL);
    testsupport::TempDir host;
    testsupport::TempDir logs;
    testsupport::ScopedEnv noProxy("https_proxy", nullptr);
    testcloud::TestCloud cloud(host.Path());
    cloud.Answer("/s", 200, std::string(200, 's'));
    testsupport::LoadedLibrary lib(logs.Path(), host.Path());
    ASSERT_NE(lib.Get<decltype(PostCurl)>("PostCurl"), &PostCurl);

    std::u16string url = testsupport::U16(cloud.BaseUrl() + "/s");
    GLANBOX_WCHAR key[40] = {};
    int size = 100;
    EXPECT_EQ(lib.Get<decltype(PostCurl_S)>("PostCurl_S")(url.c_str(), u"b", nullptr, 0, key, &size), -1);
    std::vector<GLANBOX_WCHAR> answer(300, 0);
    EXPECT_EQ(lib.Get<decltype(GetOutSizeResponse)>("GetOutSizeResponse")(key, answer.data(), 300), 1);
    EXPECT_EQ(answer[199], u's');
    char out[500] = {};
    std::string url8 = cloud.BaseUrl() + "/s";
    EXPECT_EQ(lib.Get<decltype(PostCurl)>("PostCurl")(url8.c_str(), "b", 0, nullptr, nullptr, out, 500), 0);
    EXPECT_EQ(std::string(out), std::string(200, 's'));
    EXPECT_EQ(cloud.RequestCount(), 2u);
    EXPECT_EQ(g_hostCalls.load(), 0);
    curl_global_cleanup();
}

}  // namespace

extern "C" {
struct CHeaderFacts {
    size_t unitSize;
    size_t recordSize;
    size_t valueOffset;
    int boolIsOneByte;
};
CHeaderFacts glanbox_c_header_facts(void);
}

TEST(Symbols, HeaderGivesTheSameLayoutInCAndCxx) {
    CHeaderFacts facts = glanbox_c_header_facts();
    EXPECT_EQ(facts.unitSize, sizeof(GLANBOX_WCHAR));
    EXPECT_EQ(facts.recordSize, sizeof(HeaderPairW));
    EXPECT_EQ(facts.valueOffset, offsetof(HeaderPairW, value));
    EXPECT_EQ(facts.boolIsOneByte, sizeof(bool) == 1 ? 1 : 0);
}
