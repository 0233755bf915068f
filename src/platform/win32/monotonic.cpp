// The monotonic clock on Win32, with its test offset.
#include "platform/platform.h"
#include "platform/common/common.h"
#include "platform/win32/win32.h"

#include <atomic>

namespace plat {

namespace {

std::atomic<int64_t> g_monotonicOffsetMs{0};
std::atomic<bool> g_sleepsMoveTheClock{false};

}  // namespace

int64_t NowMonotonicMilliseconds() {
    return static_cast<int64_t>(GetTickCount64()) + g_monotonicOffsetMs.load(std::memory_order_relaxed);
}

// GetTickCount64 and the system time are read at the clock tick's
// resolution already.
int64_t NowMonotonicCoarseMilliseconds() {
    return NowMonotonicMilliseconds();
}

int64_t NowEpochCoarseSeconds() {
    return static_cast<int64_t>(NowEpochMilliseconds() / 1000u);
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
