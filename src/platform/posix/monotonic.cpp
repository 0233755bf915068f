// The monotonic clock on POSIX, with its test offset.
#include "platform/platform.h"
#include "platform/common/common.h"

#include <time.h>

#include <atomic>

namespace plat {

namespace {

std::atomic<int64_t> g_monotonicOffsetMs{0};
std::atomic<bool> g_sleepsMoveTheClock{false};

}  // namespace

int64_t NowMonotonicMilliseconds() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 +
           g_monotonicOffsetMs.load(std::memory_order_relaxed);
}

int64_t NowMonotonicCoarseMilliseconds() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 +
           g_monotonicOffsetMs.load(std::memory_order_relaxed);
}

int64_t NowEpochCoarseSeconds() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec);
}

void SetMonotonicOffsetMilliseconds(int64_t offset) {
    g_monotonicOffsetMs.store(offset, std::memory_order_relaxed);
}

void SetSleepsMoveTheClock(bool moved) {
    g_sleepsMoveTheClock.store(moved, std::memory_order_relaxed);
}

bool common::SleepMovedTheClock(unsigned int ms) {
    if (!g_sleepsMoveTheClock.load(std::memory_order_relaxed)) return false;
    g_monotonicOffsetMs.fetch_add(ms, std::memory_order_relaxed);
    return true;
}

}  // namespace plat
