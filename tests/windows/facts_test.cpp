// Windows facts that Linux cannot show, with the DLL loaded as a host loads
// it: the proxy of the user's Internet options used for real, and the report
// program found beside the DLL by the path it was loaded from. (The region
// values from HKEY_CURRENT_USER are in library_test.cpp, the "timeZone" text
// of zones with and without daylight saving in CMakeLists.txt.)
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bridgehost.h"
#include "glanboxmsghandle.h"
#include "testcloud/testcloud.h"
#include "testsupport.h"
#include "win32/reportkit.h"
#include "internetoptions.h"
#include "wintestkit.h"

namespace {

// ---- the proxy of the Internet options --------------------------------------------------

using wintest::InternetOptions;

// A host with a signed-in bridge, the cloud's CA in its directory, no proxy
// in the environment (libcurl would take it), and the DLL loaded.
class ProxyHost {
public:
    ProxyHost()
        : host_("full", testhost::kSignedInAnswers),
          cloud_(host_.Dir()),
          library_(MakeOptions(log_.Path(), host_.Dir())) {
        cloud_.Answer("/through", 200, "through");
    }
    int Post(std::string& answer) const {
        std::vector<char> out(256, '\0');
        int result = library_.Get<decltype(::PostCurl)>("PostCurl")((cloud_.BaseUrl() + "/through").c_str(), "q", 0,
                                                                    nullptr, nullptr, out.data(), 256);
        answer = out.data();
        return result;
    }
    const testcloud::TestCloud& Cloud() const { return cloud_; }
    bool LogHas(const std::string& text) const { return testsupport::LogHas(log_.Path(), text); }

private:
    static testsupport::LoadedLibrary::Options MakeOptions(const std::string& logDir, const std::string& hostDir) {
        testsupport::LoadedLibrary::Options options;
        options.logDir = logDir;
        options.hostDir = hostDir;
        options.env = {{"https_proxy", ""}, {"HTTPS_PROXY", ""}, {"all_proxy", ""}, {"ALL_PROXY", ""}};
        return options;
    }

    testsupport::TempDir log_;
    testhost::BridgeHost host_;
    testcloud::TestCloud cloud_;
    testsupport::LoadedLibrary library_;
};

TEST(InternetOptionsProxy, TheUsersProxyCarriesThePost) {
    testcloud::TestProxy proxy;
    InternetOptions options("127.0.0.1:" + std::to_string(proxy.Port()));
    ProxyHost host;
    std::string answer;
    ASSERT_EQ(host.Post(answer), 0);
    EXPECT_EQ(answer, "through");
    EXPECT_EQ(proxy.RequestLines(),
              std::vector<std::string>{"CONNECT 127.0.0.1:" + std::to_string(host.Cloud().Port()) + " HTTP/1.1"});
    EXPECT_TRUE(host.LogHas("[Info]: use ie proxy"));
}

TEST(InternetOptionsProxy, WithoutOneThePostGoesDirect) {
    testcloud::TestProxy proxy;
    InternetOptions options("");
    ProxyHost host;
    std::string answer;
    ASSERT_EQ(host.Post(answer), 0);
    EXPECT_EQ(answer, "through");
    EXPECT_TRUE(proxy.RequestLines().empty());
    EXPECT_FALSE(host.LogHas("use ie proxy"));
}

// ---- the report program beside the DLL ------------------------------------------------

// The DLL loaded from a directory of its own while the process's current
// directory is another one.
class ProgramHost {
public:
    ProgramHost() : host_("full", testhost::kFullAnswers), library_(log_.Path(), host_.Dir()) {
        GetCurrentDirectoryA(MAX_PATH, previous_);
        SetCurrentDirectoryA(current_.Path().c_str());
    }
    ~ProgramHost() {
        reportkit::KillProgramsIn(library_.Dir());
        reportkit::KillProgramsIn(current_.Path());
        SetCurrentDirectoryA(previous_);
    }
    void StartPipeline() const {
        ASSERT_TRUE(library_.Get<decltype(::Init)>("Init")());
        library_.Get<decltype(::InitDataReport)>("InitDataReport")();
    }
    void UnInit() const { library_.Get<decltype(::UnInit)>("UnInit")(); }
    const std::string& LibraryDir() const { return library_.Dir(); }
    const std::string& CurrentDir() const { return current_.Path(); }
    bool LogHas(const std::string& text) const { return testsupport::LogHas(log_.Path(), text); }

private:
    char previous_[MAX_PATH] = {};
    testsupport::TempDir log_;
    testsupport::TempDir current_;
    testhost::BridgeHost host_;
    testsupport::LoadedLibrary library_;
};

TEST(ReportProgram, TheOneBesideTheDllStartsNotTheOneInTheCurrentDirectory) {
    ProgramHost host;
    reportkit::InstallProgram(reportkit::kProgram, host.LibraryDir());
    reportkit::InstallProgram(reportkit::kProgram, host.CurrentDir());
    ASSERT_NO_FATAL_FAILURE(host.StartPipeline());
    EXPECT_EQ(reportkit::ProgramsIn(host.LibraryDir()).size(), 1u);
    EXPECT_TRUE(reportkit::ProgramsIn(host.CurrentDir()).empty());
    host.UnInit();
}

TEST(ReportProgram, OneInTheCurrentDirectoryAloneIsNotStarted) {
    ProgramHost host;
    reportkit::InstallProgram(reportkit::kProgram, host.CurrentDir());
    ASSERT_NO_FATAL_FAILURE(host.StartPipeline());
    host.UnInit();
    EXPECT_TRUE(host.LogHas("[Error]: data CreateProcess failed"));
    EXPECT_TRUE(reportkit::ProgramsIn(host.CurrentDir()).empty());
}

}  // namespace
