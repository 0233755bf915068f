// Fixture of the host-facts tests: the library's code linked in, its log in
// a temp dir with every level on, and a host directory with a bridge.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bridgehost.h"
#include "common/commoninfo.h"
#include "log/writelog.h"
#include "testsupport.h"

using namespace glanbox;

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override {
        BuildLogFilePath();
        LogLevelMask = 31;
    }

    void UseBridge(const std::string& variant, const std::string& ini) {
        host_.emplace(variant, ini);
        hostEnv_.emplace("GLANBOX_HOST_DIR", host_->Dir());
    }
    void UseHostDir(const std::string& dir) { hostEnv_.emplace("GLANBOX_HOST_DIR", dir); }

    std::vector<std::string> Messages() const { return testhost::LogMessages(logDir_.Path()); }
    // Messages logged since the last call of Mark().
    std::vector<std::string> MessagesSinceMark() const {
        std::vector<std::string> all = Messages();
        return std::vector<std::string>(all.begin() + static_cast<long>(mark_), all.end());
    }
    void Mark() { mark_ = Messages().size(); }

    testsupport::TempDir logDir_;
    testsupport::ScopedEnv logEnv_{"GLANBOX_LOG_DIR", logDir_.Path()};
    testsupport::TempDir scratch_;
    testsupport::ScopedEnv registryEnv_{"GLANBOX_REGISTRY_FILE", scratch_.File("registry.ini")};
    std::optional<testhost::BridgeHost> host_;
    std::optional<testsupport::ScopedEnv> hostEnv_;
    size_t mark_ = 0;
};
