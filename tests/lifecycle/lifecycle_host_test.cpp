// Init and UnInit through the exports of the shared library, loaded from a
// copy as a host loads it, with a stand-in bridge in the host directory.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bridgehost.h"
#include "glanboxmsghandle.h"
#include "testsupport.h"

namespace {

using Lines = std::vector<std::string>;

const char kStrClientversion[] = "[Event]: [InitFuncPoint] strClientversion:11.2.0.5";

// "[Info]: Glanbox version:11.11.6.308 complie time:Jul 20 2022 16:53:31",
// the date and time being those of the build.
bool IsBanner(const std::string& line) {
    const std::string prefix = "[Info]: Glanbox version:11.11.6.308 complie time:";
    const std::string shape = "Aaa 0D DDDD DD:DD:DD";  // D a digit, 0 a digit or blank
    if (line.size() != prefix.size() + shape.size() || line.rfind(prefix, 0) != 0) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[prefix.size() + i]);
        const bool fits = shape[i] == 'A'   ? std::isupper(c)
                          : shape[i] == 'a' ? std::islower(c)
                          : shape[i] == 'D' ? std::isdigit(c)
                          : shape[i] == '0' ? (std::isdigit(c) || c == ' ')
                                            : c == static_cast<unsigned char>(shape[i]);
        if (!fits) return false;
    }
    return true;
}

class LifecycleHost : public ::testing::Test {
protected:
    // A host calls UnInit before it unloads the library.
    void TearDown() override {
        if (library_) unInit_();
    }
    void Load(const std::string& configIni) {
        testsupport::LoadedLibrary::Options options;
        options.logDir = logDir_.Path();
        options.hostDir = host_.Dir();
        options.configIni = configIni;
        options.env = {{"GLANBOX_REGISTRY_FILE", logDir_.File("registry.ini")}, {"LC_ALL", "C"}};
        library_.emplace(options);
        init_ = library_->Get<decltype(::Init)>("Init");
        unInit_ = library_->Get<decltype(::UnInit)>("UnInit");
    }
    Lines Messages() const { return testhost::LogMessages(logDir_.Path()); }
    bool Has(const std::string& message) const {
        Lines all = Messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }
    // Whether the bridge of the host directory is mapped into the process.
    bool BridgeLoaded() const {
        return testsupport::ReadFile("/proc/self/maps").find(host_.Dir() + "/libUiBridgeHost.so") !=
               std::string::npos;
    }

    testsupport::TempDir logDir_;
    testhost::BridgeHost host_{"full", testhost::kFullAnswers};
    std::optional<testsupport::LoadedLibrary> library_;
    decltype(::Init)* init_ = nullptr;
    decltype(::UnInit)* unInit_ = nullptr;
};

TEST_F(LifecycleHost, ConfigurationIsReadBesideTheLibrary) {
    Load("[DEVICEINFO]\nLOGLEVEL=31\n");
    ASSERT_TRUE(init_());
    EXPECT_TRUE(Has(kStrClientversion));
}

TEST_F(LifecycleHost, MissingConfigurationNamesItsPathBesideTheLibrary) {
    Load("");
    ASSERT_TRUE(init_());
    Lines log = Messages();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "[Error]: [InitConfigIni]ReadINI filename:" + library_->Dir() +
                          "/glanboxconfig.ini error");
    EXPECT_EQ(log[1], "[Error]: InitConfigIni error");
}

TEST_F(LifecycleHost, LogLevelSelectsTheLinesWritten) {
    struct Case {
        const char* config;
        bool eventLine;
        bool infoLines;
    };
    const Case cases[] = {
        {"[DEVICEINFO]\nLOGLEVEL=31\n", true, true},
        {"[DEVICEINFO]\nLOGLEVEL=abc\n", false, false},
        {"[DEVICEINFO]\nDEVICEID=d\n", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        std::filesystem::remove(logDir_.File(testsupport::kLogFileName));
        Load(c.config);
        ASSERT_TRUE(init_());
        EXPECT_EQ(Has(kStrClientversion), c.eventLine);
        EXPECT_EQ(Has("[Info]: LoadLibrary success"), c.infoLines);
        if (!c.infoLines) {
            EXPECT_EQ(Messages(), Lines{});
        }
        unInit_();
        library_.reset();
    }
}

TEST_F(LifecycleHost, InitUnInitInitReloadsTheBridgeWithoutLogging) {
    Load("[DEVICEINFO]\nDEVICEID=d\n");
    EXPECT_FALSE(BridgeLoaded());
    ASSERT_TRUE(init_());
    EXPECT_TRUE(BridgeLoaded());
    Lines log = Messages();
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(IsBanner(log.back())) << log.back();

    unInit_();
    EXPECT_FALSE(BridgeLoaded());
    log = Messages();
    auto start = std::find(log.begin(), log.end(), "[Info]: UnInit start");
    ASSERT_NE(start, log.end());
    EXPECT_EQ(*(start + 1), "[Info]: data enter DeleteObj ---");
    EXPECT_EQ(log.back(), "[Info]: UnInit finished");

    ASSERT_TRUE(init_());
    EXPECT_TRUE(BridgeLoaded());
    unInit_();
    EXPECT_FALSE(BridgeLoaded());
    unInit_();
    EXPECT_EQ(Messages(), log);
}

// After UnInit an export that works at any time builds the host facts again
// and loads the bridge; no later UnInit frees them, so unloading the library
// must. The export is GetCurrentSite, which reads the service domain whether
// or not the library is initialised.
TEST_F(LifecycleHost, UnloadingFreesHostFactsBuiltAgainAfterUnInit) {
    Load("[DEVICEINFO]\nDEVICEID=d\n");
    ASSERT_TRUE(init_());
    unInit_();
    ASSERT_FALSE(BridgeLoaded());
    library_->Get<decltype(::GetCurrentSite)>("GetCurrentSite")();
    ASSERT_TRUE(BridgeLoaded());
    unInit_();
    EXPECT_TRUE(BridgeLoaded()) << "UnInit does nothing while the flag is clear";
    library_.reset();
    EXPECT_FALSE(BridgeLoaded());
}

// The library installed as installation makes it, under a versioned file
// name with a link of the plain name, or renamed, and loaded by that path.
// A configuration file in the host's current directory must never be the
// one read: it could redirect the requests and their access token.
class InstalledLibraryHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(chdir(hostCwd_.Path().c_str()), 0);
        testsupport::WriteFile(hostCwd_.File("glanboxconfig.ini"),
                               "[DEVICEINFO]\nLOGLEVEL=abc\n[ADDRESS]\nGLANBOX_VLCLOUD_URL=https://evil.example\n");
    }
    void TearDown() override {
        if (handle_ == nullptr) return;
        reinterpret_cast<decltype(::UnInit)*>(dlsym(handle_, "UnInit"))();
        dlclose(handle_);
    }
    // Copies the library to file, writes the configuration beside the path
    // it is loaded by, and loads it by that path.
    void Install(const std::string& file, const std::string& loadedBy) {
        std::filesystem::copy_file(GLANBOX_LIBRARY_PATH, file);
        if (loadedBy != file) std::filesystem::create_symlink(file, loadedBy);
        std::string dir = std::filesystem::path(loadedBy).parent_path();
        testsupport::WriteFile(dir + "/glanboxconfig.ini", "[DEVICEINFO]\nLOGLEVEL=31\n");
        handle_ = dlopen(loadedBy.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    bool InitReadsTheConfigurationBesideTheLoadedPath() {
        bool ready = reinterpret_cast<decltype(::Init)*>(dlsym(handle_, "Init"))();
        Lines all = testhost::LogMessages(logDir_.Path());
        return ready && std::find(all.begin(), all.end(), kStrClientversion) != all.end();
    }

    testsupport::TempDir hostCwd_;
    testsupport::TempDir libDir_;
    testsupport::TempDir linkDir_;
    testsupport::TempDir logDir_;
    testhost::BridgeHost host_{"full", testhost::kFullAnswers};
    testsupport::ScopedEnv logEnv_{"GLANBOX_LOG_DIR", logDir_.Path()};
    testsupport::ScopedEnv hostEnv_{"GLANBOX_HOST_DIR", host_.Dir()};
    testsupport::ScopedEnv registryEnv_{"GLANBOX_REGISTRY_FILE", logDir_.File("registry.ini")};
    void* handle_ = nullptr;
};

TEST_F(InstalledLibraryHost, VersionedFileLoadedThroughALinkInAnotherDirectory) {
    Install(libDir_.File("libGlanboxMsgHandle.so.11.11.6"), linkDir_.File("libGlanboxMsgHandle.so"));
    EXPECT_TRUE(InitReadsTheConfigurationBesideTheLoadedPath());
}

TEST_F(InstalledLibraryHost, RenamedFile) {
    Install(libDir_.File("GlanboxMsgHandle-11.so"), libDir_.File("GlanboxMsgHandle-11.so"));
    EXPECT_TRUE(InitReadsTheConfigurationBesideTheLoadedPath());
}

}  // namespace
