// The Win32 platform layer on its own: registry reads, channel objects and
// their owner-only security, event signalling, library loading by absolute
// path, the private log stream, time and GUIDs, process lookup.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/platform.h"
#include "wintestkit.h"

namespace {

const std::string kTestKey = "SOFTWARE\\GlanboxTests\\Platform";

// ---- registry --------------------------------------------------------------

TEST(UserSetting, AnswersFoundKeyMissingOrValueMissing) {
    wintest::ScopedRegistryValue value(kTestKey, "Country", std::string("DE"));
    std::string read = "untouched";
    EXPECT_EQ(plat::ReadUserSetting(kTestKey, "Country", read), plat::SettingRead::Found);
    EXPECT_EQ(read, "DE");
    read = "untouched";
    EXPECT_EQ(plat::ReadUserSetting(kTestKey, "Absent", read), plat::SettingRead::ValueMissing);
    EXPECT_EQ(plat::ReadUserSetting(kTestKey + "\\Absent", "Country", read), plat::SettingRead::KeyMissing);
    EXPECT_EQ(read, "untouched");
}

TEST(UserSetting, ValuesUpTo255BytesAreReadLongerOnesFail) {
    wintest::ScopedRegistryValue fits(kTestKey, "Fits", std::string(255, 'x'));
    wintest::ScopedRegistryValue tooLong(kTestKey, "TooLong", std::string(256, 'y'));
    std::string read;
    ASSERT_EQ(plat::ReadUserSetting(kTestKey, "Fits", read), plat::SettingRead::Found);
    EXPECT_EQ(read, std::string(255, 'x'));
    read = "untouched";
    EXPECT_EQ(plat::ReadUserSetting(kTestKey, "TooLong", read), plat::SettingRead::ValueMissing);
    EXPECT_EQ(read, "untouched");
}

// ---- channel objects ---------------------------------------------------------

// A name no other test (or earlier run) uses.
std::string FreshName(const char* stem) {
    static std::atomic<int> counter{0};
    return std::string(stem) + "." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(++counter);
}

TEST(SharedRegion, TwoOpenersShareZeroFilledBytes) {
    const std::string name = FreshName("GlanboxTestRegion");
    plat::SharedRegion* first = plat::SharedRegionOpen(name, 2048);
    plat::SharedRegion* second = plat::SharedRegionOpen(name, 2048);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(plat::SharedRegionSize(first), 2048u);
    for (size_t i = 0; i < 2048; ++i) ASSERT_EQ(plat::SharedRegionData(first)[i], 0) << i;
    std::memcpy(plat::SharedRegionData(first), "report;1;a;b", 12);
    plat::SharedRegionFlush(first);
    EXPECT_EQ(std::memcmp(plat::SharedRegionData(second), "report;1;a;b", 12), 0);
    plat::SharedRegionClose(first);
    plat::SharedRegionClose(second);
}

TEST(SharedRegion, IsOrphanedOnceTheOtherSideClosed) {
    const std::string name = FreshName("GlanboxTestOrphan");
    plat::SharedRegion* creator = plat::SharedRegionOpen(name, 64);
    plat::SharedRegion* program = plat::SharedRegionOpen(name, 64);
    ASSERT_NE(creator, nullptr);
    ASSERT_NE(program, nullptr);
    EXPECT_FALSE(plat::SharedRegionOrphaned(program));
    plat::SharedRegionClose(creator);
    EXPECT_TRUE(plat::SharedRegionOrphaned(program));
    plat::SharedRegionClose(program);
}

TEST(ChannelObjects, AdmitTheCurrentUserAlone) {
    const std::string name = FreshName("GlanboxTestPrivate");
    plat::SharedRegion* region = plat::SharedRegionOpen(name, 64);
    plat::NamedEvent* event = plat::EventOpen(name);
    ASSERT_NE(region, nullptr);
    ASSERT_NE(event, nullptr);
    const std::string scoped = plat::UserScopedName(name);
    EXPECT_NE(scoped.find(name + ".S-1-"), std::string::npos) << scoped;
    HANDLE mapping = OpenFileMappingA(READ_CONTROL, FALSE, scoped.c_str());
    HANDLE namedEvent = OpenEventA(READ_CONTROL, FALSE, ("Global\\" + scoped).c_str());
    ASSERT_NE(mapping, nullptr);
    ASSERT_NE(namedEvent, nullptr);
    EXPECT_EQ(wintest::KernelObjectFault(mapping), "");
    EXPECT_EQ(wintest::KernelObjectFault(namedEvent), "");
    CloseHandle(mapping);
    CloseHandle(namedEvent);
    plat::EventClose(event);
    plat::SharedRegionClose(region);
}

// An object made first under another owner (SYSTEM), open to everyone.
HANDLE ForeignEvent(const std::string& scopedName) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;;GA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE event = CreateEventA(&attributes, TRUE, FALSE, scopedName.c_str());
    LocalFree(descriptor);
    BYTE system[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof system;
    if (event != nullptr && CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size))
        SetSecurityInfo(event, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, system, nullptr, nullptr, nullptr);
    return event;
}

TEST(ChannelObjects, AnEventOfAnotherOwnerIsRefused) {
    const std::string name = FreshName("GlanboxTestForeign");
    HANDLE foreign = ForeignEvent("Global\\" + plat::UserScopedName(name));
    const std::string fault = foreign ? wintest::KernelObjectFault(foreign) : "not created";
    if (fault.rfind("owner is not the user", 0) != 0) {
        if (foreign != nullptr) CloseHandle(foreign);
        GTEST_SKIP() << "this system does not let a test make an object owned by another user: " << fault;
    }
    EXPECT_EQ(plat::EventOpen(name), nullptr);
    CloseHandle(foreign);
    plat::NamedEvent* ours = plat::EventOpen(name);
    EXPECT_NE(ours, nullptr);
    plat::EventClose(ours);
}

class EventTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(event_, nullptr); }
    void TearDown() override { plat::EventClose(event_); }
    plat::NamedEvent* event_ = plat::EventOpen(FreshName("GlanboxTestEvent"));
};

TEST_F(EventTest, SetStaysUntilResetAndIsSeenByEveryOpener) {
    EXPECT_EQ(plat::EventWait(event_, 0), plat::WaitResult::TimedOut);
    EXPECT_TRUE(plat::EventSet(event_));
    EXPECT_EQ(plat::EventWait(event_, 0), plat::WaitResult::Signalled);
    EXPECT_EQ(plat::EventWait(event_, 0), plat::WaitResult::Signalled);
    EXPECT_TRUE(plat::EventReset(event_));
    EXPECT_EQ(plat::EventWait(event_, 20), plat::WaitResult::TimedOut);
}

TEST_F(EventTest, PulseWakesAWaiterAndLeavesTheEventClear) {
    std::atomic<bool> woken{false};
    std::thread waiter([&] { woken = plat::EventWait(event_, 10000) == plat::WaitResult::Signalled; });
    // Pulse until the waiter has taken one: a pulse before it waits is lost.
    for (int i = 0; i < 500 && !woken; ++i) {
        plat::EventPulse(event_);
        Sleep(10);
    }
    waiter.join();
    EXPECT_TRUE(woken);
    EXPECT_EQ(plat::EventWait(event_, 0), plat::WaitResult::TimedOut);
}

TEST_F(EventTest, CountedWaitSeesAPulseMadeBeforeTheWait) {
    uint32_t seen = plat::EventSignalCount(event_);
    EXPECT_TRUE(plat::EventPulse(event_));
    EXPECT_EQ(plat::EventWaitSince(event_, seen, 0), plat::WaitResult::Signalled);
    EXPECT_EQ(seen, plat::EventSignalCount(event_));
    EXPECT_EQ(plat::EventWaitSince(event_, seen, 20), plat::WaitResult::TimedOut);
    EXPECT_EQ(plat::EventWaitSince(nullptr, seen, -1), plat::WaitResult::Failed);
    EXPECT_EQ(plat::EventWait(nullptr, 0), plat::WaitResult::Failed);
}

TEST_F(EventTest, CountedWaitWakesOnAPulseFromAnotherThread) {
    uint32_t seen = plat::EventSignalCount(event_);
    std::thread pulser([this] {
        Sleep(50);
        plat::EventPulse(event_);
    });
    EXPECT_EQ(plat::EventWaitSince(event_, seen, 5000), plat::WaitResult::Signalled);
    pulser.join();
}

// ---- libraries ---------------------------------------------------------------

TEST(Library, LoadsByAbsolutePathOnly) {
    const std::string bridge = std::string(GLANBOX_BRIDGE_DIR) + "/full/" + testsupport::kBridgeFileName;
    plat::LibraryHandle library = plat::LoadLibraryAt(wintest::ZDrive(bridge));
    ASSERT_NE(library, nullptr);
    EXPECT_NE(plat::FindSymbol(library, "GetServiceUrl"), nullptr);
    EXPECT_EQ(plat::FindSymbol(library, "NoSuchFunction"), nullptr);
    EXPECT_EQ(plat::FindSymbol(library, nullptr), nullptr);
    plat::FreeLibrary(library);
    // Beside the current directory, by a bare or relative name: refused.
    ASSERT_TRUE(SetCurrentDirectoryA((std::string(GLANBOX_BRIDGE_DIR) + "/full").c_str()));
    EXPECT_EQ(plat::LoadLibraryAt(testsupport::kBridgeFileName), nullptr);
    EXPECT_EQ(plat::LoadLibraryAt(std::string(".\\") + testsupport::kBridgeFileName), nullptr);
    EXPECT_EQ(plat::LoadLibraryAt(""), nullptr);
}

TEST(Library, ModulePathOfAStaticBuildIsTheProgram) {
    char program[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    EXPECT_EQ(plat::ModulePath(), program);
}

// ---- files -------------------------------------------------------------------

TEST(PrivateAppend, NewFileAdmitsItsOwnerAndOthersMayStillOpenIt) {
    testsupport::TempDir dir;
    const std::string path = wintest::Backslashed(dir.File("GlanboxMsgLog.log"));
    std::FILE* first = plat::OpenPrivateAppend(path);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(wintest::FileFault(path), "");
    // A reader that shares reading and writing, as a log viewer does, and a
    // second appender at the same time.
    HANDLE viewer = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(viewer, INVALID_HANDLE_VALUE);
    std::FILE* second = plat::OpenPrivateAppend(path);
    ASSERT_NE(second, nullptr);
    std::fputs("one\n", first);
    std::fflush(first);
    std::fputs("two\n", second);
    std::fflush(second);
    std::fclose(first);
    std::fclose(second);
    CloseHandle(viewer);
    // Bytes go out unchanged: no CR is added before a line feed.
    EXPECT_EQ(testsupport::ReadFile(path), "one\ntwo\n");
}

TEST(Files, SizeRenameAndRemove) {
    testsupport::TempDir dir;
    const std::string file = wintest::Backslashed(dir.File("a.log"));
    const std::string moved = wintest::Backslashed(dir.File("b.log"));
    uint64_t size = 1;
    EXPECT_FALSE(plat::FileSize(file, size));
    testsupport::WriteFile(file, "12345");
    testsupport::WriteFile(moved, "old");
    ASSERT_TRUE(plat::FileSize(file, size));
    EXPECT_EQ(size, 5u);
    EXPECT_FALSE(plat::FileSize(dir.Path(), size));
    EXPECT_TRUE(plat::IsDirectory(dir.Path()));
    EXPECT_FALSE(plat::IsDirectory(file));
    EXPECT_TRUE(plat::RenameFile(file, moved));
    EXPECT_EQ(testsupport::ReadFile(moved), "12345");
    EXPECT_FALSE(plat::FileReadable(file));
    EXPECT_TRUE(plat::RemoveFile(moved));
    EXPECT_FALSE(plat::FileReadable(moved));
    EXPECT_TRUE(plat::MakeDirectory(wintest::Backslashed(dir.File("sub"))));
    EXPECT_TRUE(plat::IsDirectory(dir.File("sub")));
}

// ---- time, GUIDs, processes ----------------------------------------------------

TEST(Time, BiasIsTheTimeZoneInformationsAndClocksAgree) {
    TIME_ZONE_INFORMATION zone{};
    GetTimeZoneInformation(&zone);
    EXPECT_EQ(plat::StandardTimeBiasMinutes(), zone.Bias);
    SYSTEMTIME utc{};
    GetSystemTime(&utc);
    uint64_t ms = plat::NowEpochMilliseconds();
    int64_t seconds = plat::NowEpochSeconds();
    EXPECT_LE(static_cast<int64_t>(ms / 1000) - seconds, 1);
    EXPECT_GE(static_cast<int64_t>(ms / 1000) - seconds, 0);
    // 2026-01-01 and 2100-01-01.
    EXPECT_GT(seconds, 1767225600);
    EXPECT_LT(seconds, 4102444800);
    plat::SetClockOffsetSeconds(-100);
    EXPECT_NEAR(static_cast<double>(plat::NowEpochSeconds()), static_cast<double>(seconds - 100), 2.0);
    plat::SetClockOffsetSeconds(0);
}

TEST(Guid, RandomVersionFourAndDistinct) {
    plat::Guid a = plat::NewGuid();
    plat::Guid b = plat::NewGuid();
    EXPECT_EQ(a.data3 >> 12, 4);
    EXPECT_EQ(a.data4[0] & 0xC0, 0x80);
    EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0);
}

TEST(Process, FindsARunningProgramByItsExactName) {
    char program[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    std::string name = program;
    name = name.substr(name.find_last_of("\\/") + 1);
    EXPECT_TRUE(plat::ProcessRunning(name));
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(plat::ProcessRunning(upper));
    EXPECT_FALSE(plat::ProcessRunning("GlanboxNoSuchProgram.exe"));
    EXPECT_EQ(plat::CurrentThreadId(), static_cast<long>(GetCurrentThreadId()));
}

// The real report program, started as the library starts it: it runs on its
// own, is found by its exact name, and makes its journal's directory.
TEST(Process, ALaunchedProgramRunsAndMakesItsJournalDirectory) {
    testsupport::TempDir dir;
    const std::string program = wintest::Backslashed(dir.File("GlanboxDataReport.exe"));
    std::filesystem::copy_file(std::string(GLANBOX_RUNTIME_DIR) + "/GlanboxDataReport.exe", program);
    const std::string journalDir = wintest::Backslashed(dir.File("log/usr/Swiftconsole")) + "\\";
    testsupport::ScopedEnv logDir("GLANBOX_LOG_DIR", journalDir);
    plat::ChildProcess child;
    ASSERT_TRUE(plat::LaunchDetached(program, child));
    ASSERT_GT(child.pid, 0);
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(child.pid));
    ASSERT_NE(process, nullptr);
    bool made = false;
    for (int i = 0; i < 100 && !made; ++i, Sleep(50)) made = plat::IsDirectory(journalDir);
    EXPECT_TRUE(made);
    EXPECT_TRUE(plat::ProcessRunning("GlanboxDataReport.exe"));
    TerminateProcess(process, 0);
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
    EXPECT_FALSE(plat::ProcessRunning("GlanboxDataReport.exe"));
    EXPECT_FALSE(plat::LaunchDetached(wintest::Backslashed(dir.File("absent.exe")), child));
}

}  // namespace
