// The report pipeline: usage events queued by DataReport and handed to the
// report program. GlanboxProcess is its lifecycle and owns its parts, each
// with one concern:
//   ShutdownBudget  shutdownbudget.h  bRealese and the shutdown deadline,
//                                     read by the link and the courier
//   ReportQueue     reportqueue.h     the bounded, numbered queue; no threads
//   ReportLink      reportlink.h      the channel, the launch and init of the
//                                     program, its answers, its end; owns
//     HeartMonitor  heartmonitor.h    the heart thread and the last beat
//   ReportCourier   reportcourier.h   the cache thread: deliver in groups,
//                                     acknowledge, restart, back-off
//   RefusalLog      refusallog.h      DataReport's refusal lines, paced
//
// Ownership: the lifecycle owns the one `GlanboxProcess` through its
// InitSlot (built at load, dropped by UnInit after Shutdown has joined both
// threads, built again on demand). The threads never reach for the
// process-wide pointer: the courier's thread is given its courier, the
// heart thread its monitor, and both end before their owner does.
//
// Lock order (a thread holding a lock takes only locks further down, and
// the courier and the budget hold none of their own):
//   1. the InitDataReport mutex (datareport.cpp), held across the first
//      launch and the courier's start; under it the locks below, and those
//      of the settings and host facts the launch reads.
//   2. the InitSlot's lock, the process-wide pointer (glanboxprocess.cpp);
//      nothing is taken under it.
//   3. ReportLink's mutex: channel objects, program handle, heart monitor
//      start and stop. Under it the heart thread is joined (it takes only
//      the log's lock) and lines are logged.
//   4. ReportQueue's mutex, RefusalLog's mutex, the program directory's
//      mutex (glanboxprocess.cpp) and the instance id's mutex
//      (reportlink.cpp): leaves; the log is written after they are let go.
//   5. the platform layer's own locks, then the log writer's lock, last.
// The courier's thread is joined by Shutdown with no lock held.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "glanboxprocess/channel.h"
#include "glanboxprocess/refusallog.h"
#include "glanboxprocess/reportcourier.h"
#include "glanboxprocess/reportlink.h"
#include "glanboxprocess/reportqueue.h"
#include "glanboxprocess/shutdownbudget.h"

namespace glanbox {

// Time UnInit gives the courier to deliver what is queued; what is left
// then is counted in one Error line. The rest of the teardown fits in the
// second that remains of UnInit's three.
inline constexpr int kShutdownBudgetMs = 2000;
// Time a host that exits without UnInit gives the queue, at process exit.
inline constexpr int kExitBudgetMs = 500;
// Events waiting for the program, at most: by count and by the bytes of
// their commands. DataReport refuses an event beyond either.
inline constexpr std::size_t kQueueMaxEvents = 10000;
inline constexpr std::size_t kQueueMaxBytes = 4u << 20;

class GlanboxProcess {
public:
    GlanboxProcess() = default;
    ~GlanboxProcess();
    GlanboxProcess(const GlanboxProcess&) = delete;
    GlanboxProcess& operator=(const GlanboxProcess&) = delete;

    // Queues one event for the courier; false, with a paced Error line,
    // when it is refused.
    bool EnqueueReportEvent(const char* event, const char* data);
    void LogRefusal(RefusalLog::Kind kind, const std::string& line) { refusals_.Log(kind, line); }

    // The link, for the first launch, which InitDataReport makes itself.
    ReportLink& Link() { return link_; }
    // Keeps the source of the launch facts and starts the courier; false
    // when its thread cannot be created.
    bool StartCacheThread(LaunchFactsSource source);
    bool CacheThreadStarted() const { return courier_.Started(); }
    // The destructor's work, run once: the courier sends what is queued
    // (within the shutdown budget) and "exit", both threads end, the channel
    // is released, and what was not delivered is counted in the log. UnInit
    // calls it so that the teardown is done before UnInit returns, whoever
    // holds the last reference.
    void Shutdown();
    // At process end with the threads already gone (plat::ProcessEnding):
    // counts what was not delivered, waiting for nothing.
    void AbandonAtProcessEnd();
    // True, and the object marked as shut down, when it never opened a
    // channel nor started a thread: it can then be freed without a teardown.
    bool DiscardIfIdle();
    // Sets bRealese and starts the shutdown budget (UnInit, before Shutdown).
    void MarkReleasing(int budgetMs = kShutdownBudgetMs) { budget_.Begin(budgetMs); }

    long CacheThreadId() const { return courier_.ThreadId(); }
    long HeartThreadId() const { return link_.HeartThreadId(); }
    // The program launched last, or 0.
    long ProgramId() const { return link_.ProgramId(); }
    // Events the program has made durable, since this object was built.
    uint64_t DeliveredTotal() const { return courier_.DeliveredTotal(); }
    // Commands queued and not yet taken by the courier.
    std::vector<std::string> QueuedCommands() const { return queue_.Commands(); }

private:
    void CountUndelivered();

    // Declared in the order they are built: each part is given the ones
    // before it, and ends before them.
    ShutdownBudget budget_;
    ReportQueue queue_{kQueueMaxEvents, kQueueMaxBytes, channel::kRegionSize};
    ReportLink link_{budget_};
    ReportCourier courier_{queue_, link_, budget_};
    RefusalLog refusals_;
    std::atomic<uint64_t> acceptedTotal_{0};
    std::atomic<bool> shutDown_{false};
};

// True in the child of a fork() of the host: the threads and the program
// belong to the parent, so the child's pipeline is dead. DataReport refuses
// and UnInit lets the pipeline be, touching none of its locks.
bool PipelineForkedAway();

// The process-wide channel object. It is built at load time; UnInit drops
// it and DataReport or InitDataReport build it again when missing. Callers
// hold a reference for as long as they use it.
std::shared_ptr<GlanboxProcess> GetGlanboxProcess();
// The current object, or null; never creates one.
std::shared_ptr<GlanboxProcess> FindGlanboxProcess();
// Clears the process-wide pointer and hands the object over.
std::shared_ptr<GlanboxProcess> TakeGlanboxProcess();

// Directory the report program is started from: the library's own.
std::string ReportProgramDirectory();
// Test hook: start the program from directory instead ("" restores the
// library's directory). A static test build has no library file to locate.
void SetReportProgramDirectoryForTests(const std::string& directory);

}  // namespace glanbox
