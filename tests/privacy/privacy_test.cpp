// A host with a signed-in account runs every export of the library with
// every log level on, handing personal data to each of them where it can
// (header values, bodies, event data, the cloud's answers). The library's
// log must then hold none of the user id, the access token, the device ids
// or the phone number, whole or in part.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "reportkit.h"
#include "bridgehost.h"
#include "glanboxmsghandle.h"
#include "testcloud/testcloud.h"
#include "testsupport.h"

namespace {

using testsupport::U16;

const std::string kUserId = "4100088012345678";
const std::string kToken = "CgB6e3x9XxUeQmL0s2tW8pZrQyVn4kJd";
const std::string kHostDevice = "5f0c2a7e-3b1d-4c8e-9a6f-2d7b1e4c8a90";
const std::string kConfiguredDevice = "c0nf1gured-dev1ce-77";
const std::string kPhone = "13912345678";

HeaderPairW Record(const std::string& name, const std::string& value) {
    HeaderPairW record;
    std::memset(&record, 0, sizeof record);
    std::u16string name16 = U16(name);
    std::u16string value16 = U16(value);
    std::memcpy(record.name, name16.c_str(), name16.size() * 2);
    std::memcpy(record.value, value16.c_str(), value16.size() * 2);
    return record;
}

class PrivacyRun : public ::testing::Test {
protected:
    void SetUp() override {
        host_.WriteIni(std::string(testhost::kFullAnswers) + "device_id=" + kHostDevice +
                       "\naccount_status=1\nuser_id=" + kUserId + "\naccess_token=" + kToken +
                       "\nurl:com.velmar.cloud.lumidesk:cloudlumidesk=" + cloud_.BaseUrl() + "\n");
        // Whatever comes back is personal too, should anything log it.
        testcloud::CloudAnswer answer;
        answer.body = "{\"phoneNo\":\"" + kPhone + "\",\"userId\":\"" + kUserId + "\"}";
        cloud_.DefaultAnswer(answer);
        reportkit::InstallProgram(reportkit::kProgram, library_.Dir());
    }
    void TearDown() override {
        reportkit::KillProgramsIn(library_.Dir());
        for (const std::string& report : sanitizer_.Reports()) ADD_FAILURE() << report;
    }
    template <typename Fn>
    Fn* Export(const char* name) const {
        return library_.Get<Fn>(name);
    }

    reportkit::ProgramSanitizerLogs sanitizer_;
    testsupport::TempDir logDir_;
    testsupport::TempDir workDir_;
    testhost::BridgeHost host_{"full", ""};
    testcloud::TestCloud cloud_{host_.Dir()};
    testsupport::LoadedLibrary library_{
        {.logDir = logDir_.Path(),
         .hostDir = host_.Dir(),
         .configIni = "[DEVICEINFO]\nLOGLEVEL=31\nDEVICEID=" + kConfiguredDevice +
                      "\n[ACCOUNT]\nUSERID=" + kUserId + "\nACCESSTOKEN=" + kToken + "\n",
         .env = {{"GLANBOX_REGISTRY_FILE", workDir_.File("registry.ini")},
                 {"https_proxy", ""},
                 {"HTTPS_PROXY", ""},
                 {"all_proxy", ""},
                 {"ALL_PROXY", ""}}}};
};

void RawPosts(const testsupport::LoadedLibrary& library, const std::string& url) {
    const std::string body = "{\"userId\":\"" + kUserId + "\",\"phoneNo\":\"" + kPhone + "\"}";
    const std::string bearer = "Bearer " + kToken;
    const char* names[] = {"Content-Type", "X-User-Id", "Authorization", "X-Phone-No", "X-Device-Id"};
    const char* values[] = {"application/json", kUserId.c_str(), bearer.c_str(), kPhone.c_str(),
                            kHostDevice.c_str()};
    char out[512];
    EXPECT_EQ(library.Get<decltype(PostCurl)>("PostCurl")(url.c_str(), body.c_str(), 5, names, values,
                                                          out, sizeof out),
              0);

    std::vector<HeaderPairW> records = {
        Record("Content-Type", "application/json"), Record("X-User-Id", kUserId),
        Record("X-Credential", kToken),             Record("X-Jwt", kToken),
        Record("X-Passwd", kToken),                 Record("X-Phone-No", kPhone),
        Record("X-Device-Id", kHostDevice),         Record("User-Agent", "DeskPilot"),
    };
    std::vector<GLANBOX_WCHAR> buffer(64, 0);
    int size = 66;  // too small for the answer: it is parked
    ASSERT_EQ(library.Get<decltype(PostCurl_S)>("PostCurl_S")(
                  reinterpret_cast<const GLANBOX_WCHAR*>(U16(url).c_str()),
                  reinterpret_cast<const GLANBOX_WCHAR*>(U16(body).c_str()), records.data(),
                  static_cast<int>(records.size()), buffer.data(), &size),
              -1);
    std::vector<GLANBOX_WCHAR> answer(static_cast<size_t>(size), 0);
    EXPECT_EQ(library.Get<decltype(GetOutSizeResponse)>("GetOutSizeResponse")(buffer.data(), answer.data(),
                                                                              size),
              1);
}

void AgendaCard(const testsupport::LoadedLibrary& library) {
    std::vector<char> key(67, 0);
    int length = library.Get<decltype(QryAgendaLen)>("QryAgendaLen")(u"agenda", key.data(), 67);
    ASSERT_GT(length, 0);
    std::vector<char> answer(static_cast<size_t>(length) + 1, 0);
    EXPECT_EQ(library.Get<decltype(AgendaData)>("AgendaData")(
                  reinterpret_cast<const GLANBOX_WCHAR*>(key.data()), answer.data(), length + 1),
              0);
    std::vector<char> bound(1024, 0);
    EXPECT_TRUE(library.Get<decltype(BindAgenda)>("BindAgenda")(u"agenda", bound.data(), 1024));
}

// Pieces of a text that would identify it: the whole, and every run of
// eight of its characters.
std::vector<std::string> Traces(const std::string& secret) {
    std::vector<std::string> traces = {secret};
    for (size_t at = 0; at + 8 <= secret.size(); ++at) traces.push_back(secret.substr(at, 8));
    return traces;
}

TEST_F(PrivacyRun, EveryExportAtEveryLevelLogsNoPersonalData) {
    ASSERT_TRUE(Export<decltype(Init)>("Init")());
    RawPosts(library_, cloud_.BaseUrl() + "/raw");
    AgendaCard(library_);
    Export<decltype(InitDataReport)>("InitDataReport")();
    const std::string data = "phone=" + kPhone + ";user=" + kUserId + ";device=" + kHostDevice;
    ASSERT_TRUE(Export<decltype(DataReport)>("DataReport")("card_click", data.c_str()));
    // The event has gone through the pipeline when the program has it.
    ASSERT_TRUE(reportkit::WaitUntil([&] {
        for (const std::string& command : reportkit::Journal(logDir_.Path()))
            if (command.find("card_click") != std::string::npos) return true;
        return false;
    }));
    Export<decltype(UnInit)>("UnInit")();

    const std::string log = testsupport::ReadFile(logDir_.File(testsupport::kLogFileName)) +
                            testsupport::ReadFile(logDir_.File("GlanboxMsgLogbak.log"));
    // Every export has written its lines, with the levels beyond the default on.
    for (const char* line : {"[Event]", "headinfo :X-Phone-No:hidden", "qry agenda req:",
                             "bind agenda req:", "data: DataReport---event:card_click", "UnInit finished"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    for (const std::string& secret : {kUserId, kToken, kHostDevice, kConfiguredDevice, kPhone})
        for (const std::string& trace : Traces(secret))
            EXPECT_EQ(log.find(trace), std::string::npos) << trace << " of " << secret << " in\n" << log;
}

}  // namespace

namespace {

const std::string kTracking = "SF1402938475612";
const std::string kProvince = "Niedersachsen";
const std::string kCity = "Wolfenbuettel";

// The cloud hands back what it was sent: a JSON body as it came, any other
// body as a text member, with the account and a parcel and a place of its
// own beside it. Every answer then carries the user's data, and every dump
// of it must be masked.
std::optional<testcloud::CloudAnswer> Echo(const testcloud::CloudRequest& request) {
    testcloud::CloudAnswer answer;
    const bool json = !request.body.empty() && request.body[0] == '{';
    answer.body = "{\"code\":\"0000000000\",\"userId\":\"" + kUserId + "\",\"accessToken\":\"" + kToken +
                  "\",\"phoneNo\":\"" + kPhone + "\",\"trackingNo\":\"" + kTracking + "\",\"city\":\"" + kCity +
                  "\",\"echo\":" + (json ? request.body : "\"(not json)\"") + "}";
    return answer;
}

template <typename Fn>
Fn* Get(const testsupport::LoadedLibrary& library, const char* name) {
    return library.Get<Fn>(name);
}

#define CALL(library, name) Get<decltype(name)>(library, #name)

const GLANBOX_WCHAR* W(const std::u16string& text) {
    return reinterpret_cast<const GLANBOX_WCHAR*>(text.c_str());
}

// Every card, service and host-fact export once, with the user's data as
// their arguments where they take any.
void EveryCardExport(const testsupport::LoadedLibrary& lib) {
    std::vector<char> out(1 << 16, 0);
    char* o = out.data();
    const unsigned int n = static_cast<unsigned int>(out.size());
    const std::u16string phone = U16(kPhone);
    const std::u16string phones = U16(kPhone + "," + kPhone);
    const std::u16string parcels = U16(kTracking);
    const std::u16string province = U16(kProvince);
    const std::u16string city = U16(kCity);
    EXPECT_TRUE(CALL(lib, SendVerifyCode)(W(phone), o, n));
    EXPECT_TRUE(CALL(lib, BindPhoneNo)(W(phones), 1, o, n));
    EXPECT_TRUE(CALL(lib, QueryBindedPhoneNo)(o, n));
    EXPECT_TRUE(CALL(lib, QryCPSourceList)(u"x", o, n));
    EXPECT_TRUE(CALL(lib, QueryLogisticsInfo)(W(phones), W(parcels), o, n));
    EXPECT_TRUE(CALL(lib, QueryLogisticsCpInfo)(o, n));
    EXPECT_TRUE(CALL(lib, SignLogisticsInfoDo)(W(parcels), u"SF", o, n));
    EXPECT_TRUE(CALL(lib, QryRTHotSearch)(u"x", o, n));
    EXPECT_TRUE(CALL(lib, QryHotSearch)(u"x", o, n));
    EXPECT_TRUE(CALL(lib, QueryNewWeather)(false, u"DE", W(province), W(city), o, n));
    EXPECT_TRUE(CALL(lib, QueryCityLists)(W(city), o, static_cast<int>(n)));
    EXPECT_TRUE(CALL(lib, GetNewsViewStyle)(1, o, static_cast<int>(n)));
    ST_NewsQuery query{};
    EXPECT_TRUE(CALL(lib, NewsQueryCardList)(&query, o, static_cast<int>(n)));
    EXPECT_TRUE(CALL(lib, NewsVideoQueryCardList)(&query, o, static_cast<int>(n)));
    ST_FeedBack feedback{};
    EXPECT_TRUE(CALL(lib, FeedBackReport)(&feedback, o, static_cast<int>(n)));
    const int channels[] = {1, 2};
    EXPECT_TRUE(CALL(lib, SaveNewsChannels)(channels, 2, channels, 0, o, static_cast<int>(n)));
    EXPECT_TRUE(CALL(lib, QueryNewsChannels)(o, static_cast<int>(n)));
    ST_CardIDs ids{};
    EXPECT_TRUE(CALL(lib, SaveNewsIdList)(1, &ids, 1, o, static_cast<int>(n)));
    EXPECT_TRUE(CALL(lib, QueryNewsIdList)(1, o, static_cast<int>(n)));
    CALL(lib, QueryKBXAbilityList)(o, static_cast<int>(n));
    EXPECT_TRUE(CALL(lib, QuerySMTCategories)(o, static_cast<int>(n)));
    EXPECT_TRUE(CALL(lib, GetSMTOperationalServices)("plate", "category", 10, 0, o, static_cast<int>(n)));
    CALL(lib, QueryAbilitySettingDetail)("ability", 1, o, static_cast<int>(n));
    CALL(lib, ManageAbilityAddAndCancel)(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, o, static_cast<int>(n));
    EXPECT_NE(CALL(lib, CheckInfoSwitch)(), -1);
    char value[64] = {};
    CALL(lib, CheckQueryServiceParam)("feedsPcSwitch", value, sizeof value);
    EXPECT_TRUE(CALL(lib, QueryUserServicesList)(o, n));
    EXPECT_TRUE(CALL(lib, UploadUserServicesList)(W(phone), o, n));
    EXPECT_TRUE(CALL(lib, ModifySubscription)(W(phone), o, n));
    EXPECT_TRUE(CALL(lib, DelPersonalData)(o, n));
    std::vector<GLANBOX_WCHAR> wide(1 << 15, 0);
    int size = static_cast<int>(wide.size() * 2);
    const std::u16string body = U16("{\"phoneNo\":\"" + kPhone + "\"}");
    EXPECT_EQ(CALL(lib, PostToGlanbox)(u"/glanbox/x?nsp_svc=x", W(body), wide.data(), &size), 0);
    EXPECT_TRUE(CALL(lib, GetGlanboxFixedInfo)(wide.data(), static_cast<int>(wide.size())));
    EXPECT_TRUE(CALL(lib, UpdateLanguage)("de-DE"));
    CALL(lib, UpdateGRSUrl)();
    UserInfo info{};
    CALL(lib, GetUserInfo)(&info);
    char user[256] = {};
    char token[512] = {};
    CALL(lib, GetUseridAndToken)(user, sizeof user, token, sizeof token);
    char device[128] = {};
    char type[16] = {};
    CALL(lib, GetDeviceIdAndType)(device, sizeof device, type, sizeof type);
}

// A level-31 run of every export against a cloud that echoes the user's data
// back: neither the log, its backup nor the report program's journal holds
// any of it (the journal's init record may keep the device id: it is the
// program's input, in a file of the user's own).
TEST_F(PrivacyRun, AnEchoingCloudLeavesNoPersonalDataAnywhere) {
    cloud_.SetResponder(Echo);
    ASSERT_TRUE(Export<decltype(Init)>("Init")());
    RawPosts(library_, cloud_.BaseUrl() + "/raw");
    AgendaCard(library_);
    EveryCardExport(library_);
    Export<decltype(InitDataReport)>("InitDataReport")();
    ASSERT_TRUE(Export<decltype(DataReport)>("DataReport")("card_click", "plain"));
    ASSERT_TRUE(reportkit::WaitUntil([&] {
        for (const std::string& command : reportkit::Journal(logDir_.Path()))
            if (command.find("card_click") != std::string::npos) return true;
        return false;
    }));
    Export<decltype(UnInit)>("UnInit")();
    EXPECT_GE(cloud_.RequestCount(), 35u) << "every export that posts has posted";

    const std::string log = testsupport::ReadFile(logDir_.File(testsupport::kLogFileName)) +
                            testsupport::ReadFile(logDir_.File("GlanboxMsgLogbak.log"));
    // The answers were dumped, masked, at the levels that carry them.
    for (const char* line : {"[CheckInfoSwitch]response<<", "[QueryNewsChannels]response<<",
                             "[QueryNewWeather]response<<", "u..Id:hidden", "tracking..No:hidden", "ci..:hidden"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    std::string journal;
    for (const std::string& command : reportkit::Journal(logDir_.Path()))
        if (command.rfind("init;", 0) != 0) journal += command + "\n";
    for (const std::string& secret :
         {kUserId, kToken, kHostDevice, kConfiguredDevice, kPhone, kTracking, kProvince, kCity}) {
        for (const std::string& trace : Traces(secret)) {
            EXPECT_EQ(log.find(trace), std::string::npos) << trace << " of " << secret << " in the log";
            EXPECT_EQ(journal.find(trace), std::string::npos) << trace << " of " << secret << " in the journal";
        }
    }
}

}  // namespace
