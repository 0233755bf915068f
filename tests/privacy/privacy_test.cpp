// A host with a signed-in account runs every export of the library with
// every log level on, handing personal data to each of them where it can
// (header values, bodies, event data, the cloud's answers). The library's
// log must then hold none of the user id, the access token, the device ids
// or the phone number, whole or in part.
#include <gtest/gtest.h>

#include <cstring>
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
