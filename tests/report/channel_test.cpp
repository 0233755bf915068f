// The platform's named events, shared region and private files, within one
// process, and the failures the platform layer lets tests provoke.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "reportkit.h"

namespace {

using Clock = std::chrono::steady_clock;

// Joins the process id and a per-process counter, so names differ between test processes running
// at once and between calls in one process: the second call with "event" in process 4242 gives
// "glanbox_test_event_4242_2".
std::string UniqueName(const char* what) {
    static int serial = 0;
    return std::string("glanbox_test_") + what + "_" + std::to_string(getpid()) + "_" +
           std::to_string(++serial);
}

// An event under a fresh name, removed afterwards.
class EventTest : public ::testing::Test {
protected:
    void TearDown() override {
        plat::EventClose(event_);
        // Removing the name keeps the object from being found by later runs that happen to reuse
        // the same pid and counter.
        plat::ChannelNameRemove(name_);
    }
    std::string name_ = UniqueName("event");
    // Opened in the member initialiser, so each test starts with a newly created, non-signalled
    // event; tests that depend on it assert that it is not null.
    plat::NamedEvent* event_ = plat::EventOpen(name_, plat::ObjectOpen::Create);
};

TEST_F(EventTest, SetStaysUntilReset) {
    ASSERT_NE(event_, nullptr);
    // A time limit of 0 polls without blocking, so this shows the event starts non-signalled.
    EXPECT_EQ(plat::EventWait(event_, 0), plat::WaitResult::TimedOut);
    ASSERT_TRUE(plat::EventSet(event_));
    EXPECT_EQ(plat::EventWait(event_, 0), plat::WaitResult::Signalled);
    // A limit of -1 waits without end; it returns at once because a set event stays signalled
    // through earlier waits.
    EXPECT_EQ(plat::EventWait(event_, -1), plat::WaitResult::Signalled);
    ASSERT_TRUE(plat::EventReset(event_));
    // After the reset, even a 20 ms wait times out, so the reset cleared the state that the waits
    // above left in place.
    EXPECT_EQ(plat::EventWait(event_, 20), plat::WaitResult::TimedOut);
}

TEST_F(EventTest, SecondOpenOfTheNameIsTheSameEvent) {
    // Create on a name that already exists fails, so Create only makes a new object and never
    // joins an existing one.
    EXPECT_EQ(plat::EventOpen(name_, plat::ObjectOpen::Create), nullptr) << "created twice";
    plat::NamedEvent* other = plat::EventOpen(name_, plat::ObjectOpen::Existing);
    ASSERT_NE(other, nullptr);
    // Setting through the second handle and resetting through the first, each seen through the
    // other, shows both handles reach one object.
    plat::EventSet(other);
    EXPECT_EQ(plat::EventWait(event_, 0), plat::WaitResult::Signalled);
    plat::EventReset(event_);
    EXPECT_EQ(plat::EventWait(other, 0), plat::WaitResult::TimedOut);
    plat::EventClose(other);
}

TEST_F(EventTest, WaitWithTimeLimitTimesOut) {
    auto start = Clock::now();
    EXPECT_EQ(plat::EventWait(event_, 150), plat::WaitResult::TimedOut);
    // Checks the wait blocked for at least the whole limit and did not return early.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
}

TEST_F(EventTest, PulseReleasesWaitersAndLeavesEventNonSignalled) {
    constexpr int kWaiters = 3;
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&] {
            // A waiter counts itself only on Signalled, so a wait that fails or times out cannot
            // satisfy the count.
            if (plat::EventWait(event_, -1) == plat::WaitResult::Signalled) ++released;
        });
    // A waiter that was not yet asleep misses a pulse, so pulse until all
    // have gone.
    bool all = reportkit::WaitUntil([&] {
        plat::EventPulse(event_);
        return released == kWaiters;
    });
    // Setting leaves the event signalled, so any thread still in its endless wait returns and the
    // joins below cannot hang.
    if (!all) plat::EventSet(event_);  // let the threads end before failing
    for (std::thread& waiter : waiters) waiter.join();
    ASSERT_TRUE(all);
    // Once every waiter is released, the pulses leave the event non-signalled.
    EXPECT_EQ(plat::EventWait(event_, 0), plat::WaitResult::TimedOut);
}

TEST_F(EventTest, PulseWithoutWaiterIsNotRemembered) {
    plat::EventPulse(event_);
    // With no waiter present, the pulse is lost, and a later wait sees nothing.
    EXPECT_EQ(plat::EventWait(event_, 50), plat::WaitResult::TimedOut);
}

TEST_F(EventTest, WaitSinceSeesPulseMadeWhileBusy) {
    // Snapshot of the event's signal count; EventWaitSince compares against it, so a pulse that
    // came while nobody waited is still seen.
    uint32_t seen = plat::EventSignalCount(event_);
    plat::EventPulse(event_);  // while "busy": nobody waits
    EXPECT_EQ(plat::EventWaitSince(event_, seen, 0), plat::WaitResult::Signalled);
    // The call moved seen up to the current count, so the next wait since it has no new signal and
    // times out.
    EXPECT_EQ(seen, plat::EventSignalCount(event_));
    EXPECT_EQ(plat::EventWaitSince(event_, seen, 20), plat::WaitResult::TimedOut);
}

TEST(NamedEvent, NullEventFailsAtOnce) {
    uint32_t seen = 0;
    // A null event returns Failed at once, even with -1, which would otherwise block forever.
    EXPECT_EQ(plat::EventWait(nullptr, -1), plat::WaitResult::Failed);
    EXPECT_EQ(plat::EventWaitSince(nullptr, seen, -1), plat::WaitResult::Failed);
    EXPECT_FALSE(plat::EventSet(nullptr));
    EXPECT_FALSE(plat::EventReset(nullptr));
    EXPECT_FALSE(plat::EventPulse(nullptr));
}

TEST(ChannelNames, CarryTheUserAndARandomPartNewForEachChannel) {
    std::string first = plat::NewChannelId();
    std::string second = plat::NewChannelId();
    const std::string user = reportkit::UserPart() + ".";
    // rfind at position 0 tests for a prefix, so the id must begin with the user part and a dot.
    ASSERT_EQ(first.rfind(user, 0), 0u) << first;
    std::string random = first.substr(user.size());
    EXPECT_EQ(random.size(), 32u);
    // The part after the prefix must be 32 characters of lowercase hexadecimal only.
    EXPECT_EQ(random.find_first_not_of("0123456789abcdef"), std::string::npos) << random;
    EXPECT_NE(first, second);
}

#ifndef _WIN32  // Linux only (see CMakeLists.txt): the objects' files in /dev/shm
TEST(SharedRegion, OwnerOnlyZeroFilledAndSharedBetweenOpens) {
    std::string name = UniqueName("region");
    // Existing on a name with no object fails instead of creating one.
    EXPECT_EQ(plat::SharedRegionOpen(name, 2048, plat::ObjectOpen::Existing), nullptr) << "absent";
    plat::SharedRegion* first = plat::SharedRegionOpen(name, 2048, plat::ObjectOpen::Create);
    plat::SharedRegion* second = plat::SharedRegionOpen(name, 2048, plat::ObjectOpen::Existing);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(plat::SharedRegionOpen(name, 2048, plat::ObjectOpen::Create), nullptr) << "created twice";
    // An existing object smaller than the size asked for is refused.
    EXPECT_EQ(plat::SharedRegionOpen(name, 4096, plat::ObjectOpen::Existing), nullptr) << "too small";
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm/" + name).c_str(), &st), 0);
    // Only the owner may read or write the object's file, and it belongs to the effective user.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(plat::SharedRegionSize(first), 2048u);
    const unsigned char* bytes = plat::SharedRegionData(second);
    EXPECT_TRUE(std::all_of(bytes, bytes + 2048, [](unsigned char b) { return b == 0; }));
    std::memcpy(plat::SharedRegionData(first), "report;1;a;b", 12);
    // Bytes written through the first mapping show through the second, so both map the same
    // memory.
    EXPECT_EQ(std::memcmp(bytes, "report;1;a;b", 12), 0);
    plat::ChannelNameRemove(name);
    // Removing the name leaves the open mappings intact.
    EXPECT_EQ(std::memcmp(bytes, "report;1;a;b", 12), 0) << "usable after its name went";
    for (plat::SharedRegion* region : {first, second}) plat::SharedRegionClose(region);
}

// An object that others may read or write is not opened as the peer's.
TEST(SharedRegion, RefusesAnExistingObjectOthersCanReach) {
    std::string name = UniqueName("open");
    std::string path = "/dev/shm/" + name;
    testsupport::WriteFile(path, std::string(2048, '\0'));
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    // The file has the right size but mode 0644; both the region and the event open refuse it.
    EXPECT_EQ(plat::SharedRegionOpen(name, 2048, plat::ObjectOpen::Existing), nullptr);
    EXPECT_EQ(plat::EventOpen(name, plat::ObjectOpen::Existing), nullptr);
    unlink(path.c_str());
}

// Another user could otherwise plant an object under a channel's name and
// read or inject commands. Changing an owner needs root.
TEST(SharedRegion, RefusesAnObjectOfAnotherUser) {
    // chown to another user needs root, so the test is skipped otherwise.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make an object of another user";
    std::string name = UniqueName("planted");
    std::string path = "/dev/shm/" + name;
    testsupport::WriteFile(path, std::string(2048, '\0'));
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    // Both Create and Existing must refuse a foreign object, so neither path adopts it.
    for (plat::ObjectOpen how : {plat::ObjectOpen::Create, plat::ObjectOpen::Existing}) {
        EXPECT_EQ(plat::SharedRegionOpen(name, 2048, how), nullptr);
        EXPECT_EQ(plat::EventOpen(name, how), nullptr);
    }
    unlink(path.c_str());
}

#endif

// The seam: the next calls of a kind fail after the skipped ones, and then
// the kind works again.
TEST(Faults, FailTheChosenCallsOfTheirKindOnly) {
    std::string name = UniqueName("fault");
    // Arms the EventOpen fault with a count of 2 and a skip of 1: the first EventOpen succeeds,
    // the next two fail, and the third succeeds again.
    plat::InjectFault(plat::Fault::EventOpen, 2, 1);
    plat::NamedEvent* first = plat::EventOpen(name, plat::ObjectOpen::Create);
    EXPECT_NE(first, nullptr) << "skipped";
    // A call of another kind is unaffected and does not use up the EventOpen skip or count.
    plat::SharedRegion* region = plat::SharedRegionOpen(name + "r", 64, plat::ObjectOpen::Create);
    EXPECT_NE(region, nullptr) << "another kind";
    EXPECT_EQ(plat::EventOpen(name, plat::ObjectOpen::Existing), nullptr);
    EXPECT_EQ(plat::EventOpen(name, plat::ObjectOpen::Existing), nullptr);
    plat::NamedEvent* again = plat::EventOpen(name, plat::ObjectOpen::Existing);
    EXPECT_NE(again, nullptr) << "disarmed after its count";

    // Armed without a skip, so the very next region open fails.
    plat::InjectFault(plat::Fault::RegionOpen, 1);
    EXPECT_EQ(plat::SharedRegionOpen(name + "r", 64, plat::ObjectOpen::Existing), nullptr);
    testsupport::TempDir dir;
    plat::InjectFault(plat::Fault::FileOpen, 1);
    EXPECT_EQ(plat::OpenPrivateAppend(dir.File("f")), nullptr);
    // No file appears, so the injected failure came before any file was created.
    EXPECT_FALSE(testsupport::FileExists(dir.File("f"))) << "failed before the OS call";
    plat::InjectFault(plat::Fault::ProcessLaunch, 5);
    // ClearFaults disarms the ProcessLaunch fault that is still pending; the file open that
    // follows succeeds.
    plat::ClearFaults();
    std::FILE* file = plat::OpenPrivateAppend(dir.File("f"));
    EXPECT_NE(file, nullptr) << "cleared";
    if (file) std::fclose(file);

    plat::EventClose(first);
    plat::EventClose(again);
    plat::SharedRegionClose(region);
    plat::ChannelNameRemove(name);
    plat::ChannelNameRemove(name + "r");
}

#ifndef _WIN32  // Linux only (see CMakeLists.txt): links, owners and FIFOs
// Pairs a label that picks how the log path is planted with the refusal that OpenPrivateAppend
// must report.
struct RefusalCase {
    const char* what;
    plat::FileRefusal expected;
};

// The log and the journal lie in a directory others may write: a name that
// leads elsewhere or to a file of another user is refused, and the file it
// leads to is left as it was.
TEST(PrivateAppend, RefusesLinksForeignFilesAndOthers) {
    const RefusalCase cases[] = {
        {"symlink", plat::FileRefusal::SymbolicLink},
        {"dangling symlink", plat::FileRefusal::SymbolicLink},
        {"other owner", plat::FileRefusal::OtherOwner},
        {"fifo", plat::FileRefusal::NotRegular},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Making a file of another user needs root, so this case alone is skipped without it.
        if (c.expected == plat::FileRefusal::OtherOwner && geteuid() != 0) continue;
        testsupport::TempDir dir;
        std::string target = dir.File("target");
        std::string path = dir.File("GlanboxMsgLog.log");
        // The target holds known text, so any write through a link to it would show in the check
        // below.
        testsupport::WriteFile(target, "kept\n");
        std::string what = c.what;
        if (what == "symlink") {
            ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        }
        if (what == "dangling symlink") {
            // The link points to a path that does not exist; the check below proves the open did
            // not create a file through it.
            ASSERT_EQ(symlink(dir.File("none").c_str(), path.c_str()), 0);
        }
        if (what == "other owner") {
            testsupport::WriteFile(path, "theirs\n");
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        }
        if (what == "fifo") {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        }
        // Preset to None, so the check after the call proves OpenPrivateAppend wrote the refusal
        // out.
        plat::FileRefusal refusal = plat::FileRefusal::None;
        EXPECT_EQ(plat::OpenPrivateAppend(path, &refusal), nullptr);
        EXPECT_EQ(refusal, c.expected);
        EXPECT_EQ(testsupport::ReadFile(target), "kept\n");
        EXPECT_FALSE(testsupport::FileExists(dir.File("none")));
    }
    testsupport::TempDir dir;
    // Preset to a refusal, so the check after the call proves that a successful open resets it to
    // None.
    plat::FileRefusal refusal = plat::FileRefusal::SymbolicLink;
    std::FILE* own = plat::OpenPrivateAppend(dir.File("own"), &refusal);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(refusal, plat::FileRefusal::None);
    std::fclose(own);
}

#endif

}  // namespace
