// The channel to the report program: shared memory, four events, the queue
// of report commands and the two worker threads that serve it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform.h"

enum DataCacheState : int32_t {
    DATA_CACHE_STATE_NONE = 0,    // no report program running or starting
    DATA_CACHE_STATE_CREATE = 1,  // launch under way or not yet confirmed
    DATA_CACHE_STATE_RUN = 2,     // program ready and init command sent
    DATA_CACHE_STATE_END = 3,     // cache thread ended; nothing more is sent
};

// Names of the worker threads, as process listings show them.
inline constexpr const char kCacheThreadName[] = "GlanboxCache";
inline constexpr const char kHeartThreadName[] = "GlanboxHeart";

// Seconds without a heartbeat after which the program is looked for.
inline constexpr int32_t kHeartbeatToleranceSeconds = 60;
// Longest wait for the program's acknowledgement of one report command.
inline constexpr int kDataAckTimeoutMs = 1000;
// Longest wait for the program to announce that it is ready.
inline constexpr int kInitWaitTimeoutMs = 3000;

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

    // Starts the cache thread; false when the thread cannot be created.
    bool StartCacheThread();
    // The destructor's work, run once: the cache thread sends what is queued
    // and "exit", both threads end, the channel is released. UnInit calls it
    // so that the teardown is done before UnInit returns, whoever holds the
    // last reference.
    void Shutdown();
    // True, and the object marked as shut down, when it never opened a
    // channel nor started a thread: it can then be freed without a teardown.
    bool DiscardIfIdle();
    // Sets bRealese under the stop mutex (UnInit, before Shutdown).
    void MarkReleasing();
    // Tells the heart thread to end, wakes it and joins it.
    void StopHeartThread();
    // Sets RunState under the state mutex.
    void SetRunState(int32_t state);
    // Runs the cache thread's end: RunState END, announced under the stop
    // mutex so that a waiter cannot miss it.
    void AnnounceCacheEnd();

    std::atomic<bool> bRealese{false};
    std::condition_variable cacheWakeup;
    int32_t reportSeq = 0;  // guarded by seqMutex
    std::mutex seqMutex;

    // Channel handles. Replaced only by CreateReportProcess and released only
    // by FreeShareProcessResource, both under channelMutex, and never while a
    // heart thread runs (it waits on heartEvent).
    plat::NamedEvent* writeEvent = nullptr;
    plat::NamedEvent* initEvent = nullptr;
    plat::NamedEvent* heartEvent = nullptr;
    plat::NamedEvent* dataEvent = nullptr;
    plat::SharedRegion* shareMemory = nullptr;
    unsigned char* pBuff = nullptr;  // the mapped view of shareMemory, or null
    std::atomic<long> processId{0};  // the report program launched last
    std::mutex channelMutex;

    std::atomic<int64_t> lastCheckTime{0};
    std::atomic<long> CacheThreadid{0};
    std::atomic<int32_t> RunState{DATA_CACHE_STATE_NONE};  // written under stateMutex
    std::deque<std::string> s_deque;  // guarded by queueMutex
    std::mutex queueMutex;
    // Notifications given to the cache thread, counted so that none is lost
    // while it is busy. Guarded by queueMutex.
    uint64_t wakeupCount = 0;
    std::mutex stopMutex;
    std::condition_variable endCondition;
    std::mutex stateMutex;
    std::thread cacheThread;
    std::atomic<uint64_t> CountSendData{0};  // incremented under queueMutex
    std::atomic<long> heartThreadID{0};
    std::thread heartThread;
    std::atomic<int64_t> heartTime{0};
    std::atomic<bool> stopHeart{false};

private:
    void AwaitInitTaken();
    bool OpenChannelLocked();
    void ReleaseChannelLocked();
    void StopHeartThreadLocked();
    void WaitForCacheEnd();
    void WakeCacheThread();

    std::atomic<bool> shutDown_{false};
};

// The process-wide channel object. It is built at load time; UnInit drops
// it and DataReport or InitDataReport build it again when missing. Callers
// hold a reference for as long as they use it.
std::shared_ptr<GlanboxProcess> GetGlanboxProcess();
// The current object, or null; never creates one.
std::shared_ptr<GlanboxProcess> FindGlanboxProcess();
// Clears the process-wide pointer and hands the object over.
std::shared_ptr<GlanboxProcess> TakeGlanboxProcess();

// True when a live process of this user runs the report program.
bool CheckProcessIsExist();

// Directory the report program is started from: the library's own.
std::string ReportProgramDirectory();
// Test hook: start the program from directory instead ("" restores the
// library's directory). A static test build has no library file to locate.
void SetReportProgramDirectoryForTests(const std::string& directory);

// Worker threads and the liveness check, given the channel object.
unsigned cacheThreadFunc(void* object);
unsigned heartThreadFunc(void* object);
int CheckReportProcess(GlanboxProcess* object);

