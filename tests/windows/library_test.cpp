// GlanboxMsgHandle.dll loaded as a Windows host loads it: the configuration
// beside the DLL, the region from the registry, the stand-in bridge DLL and
// its host facts, the log file, HTTPS posts and agenda cards against the
// local test cloud (a native program on 127.0.0.1, its CA given by a path on
// drive Z:), and usage events through the real GlanboxDataReport.exe.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "bridgehost.h"
#include "glanboxmsghandle.h"
#include "reportprogram/journal.h"
#include "testsupport.h"
#include "win32/reportkit.h"
#include "wintestkit.h"


namespace {

using testsupport::U16;

// Both keys are under HKEY_CURRENT_USER. The Region test sets or removes ServerCountry under this
// one and Name under the Geo key.
const char kVlidKey[] = "SOFTWARE\\VELMAR\\VLID";
const char kGeoKey[] = "Control Panel\\International\\Geo";
// Pieces of the stand-in cloud's sample answers (tools/glanboxcloud).
const char kAgendaSample[] = "\"title\":\"Team stand-up\"";
const char kBoundSample[] = "\"abilityId\":\"BUILTIN_CALENDAR\",\"bound\":true";
const char kWeatherSample[] = "\"title\":\"Snow showers\"";
const char kCitiesSample[] = "\"cityCode\":\"NO-46-001\"";
const char kParcelsSample[] = "\"trackingNo\":\"ZZ998877665DE\"";

// This cast only holds where wchar_t is 16 bits, as on Windows. The pointer points into text, so
// text must outlive its use; a temporary from U16 lives until the end of the full call expression.
const wchar_t* Wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

// The stand-in cloud that scripts/test-windows.sh runs natively for the suite.
std::string CloudUrl() {
    // An unset variable gives an empty text, which the HTTPS tests assert against with a hint to
    // run the script.
    const char* url = getenv("GLANBOX_TEST_CLOUD_URL");
    return url ? url : "";
}
std::string CloudCa() {
    const char* ca = getenv("GLANBOX_TEST_CLOUD_CA");
    return ca ? ca : "";
}

// A host directory with a bridge variant and its answers, and the library
// copied into a directory of its own, loaded with the log in logDir.
class HostedLibrary {
public:
    // Members are built in declaration order: logDir_, host_, then library_. MakeOptions can read
    // logDir_.Path() and host_.Dir() only because both exist before library_ is constructed.
    HostedLibrary(const std::string& variant, const std::string& answers, const std::string& configIni = "")
        : host_(variant, answers),
          library_(MakeOptions(logDir_.Path(), host_.Dir(), configIni)) {}

    template <typename Fn>
    Fn* Get(const char* name) const { return library_.Get<Fn>(name); }
    bool Init() const { return Get<decltype(::Init)>("Init")(); }
    void UnInit() const { Get<decltype(::UnInit)>("UnInit")(); }

    const testhost::BridgeHost& Host() const { return host_; }
    const std::string& LogDir() const { return logDir_.Path(); }
    const std::string& Dir() const { return library_.Dir(); }
    bool LogHas(const std::string& text) const { return testsupport::LogHas(logDir_.Path(), text); }
    std::vector<std::string> Messages() const { return testhost::LogMessages(logDir_.Path()); }

    // The test cloud's CA where the library looks for it: in the host's
    // installation directory.
    void InstallCloudCa() const {
        ASSERT_FALSE(CloudCa().empty()) << "GLANBOX_TEST_CLOUD_CA is not set (run scripts/test-windows.sh)";
        // std::filesystem::copy_file throws when the target already exists, so this is called at
        // most once per host.
        std::filesystem::copy_file(CloudCa(), host_.Dir() + "/xaglanbox_cacert.pem");
    }

private:
    static testsupport::LoadedLibrary::Options MakeOptions(const std::string& logDir, const std::string& hostDir,
                                                           const std::string& configIni) {
        testsupport::LoadedLibrary::Options options;
        options.logDir = logDir;
        options.hostDir = hostDir;
        options.configIni = configIni;
        return options;
    }

    testsupport::TempDir logDir_;
    testhost::BridgeHost host_;
    testsupport::LoadedLibrary library_;
};

// ---- configuration beside the DLL ---------------------------------------------

TEST(Configuration, TheFileBesideTheDllSetsTheLogLevel) {
    // Each HostedLibrary has its own directories. The same Event line is absent with no
    // configuration file and present once LOGLEVEL=31 is written beside the DLL.
    HostedLibrary quiet("full", testhost::kFullAnswers);
    ASSERT_TRUE(quiet.Init());
    quiet.UnInit();
    EXPECT_FALSE(quiet.LogHas("[Event]: [InitFuncPoint] strClientversion:11.2.0.5"));

    HostedLibrary verbose("full", testhost::kFullAnswers, "[DEVICEINFO]\r\nLOGLEVEL=31\r\n");
    ASSERT_TRUE(verbose.Init());
    verbose.UnInit();
    EXPECT_TRUE(verbose.LogHas("[Event]: [InitFuncPoint] strClientversion:11.2.0.5"));
}

TEST(Configuration, AMissingFileIsLookedForInTheDllsDirectory) {
    HostedLibrary library("full", testhost::kFullAnswers);
    ASSERT_TRUE(library.Init());
    library.UnInit();
    // The expected path is the DLL's own copy directory in backslash form, so the lookup follows
    // where the DLL was loaded from.
    const std::string expected = "[Error]: [InitConfigIni]ReadINI filename:" +
                                 wintest::Backslashed(library.Dir()) + "\\glanboxconfig.ini error";
    EXPECT_TRUE(library.LogHas(expected)) << expected;
}

// ---- region from the registry -------------------------------------------------

struct RegionCase {
    const char* name;
    // std::nullopt means the registry value is absent for that case.
    std::optional<std::string> serverCountry;
    std::optional<std::string> geoName;
    const char* biosRegion;
    const char* region;
};

// The cases trace the order. ServerCountry wins when present; otherwise a BIOS region of exactly
// "CN" (lower-case "cn" falls through) gives CN; otherwise the Geo Name; and with nothing readable
// the region is empty.
const RegionCase kRegionCases[] = {
    {"ServerCountry decides", "FR", "AT", "CN", "FR"},
    {"BIOS region CN without ServerCountry", std::nullopt, "AT", "CN", "CN"},
    {"Geo Name for any other BIOS region", std::nullopt, "AT", "cn", "AT"},
    {"nothing readable gives an empty region", std::nullopt, std::nullopt, "DE", ""},
};

TEST(Region, RegistryValuesAndTheBiosRegionInTheirOrder) {
    for (const RegionCase& c : kRegionCases) {
        SCOPED_TRACE(c.name);
        wintest::ScopedRegistryValue serverCountry(kVlidKey, "ServerCountry", c.serverCountry);
        wintest::ScopedRegistryValue geo(kGeoKey, "Name", c.geoName);
        // The BIOS region reaches the library through the bridge's host facts, appended as a
        // bios_region line.
        HostedLibrary library("full", testhost::kHostFacts + "bios_region=" + c.biosRegion + "\n");
        ASSERT_TRUE(library.Init());
        library.UnInit();
        const std::string regionLine = std::string("[Info]: [UpDateRegion] region:") + c.region;
        // Counting exact matches makes the empty-region case need a line ending right after the
        // colon, and rejects a second region line.
        int exact = 0;
        for (const std::string& message : library.Messages()) exact += message == regionLine ? 1 : 0;
        EXPECT_EQ(exact, 1);
    }
}

// ---- the bridge DLL and the host facts ----------------------------------------------

TEST(Bridge, TheFullBridgeGivesEveryFactAndDomain) {
    // record_all=1 is appended to the answers; the Calls check below expects the version and the
    // service URL to be asked for once each.
    HostedLibrary library("full", std::string(testhost::kFullAnswers) + "record_all=1\n");
    ASSERT_TRUE(library.Init());
    library.UnInit();
    for (const char* line : {"[Info]: LoadLibrary success", "[Info]: [InitFuncPoint] strClientModel:DP-14",
                             "[Info]: [InitFuncPoint] strBiosRegion:DE,strLanucher:de-DE",
                             "[Info]: [InitFuncPoint]glanbox m_getGrsUrl url: https://glanbox-dre.velmar.example",
                             "[Info]: [InitFuncPoint]AgreementwServiceDomain m_getGrsUrl url: "
                             "https://agreement.velmar.example"})
        EXPECT_TRUE(library.LogHas(line)) << line;
    std::vector<std::string> calls = library.Host().Calls();
    EXPECT_EQ(testhost::CountCalls(calls, "GetClientVersion"), 1);
    EXPECT_EQ(testhost::CountCalls(calls, "GetServiceUrl com.velmar.cloud.lumidesk cloudlumidesk"), 1);
}

TEST(Bridge, ABridgeWithoutFunctionsDegradesFactByFact) {
    // With the "empty" variant and no answers, each missing fact logs its own error while Init
    // still returns true.
    HostedLibrary library("empty", "");
    ASSERT_TRUE(library.Init());
    library.UnInit();
    for (const char* line : {"[Info]: LoadLibrary success", "[Error]: [InitFuncPoint]m_pGetClientVersion is nullptr",
                             "[Error]: [InitFuncPoint]m_getGrsUrl error",
                             "[Error]: [InitFuncPoint]glanbox GetDomainFromGrs failed"})
        EXPECT_TRUE(library.LogHas(line)) << line;
}

TEST(Bridge, AFileThatIsNoDllIsNotLoaded) {
    HostedLibrary library("full", "");
    // The bridge file is overwritten with text that starts with "MZ" but is no image. Init must
    // still succeed, reach the loader's entry line and never report a load.
    testsupport::WriteFile(library.Host().Dir() + "/" + testsupport::kBridgeFileName, "MZ but not a library");
    ASSERT_TRUE(library.Init());
    library.UnInit();
    EXPECT_TRUE(library.LogHas("[Info]: InitFuncPoint enter :"));
    EXPECT_FALSE(library.LogHas("LoadLibrary success"));
}

TEST(Bridge, AMissingHostDirectoryIsLogged) {
    testsupport::TempDir logDir;
    testsupport::TempDir parent;
    // The directory is named but never created, so the library is pointed at a path that does not
    // exist.
    const std::string missing = wintest::Backslashed(parent.File("absent"));
    testsupport::LoadedLibrary::Options options;
    options.logDir = logDir.Path();
    options.hostDir = missing;
    testsupport::LoadedLibrary library(options);
    ASSERT_TRUE(library.Get<decltype(Init)>("Init")());
    library.Get<decltype(UnInit)>("UnInit")();
    EXPECT_TRUE(testsupport::LogHas(logDir.Path(), "[Info]: InitFuncPoint filepath :" + missing + " not exist"));
}

// ---- the log file -------------------------------------------------------------------

TEST(Log, LinesFollowTheLayoutAndTheFileAdmitsItsOwnerOnly) {
    HostedLibrary library("full", testhost::kFullAnswers);
    const std::string logFile = wintest::Backslashed(library.LogDir() + "/" + testsupport::kLogFileName);
    ASSERT_TRUE(library.Init());
    // A viewer that keeps the file open while lines are written.
    HANDLE viewer = CreateFileA(logFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    library.UnInit();
    CloseHandle(viewer);
    EXPECT_EQ(wintest::FileFault(logFile), "");
    std::vector<std::string> lines = testsupport::ReadLogLines(library.LogDir());
    ASSERT_GT(lines.size(), 5u);
    // Layout: a bracketed date and time whose hour may start with a space, 1 or 2, then a
    // lower-case .cpp file and line number, then only the Info or Error level.
    const std::regex layout(R"(\[\d{4}/\d{2}/\d{2} [ 12]\d:\d{2}:\d{2}\] \[[a-z]+\.cpp:\d+\] \[(Info|Error)\]: .*)");
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, layout)) << line;
}

// ---- HTTPS against the test cloud ----------------------------------------------------

std::string PostToCloud(const HostedLibrary& library, int& code) {
    auto post = library.Get<decltype(PostCurl)>("PostCurl");
    // The buffer is zeroed, so reading out.data() as a C string stops at the answer's end or
    // yields "" if nothing was written.
    std::vector<char> out(8192, '\0');
    const std::string url = CloudUrl() + "/glanbox/manage/calendar/queryAgendaDetail.do?nsp_svc=windows";
    code = post(url.c_str(), "{\"from\":\"wine\"}", 0, nullptr, nullptr, out.data(), static_cast<int>(out.size()));
    return std::string(out.data());
}

TEST(Transport, PostCurlTrustsTheCaOfTheHostDirectory) {
    ASSERT_FALSE(CloudUrl().empty()) << "GLANBOX_TEST_CLOUD_URL is not set (run scripts/test-windows.sh)";
    // Without the CA file in the host directory, the post must fail with a non-zero code and an
    // empty answer; the same post succeeds once the CA is installed.
    HostedLibrary without("full", testhost::kFullAnswers);
    int code = -1;
    EXPECT_EQ(PostToCloud(without, code), "");
    EXPECT_NE(code, 0) << "a server whose CA the host does not ship must not be trusted";

    HostedLibrary with("full", testhost::kFullAnswers);
    with.InstallCloudCa();
    std::string answer = PostToCloud(with, code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(answer.find(kAgendaSample), std::string::npos) << answer;
}

class AgendaCard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(CloudUrl().empty()) << "GLANBOX_TEST_CLOUD_URL is not set (run scripts/test-windows.sh)";
        // The CA is installed before Init.
        library_.InstallCloudCa();
        ASSERT_TRUE(library_.Init());
    }
    void TearDown() override { library_.UnInit(); }

    // Built when the fixture is constructed. The answers point the lumidesk service URL at the
    // test cloud; if the variable is unset the URL is empty and SetUp fails at its first assert.
    HostedLibrary library_{"full", testhost::kSignedInAnswers + "url:com.velmar.cloud.lumidesk:cloudlumidesk=" +
                                       CloudUrl() + "\n"};
};

TEST_F(AgendaCard, BindAgendaCopiesTheUtf16Answer) {
    auto bind = library_.Get<decltype(BindAgenda)>("BindAgenda");
    // The size is given in bytes: 4096 two-byte units make 8192. The fill lets the untouched check
    // below see any write.
    std::vector<wchar_t> out(4096, L'\x5A5A');
    ASSERT_TRUE(bind(Wide(U16("")), reinterpret_cast<char*>(out.data()), 8192));
    std::u16string answer(reinterpret_cast<const char16_t*>(out.data()));
    EXPECT_NE(testsupport::U8(answer).find(kBoundSample), std::string::npos) << testsupport::U8(answer);
    // Too small a buffer: the exchange completes, the buffer stays untouched.
    std::vector<wchar_t> small(8, L'\x5A5A');
    EXPECT_TRUE(bind(Wide(U16("")), reinterpret_cast<char*>(small.data()), 16));
    for (wchar_t unit : small) EXPECT_EQ(unit, L'\x5A5A');
}

TEST_F(AgendaCard, QueryParksTheAnswerAndAgendaDataHandsItOverOnce) {
    auto query = library_.Get<decltype(QryAgendaLen)>("QryAgendaLen");
    auto fetch = library_.Get<decltype(AgendaData)>("AgendaData");
    // QryAgendaLen writes a key into this buffer. The returned length is in bytes and includes the
    // terminator, as the check below confirms: (units + 1) * 2.
    std::vector<char> key(67, '\0');
    int length = query(Wide(U16("")), key.data(), 67);
    ASSERT_GT(length, 0);
    std::vector<char> out(static_cast<size_t>(length) + 1, '\x77');
    // One byte more than length is passed. The first fetch returns 0 and a second fetch with the
    // same key returns -1, so the parked answer is handed over only once.
    ASSERT_EQ(fetch(reinterpret_cast<const wchar_t*>(key.data()), out.data(), length + 1), 0);
    std::u16string answer(reinterpret_cast<const char16_t*>(out.data()));
    EXPECT_EQ(static_cast<int>(answer.size() + 1) * 2, length);
    EXPECT_NE(testsupport::U8(answer).find(kAgendaSample), std::string::npos) << testsupport::U8(answer);
    EXPECT_EQ(fetch(reinterpret_cast<const wchar_t*>(key.data()), out.data(), length + 1), -1);
}

// Card exports that take the host's wchar_t texts: each reaches the cloud
// and hands its answer over as UTF-16.
class CardExports : public AgendaCard {
protected:
    // Reads UTF-16 units up to the first zero unit and converts them to UTF-8 for substring
    // search.
    std::string Answer(const std::vector<wchar_t>& out) const {
        return testsupport::U8(std::u16string(reinterpret_cast<const char16_t*>(out.data())));
    }
};

TEST_F(CardExports, WeatherCitiesAndParcelsArriveAsUtf16) {
    struct Case {
        const char* name;
        std::function<bool(char*, unsigned int)> call;
        const char* expected;
    };
    auto weather = library_.Get<decltype(QueryNewWeather)>("QueryNewWeather");
    auto cities = library_.Get<decltype(QueryCityLists)>("QueryCityLists");
    auto parcels = library_.Get<decltype(QueryLogisticsInfo)>("QueryLogisticsInfo");
    const Case cases[] = {
        {"QueryNewWeather",
         [&](char* out, unsigned int size) { return weather(false, L"DE", L"Berlin", L"Berlin", out, size); },
         kWeatherSample},
        {"QueryCityLists", [&](char* out, unsigned int size) { return cities(L"Z\u00fcrich", out, static_cast<int>(size)); },
         kCitiesSample},
        {"QueryLogisticsInfo",
         [&](char* out, unsigned int size) { return parcels(L"[\"+4915100000000\"]", L"[\"ZZ998877665DE\"]", out, size); },
         kParcelsSample},
    };
    for (const Case& c : cases) {
        std::vector<wchar_t> out(16384, L'\0');
        // The size is given in bytes, twice the unit count: 32768 for 16384 units.
        EXPECT_TRUE(c.call(reinterpret_cast<char*>(out.data()), static_cast<unsigned int>(out.size() * 2))) << c.name;
        EXPECT_NE(Answer(out).find(c.expected), std::string::npos) << c.name << ": " << Answer(out);
    }
}

// ---- usage events through GlanboxDataReport.exe ----------------------------------------

using reportkit::Journal;
using reportkit::KillProgramsIn;
using reportkit::ProgramsIn;

// Polls done until it is true or ms milliseconds pass; the result says which happened.
bool WaitFor(const std::function<bool()>& done, int ms) {
    return reportkit::WaitUntil(done, std::chrono::milliseconds(ms));
}

// The real program beside the library, Init, and the pipeline started.
void StartWithProgram(const HostedLibrary& library) {
    // The real program is copied beside the library's copy before Init, and exactly one instance
    // must be running in that directory once InitDataReport returns.
    std::filesystem::copy_file(std::string(GLANBOX_RUNTIME_DIR) + "/GlanboxDataReport.exe",
                               library.Dir() + "/GlanboxDataReport.exe");
    ASSERT_TRUE(library.Init());
    library.Get<decltype(InitDataReport)>("InitDataReport")();
    ASSERT_EQ(ProgramsIn(library.Dir()).size(), 1u);
}

TEST(Report, AUsageEventReachesTheRealProgramThenExit) {
    HostedLibrary library("full", testhost::kFullAnswers);
    ASSERT_NO_FATAL_FAILURE(StartWithProgram(library));
    auto report = library.Get<decltype(DataReport)>("DataReport");
    EXPECT_TRUE(report("open", "card=agenda;x=1"));
    EXPECT_TRUE(report("close", ""));
    library.UnInit();
    EXPECT_TRUE(WaitFor([&] { return ProgramsIn(library.Dir()).empty(); }, 10000)) << "the program did not end";
    const std::string directory = wintest::Backslashed(library.Dir()) + "\\";
    // The journal expects init with the library directory, then each report numbered from 1 in
    // call order, then exit, all delivered before the program ends.
    EXPECT_EQ(Journal(library.LogDir()),
              (std::vector<std::string>{"init;" + directory + ";5f1c2a;https://glanbox-dre.velmar.example",
                                        "report;1;open;card=agenda;x=1", "report;2;close;", "exit"}));
    EXPECT_TRUE(library.LogHas("[Info]: data process success"));
}

TEST(Report, AProgramThatDiedIsNotSentExitAndUnInitEnds) {
    HostedLibrary library("full", testhost::kFullAnswers);
    ASSERT_NO_FATAL_FAILURE(StartWithProgram(library));
    // The program is killed before UnInit. UnInit must return within 10 s, log that no exit is
    // sent, and the journal must hold only the init line.
    KillProgramsIn(library.Dir());
    ASSERT_TRUE(ProgramsIn(library.Dir()).empty());
    const ULONGLONG start = GetTickCount64();
    library.UnInit();
    EXPECT_LT(GetTickCount64() - start, 10000u);
    EXPECT_TRUE(library.LogHas("report thread not exist, don't need send exit cmd"));
    EXPECT_EQ(Journal(library.LogDir()).size(), 1u) << "only the init command reached the program";
}

TEST(Report, AMissingProgramFailsTheStartAndUnInitStillEnds) {
    HostedLibrary library("full", testhost::kFullAnswers);
    ASSERT_TRUE(library.Init());
    library.Get<decltype(InitDataReport)>("InitDataReport")();
    // With no program beside the DLL, DataReport still returns true; the start failure shows only
    // in the two error lines, and no journal file is created.
    EXPECT_TRUE(library.Get<decltype(DataReport)>("DataReport")("open", "x"));
    library.UnInit();
    EXPECT_TRUE(library.LogHas("[Error]: data CreateProcess failed"));
    EXPECT_TRUE(library.LogHas("[Error]: GlanboxProcess init failed"));
    EXPECT_FALSE(testsupport::FileExists(library.LogDir() + "/" + journal::kFileName));
}

}  // namespace
