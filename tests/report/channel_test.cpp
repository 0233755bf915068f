// The platform's named events and shared region, within one process. The
// names here are the test's own, so these tests need no channel lock.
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
        plat::ChannelNameRemove(name_);
    }
    std::string name_ = UniqueName("event");
    plat::NamedEvent* event_ = plat::EventOpen(name_);
};

TEST_F(EventTest, SetStaysUntilReset) {
    ASSERT_NE(event_, nullptr);
    EXPECT_EQ(plat::EventWait(event_, 0), plat::WaitResult::TimedOut);
    ASSERT_TRUE(plat::EventSet(event_));
    EXPECT_EQ(plat::EventWait(event_, 0), plat::WaitResult::Signalled);
    EXPECT_EQ(plat::EventWait(event_, -1), plat::WaitResult::Signalled);
    ASSERT_TRUE(plat::EventReset(event_));
    EXPECT_EQ(plat::EventWait(event_, 20), plat::WaitResult::TimedOut);
}

TEST_F(EventTest, SecondOpenOfTheNameIsTheSameEvent) {
    plat::NamedEvent* other = plat::EventOpen(name_);
    ASSERT_NE(other, nullptr);
    plat::EventSet(other);
    EXPECT_EQ(plat::EventWait(event_, 0), plat::WaitResult::Signalled);
    plat::EventReset(event_);
    EXPECT_EQ(plat::EventWait(other, 0), plat::WaitResult::TimedOut);
    plat::EventClose(other);
}

TEST_F(EventTest, WaitWithTimeLimitTimesOut) {
    auto start = Clock::now();
    EXPECT_EQ(plat::EventWait(event_, 150), plat::WaitResult::TimedOut);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
}

TEST_F(EventTest, PulseReleasesWaitersAndLeavesEventNonSignalled) {
    constexpr int kWaiters = 3;
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&] {
            if (plat::EventWait(event_, -1) == plat::WaitResult::Signalled) ++released;
        });
    // A waiter that was not yet asleep misses a pulse, so pulse until all
    // have gone.
    bool all = reportkit::WaitUntil([&] {
        plat::EventPulse(event_);
        return released == kWaiters;
    });
    if (!all) plat::EventSet(event_);  // let the threads end before failing
    for (std::thread& waiter : waiters) waiter.join();
    ASSERT_TRUE(all);
    EXPECT_EQ(plat::EventWait(event_, 0), plat::WaitResult::TimedOut);
}

TEST_F(EventTest, PulseWithoutWaiterIsNotRemembered) {
    plat::EventPulse(event_);
    EXPECT_EQ(plat::EventWait(event_, 50), plat::WaitResult::TimedOut);
}

TEST_F(EventTest, WaitSinceSeesPulseMadeWhileBusy) {
    uint32_t seen = plat::EventSignalCount(event_);
    plat::EventPulse(event_);  // while "busy": nobody waits
    EXPECT_EQ(plat::EventWaitSince(event_, seen, 0), plat::WaitResult::Signalled);
    EXPECT_EQ(seen, plat::EventSignalCount(event_));
    EXPECT_EQ(plat::EventWaitSince(event_, seen, 20), plat::WaitResult::TimedOut);
}

TEST(NamedEvent, NullEventFailsAtOnce) {
    uint32_t seen = 0;
    EXPECT_EQ(plat::EventWait(nullptr, -1), plat::WaitResult::Failed);
    EXPECT_EQ(plat::EventWaitSince(nullptr, seen, -1), plat::WaitResult::Failed);
    EXPECT_FALSE(plat::EventSet(nullptr));
    EXPECT_FALSE(plat::EventReset(nullptr));
    EXPECT_FALSE(plat::EventPulse(nullptr));
}

TEST(ChannelNames, ArePerUser) {
    EXPECT_EQ(plat::UserScopedName("glanbox_shared_memory"),
              "/glanbox_shared_memory." + std::to_string(geteuid()));
}

TEST(SharedRegion, OwnerOnlyZeroFilledAndSharedBetweenOpens) {
    std::string name = UniqueName("region");
    plat::SharedRegion* first = plat::SharedRegionOpen(name, 2048);
    plat::SharedRegion* second = plat::SharedRegionOpen(name, 2048);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm" + plat::UserScopedName(name)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(plat::SharedRegionSize(first), 2048u);
    const unsigned char* bytes = plat::SharedRegionData(second);
    EXPECT_TRUE(std::all_of(bytes, bytes + 2048, [](unsigned char b) { return b == 0; }));
    std::memcpy(plat::SharedRegionData(first), "report;1;a;b", 12);
    EXPECT_EQ(std::memcmp(bytes, "report;1;a;b", 12), 0);
    EXPECT_FALSE(plat::SharedRegionOrphaned(second));
    plat::ChannelNameRemove(name);
    EXPECT_TRUE(plat::SharedRegionOrphaned(second));
    // A fresh object under the old name is not the one still mapped.
    plat::SharedRegion* fresh = plat::SharedRegionOpen(name, 2048);
    EXPECT_TRUE(plat::SharedRegionOrphaned(second));
    EXPECT_EQ(plat::SharedRegionData(fresh)[0], 0);
    for (plat::SharedRegion* region : {first, second, fresh}) plat::SharedRegionClose(region);
    plat::ChannelNameRemove(name);
}

// Another user could otherwise plant an object under our name and read or
// inject commands. Changing an owner needs root.
TEST(SharedRegion, RefusesAnObjectOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make an object of another user";
    std::string name = UniqueName("planted");
    std::string path = "/dev/shm" + plat::UserScopedName(name);
    testsupport::WriteFile(path, "");
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(plat::SharedRegionOpen(name, 2048), nullptr);
    EXPECT_EQ(plat::EventOpen(name), nullptr);
    unlink(path.c_str());
}

}  // namespace
