#include "glanboxprocess/glanboxprocess.h"

#include <climits>
#include <cstring>
#include <exception>
#include <future>
#include <new>
#include <system_error>

#include "common/config.h"
#include "glanboxprocess/channel.h"
#include "log/writelog.h"

namespace {

std::mutex g_instanceMutex;

// Built in static storage and never destroyed: at process exit the worker
// threads may still run, and a static destructor must not tear the channel
// down under them. No heap block either, which would be reported as lost
// once the library is unloaded.
std::shared_ptr<GlanboxProcess>& InstanceSlot() {
    alignas(std::shared_ptr<GlanboxProcess>) static unsigned char
        storage[sizeof(std::shared_ptr<GlanboxProcess>)];
    static auto* slot = new (storage) std::shared_ptr<GlanboxProcess>();
    return *slot;
}

// At unload, an object that was built but never used is freed; one with a
// channel or threads is left alone, since at process exit its threads may
// still be running.
struct BuildAtLoad {
    BuildAtLoad() { GetGlanboxProcess(); }
    ~BuildAtLoad() {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        std::shared_ptr<GlanboxProcess>& slot = InstanceSlot();
        if (slot && slot.use_count() == 1 && slot->DiscardIfIdle()) slot.reset();
    }
} g_buildAtLoad;

std::mutex g_directoryMutex;
std::string g_directoryForTests;

// The thread publishes its OS id before running body, so that the starter
// can log it; the promise lives in the thread, which may outlast the call.
template <typename Body>
bool StartWorkerThread(std::thread& thread, std::atomic<long>& threadId, const char* name,
                       Body body) {
    try {
        std::promise<long> started;
        std::future<long> id = started.get_future();
        thread = std::thread([started = std::move(started), name, body]() mutable {
            plat::SetCurrentThreadName(name);
            started.set_value(plat::CurrentThreadId());
            body();
        });
        threadId = id.get();
        return true;
    } catch (const std::exception& error) {
        GLOG(LOG_ERROR, "data thread start failed: %s", error.what());
        return false;
    } catch (...) {
        GLOG(LOG_ERROR, "data thread start failed");
        return false;
    }
}

std::string ReportCommand(int32_t number, const char* event, const char* data) {
    std::string command = channel::kReportPrefix;
    command += std::to_string(number);
    command += channel::kFieldSeparator;
    command += event;
    command += channel::kFieldSeparator;
    command += data;
    return command;
}

void RemoveChannelNames() {
    for (const char* name : {channel::kSharedMemoryName, channel::kWriteEventName,
                             channel::kInitEventName, channel::kHeartEventName,
                             channel::kDataEventName})
        plat::ChannelNameRemove(name);
}

std::string ProgramPath(const std::string& directory) {
    std::string path = directory;
    if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += plat::kPathSeparator;
    return path + plat::kReportProgramName;
}

}  // namespace

std::shared_ptr<GlanboxProcess> GetGlanboxProcess() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    std::shared_ptr<GlanboxProcess>& slot = InstanceSlot();
    if (!slot) slot = std::make_shared<GlanboxProcess>();
    return slot;
}

std::shared_ptr<GlanboxProcess> FindGlanboxProcess() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    return InstanceSlot();
}

std::shared_ptr<GlanboxProcess> TakeGlanboxProcess() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    std::shared_ptr<GlanboxProcess> taken;
    taken.swap(InstanceSlot());
    return taken;
}

bool CheckProcessIsExist() {
    if (plat::ProcessRunning(plat::kReportProgramName)) return true;
    GLOG(LOG_INFO, "data CheckProcessIsExist fail pid = %ld", 0L);
    return false;
}

std::string ReportProgramDirectory() {
    {
        std::lock_guard<std::mutex> lock(g_directoryMutex);
        if (!g_directoryForTests.empty()) return g_directoryForTests;
    }
    return GetModuleDirectory();
}

void SetReportProgramDirectoryForTests(const std::string& directory) {
    std::lock_guard<std::mutex> lock(g_directoryMutex);
    g_directoryForTests = directory;
}

GlanboxProcess::~GlanboxProcess() {
    try {
        Shutdown();
    } catch (const std::exception& error) {
        GLOG(LOG_ERROR, "data ~GlanboxProcess failed: %s", error.what());
    } catch (...) {
        GLOG(LOG_ERROR, "data ~GlanboxProcess failed");
    }
}

void GlanboxProcess::SetRunState(int32_t state) {
    std::lock_guard<std::mutex> lock(stateMutex);
    RunState = state;
}

void GlanboxProcess::MarkReleasing() {
    std::lock_guard<std::mutex> lock(stopMutex);
    bRealese = true;
}

bool GlanboxProcess::CreateReportProcess(const std::string& directory) {
    GLOG(LOG_INFO, "data GlanboxProcess point creat start");
    if (bRealese) {
        GLOG(LOG_INFO, "glanbox is uninit return");
        return true;
    }
    SetRunState(DATA_CACHE_STATE_CREATE);
    bool opened;
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        opened = OpenChannelLocked();
    }
    if (opened) {
        plat::ChildProcess child;
        if (!plat::LaunchDetached(ProgramPath(directory), child)) {
            GLOG(LOG_ERROR, "data CreateProcess failed");
        } else {
            processId = child.pid;
            if (plat::EventWait(initEvent, kInitWaitTimeoutMs) == plat::WaitResult::Signalled) {
                GLOG(LOG_INFO, "data process success");
                GLOG(LOG_INFO, "data GlanboxProcess  point thread = %ld creat end", processId.load());
                return true;
            }
            GLOG(LOG_ERROR, "data process waiting --------- error");
            processId = 0;
        }
    }
    SetRunState(DATA_CACHE_STATE_NONE);
    GLOG(LOG_INFO, "data GlanboxProcess  point thread = %ld creat end", processId.load());
    return false;
}

// Every launch gets fresh objects: handles of an earlier attempt are closed
// rather than leaked, and names left by a host that died are replaced, so a
// stale signalled init event cannot pass for the new program's.
bool GlanboxProcess::OpenChannelLocked() {
    StopHeartThreadLocked();
    ReleaseChannelLocked();
    RemoveChannelNames();
    struct EventSlot {
        plat::NamedEvent** slot;
        const char* name;
        const char* error;
    };
    const EventSlot events[] = {
        {&writeEvent, channel::kWriteEventName, "data CreateEvent GlanboxWriteEvent error"},
        {&initEvent, channel::kInitEventName, "data CreateEvent GlanboxInitXaEvent error"},
        {&heartEvent, channel::kHeartEventName, "data CreateEvent heartEvent error"},
        {&dataEvent, channel::kDataEventName, "data CreateEvent dataEvent error"},
    };
    for (const EventSlot& event : events) {
        *event.slot = plat::EventOpen(event.name);
        if (*event.slot == nullptr) {
            GLOG(LOG_ERROR, "%s", event.error);
            return false;
        }
    }
    shareMemory = plat::SharedRegionOpen(channel::kSharedMemoryName, channel::kRegionSize);
    pBuff = plat::SharedRegionData(shareMemory);
    if (pBuff == nullptr) {
        GLOG(LOG_ERROR, "data MapViewOfFile buff is null");
        return false;
    }
    return true;
}

void GlanboxProcess::ReleaseChannelLocked() {
    // Only the names this object opened are removed: an object that never
    // opened the channel must not pull it from under another one.
    const bool opened = shareMemory != nullptr || writeEvent != nullptr || initEvent != nullptr ||
                        heartEvent != nullptr || dataEvent != nullptr;
    plat::SharedRegionClose(shareMemory);
    shareMemory = nullptr;
    pBuff = nullptr;
    for (plat::NamedEvent** event : {&writeEvent, &initEvent, &heartEvent, &dataEvent}) {
        plat::EventClose(*event);
        *event = nullptr;
    }
    if (opened) RemoveChannelNames();
    processId = 0;
}

void GlanboxProcess::StopHeartThread() {
    std::lock_guard<std::mutex> lock(channelMutex);
    StopHeartThreadLocked();
}

// The heart thread waits on heartEvent: it is joined before that event is
// closed or the object freed, and before a restart starts its successor.
void GlanboxProcess::StopHeartThreadLocked() {
    {
        std::lock_guard<std::mutex> lock(stopMutex);
        stopHeart = true;
    }
    if (!heartThread.joinable()) return;
    plat::EventSet(heartEvent);
    heartThread.join();
}

bool GlanboxProcess::InitXaglanbox(const std::string& directory, const std::string& deviceId,
                                   const std::string& serviceDomain) {
    GLOG(LOG_INFO, "data send init data thread info to report thread --- start!");
    if (directory.empty() || deviceId.empty() || serviceDomain.empty()) {
        GLOG(LOG_ERROR, "InitXaglanbox param error");
        SetRunState(DATA_CACHE_STATE_NONE);
        return false;
    }
    if (heartThread.joinable()) {
        GLOG(LOG_ERROR, "data GlanboxProcess _beginthreadex Create heartThread warning!");
        StopHeartThread();
    }
    {
        std::lock_guard<std::mutex> lock(stopMutex);
        stopHeart = false;
    }
    if (!StartWorkerThread(heartThread, heartThreadID, kHeartThreadName,
                           [this] { heartThreadFunc(this); })) {
        GLOG(LOG_ERROR, "data GlanboxProcess _beginthreadex Create heartThread fail");
        return false;
    }
    if (plat::EventWait(initEvent, kInitWaitTimeoutMs) != plat::WaitResult::Signalled) {
        SetRunState(DATA_CACHE_STATE_NONE);
        GLOG(LOG_ERROR, "data iniDPEvent error, waiting report thread fail.");
    } else {
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            RunState = DATA_CACHE_STATE_RUN;
            plat::EventReset(dataEvent);
            SendInitProcessComm(directory, deviceId, serviceDomain);
            GLOG(LOG_INFO, "data iniDPEvent success, update state to run.");
        }
        AwaitInitTaken();
    }
    GLOG(LOG_INFO, "data send init data thread info to report thread --- end!");
    return true;
}

// The init command has no acknowledgement of its own, and a report written
// right after it would overwrite it before the program has read it. The
// program sets the data event once it has taken the command; one that does
// not costs this bounded wait once per launch.
void GlanboxProcess::AwaitInitTaken() {
    plat::WaitResult taken = plat::EventWait(dataEvent, kDataAckTimeoutMs);
    plat::EventReset(dataEvent);
    if (taken != plat::WaitResult::Signalled)
        GLOG(LOG_INFO, "data init cmd not acknowledged within %d ms", kDataAckTimeoutMs);
}

void GlanboxProcess::SendInitProcessComm(const std::string& directory, const std::string& deviceId,
                                         const std::string& serviceDomain) {
    if (pBuff == nullptr) {
        GLOG(LOG_ERROR, "SendInitProcessComm pBuff error");
        return;
    }
    GLOG(LOG_INFO, "data GlanboxProcess, RunState:%d, send init cmd", RunState.load());
    SendReportCommand(channel::kInitPrefix + directory + channel::kFieldSeparator + deviceId +
                      channel::kFieldSeparator + serviceDomain);
}

void GlanboxProcess::SendReportCommand(const std::string& text) {
    WriteShareMemory(text);
    if (pBuff == nullptr) return;
    plat::SharedRegionFlush(shareMemory);
    plat::EventPulse(writeEvent);
}

bool GlanboxProcess::WriteShareMemory(const std::string& text) {
    if (text.empty()) {
        GLOG(LOG_ERROR, "WriteShareMemory param error");
        return false;
    }
    if (pBuff == nullptr) {
        GLOG(LOG_ERROR, "WriteShareMemory pBuff error");
        return false;
    }
    std::memset(pBuff, 0, channel::kRegionSize);
    if (text.size() > channel::kRegionSize) {
        GLOG(LOG_ERROR, "data WriteShareMemory text of %zu bytes does not fit, region left empty",
             text.size());
        return false;
    }
    std::memcpy(pBuff, text.data(), text.size());
    return true;
}

bool GlanboxProcess::EnqueueReportEvent(const char* event, const char* data) {
    if (event == nullptr || *event == '\0') {
        GLOG(LOG_ERROR, "DataReport event is empty");
        return false;
    }
    if (!FindGlanboxProcess()) {
        GLOG(LOG_ERROR, "data DataReport process state==end, dispose this event");
        return false;
    }
    std::string command;
    {
        std::lock_guard<std::mutex> lock(seqMutex);
        int32_t number = reportSeq == INT32_MAX ? 1 : reportSeq + 1;
        command = ReportCommand(number, event, data ? data : "");
        // A number is spent only on a command that will be sent.
        if (command.size() <= channel::kRegionSize) reportSeq = number;
    }
    GLOG(LOG_INFO, "data: DataReport---event:%s", event);
    // The region holds one command: a longer one would reach the program as
    // an empty region while counting as sent.
    if (command.size() > channel::kRegionSize) {
        GLOG(LOG_ERROR, "data DataReport command of %zu bytes exceeds %zu, dispose this event",
             command.size(), channel::kRegionSize);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        s_deque.push_back(std::move(command));
        ++wakeupCount;
    }
    cacheWakeup.notify_one();
    return true;
}

bool GlanboxProcess::StartCacheThread() {
    if (cacheThread.joinable()) return true;
    // Cleared by the starter, not by the thread: an UnInit that follows at
    // once must not have its flag wiped by a thread that starts late.
    {
        std::lock_guard<std::mutex> lock(stopMutex);
        bRealese = false;
    }
    return StartWorkerThread(cacheThread, CacheThreadid, kCacheThreadName,
                             [this] { cacheThreadFunc(this); });
}

void GlanboxProcess::WakeCacheThread() {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        ++wakeupCount;
    }
    cacheWakeup.notify_all();
}

void GlanboxProcess::AnnounceCacheEnd() {
    try {
        std::lock_guard<std::mutex> lock(stopMutex);
        RunState = DATA_CACHE_STATE_END;
    } catch (const std::exception& error) {
        GLOG(LOG_ERROR, "data cache thread end: %s", error.what());
        RunState = DATA_CACHE_STATE_END;
    }
    endCondition.notify_all();
}

// Waits for RunState END under the stop mutex, the announcement's own lock,
// so that an end announced before the wait begins is not missed. Without a
// cache thread nothing would announce it.
void GlanboxProcess::WaitForCacheEnd() {
    if (!cacheThread.joinable()) return;
    GLOG(LOG_INFO, "data , bRealese update true wait data therad exit: threadState: %d",
         RunState.load());
    WakeCacheThread();
    std::unique_lock<std::mutex> lock(stopMutex);
    endCondition.wait(lock, [this] { return RunState == DATA_CACHE_STATE_END; });
}

void GlanboxProcess::FreeShareProcessResource(int threadState) {
    GLOG(LOG_INFO, "data GlanboxProcess free thread resource start, threadState: %d", threadState);
    if (threadState == DATA_CACHE_STATE_END && RunState != DATA_CACHE_STATE_END) WaitForCacheEnd();
    GLOG(LOG_INFO, "data , FreeShareProcessResource start free local resource");
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        StopHeartThreadLocked();
        ReleaseChannelLocked();
    }
    GLOG(LOG_INFO, "data GlanboxProcess free thread resource end");
}

bool GlanboxProcess::DiscardIfIdle() {
    std::lock_guard<std::mutex> lock(channelMutex);
    bool inUse = cacheThread.joinable() || heartThread.joinable() || shareMemory != nullptr ||
                 writeEvent != nullptr || initEvent != nullptr || heartEvent != nullptr ||
                 dataEvent != nullptr;
    if (inUse) return false;
    shutDown_ = true;  // nothing to tear down, and nothing to log at unload
    return true;
}

void GlanboxProcess::Shutdown() {
    if (shutDown_.exchange(true)) return;
    GLOG(LOG_INFO, "data , 11 ~GlanboxProcess threadState: %d", RunState.load());
    {
        std::lock_guard<std::mutex> lock(stopMutex);
        bRealese = true;
        stopHeart = true;
    }
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        plat::EventSet(heartEvent);
    }
    FreeShareProcessResource(DATA_CACHE_STATE_END);
    if (cacheThread.joinable()) cacheThread.join();
    GLOG(LOG_INFO, "data , 22 ~GlanboxProcess threadState: %d", RunState.load());
}
