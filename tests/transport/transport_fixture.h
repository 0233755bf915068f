// A transport test: a test cloud whose CA is the host directory's bundle,
// the log in a directory of its own, and no proxy from the environment.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/writelog.h"
#include "makehttps/handlepool.h"
#include "text/textconv.h"
#include "makehttps/transport.h"
#include "platform/platform.h"
#include "testcloud/testcloud.h"
#include "testsupport.h"

using namespace glanbox;

class TransportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    static void TearDownTestSuite() {
        EmptyHandlePool();
        curl_global_cleanup();
    }
    void SetUp() override { BuildLogFilePath(); }

    std::string Url(const std::string& path) const { return cloud.BaseUrl() + path; }
    std::vector<std::string> Log() const { return testsupport::ReadLogLines(logs.Path()); }
    bool LogHas(const std::string& text) const { return testsupport::LogHas(logs.Path(), text); }
    // Moves the library's monotonic clock on by ms (the test's own process):
    // intervals such as the bundle's re-check pass without waiting.
    void PassTime(int64_t ms) {
        movedMs_ += ms;
        plat::SetMonotonicOffsetMilliseconds(movedMs_);
    }

    testsupport::TempDir host;
    testsupport::TempDir logs;
    testsupport::ScopedEnv hostEnv{"GLANBOX_HOST_DIR", host.Path()};
    testsupport::ScopedEnv logEnv{"GLANBOX_LOG_DIR", logs.Path()};
    testsupport::ScopedEnv proxy1{"https_proxy", nullptr};
    testsupport::ScopedEnv proxy2{"HTTPS_PROXY", nullptr};
    testsupport::ScopedEnv proxy3{"all_proxy", nullptr};
    testsupport::ScopedEnv proxy4{"ALL_PROXY", nullptr};
    testsupport::ScopedEnv noProxy1{"no_proxy", nullptr};
    testsupport::ScopedEnv noProxy2{"NO_PROXY", nullptr};
    testcloud::TestCloud cloud{host.Path()};

private:
    int64_t movedMs_ = 0;
};
