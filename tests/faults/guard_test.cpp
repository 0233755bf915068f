// The export frame's guard: an exception inside an export becomes the
// failure value and one Error line that names the export and the kind.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridgehost.h"
#include "common/exportframe.h"
#include "log/writelog.h"
#include "testsupport.h"

using namespace glanbox;

namespace {

struct ThrownKind {};

// Stands for an export: the guard is called from its frame.
template <typename Throw>
int ProbeExport(Throw toss) {
    return GuardExport(-1, [&]() -> int {
        toss();
        return 1;
    });
}

class GuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogLevelMask = 10;
        BuildLogFilePath();
    }
    std::vector<std::string> Messages() const { return testhost::LogMessages(dir.Path()); }

    testsupport::TempDir dir;
    testsupport::ScopedEnv env{"GLANBOX_LOG_DIR", dir.Path()};
};

TEST_F(GuardTest, EachKindOfExceptionGivesTheFailureValueAndOneNamedErrorLine) {
    struct Case {
        const char* what;
        std::function<void()> toss;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, "[Error]: [ProbeExport]failed: std::bad_alloc"},
        {"standard", [] { throw std::out_of_range("user-42"); }, "[Error]: [ProbeExport]failed: std::out_of_range"},
        {"own type", [] { throw ThrownKind{}; }, "[Error]: [ProbeExport]failed: an exception of unknown type"},
        {"integer", [] { throw 7; }, "[Error]: [ProbeExport]failed: an exception of unknown type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = Messages().size();
        EXPECT_EQ(ProbeExport(c.toss), -1);
        std::vector<std::string> after = Messages();
        ASSERT_EQ(after.size(), before + 1);
        EXPECT_EQ(after.back(), c.line);
    }
    // The exception's text (here a value the caller passed) stays out.
    EXPECT_EQ(testsupport::ReadFile(dir.File(kLogFileName)).find("user-42"), std::string::npos);
}

TEST_F(GuardTest, ABodyThatReturnsWritesNothing) {
    EXPECT_EQ(ProbeExport([] {}), 1);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(GuardTest, TheLineNamesTheExportsSourceFile) {
    ProbeExport([] { throw std::bad_alloc(); });
    std::vector<std::string> lines = testsupport::ReadLogLines(dir.Path());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[guard_test.cpp:"), std::string::npos) << lines[0];
}

}  // namespace
