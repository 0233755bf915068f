/*
 * Tracks a shutdown deadline on the monotonic clock, set once, and a releasing flag, both atomics,
 * so waits can be cut short without a lock.
 */
#include "glanboxprocess/shutdownbudget.h"

#include <algorithm>

#include "platform/platform.h"

namespace glanbox {

void ShutdownBudget::Begin(int budgetMs) {
    bRealese = true;
    int64_t unset = 0;
    // Swapping only from 0 makes the first Begin fix the deadline; later calls keep it.
    deadlineMs_.compare_exchange_strong(unset, plat::NowMonotonicMilliseconds() + budgetMs);
}

void ShutdownBudget::Clear() {
    bRealese = false;
}

int ShutdownBudget::MsLeft(int wantedMs) const {
    const int64_t deadline = deadlineMs_;
    if (!bRealese || deadline == 0) return wantedMs;
    const int64_t left = deadline - plat::NowMonotonicMilliseconds();
    return static_cast<int>(std::clamp<int64_t>(left, 0, wantedMs));
}

void ShutdownBudget::Pause(unsigned ms) const {
    for (unsigned slept = 0; slept < ms && !Spent(); slept += kWaitSliceMs)
        plat::SleepMilliseconds(std::min<unsigned>(kWaitSliceMs, ms - slept));
}

}  // namespace glanbox
