// The channel to the report program: shared memory, four events, the queue
// of report commands and the two worker threads that serve it.
//
// Ownership: the lifecycle owns the one `GlanboxProcess` (built at load,
// dropped by UnInit after Shutdown has joined both threads, built again on
// demand). The worker threads never reach for the process-wide pointer;
// they are given their object and it outlives them.
//
// Lock order -- a thread that holds one of these takes only those below
// it, and the log writer's lock last of all:
//   1. g_instanceMutex   the process-wide pointer (glanboxprocess.cpp)
//   2. channelMutex      channel objects, program handle, heart thread
//   3. stopMutex         bRealese, stopHeart, RunState END, end condition
// and apart from these:
//   seqMutex -> queueMutex   numbering and queueing, in DataReport
//   stateMutex, refusalMutex taken alone
// Joins: the heart thread is joined under channelMutex, so it takes none of
// the three (only the log's lock); the cache thread is joined by Shutdown
// with no lock held.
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
    long HeartThreadId() const { return heartThreadID; }
    // The program launched last, or 0.
    long ProgramId() const { return processId; }
    // True while the program launched last runs (a stopped one runs).
    bool ProgramAlive();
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
    void WaitForWork(uint64_t& seenWakeups, bool onlyNewWakeup);
    size_t QueuedCount();
    BatchEnd SendQueued();
    Delivery Deliver(const std::string& command);
    uint64_t SendCounted(const std::string& command);
    bool AwaitAck(uint64_t commandId);
    void WriteCommandId(uint64_t commandId);
    void Delivered(const std::string& command);
    void GiveBack(std::deque<std::string>& batch);
    int Restart();
    int Relaunch();
    void SendExitCommand();
    void RunHeartLoop();

    std::atomic<bool> bRealese{false};
    std::condition_variable cacheWakeup;
    int32_t reportSeq = 0;  // guarded by seqMutex
    std::mutex seqMutex;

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
    std::deque<std::string> s_deque;  // guarded by queueMutex
    std::mutex queueMutex;
    // Notifications given to the cache thread, counted so that none is lost
    // while it is busy; events and bytes not yet delivered, in the queue or
    // in the cache thread's batch. Guarded by queueMutex.
    uint64_t wakeupCount = 0;
    std::size_t pendingEvents_ = 0;
    std::size_t pendingBytes_ = 0;
    std::mutex stopMutex;
    std::condition_variable endCondition;
    std::mutex stateMutex;
    std::thread cacheThread;
    // Written by the cache thread alone (a restart zeroes it); atomic for
    // the readers of the log lines.
    std::atomic<uint64_t> CountSendData{0};
    std::atomic<long> heartThreadID{0};
    std::thread heartThread;
    std::atomic<int64_t> heartTime{0};  // monotonic milliseconds; 0 before the first beat
    std::atomic<bool> stopHeart{false};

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
