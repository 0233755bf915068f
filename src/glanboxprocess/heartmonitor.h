// The heart monitor: a thread that records when the report program last
// signalled the heart event, which makes the liveness check cheap. It takes
// no lock of the pipeline's (only the log's), so its owner may stop -- join
// -- it while holding any of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/platform.h"

namespace glanbox {

class HeartMonitor {
public:
    HeartMonitor() = default;
    ~HeartMonitor() { Stop(); }
    HeartMonitor(const HeartMonitor&) = delete;
    HeartMonitor& operator=(const HeartMonitor&) = delete;

    // Starts a thread, named name, that runs entry; entry is to call Run.
    // The event must stay open until Stop returns. False when no thread
    // could be started.
    bool Start(plat::NamedEvent* heart, const char* name, std::function<void()> entry);
    // Waits on the heart event until asked to stop; each signal is a beat.
    void Run();
    // Asks the thread to stop and wakes it; Stop also waits for it to end.
    // A wake-up of the monitor's own counts as a beat.
    void RequestStop();
    void Stop();

    bool Running() const { return thread_.joinable(); }
    // Monotonic milliseconds of the last beat; 0 before the first.
    int64_t LastBeatMs() const { return lastBeat_; }
    long ThreadId() const { return threadId_; }

private:
    plat::NamedEvent* heart_ = nullptr;  // set by Start, before the thread runs
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> lastBeat_{0};
    std::atomic<long> threadId_{0};
    std::thread thread_;
};

}  // namespace glanbox
