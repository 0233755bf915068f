// The Win32 platform layer on its own: registry reads, channel objects and
// their owner-only security, event signalling, library loading by absolute
// path, the private log stream, time and GUIDs, processes held by handle.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "glanboxprocess/channel.h"
#include "platform/platform.h"
#include "internetoptions.h"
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
    // The two values sit on either side of the limit: 255 bytes is read in full, while 256 gets
    // the same ValueMissing answer as an absent value, with the output left as it was.
    wintest::ScopedRegistryValue fits(kTestKey, "Fits", std::string(255, 'x'));
    wintest::ScopedRegistryValue tooLong(kTestKey, "TooLong", std::string(256, 'y'));
    std::string read;
    ASSERT_EQ(plat::ReadUserSetting(kTestKey, "Fits", read), plat::SettingRead::Found);
    EXPECT_EQ(read, std::string(255, 'x'));
    read = "untouched";
    EXPECT_EQ(plat::ReadUserSetting(kTestKey, "TooLong", read), plat::SettingRead::ValueMissing);
    EXPECT_EQ(read, "untouched");
}

// ---- the system proxy ----------------------------------------------------------

// The Internet options are asked again once the kept answer is a second old on
// the monotonic clock (moved here, far from any earlier reading): a proxy set
// or removed in them is used from then on.
TEST(SystemProxy, InternetOptionsAreReadAgainASecondAfterTheLastRead) {
    // The offset moves the monotonic clock far from any reading an earlier test could have left,
    // so the first SystemProxy call below always asks the Internet options afresh.
    constexpr int64_t kFar = 100'000'000;
    plat::SetMonotonicOffsetMilliseconds(kFar);
    {
        wintest::InternetOptions options("127.0.0.1:3128");
        plat::ProxyAnswer set = plat::SystemProxy();
        EXPECT_TRUE(set.found);
        EXPECT_EQ(set.text, "127.0.0.1:3128");
    }
    wintest::InternetOptions none("");
    // Exactly a second after the first read, with real elapsed time on top, the kept answer is old
    // enough to be replaced, so the empty options are seen and found is false.
    plat::SetMonotonicOffsetMilliseconds(kFar + 1000);
    EXPECT_FALSE(plat::SystemProxy().found);
    {
        wintest::InternetOptions options("127.0.0.1:8080");
        // Read a moment ago, so the kept answer stands; the clock is moved
        // back half a second, so that the moment may take up to 1.5 s.
        plat::SetMonotonicOffsetMilliseconds(kFar + 500);
        // The last read was at kFar+1000 plus real time and the clock now says kFar+500, so less
        // than a second has passed and the empty answer stays although 8080 is set.
        EXPECT_FALSE(plat::SystemProxy().found);
        // At kFar+2000, at least a second after the read at kFar+1000, the options are asked again
        // and the new proxy is seen.
        plat::SetMonotonicOffsetMilliseconds(kFar + 2000);
        plat::ProxyAnswer changed = plat::SystemProxy();
        EXPECT_TRUE(changed.found);
        EXPECT_EQ(changed.text, "127.0.0.1:8080");
    }
    // Resetting the offset keeps the moved clock from leaking into later tests that read monotonic
    // time.
    plat::SetMonotonicOffsetMilliseconds(0);
}

// ---- channel objects ---------------------------------------------------------

// A name no other test (or earlier run) uses, as the library names a channel.
std::string FreshName(const char* stem) {
    // Since NewChannelId holds a random GUID, two calls never share a name, so objects left by an
    // earlier run cannot collide with this one.
    return std::string(stem) + "." + plat::NewChannelId();
}

std::string SessionName(const std::string& name) {
    // The library's objects live in the session namespace, so raw Win32 calls in these tests must
    // add this prefix to find the same objects.
    return "Local\\" + name;
}

TEST(ChannelId, IsTheUsersSidAndARandomGuid) {
    const std::string id = plat::NewChannelId();
    const std::string sid = wintest::CurrentUserSid();
    ASSERT_FALSE(sid.empty());
    // The id is the SID, one dot, then 32 characters; with a 45-character SID the whole id is 78
    // characters long.
    ASSERT_EQ(id.size(), sid.size() + 1 + 32) << id;
    EXPECT_EQ(id.substr(0, sid.size() + 1), sid + ".");
    // Only lowercase hex digits may follow the dot: 32 of them are the 16 random GUID bytes.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", sid.size() + 1), std::string::npos) << id;
    EXPECT_NE(plat::NewChannelId(), id);
}

TEST(SharedRegion, CreatedOnceAndFoundExistingWithItsZeroFilledBytes) {
    const std::string name = FreshName("GlanboxTestRegion");
    // Opening with Existing before anything is made must fail, so Existing never makes an object
    // as a side effect.
    EXPECT_EQ(plat::SharedRegionOpen(name, 2048, plat::ObjectOpen::Existing), nullptr);
    plat::SharedRegion* created = plat::SharedRegionOpen(name, 2048, plat::ObjectOpen::Create);
    ASSERT_NE(created, nullptr);
    // A second Create under a taken name is refused rather than reusing the object, the same rule
    // ChannelObjects tests below apply to planted names.
    EXPECT_EQ(plat::SharedRegionOpen(name, 2048, plat::ObjectOpen::Create), nullptr);
    plat::SharedRegion* found = plat::SharedRegionOpen(name, 2048, plat::ObjectOpen::Existing);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(plat::SharedRegionSize(found), 2048u);
    // Every byte is checked, not a sample, so the opener sees fresh zeroed memory; the index is
    // streamed to name the first byte that is not zero.
    for (size_t i = 0; i < 2048; ++i) ASSERT_EQ(plat::SharedRegionData(found)[i], 0) << i;
    std::memcpy(plat::SharedRegionData(created), "report;1;a;b", 12);
    // The write goes through the creator's view and is read through the finder's, proving both
    // views map one object.
    plat::SharedRegionFlush(created);
    EXPECT_EQ(std::memcmp(plat::SharedRegionData(found), "report;1;a;b", 12), 0);
    // Larger than the object (whole pages beyond it): too small to use.
    EXPECT_EQ(plat::SharedRegionOpen(name, 65536, plat::ObjectOpen::Existing), nullptr);
    // Both views are closed; closing order does not matter for this check.
    plat::SharedRegionClose(found);
    plat::SharedRegionClose(created);
}

TEST(ChannelObjects, AdmitTheCurrentUserAlone) {
    const std::string name = FreshName("GlanboxTestPrivate");
    plat::SharedRegion* region = plat::SharedRegionOpen(name, 64, plat::ObjectOpen::Create);
    plat::NamedEvent* event = plat::EventOpen(name + ".event", plat::ObjectOpen::Create);
    ASSERT_NE(region, nullptr);
    ASSERT_NE(event, nullptr);
    // READ_CONTROL is the least access that still reads the security descriptor, which is all
    // KernelObjectFault needs.
    HANDLE mapping = OpenFileMappingA(READ_CONTROL, FALSE, SessionName(name).c_str());
    HANDLE namedEvent = OpenEventA(READ_CONTROL, FALSE, SessionName(name + ".event").c_str());
    ASSERT_NE(mapping, nullptr);
    ASSERT_NE(namedEvent, nullptr);
    EXPECT_EQ(wintest::KernelObjectFault(mapping), "");
    EXPECT_EQ(wintest::KernelObjectFault(namedEvent), "");
    CloseHandle(mapping);
    CloseHandle(namedEvent);
    plat::EventClose(event);
    plat::SharedRegionClose(region);
}

// An event made first by someone else under the name, with the given
// descriptor; sddl "O:SY..." asks for SYSTEM as its owner.
HANDLE PlantedEvent(const std::string& name, const char* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // A manual-reset event, created unsignalled; if the conversion failed, nullptr is returned and
    // the callers' ASSERT_NE stops the test.
    HANDLE event = CreateEventA(&attributes, TRUE, FALSE, SessionName(name).c_str());
    LocalFree(descriptor);
    return event;
}

// The event and its signal count, planted before the channel is opened.
struct PlantedChannelEvent {
    // Both names the library uses for an event are taken here before any channel call: the event
    // itself and its ".count" mapping of 4096 bytes for the signal count.
    PlantedChannelEvent(const std::string& name, const char* sddl)
        : event(PlantedEvent(name, sddl)), count(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                                     4096, SessionName(name + ".count").c_str())) {}
    // Only handles that were made are closed, so a failed plant leaves nothing to release.
    ~PlantedChannelEvent() {
        if (event != nullptr) CloseHandle(event);
        if (count != nullptr) CloseHandle(count);
    }
    HANDLE event;
    HANDLE count;
};

TEST(ChannelObjects, ANameTakenBeforeIsNotCreatedAgain) {
    const std::string name = FreshName("GlanboxTestSquatted");
    // The SDDL DACL allows generic all access to Everyone (WD), so the planted event is open to
    // any user.
    PlantedChannelEvent planted(name, "D:(A;;GA;;;WD)");
    ASSERT_NE(planted.event, nullptr);
    // Create must fail on a name someone else took first, even though the object would admit the
    // user.
    EXPECT_EQ(plat::EventOpen(name, plat::ObjectOpen::Create), nullptr);
    // A 4096-byte mapping takes the region name, which is larger than the 2048 asked for, so
    // refusal comes from the name being taken, not from size.
    HANDLE region = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                       SessionName(name + ".region").c_str());
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(plat::SharedRegionOpen(name + ".region", 2048, plat::ObjectOpen::Create), nullptr);
    CloseHandle(region);
}

TEST(ChannelObjects, ExistingOnesOpenToOthersAreRefused) {
    const std::string name = FreshName("GlanboxTestOpenToAll");
    // The DACL admits Everyone and the user, so the object is open to others although the user is
    // also allowed.
    PlantedChannelEvent planted(name, ("D:(A;;GA;;;WD)(A;;GA;;;" + wintest::CurrentUserSid() + ")").c_str());
    ASSERT_NE(planted.event, nullptr);
    // This checks that the planted object really is faulty before testing that EventOpen refuses
    // it.
    EXPECT_NE(wintest::KernelObjectFault(planted.event), "");
    EXPECT_EQ(plat::EventOpen(name, plat::ObjectOpen::Existing), nullptr);
}

TEST(ChannelObjects, ExistingOnesOfAnotherOwnerAreRefused) {
    const std::string name = FreshName("GlanboxTestForeign");
    // Owned by SYSTEM, yet admitting the user alone: only the owner differs.
    PlantedChannelEvent planted(name, ("O:SYD:P(A;;GA;;;" + wintest::CurrentUserSid() + ")").c_str());
    ASSERT_NE(planted.event, nullptr) << "the system refused to make the object: " << GetLastError();
    // rfind with start 0 tests for a prefix: the only fault reported must be the owner, so the
    // refusal below is caused by ownership alone.
    ASSERT_EQ(wintest::KernelObjectFault(planted.event).rfind("owner is not the user", 0), 0u)
        << wintest::KernelObjectFault(planted.event);
    EXPECT_EQ(plat::EventOpen(name, plat::ObjectOpen::Existing), nullptr);
}

// Each test gets a new event under a fresh name; the member is made when the fixture is built,
// SetUp stops the test if that failed, and TearDown closes it after every test.
class EventTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(event_, nullptr); }
    void TearDown() override { plat::EventClose(event_); }
    plat::NamedEvent* event_ = plat::EventOpen(FreshName("GlanboxTestEvent"), plat::ObjectOpen::Create);
};

TEST(Event, SetStaysUntilResetAndIsSeenByEveryOpener) {
    const std::string name = FreshName("GlanboxTestShared");
    plat::NamedEvent* created = plat::EventOpen(name, plat::ObjectOpen::Create);
    plat::NamedEvent* found = plat::EventOpen(name, plat::ObjectOpen::Existing);
    ASSERT_NE(created, nullptr);
    ASSERT_NE(found, nullptr);
    // A new event starts unsignalled, so a zero-timeout wait returns at once with TimedOut.
    EXPECT_EQ(plat::EventWait(found, 0), plat::WaitResult::TimedOut);
    uint32_t before = plat::EventSignalCount(found);
    EXPECT_TRUE(plat::EventSet(created));
    // The event is manual-reset: a wait does not clear it, so a second wait by the same opener
    // still sees it signalled.
    EXPECT_EQ(plat::EventWait(found, 0), plat::WaitResult::Signalled);
    EXPECT_EQ(plat::EventWait(found, 0), plat::WaitResult::Signalled);
    // One Set raises the shared signal count by exactly one, and the opener that did not set it
    // sees the new value.
    EXPECT_EQ(plat::EventSignalCount(found), before + 1);
    EXPECT_TRUE(plat::EventReset(found));
    // A reset through one opener clears the event for all, so the creator's 20 ms wait times out.
    EXPECT_EQ(plat::EventWait(created, 20), plat::WaitResult::TimedOut);
    plat::EventClose(found);
    plat::EventClose(created);
}

TEST_F(EventTest, PulseWakesAWaiterAndLeavesTheEventClear) {
    std::atomic<bool> woken{false};
    // The waiter may wait up to 10 s, longer than the 500 pulses of 10 ms (about 5 s) the loop
    // below can make.
    std::thread waiter([&] { woken = plat::EventWait(event_, 10000) == plat::WaitResult::Signalled; });
    // Pulse until the waiter has taken one: a pulse before it waits is lost.
    for (int i = 0; i < 500 && !woken; ++i) {
        plat::EventPulse(event_);
        Sleep(10);
    }
    waiter.join();
    EXPECT_TRUE(woken);
    // After the pulse woke the waiter the event is not left signalled, unlike Set in the test
    // above.
    EXPECT_EQ(plat::EventWait(event_, 0), plat::WaitResult::TimedOut);
}

TEST_F(EventTest, CountedWaitSeesAPulseMadeBeforeTheWait) {
    // The count is taken before the pulse, so the wait below can tell that a pulse came after this
    // point.
    uint32_t seen = plat::EventSignalCount(event_);
    EXPECT_TRUE(plat::EventPulse(event_));
    // A zero timeout still returns Signalled because the count moved past seen; the wait does not
    // need the event to be signalled at the moment it starts.
    EXPECT_EQ(plat::EventWaitSince(event_, seen, 0), plat::WaitResult::Signalled);
    // A successful counted wait updates seen to the current count, so the next wait needs a new
    // pulse.
    EXPECT_EQ(seen, plat::EventSignalCount(event_));
    EXPECT_EQ(plat::EventWaitSince(event_, seen, 20), plat::WaitResult::TimedOut);
    // A null event fails at once rather than waiting; -1 is passed as the timeout here.
    EXPECT_EQ(plat::EventWaitSince(nullptr, seen, -1), plat::WaitResult::Failed);
    EXPECT_EQ(plat::EventWait(nullptr, 0), plat::WaitResult::Failed);
}

TEST_F(EventTest, CountedWaitWakesOnAPulseFromAnotherThread) {
    uint32_t seen = plat::EventSignalCount(event_);
    std::thread pulser([this] {
        // The 50 ms delay makes the pulse likely to come while the main thread is already inside
        // EventWaitSince.
        Sleep(50);
        plat::EventPulse(event_);
    });
    // The wait returns as soon as the count rises; 5000 ms only bounds a failure.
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
    // A bare name would be found by the normal DLL search in the current directory; LoadLibraryAt
    // refuses it, as it does a ".\" relative name and an empty path.
    EXPECT_EQ(plat::LoadLibraryAt(testsupport::kBridgeFileName), nullptr);
    EXPECT_EQ(plat::LoadLibraryAt(std::string(".\\") + testsupport::kBridgeFileName), nullptr);
    EXPECT_EQ(plat::LoadLibraryAt(""), nullptr);
}

// This code is linked into the test program: there is no library file.
TEST(Library, ModulePathOfCodeInTheProgramIsEmptyUnlessATestSetsIt) {
    // The test program holds this code, so there is no library module whose path could be
    // reported.
    EXPECT_EQ(plat::ModulePath(), "");
    plat::SetModulePathForTests("C:\\Host\\GlanboxMsgHandle.dll");
    EXPECT_EQ(plat::ModulePath(), "C:\\Host\\GlanboxMsgHandle.dll");
    // Clearing the override restores the empty answer, so later tests see no module path.
    plat::SetModulePathForTests("");
    EXPECT_EQ(plat::ModulePath(), "");
}

// ---- files -------------------------------------------------------------------

TEST(PrivateAppend, NewFileAdmitsItsOwnerAndOthersMayStillOpenIt) {
    testsupport::TempDir dir;
    // Backslashed gives the Win32 form of the temporary path used by the raw API calls below.
    const std::string path = wintest::Backslashed(dir.File("GlanboxMsgLog.log"));
    std::FILE* first = plat::OpenPrivateAppend(path);
    ASSERT_NE(first, nullptr);
    // Right after creation the file already admits only its owner, before anything is written.
    EXPECT_EQ(wintest::FileFault(path), "");
    // A reader that shares reading and writing, as a log viewer does, and a
    // second appender at the same time.
    HANDLE viewer = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(viewer, INVALID_HANDLE_VALUE);
    std::FILE* second = plat::OpenPrivateAppend(path);
    ASSERT_NE(second, nullptr);
    std::fputs("one\n", first);
    // Each write is flushed before the next stream writes, so the expected order "one" then "two"
    // does not depend on buffering.
    std::fflush(first);
    std::fputs("two\n", second);
    std::fflush(second);
    std::fclose(first);
    std::fclose(second);
    CloseHandle(viewer);
    // Bytes go out unchanged: no CR is added before a line feed.
    EXPECT_EQ(testsupport::ReadFile(path), "one\ntwo\n");
}

// A file of the user, made with the given DACL.
void MakeFileWithDacl(const std::string& path, const std::string& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // CREATE_NEW makes the file fail to open if it already exists, so the DACL given is always the
    // one set at creation.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                     nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    LocalFree(descriptor);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
}

// Whether this system stores the DACL a program sets on an existing file:
// Wine without extended attributes keeps the Unix mode bits instead.
bool FileDaclsAreKept(const std::string& scratch) {
    // The probe file starts open to Everyone, the state a real program would narrow.
    MakeFileWithDacl(scratch, "D:(A;;GA;;;WD)(A;;GA;;;" + wintest::CurrentUserSid() + ")");
    // A protected DACL (D:P) granting the user alone full file access (FA), the narrowing
    // OpenPrivateAppend is expected to make.
    const std::string sddl = "D:P(A;;FA;;;" + wintest::CurrentUserSid() + ")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    // The DACL pointer points inside the descriptor, so the descriptor may only be freed after
    // SetNamedSecurityInfoA has used it.
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    DWORD result = SetNamedSecurityInfoA(const_cast<char*>(scratch.c_str()), SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                         nullptr, dacl, nullptr);
    LocalFree(descriptor);
    // Both must hold: the call succeeded, and reading the security back shows no fault; a system
    // that ignores the set DACL fails the second check.
    return result == ERROR_SUCCESS && wintest::FileFault(scratch).empty();
}

// An existing log of the user that others may read is narrowed to the user
// alone.
TEST(PrivateAppend, NarrowsAFileOpenToOthers) {
    testsupport::TempDir dir;
    if (!FileDaclsAreKept(wintest::Backslashed(dir.File("probe"))))
        GTEST_SKIP() << "this system does not keep the DACL set on a file";
    const std::string path = wintest::Backslashed(dir.File("GlanboxMsgLog.log"));
    MakeFileWithDacl(path, "D:(A;;GA;;;WD)(A;;GA;;;" + wintest::CurrentUserSid() + ")");
    // The precondition is checked: the new log really is open to others before the open under
    // test.
    ASSERT_NE(wintest::FileFault(path), "");
    plat::FileRefusal refusal = plat::FileRefusal::SymbolicLink;
    std::FILE* stream = plat::OpenPrivateAppend(path, &refusal);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(refusal, plat::FileRefusal::None);
    std::fclose(stream);
    // After closing, the file's DACL admits only the user, so the narrowing was done on the
    // existing file and not just on the stream.
    EXPECT_EQ(wintest::FileFault(path), "");
}

TEST(PrivateAppend, RefusesADirectoryAndSaysWhy) {
    testsupport::TempDir dir;
    const std::string directory = wintest::Backslashed(dir.File("GlanboxMsgLog.log"));
    // The directory takes the log's name, so the open meets a name that exists but is not a
    // regular file.
    ASSERT_TRUE(plat::MakeDirectory(directory));
    plat::FileRefusal refusal = plat::FileRefusal::None;
    EXPECT_EQ(plat::OpenPrivateAppend(directory, &refusal), nullptr);
    EXPECT_EQ(refusal, plat::FileRefusal::NotRegular);
    EXPECT_STREQ(plat::FileRefusalText(refusal), "not a regular file");
}

TEST(PrivateAppend, AnInjectedFailureFailsTheNextOpensOnly) {
    testsupport::TempDir dir;
    const std::string path = wintest::Backslashed(dir.File("journal"));
    // With these arguments the first open still works, the second fails and the third works again,
    // as the expectations below show.
    plat::InjectFault(plat::Fault::FileOpen, 1, 1);
    std::FILE* first = plat::OpenPrivateAppend(path);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(plat::OpenPrivateAppend(path), nullptr);
    std::FILE* third = plat::OpenPrivateAppend(path);
    EXPECT_NE(third, nullptr);
    for (std::FILE* stream : {first, third})
        if (stream != nullptr) std::fclose(stream);
    // Faults are cleared so the injection cannot fail opens in later tests.
    plat::ClearFaults();
}

// Appends land at the end whatever the stream's buffer holds; identities
// follow the file, not its name, through a rename.
TEST(FileIdentity, FollowsTheOpenFileThroughARename) {
    testsupport::TempDir dir;
    const std::string path = wintest::Backslashed(dir.File("GlanboxMsgLog.log"));
    const std::string backup = wintest::Backslashed(dir.File("GlanboxMsgLogbak.log"));
    std::FILE* log = plat::OpenPrivateAppend(path);
    ASSERT_NE(log, nullptr);
    std::FILE* other = plat::OpenPrivateAppend(path);
    ASSERT_NE(other, nullptr);
    // The two streams write in turn, and each append lands after the other's bytes, so the file
    // reads in call order.
    EXPECT_TRUE(plat::AppendBytes(log, "one\n", 4));
    EXPECT_TRUE(plat::AppendBytes(other, "two\n", 4));
    EXPECT_TRUE(plat::AppendBytes(log, "three\n", 6));
    EXPECT_EQ(testsupport::ReadFile(path), "one\ntwo\nthree\n");
    plat::FileIdentity open;
    plat::FileIdentity named;
    ASSERT_TRUE(plat::OpenFileIdentity(log, open));
    ASSERT_TRUE(plat::PathIdentity(path, named));
    EXPECT_TRUE(open.SameFile(named));
    // The size is the sum of the three appends: 4 + 4 + 6 = 14 bytes.
    EXPECT_EQ(open.size, 14u);
    // The constant is the first bound of the Time test below in seconds, multiplied by 10^9 to
    // nanoseconds.
    EXPECT_GT(open.modifiedNanos, int64_t{1767225600} * 1000000000);

    ASSERT_TRUE(plat::RenameFile(path, backup));
    // After the rename nothing is at the old name, so the path lookup fails.
    EXPECT_FALSE(plat::PathIdentity(path, named));
    ASSERT_TRUE(plat::PathIdentity(backup, named));
    // The open stream's identity equals the one found under the new name: it follows the file, not
    // the name.
    EXPECT_TRUE(open.SameFile(named));
    std::FILE* fresh = plat::OpenPrivateAppend(path);
    ASSERT_NE(fresh, nullptr);
    ASSERT_TRUE(plat::PathIdentity(path, named));
    // A new file made at the old name is a different file, so identities differ although the path
    // is the same.
    EXPECT_FALSE(open.SameFile(named));
    EXPECT_FALSE(plat::OpenFileIdentity(nullptr, open));
    EXPECT_FALSE(plat::AppendBytes(nullptr, "x", 1));
    for (std::FILE* stream : {log, other, fresh}) std::fclose(stream);
}

// The identity is read from small queries of its own: it must tell what
// GetFileInformationByHandle tells of the same file (volume serial, index,
// size, last write), for a file with content, an empty one and a directory,
// from the name, from an open stream and from a read of the whole file.
TEST(FileIdentity, TellsWhatGetFileInformationByHandleTells) {
    testsupport::TempDir dir;
    const std::string full = wintest::Backslashed(dir.File("full.log"));
    const std::string empty = wintest::Backslashed(dir.File("empty.log"));
    const std::string folder = wintest::Backslashed(dir.File("folder"));
    // 70000 bytes stays under the 100000 limit ReadRegularFile is given below, so the whole file
    // is read.
    testsupport::WriteFile(full, std::string(70000, 'x'));
    testsupport::WriteFile(empty, "");
    ASSERT_TRUE(plat::MakeDirectory(folder));
    for (const std::string& path : {full, empty, folder}) {
        SCOPED_TRACE(path);
        // FILE_READ_ATTRIBUTES is enough for GetFileInformationByHandle, and
        // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileA open the directory too.
        HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        BY_HANDLE_FILE_INFORMATION info{};
        ASSERT_TRUE(GetFileInformationByHandle(file, &info));
        CloseHandle(file);
        plat::FileIdentity named;
        ASSERT_TRUE(plat::PathIdentity(path, named));
        EXPECT_EQ(named.volume, info.dwVolumeSerialNumber);
        // The 64-bit index is built from high and low halves, as the identity is expected to store
        // it.
        EXPECT_EQ(named.index, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
        // Size is compared only for files; a directory's size in the two answers is not compared.
        if (path != folder) {
            EXPECT_EQ(named.size, (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
        }
        const int64_t ticks = static_cast<int64_t>((uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                                   info.ftLastWriteTime.dwLowDateTime);
        // FILETIME counts 100 ns ticks from its own epoch; subtracting the constant and
        // multiplying by 100 gives nanoseconds on the epoch modifiedNanos uses.
        EXPECT_EQ(named.modifiedNanos, (ticks - 116444736000000000LL) * 100);
        plat::FileIdentity read;
        std::string content;
        if (path == folder) {
            // Reading a directory must not report Done; the loop then goes on to the next path.
            EXPECT_NE(plat::ReadRegularFile(path, 100000, content, read), plat::FileRead::Done);
            continue;
        }
        ASSERT_EQ(plat::ReadRegularFile(path, 100000, content, read), plat::FileRead::Done);
        // The identity from the whole-file read must equal the one from the name, and the content
        // length must match its size.
        EXPECT_EQ(read, named);
        EXPECT_EQ(content.size(), named.size);
        std::FILE* stream = plat::OpenPrivateAppend(path);
        ASSERT_NE(stream, nullptr);
        plat::FileIdentity open;
        EXPECT_TRUE(plat::OpenFileIdentity(stream, open));
        EXPECT_EQ(open, named);
        std::fclose(stream);
    }
}

// The lock holds off a second locker until it is released, and binds no
// byte of the content: others read and append meanwhile.
TEST(FileLock, ExcludesOtherLockersButNotReadersOrWriters) {
    testsupport::TempDir dir;
    const std::string path = wintest::Backslashed(dir.File("GlanboxMsgLog.log"));
    std::FILE* holder = plat::OpenPrivateAppend(path);
    // Two streams on one file stand for two lockers; the second thread locks through waiter.
    std::FILE* waiter = plat::OpenPrivateAppend(path);
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(waiter, nullptr);
    ASSERT_TRUE(plat::LockFileExclusive(holder));
    std::atomic<bool> locked{false};
    std::thread second([&] {
        locked = plat::LockFileExclusive(waiter);
        plat::UnlockFile(waiter);
    });
    // While holder has the lock, waiter still appends and the file is read back, so the lock binds
    // no content bytes.
    EXPECT_TRUE(plat::AppendBytes(waiter, "while locked\n", 13));
    EXPECT_EQ(testsupport::ReadFile(path), "while locked\n");
    // After 200 ms the second thread is still blocked in LockFileExclusive, so locked stays false.
    Sleep(200);
    EXPECT_FALSE(locked);
    plat::UnlockFile(holder);
    second.join();
    // Releasing holder lets the blocked thread take the lock; join ensures it has stored the
    // result and unlocked.
    EXPECT_TRUE(locked);
    std::fclose(holder);
    std::fclose(waiter);
}

TEST(Files, SizeRenameAndRemove) {
    testsupport::TempDir dir;
    const std::string file = wintest::Backslashed(dir.File("a.log"));
    const std::string moved = wintest::Backslashed(dir.File("b.log"));
    // Size starts at a non-zero value before a call made on a file that does not yet exist.
    uint64_t size = 1;
    EXPECT_FALSE(plat::FileSize(file, size));
    testsupport::WriteFile(file, "12345");
    testsupport::WriteFile(moved, "old");
    ASSERT_TRUE(plat::FileSize(file, size));
    EXPECT_EQ(size, 5u);
    // FileSize works only on files: on a directory it returns false.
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
    // The bias is compared with the Bias field alone, the standard-time offset in minutes without
    // any daylight part.
    EXPECT_EQ(plat::StandardTimeBiasMinutes(), zone.Bias);
    SYSTEMTIME utc{};
    GetSystemTime(&utc);
    uint64_t ms = plat::NowEpochMilliseconds();
    int64_t seconds = plat::NowEpochSeconds();
    // The seconds clock may differ from milliseconds divided by 1000 only by 0 or 1.
    EXPECT_LE(static_cast<int64_t>(ms / 1000) - seconds, 1);
    EXPECT_GE(static_cast<int64_t>(ms / 1000) - seconds, 0);
    // 2026-01-01 and 2100-01-01.
    EXPECT_GT(seconds, 1767225600);
    EXPECT_LT(seconds, 4102444800);
    // A negative offset moves the reported epoch time back by that many seconds; 2 s allows for
    // time passing between readings.
    plat::SetClockOffsetSeconds(-100);
    EXPECT_NEAR(static_cast<double>(plat::NowEpochSeconds()), static_cast<double>(seconds - 100), 2.0);
    // The offset is reset so later tests read the real time.
    plat::SetClockOffsetSeconds(0);
}

TEST(Guid, RandomVersionFourAndDistinct) {
    plat::Guid a{};
    plat::Guid b{};
    ASSERT_TRUE(plat::NewGuid(a));
    ASSERT_TRUE(plat::NewGuid(b));
    // The top four bits of data3 are the version, 4 for a random GUID.
    EXPECT_EQ(a.data3 >> 12, 4);
    // The two top bits of data4[0] are the variant, binary 10 for the standard layout.
    EXPECT_EQ(a.data4[0] & 0xC0, 0x80);
    EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0);
    // A failed draw is told to the caller; the next one works.
    plat::InjectFault(plat::Fault::RandomDraw, 2);
    EXPECT_FALSE(plat::NewGuid(a));
    EXPECT_EQ(plat::NewChannelId(), "");
    EXPECT_TRUE(plat::NewGuid(a));
    plat::ClearFaults();
}

TEST(Environment, TextIsCopiedWithoutAllocatingAndTooLongIsSaid) {
    ASSERT_TRUE(SetEnvironmentVariableA("GLANBOX_ENV_PROBE", "CST-8"));
    char buffer[8] = "x";
    // "CST-8" needs 6 bytes with its terminator, which fits the 8-byte buffer.
    EXPECT_EQ(plat::EnvironmentText("GLANBOX_ENV_PROBE", buffer, sizeof buffer), plat::EnvironmentRead::Found);
    EXPECT_STREQ(buffer, "CST-8");
    // With room for 5 bytes the 5 characters plus terminator do not fit, so TooLong is returned
    // and the buffer is left as an empty string, not cut text.
    EXPECT_EQ(plat::EnvironmentText("GLANBOX_ENV_PROBE", buffer, 5), plat::EnvironmentRead::TooLong);
    EXPECT_STREQ(buffer, "");
    // Passing nullptr deletes the variable, so the next read reports Absent.
    ASSERT_TRUE(SetEnvironmentVariableA("GLANBOX_ENV_PROBE", nullptr));
    EXPECT_EQ(plat::EnvironmentText("GLANBOX_ENV_PROBE", buffer, sizeof buffer), plat::EnvironmentRead::Absent);
}

TEST(Process, TheCurrentProcessIsHeldAndAlive) {
    plat::ProcessHandle self;
    // The current process is opened by its id and must report alive while held.
    ASSERT_TRUE(plat::OpenProcessHandle(plat::CurrentProcessId(), self));
    EXPECT_EQ(self.pid, static_cast<long>(GetCurrentProcessId()));
    EXPECT_TRUE(plat::ProcessAlive(self));
    plat::CloseProcessHandle(self);
    // Closing marks the handle empty with fd -1, after which it no longer reports alive.
    EXPECT_EQ(self.fd, -1);
    EXPECT_FALSE(plat::ProcessAlive(self));
    // Id 0 does not open a process handle.
    EXPECT_FALSE(plat::OpenProcessHandle(0, self));
    EXPECT_EQ(plat::CurrentThreadId(), static_cast<long>(GetCurrentThreadId()));
}

// The real report program beside a copy of nothing else, as the library
// launches it.
class ReportProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the report program is copied into the temporary directory, so it runs with nothing
        // else beside it.
        std::filesystem::copy_file(std::string(GLANBOX_RUNTIME_DIR) + "/GlanboxDataReport.exe", program_);
    }
    // dir_ is declared before program_ and logDir_, so it is built first; their initializers call
    // dir_.File and rely on that order.
    testsupport::TempDir dir_;
    const std::string program_ = wintest::Backslashed(dir_.File("GlanboxDataReport.exe"));
    const std::string logDir_ = wintest::Backslashed(dir_.File("log/usr/Swiftconsole")) + "\\";
};

// Without a channel the program ends at once: a held handle then tells it
// ended, and its id no longer opens a live process.
TEST_F(ReportProgram, ADeadProgramIsNotAlive) {
    plat::ProcessHandle process;
    ASSERT_TRUE(plat::LaunchDetached(program_, {{"GLANBOX_LOG_DIR", logDir_}}, process));
    ASSERT_GT(process.pid, 0);
    bool ended = false;
    // Liveness is polled up to 200 times 25 ms, about 5 s; the comma operator runs Sleep after
    // each check.
    for (int i = 0; i < 200 && !ended; ++i, Sleep(25)) ended = !plat::ProcessAlive(process);
    EXPECT_TRUE(ended);
    plat::ProcessHandle again;
    // Once the process ended its id no longer opens, though our own handle to it is still held.
    EXPECT_FALSE(plat::OpenProcessHandle(process.pid, again));
    // Ending a process that already ended still reports success, here with a 0 ms wait.
    EXPECT_TRUE(plat::EndProcess(process, 0));
    plat::CloseProcessHandle(process);
}

// A channel of its own, named in the program's environment: the program
// finds its objects, says it is ready, journals in the log directory it was
// given, and is ended through its handle.
TEST_F(ReportProgram, FindsItsPerLaunchChannelAndEndsWhenKilled) {
    const std::string id = plat::NewChannelId();
    glanbox::channel::Objects objects;
    // The channel objects are created before the launch, so the program opens them as existing
    // ones through the id it is given.
    ASSERT_EQ(glanbox::channel::Open(objects, id, plat::ObjectOpen::Create), glanbox::channel::OpenFailure::None);
    plat::ProcessHandle process;
    ASSERT_TRUE(plat::LaunchDetached(program_,
                                     {{glanbox::channel::kChannelVariable, id},
                                      {glanbox::channel::kHostVariable, std::to_string(plat::CurrentProcessId())},
                                      {"GLANBOX_LOG_DIR", logDir_}},
                                     process));
    // The program signals the channel's init event once ready; 10 s bounds a start that never
    // completes.
    EXPECT_EQ(plat::EventWait(objects.init, 10000), plat::WaitResult::Signalled);
    EXPECT_TRUE(plat::IsDirectory(logDir_));
    EXPECT_TRUE(plat::ProcessAlive(process));
    // EndProcess waits up to 5000 ms, so the process is no longer alive when it returns true.
    EXPECT_TRUE(plat::EndProcess(process, 5000));
    EXPECT_FALSE(plat::ProcessAlive(process));
    plat::CloseProcessHandle(process);
    glanbox::channel::Close(objects);
}

TEST_F(ReportProgram, AMissingProgramOrAnInjectedFailureIsNotStarted) {
    plat::ProcessHandle process;
    // A path with no program behind it fails to launch.
    EXPECT_FALSE(plat::LaunchDetached(wintest::Backslashed(dir_.File("absent.exe")), {}, process));
    // One injected launch failure makes the real program fail too; ClearFaults then stops it
    // affecting later launches.
    plat::InjectFault(plat::Fault::ProcessLaunch, 1);
    EXPECT_FALSE(plat::LaunchDetached(program_, {}, process));
    plat::ClearFaults();
    // Neither failed launch leaves an open handle in process.
    EXPECT_EQ(process.fd, -1);
}

}  // namespace
