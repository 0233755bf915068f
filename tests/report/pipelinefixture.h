// The fixture of the tests of the report pipeline inside the library: Init
// with a stand-in host, the program started from a directory of the test's,
// and readers of the log and the journal.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bridgehost.h"
#include "common/exportframe.h"
#include "glanboxmsghandle.h"
#include "glanboxprocess/channel.h"
#include "glanboxprocess/glanboxprocess.h"
#include "glanboxprocess/reportchannel.h"
#include "log/writelog.h"
#include "platform/platform.h"
#include "reportkit.h"

using namespace glanbox;

namespace pipelinefixture {

using Lines = std::vector<std::string>;
using std::chrono::milliseconds;

const std::string kDevice = "5f1c2a";  // the stand-in host's device id
const std::string kDomain = "https://glanbox-dre.velmar.example";

// The library's code is linked in, so it has no library file to find the
// program beside: the program is started from a directory of the test's.
class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(chdir(workDir_.Path().c_str()), 0);
        BuildLogFilePath();
        SetReportProgramDirectoryForTests(ProgramDir());
    }
    void TearDown() override {
        UnInit();
        DeleteReportChannel();  // also when the test never ran Init
        plat::SetClockOffsetSeconds(0);
        plat::SetMonotonicOffsetMilliseconds(0);
        plat::ClearFaults();
        reportkit::KillProgramsIn(programDir_.Path());
        for (const std::string& report : sanitizer_.Reports()) ADD_FAILURE() << report;
        if (HasFailure()) reportkit::PrintTrail(logDir_.Path());
    }

    std::string ProgramDir() const { return programDir_.Path() + "/"; }
    std::string InitCommand() const {
        return "init;" + ProgramDir() + ";" + kDevice + ";" + kDomain;
    }
    void Install(const std::string& program = reportkit::kProgram) {
        reportkit::InstallProgram(program, programDir_.Path());
    }
    // Init, then the pipeline with the given program.
    void Start(const std::string& program = reportkit::kProgram) {
        Install(program);
        ASSERT_TRUE(Init());
        InitDataReport();
        ASSERT_EQ(reportkit::ProgramsIn(programDir_.Path()).size(), 1u);
    }
    Lines Messages() const { return testhost::LogMessages(logDir_.Path()); }
    // Index of the first message at or after from that contains text, or -1.
    long Find(const std::string& text, long from = 0) const {
        Lines all = Messages();
        for (size_t i = static_cast<size_t>(std::max(from, 0L)); i < all.size(); ++i)
            if (all[i].find(text) != std::string::npos) return static_cast<long>(i);
        return -1;
    }
    long Count(const std::string& text) const { return testsupport::CountLogLines(logDir_.Path(), text); }
    bool WaitForMessage(const std::string& text, long times = 1) const {
        return reportkit::WaitUntil([&] { return Count(text) >= times; });
    }
    Lines Journal() const { return reportkit::Journal(logDir_.Path()); }
    bool WaitForJournal(size_t size) const {
        return reportkit::WaitUntil([&] { return Journal().size() >= size; });
    }
    Lines Queued() const { return FindGlanboxProcess()->QueuedCommands(); }
    // The channel id the program was launched with.
    std::string ChannelId() const {
        return reportkit::EnvironmentOf(static_cast<pid_t>(FindGlanboxProcess()->ProgramId()),
                                        channel::kChannelVariable);
    }

    testsupport::TempDir workDir_;
    testsupport::TempDir logDir_;
    testsupport::TempDir programDir_;
    testsupport::ScopedEnv logEnv_{"GLANBOX_LOG_DIR", logDir_.Path()};
    testsupport::ScopedEnv registryEnv_{"GLANBOX_REGISTRY_FILE", workDir_.File("registry.ini")};
    testhost::BridgeHost host_{"full", testhost::kFullAnswers};
    testsupport::ScopedEnv hostEnv_{"GLANBOX_HOST_DIR", host_.Dir()};
    reportkit::ProgramSanitizerLogs sanitizer_;
};

}  // namespace pipelinefixture
