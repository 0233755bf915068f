// Each fault kind of the platform layer makes its call fail as the OS call
// would, once per armed count, and is counted as a fault point.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bridgehost.h"
#include "common/config.h"
#include "common/guidkey.h"
#include "glanboxprocess/workerthread.h"
#include "log/writelog.h"
#include "platform/platform.h"
#include "testsupport.h"

namespace {

TEST(FaultKinds, EachKindFailsItsCallOnceArmedThenTheCallWorksAgain) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("file.txt"), "text");
    testsupport::WriteFile(dir.File("registry.ini"), "[KEY]\nname=value\n");
    testsupport::ScopedEnv registry("GLANBOX_REGISTRY_FILE", dir.File("registry.ini"));
    testhost::BridgeHost bridge("full", "");
    const std::string bridgePath = bridge.Dir() + plat::kPathSeparator + plat::kBridgeFileName;
    struct Case {
        plat::Fault fault;
        std::function<bool()> works;  // true when the call succeeded
    };
    const std::vector<Case> cases = {
        {plat::Fault::FileRead,
         [&] {
             std::string content;
             plat::FileIdentity identity;
             return plat::ReadRegularFile(dir.File("file.txt"), 100, content, identity) == plat::FileRead::Done &&
                    content == "text";
         }},
        {plat::Fault::LibraryLoad,
         [&] {
             plat::LibraryHandle library = plat::LoadLibraryAt(bridgePath);
             plat::FreeLibrary(library);
             return library != nullptr;
         }},
        {plat::Fault::SettingRead,
         [&] {
             std::string value;
             return plat::ReadUserSetting("KEY", "name", value) == plat::SettingRead::Found && value == "value";
         }},
        {plat::Fault::RandomDraw,
         [&] {
             plat::Guid guid{};
             return plat::NewGuid(guid);
         }},
        {plat::Fault::ThreadStart,
         [&] {
             std::thread thread;
             std::atomic<long> id{0};
             const bool started = glanbox::StartWorkerThread(thread, id, "kinds", [] {});
             if (thread.joinable()) thread.join();
             return started && id != 0;
         }},
        {plat::Fault::FileOpen,
         [&] {
             std::FILE* file = plat::OpenPrivateAppend(dir.File("append.txt"));
             if (file != nullptr) std::fclose(file);
             return file != nullptr;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        plat::StartCountingFaultPoints();
        EXPECT_TRUE(c.works());
        EXPECT_EQ(plat::FaultPointsReached(c.fault), 1);
        plat::InjectFault(c.fault, 1);
        EXPECT_FALSE(c.works());
        EXPECT_TRUE(c.works());
        plat::InjectFault(c.fault, 1, 1);
        EXPECT_TRUE(c.works()) << "skipped";
        EXPECT_FALSE(c.works());
        plat::StopCountingFaultPoints();
        EXPECT_EQ(plat::FaultPointsReached(c.fault), 5);
    }
}

// The configuration is read through the layer: a failed read is the file
// that cannot be read, with its Error line.
TEST(FaultKinds, AConfigurationThatCannotBeReadIsReportedAsSuch) {
    testsupport::TempDir dir;
    testsupport::TempDir logs;
    testsupport::ScopedEnv logEnv("GLANBOX_LOG_DIR", logs.Path());
    glanbox::BuildLogFilePath();
    testsupport::WriteFile(dir.File(glanbox::kConfigFileName), "[DEVICEINFO]\nDEVICEID=abc\n");
    plat::SetModulePathForTests(dir.File("libGlanboxMsgHandle.so"));
    glanbox::GlanboxIni ini;
    plat::InjectFault(plat::Fault::FileRead, 1);
    EXPECT_FALSE(glanbox::InitConfigIni(ini));
    EXPECT_EQ(testhost::CountLogMessages(logs.Path(), "[Error]: [InitConfigIni]ReadINI filename:" +
                                                          dir.File(glanbox::kConfigFileName) + " error"),
              1);
    EXPECT_TRUE(glanbox::InitConfigIni(ini));
    EXPECT_EQ(ini.deviceId, "abc");
}

}  // namespace

namespace {

// A random source that fails gives no key and no channel id, and the caller
// is told instead of waiting for it without end.
TEST(FaultKinds, AFailingRandomSourceGivesNoKeyAndNoChannelId) {
    plat::InjectFault(plat::Fault::RandomDraw, 2);
    std::string key = "unchanged";
    EXPECT_FALSE(glanbox::NewGuidKey(key));
    EXPECT_EQ(plat::NewChannelId(), "");
    ASSERT_TRUE(glanbox::NewGuidKey(key));
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789ABCDEF"), std::string::npos) << key;
    EXPECT_NE(plat::NewChannelId(), "");
    plat::ClearFaults();
}

}  // namespace

namespace {

// The environment is read through the layer too (TZ for every log line),
// without allocating; a value too long for the buffer is said so.
TEST(PlatformEnvironment, TextIsCopiedAndTooLongIsSaid) {
    testsupport::ScopedEnv probe("GLANBOX_ENV_PROBE", "CST-8");
    char buffer[8] = "x";
    EXPECT_EQ(plat::EnvironmentText("GLANBOX_ENV_PROBE", buffer, sizeof buffer), plat::EnvironmentRead::Found);
    EXPECT_STREQ(buffer, "CST-8");
    EXPECT_EQ(plat::EnvironmentText("GLANBOX_ENV_PROBE", buffer, 5), plat::EnvironmentRead::TooLong);
    EXPECT_STREQ(buffer, "");
    testsupport::ScopedEnv gone("GLANBOX_ENV_PROBE", nullptr);
    EXPECT_EQ(plat::EnvironmentText("GLANBOX_ENV_PROBE", buffer, sizeof buffer), plat::EnvironmentRead::Absent);
}

}  // namespace
