// The courier: a thread that hands the queued report commands to the
// program over the link, in groups made durable with one journal sync each,
// and that replaces a program that ended or hangs, backing off when the
// replacements take nothing. The lock order is in glanboxprocess.h.
//
// Delivery is at least once: a command leaves the queue only once the
// program has acknowledged it, which it does after journaling it. A command
// whose acknowledgement does not come is sent again, to a new program when
// the old one has ended or hangs; a program that journaled it and died
// before acknowledging it sees it twice, with the same number.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>

#include "glanboxprocess/reportlink.h"
#include "glanboxprocess/reportqueue.h"
#include "glanboxprocess/shutdownbudget.h"

namespace glanbox {

// Name of the courier's thread, as process listings show it.
inline constexpr const char kCacheThreadName[] = "GlanboxCache";

// Seconds without a heartbeat after which a running program counts as hung.
// Every interval of the pipeline is measured on the monotonic clock
// (plat::NowMonotonicMilliseconds): stepping the wall clock changes none.
inline constexpr int32_t kHeartbeatToleranceSeconds = 60;
// Reports made durable with one journal sync, at most: a backlog is
// delivered in groups of this size, each acknowledged once its sync is done.
inline constexpr std::size_t kGroupMaxEvents = 64;
// The pause after a group's acknowledgement, taken only when nothing waits
// (events gather for the next group) or when the program was slow to answer.
inline constexpr unsigned kAfterAckPauseMs = 20;
// Replacements in a row whose program took no command before the next one
// waits this long: a program that never acknowledges is not relaunched
// without end.
inline constexpr int kRestartsBeforeBackoff = 3;
inline constexpr int64_t kRestartBackoffSeconds = 60;

// What a launch of the report program needs besides the channel, read
// afresh at every launch from its source (InitDataReport gives one that
// reads the settings and the host facts).
struct ReportLaunchFacts {
    std::string directory;  // the library's directory, with its trailing separator
    std::string deviceId;
    std::string serviceDomain;
};
using LaunchFactsSource = ReportLaunchFacts (*)();

class ReportCourier {
public:
    // All three outlive the courier.
    ReportCourier(ReportQueue& queue, ReportLink& link, const ShutdownBudget& budget)
        : queue_(queue), link_(link), budget_(budget) {}
    ~ReportCourier() { Stop(); }
    ReportCourier(const ReportCourier&) = delete;
    ReportCourier& operator=(const ReportCourier&) = delete;

    // Starts the thread, which launches (again) whenever events wait and no
    // program runs, with the facts source gives at that moment. False when
    // the thread cannot be created.
    bool Start(LaunchFactsSource source);
    // Once the budget has begun its release: wakes the thread, which sends
    // what is queued within the budget and "exit", and waits for its end.
    void Stop();
    bool Started() const { return started_; }
    bool Running() const { return thread_.joinable(); }
    long ThreadId() const { return CacheThreadid; }
    // The link's state, or END once the thread has ended.
    int32_t RunState() const { return ended_ ? DATA_CACHE_STATE_END : link_.State(); }
    // Events the program has made durable, since the courier was built.
    uint64_t DeliveredTotal() const { return deliveredTotal_; }

private:
    friend unsigned cacheThreadFunc(void* courier);

    enum class Delivery { Done, Later, Stop };
    enum class BatchEnd { Idle, WaitForNews, EndThread };
    enum CheckResult { CHECK_STOP = 0, CHECK_NOT_NOW = 1, CHECK_GO = 2 };
    // A group of reports at the batch's front, sent one by one and made
    // durable with one sync.
    struct Group {
        size_t size = 0;
        size_t taken = 0;            // taken into the journal by the program
        bool written = false;        // command `taken` written, answer awaited
        bool syncRequested = false;  // the sync asked for, its answer awaited
        bool slow = false;           // an answer came late or not at all
    };

    void Run();
    CheckResult CheckReportProcess();
    BatchEnd SendQueued();
    Delivery DeliverGroup(const std::deque<std::string>& batch, Group& group);
    bool AdvanceGroup(const std::deque<std::string>& batch, Group& group);
    CheckResult Restart();
    CheckResult Relaunch();

    ReportQueue& queue_;
    ReportLink& link_;
    const ShutdownBudget& budget_;
    LaunchFactsSource factsSource_ = nullptr;  // set before the thread starts
    std::thread thread_;
    std::atomic<long> CacheThreadid{0};
    std::atomic<bool> started_{false};
    std::atomic<bool> ended_{false};  // set by the thread as its last act
    std::atomic<uint64_t> deliveredTotal_{0};
    // The thread's own record of the back-off.
    int restartsWithoutAck_ = 0;
    int64_t restartNotBefore_ = 0;
};

// The courier's thread entry, given its ReportCourier.
unsigned cacheThreadFunc(void* courier);

}  // namespace glanbox
