// The channel to the report program: shared memory, four events, the queue
// of report commands and the two worker threads that serve it. Its parts:
//   ReportQueue     reportqueue.h     the bounded, numbered queue; no threads
//   HeartMonitor    heartmonitor.h    the heart thread and the last beat
//   the link        glanboxprocess.cpp  channel objects, launch, end of the
//                                     program, the init command
//   the courier     cachethread.cpp   the cache thread: deliver in groups,
//                                     acknowledge, restart, back-off
//
// Ownership: the lifecycle owns the one `GlanboxProcess` through its
// InitSlot (built at load, dropped by UnInit after Shutdown has joined both
// threads, built again on demand). The worker threads never reach for the
// process-wide pointer; they are given their object and it outlives them.
//
// Lock order: every lock of the pipeline is a leaf -- a thread that holds
// one takes no other, except the log writer's lock, which comes last:
//   the InitSlot's lock  the process-wide pointer (glanboxprocess.cpp)
//   channelMutex         channel objects, program handle, heart monitor
//   stopMutex            bRealese, RunState END, the end condition
//   the queue's mutex    numbering, queue, bounds, wake-ups (ReportQueue)
//   stateMutex           RunState but END
//   refusalMutex         the refusal lines' pace
// Joins: the heart thread is joined under channelMutex, and takes only the
// log's lock; the cache thread is joined by Shutdown with no lock held.
#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "glanboxprocess/channel.h"
#include "glanboxprocess/heartmonitor.h"
#include "glanboxprocess/reportqueue.h"
#include "platform/platform.h"

namespace glanbox {

enum DataCacheState : int32_t {
    DATA_CACHE_STATE_NONE = 0,    // no report program running or starting
    DATA_CACHE_STATE_CREATE = 1,  // launch under way or not yet confirmed
    DATA_CACHE_STATE_RUN = 2,     // program ready and init command sent
    DATA_CACHE_STATE_END = 3,     // cache thread ended; nothing more is sent
};

// Names of the worker threads, as process listings show them.
inline constexpr const char kCacheThreadName[] = "GlanboxCache";
inline constexpr const char kHeartThreadName[] = "GlanboxHeart";

// Seconds without a heartbeat after which a running program counts as hung.
// Every interval of the pipeline is measured on the monotonic clock
// (plat::NowMonotonicMilliseconds): stepping the wall clock changes none.
inline constexpr int32_t kHeartbeatToleranceSeconds = 60;
// Longest wait for the program's acknowledgement of one report command.
inline constexpr int kDataAckTimeoutMs = 1000;
// Acknowledgements a running program may miss in a row on one command before
// it counts as hung (stopped, say) and is ended and replaced.
inline constexpr int kMissedAcksBeforeHung = 2;
// Reports made durable with one journal sync, at most: a backlog is
// delivered in groups of this size, each acknowledged once its sync is done.
inline constexpr std::size_t kGroupMaxEvents = 64;
// The pause after a group's acknowledgement, taken only when nothing waits
// (events gather for the next group) or when the program was slow to answer.
inline constexpr unsigned kAfterAckPauseMs = 20;
// Time the sync that ends a group still gets once the shutdown budget is
// spent: the reports it covers are already in the journal.
inline constexpr int kSyncGraceMs = 200;
// Longest wait for the program to announce that it is ready.
inline constexpr int kInitWaitTimeoutMs = 3000;
// Time UnInit gives the cache thread to deliver what is queued; what is left
// then is counted in one Error line. The rest of the teardown fits in the
// second that remains of UnInit's three.
inline constexpr int kShutdownBudgetMs = 2000;
// Time a host that exits without UnInit gives the queue, at process exit.
inline constexpr int kExitBudgetMs = 500;
// Events waiting for the program, at most: by count and by the bytes of
// their commands. DataReport refuses an event beyond either.
inline constexpr std::size_t kQueueMaxEvents = 10000;
inline constexpr std::size_t kQueueMaxBytes = 4u << 20;
// Replacements in a row whose program took no command before the next one
// waits this long: a program that never acknowledges is not relaunched
// without end.
inline constexpr int kRestartsBeforeBackoff = 3;
inline constexpr int64_t kRestartBackoffSeconds = 60;
// At most one Error line per this many seconds for each kind of refusal.
inline constexpr int64_t kRefusalLogIntervalSeconds = 60;

// What a launch of the report program needs besides the channel, read
// afresh at every launch from its source (InitDataReport gives one that
// reads the settings and the host facts).
struct ReportLaunchFacts {
    std::string directory;  // the library's directory, with its trailing separator
    std::string deviceId;
    std::string serviceDomain;
};
using LaunchFactsSource = ReportLaunchFacts (*)();

class GlanboxProcess {
public:
    GlanboxProcess() = default;
    ~GlanboxProcess();
    GlanboxProcess(const GlanboxProcess&) = delete;
    GlanboxProcess& operator=(const GlanboxProcess&) = delete;

    bool CreateReportProcess(const std::string& directory);
    bool InitXaglanbox(const std::string& directory, const std::string& deviceId,
                       const std::string& serviceDomain);
    void SendInitProcessComm(const std::string& directory, const std::string& deviceId,
                             const std::string& serviceDomain);
    bool EnqueueReportEvent(const char* event, const char* data);
    bool WriteShareMemory(const std::string& text);
    void SendReportCommand(const std::string& text);
    void FreeShareProcessResource(int threadState);

    // Keeps the source of the launch facts and starts the cache thread;
    // false when the thread cannot be created. The thread then launches
    // (again) whenever events wait and no program runs.
    bool StartCacheThread(LaunchFactsSource source);
    bool CacheThreadStarted() const { return cacheStarted_; }
    // The destructor's work, run once: the cache thread sends what is queued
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
    // Sets bRealese under the stop mutex and starts the shutdown budget
    // (UnInit, before Shutdown).
    void MarkReleasing(int budgetMs = kShutdownBudgetMs);

    int32_t RunStateNow() const { return RunState; }
    long CacheThreadId() const { return CacheThreadid; }
    long HeartThreadId() const { return heart_.ThreadId(); }
    // The program launched last, or 0.
    long ProgramId() const { return processId; }
    // True while the program launched last runs (a stopped one runs).
    bool ProgramAlive();
    // Events the program has made durable, since this object was built.
    uint64_t DeliveredTotal() const { return deliveredTotal_; }
    // Commands queued and not yet taken by the cache thread.
    std::vector<std::string> QueuedCommands();
    // The shared region as the program sees it, or null.
    const unsigned char* RegionView() const { return pBuff; }

    // Why DataReport refused a call. Each kind's line is logged at most once
    // per kRefusalLogIntervalSeconds on the monotonic clock, followed by
    // " (<n> refused)": the calls of that kind since its last line, this one
    // included. Every refusal counts in the totals said at shutdown.
    enum Refusal { kParamError, kEmptyEvent, kEnded, kTooLong, kQueueFull, kNoChannel, kNoJournal, kRefusalKinds };
    void LogRefusal(Refusal kind, const std::string& line);

private:
    friend unsigned cacheThreadFunc(void* object);
    friend unsigned heartThreadFunc(void* object);
    friend int CheckReportProcess(GlanboxProcess* object);

    enum class Delivery { Done, Later, Stop };
    // A group of reports at the batch's front, sent one by one and made
    // durable with one sync.
    struct Group {
        size_t size = 0;
        size_t taken = 0;            // taken into the journal by the program
        bool written = false;        // command `taken` written, answer awaited
        bool syncRequested = false;  // the sync asked for, its answer awaited
        bool slow = false;           // an answer came late or not at all
    };
    enum class BatchEnd { Idle, WaitForNews, EndThread };

    // Channel, program and heart thread (glanboxprocess.cpp).
    bool OpenChannelLocked();
    bool LaunchLocked(const std::string& directory);
    void ReleaseChannelLocked();
    void StopHeartThread();
    void StopHeartThreadLocked();
    void SetRunState(int32_t state);
    bool AwaitInitTaken(uint64_t token);
    bool ProgramRefusedItsJournal();
    void EndProgram();
    plat::WaitResult WaitForProgram(plat::NamedEvent* event, int timeoutMs);
    void BeginRelease(int budgetMs);
    int BudgetMs(int wantedMs) const;
    bool PastDeadline() const;
    void Pause(unsigned ms);
    void WakeCacheThread();
    void WaitForCacheEnd();
    void AnnounceCacheEnd();
    void CountUndelivered();

    // The cache thread's work (cachethread.cpp).
    void RunCacheLoop();
    BatchEnd SendQueued();
    Delivery DeliverGroup(const std::deque<std::string>& batch, Group& group);
    bool AdvanceGroup(const std::deque<std::string>& batch, Group& group);
    uint64_t SendCounted(const std::string& command);
    void RequestSync(uint64_t commandId);
    bool AwaitWord(channel::ControlWord word, uint64_t commandId, int timeoutMs);
    bool AwaitAck(uint64_t commandId, channel::ControlWord word);
    bool AwaitDurable(uint64_t commandId);
    void WriteCommandId(uint64_t commandId);
    int Restart();
    int Relaunch();
    void SendExitCommand();

    std::atomic<bool> bRealese{false};
    // The commands waiting for the program; the cache thread waits on it.
    ReportQueue queue_{kQueueMaxEvents, kQueueMaxBytes, channel::kRegionSize};

    // Channel objects and the program. Replaced only by CreateReportProcess
    // and released only by FreeShareProcessResource, both under
    // channelMutex, and never while a heart thread runs (it waits on the
    // heart event).
    channel::Objects objects_;
    std::string channelId_;
    unsigned char* pBuff = nullptr;  // the mapped view of the region, or null
    plat::ProcessHandle program_;
    std::atomic<long> processId{0};  // the report program launched last
    std::mutex channelMutex;
    // Set while the channel's objects cannot be created: DataReport refuses.
    std::atomic<bool> channelUnavailable_{false};
    // Set while the last program launched could not open its journal:
    // DataReport refuses, as no program could keep the event.
    std::atomic<bool> journalRefused_{false};
    // Launches so far; the init command of launch n carries the id
    // kInitIdBase + n. Written by the thread that launches (InitDataReport,
    // then the cache thread it starts).
    std::atomic<uint64_t> launches_{0};

    std::atomic<int64_t> lastCheckTime{0};  // monotonic milliseconds
    std::atomic<long> CacheThreadid{0};
    // Changed under stateMutex, except END, which the ending cache thread
    // writes under stopMutex, the end condition's lock; read without a lock.
    std::atomic<int32_t> RunState{DATA_CACHE_STATE_NONE};
    std::mutex stopMutex;
    std::condition_variable endCondition;
    std::mutex stateMutex;
    std::thread cacheThread;
    // Written by the cache thread alone (a restart zeroes it); atomic for
    // the readers of the log lines.
    std::atomic<uint64_t> CountSendData{0};
    // Started, stopped and restarted under channelMutex, with the channel
    // whose heart event it watches.
    HeartMonitor heart_;

    LaunchFactsSource factsSource_ = nullptr;  // set before the cache thread starts
    std::atomic<bool> cacheStarted_{false};
    // Monotonic milliseconds at which the shutdown budget ends; 0 before.
    std::atomic<int64_t> shutdownDeadlineMs_{0};
    // Totals of this pipeline, said once at shutdown.
    std::atomic<uint64_t> acceptedTotal_{0};
    std::atomic<uint64_t> refusedTotal_{0};
    std::atomic<uint64_t> deliveredTotal_{0};
    // The cache thread's own record of the program's answers.
    bool lastAckMissed_ = false;
    int restartsWithoutAck_ = 0;
    int64_t restartNotBefore_ = 0;
    // Refusals of DataReport logged and kept quiet, by reason.
    struct RefusalLog {
        int64_t lastLogged = INT64_MIN;
        uint64_t quiet = 0;
    };
    std::mutex refusalMutex;
    RefusalLog refusals_[kRefusalKinds];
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

// True while the program this object launched runs.
bool CheckProcessIsExist(GlanboxProcess& process);

// Directory the report program is started from: the library's own.
std::string ReportProgramDirectory();
// Test hook: start the program from directory instead ("" restores the
// library's directory). A static test build has no library file to locate.
void SetReportProgramDirectoryForTests(const std::string& directory);

// Worker threads and the liveness check, given the channel object.
unsigned cacheThreadFunc(void* object);
unsigned heartThreadFunc(void* object);
int CheckReportProcess(GlanboxProcess* object);

}  // namespace glanbox
