// LogMaskedRequest writes one Info entry: method name, LF, masked body, LF.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "log/maskrequest.h"
#include "log/writelog.h"

using namespace glanbox;

namespace {

// Each test gets a fresh temporary directory as the log directory, with the log path built before
// the test and released, and the directory removed, after it.
class MaskedRequestLog : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/glanbox-masking-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv("GLANBOX_LOG_DIR", dir_.c_str(), 1);
        BuildLogFilePath();
    }
    void TearDown() override {
        // The log path is released before its directory is removed.
        ReleaseLogFilePath();
        std::filesystem::remove_all(dir_);
    }
    std::string ReadLog() const {
        // Binary mode keeps every byte as written, so the newlines compare exactly.
        std::ifstream in(dir_ / kLogFileName, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::path dir_;
};

TEST_F(MaskedRequestLog, WritesMethodNameAndMaskedBody) {
    const std::string body =
        "{\n\t\"deviceId\":\t\"5f0c2a7e\",\n\t\"ts\":\t\"1767599103000\",\n\t\"data\":\t{\n"
        "\t\t\"city\":\t\"Shenzhen\",\n\t\t\"userId\":\t\"4100088012345678\"\n\t}\n}";
    // The comma-ended deviceId row keeps its line break, while the line-ended city row takes it,
    // so userId follows on the same line.
    const std::string masked =
        "{\n\tdev...Id:hidden\n\t\"ts\":\t\"1767599103000\",\n\t\"data\":\t{\n"
        "\t\tci..:hidden\t\tu..Id:hidden\n\t}\n}";

    LogMaskedRequest("QryAgendaLen", body);

    std::string log = ReadLog();
    std::smatch header;
    // The hour may be padded with a space, hence [ \d]\d.
    ASSERT_TRUE(std::regex_search(log, header,
                                  std::regex(R"(^\[\d{4}/\d{2}/\d{2} [ \d]\d:\d{2}:\d{2}\] )"
                                             R"(\[maskrequest\.cpp:\d+\] \[Info\]: )")))
        << log;
    // The writer's own newline leaves one empty line after the entry.
    EXPECT_EQ(header.suffix().str(), "QryAgendaLen\n" + masked + "\n\n");
}

TEST_F(MaskedRequestLog, NothingWhenInfoIsDisabled) {
    // With a mask of 8, no log file may even be created.
    LogLevelMask = 8;
    LogMaskedRequest("QryAgendaLen", "{\n\t\"deviceId\":\t\"x\"\n}");
    EXPECT_FALSE(std::filesystem::exists(dir_ / kLogFileName));
}

}  // namespace
