// The shutdown budget: the time UnInit (or a host's exit) gives the
// pipeline to deliver what is queued. The link and the courier both read it
// to cut their waits short; it holds no lock, only two atomics.
#pragma once

#include <atomic>
#include <cstdint>

namespace glanbox {

class ShutdownBudget {
public:
    // The release starts: Releasing() turns true and, on the first call
    // only, a budget of budgetMs starts on the monotonic clock.
    void Begin(int budgetMs);
    // Takes the release back, for a courier about to start; a budget once
    // started keeps its end.
    void Clear();
    bool Releasing() const { return bRealese; }
    // wantedMs before the release; after it, what is left of the budget, at
    // most wantedMs and at least 0.
    int MsLeft(int wantedMs) const;
    bool Spent() const { return MsLeft(1) == 0; }
    // Sleeps ms in short slices, ending early once the budget is spent.
    void Pause(unsigned ms) const;

private:
    std::atomic<bool> bRealese{false};
    // Monotonic milliseconds at which the budget ends; 0 before it starts.
    std::atomic<int64_t> deadlineMs_{0};
};

// A slice of a wait on the report program: short enough that a program that
// has ended, or the end of the budget, is noticed at once.
inline constexpr int kWaitSliceMs = 50;

}  // namespace glanbox
