#include "glanboxprocess/glanboxprocess.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <future>
#include <mutex>
#include <new>
#include <system_error>

#include "common/config.h"
#include "common/exportframe.h"
#include "common/guidkey.h"
#include "glanboxprocess/channel.h"
#include "glanboxprocess/workerthread.h"
#include "log/writelog.h"

namespace glanbox {

namespace {

// Set in the child of a fork(): see PipelineForkedAway.
std::atomic<bool> g_forkedAway{false};

void MarkForkedAway() {
    g_forkedAway.store(true, std::memory_order_relaxed);
}

// The Init-lifetime slot of the channel object (see common/exportframe.h),
// built in static storage and never destroyed: at process exit the worker
// threads may still run, and a static destructor must not tear the channel
// down under them, nor, in a forked child, take locks that threads the
// child lacks may hold. No heap block either, which would be reported as
// lost once the library is unloaded.
InitSlot<GlanboxProcess>& InstanceSlot() {
    alignas(InitSlot<GlanboxProcess>) static unsigned char storage[sizeof(InitSlot<GlanboxProcess>)];
    static auto* slot = new (storage) InitSlot<GlanboxProcess>();
    return *slot;
}

// At unload, an object that was built but never used is freed; one with a
// channel or threads is left alone, since at process exit its threads may
// still be running.
struct BuildAtLoad {
    BuildAtLoad() {
        plat::AtForkChild(MarkForkedAway);
        GetGlanboxProcess();
    }
    ~BuildAtLoad() {
        if (PipelineForkedAway()) return;  // the slot's lock may be held by a thread the child lacks
        // Held here and in the slot only: no thread of the library's has it.
        std::shared_ptr<GlanboxProcess> process = InstanceSlot().Find();
        if (process && process.use_count() == 2 && process->DiscardIfIdle()) InstanceSlot().Take();
    }
} g_buildAtLoad;

std::mutex g_directoryMutex;
std::string g_directoryForTests;

// A slice of a wait on the program: short enough that a program that has
// ended, or the end of the shutdown budget, is noticed at once.
constexpr int kWaitSliceMs = 50;

// A host that exits without UnInit: the queue gets a short, bounded time
// and what it could not deliver is counted in the log, which is still open
// (this handler was registered after the log writer was built, so it runs
// before the writer is torn down).
void DrainAtExit() {
    if (PipelineForkedAway()) return;
    std::shared_ptr<GlanboxProcess> process = FindGlanboxProcess();
    if (!process) return;
    if (plat::ProcessEnding()) {
        process->AbandonAtProcessEnd();
        return;
    }
    process->MarkReleasing(kExitBudgetMs);
    process->Shutdown();
}

const char* OpenFailureMessage(channel::OpenFailure failure) {
    switch (failure) {
    case channel::OpenFailure::WriteEvent: return "data CreateEvent GlanboxWriteEvent error";
    case channel::OpenFailure::InitEvent: return "data CreateEvent GlanboxInitXaEvent error";
    case channel::OpenFailure::HeartEvent: return "data CreateEvent heartEvent error";
    case channel::OpenFailure::DataEvent: return "data CreateEvent dataEvent error";
    case channel::OpenFailure::Region: return "data MapViewOfFile buff is null";
    case channel::OpenFailure::None: break;
    }
    return "";
}

std::string ProgramPath(const std::string& directory) {
    std::string path = directory;
    if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += plat::kPathSeparator;
    return path + plat::kReportProgramName;
}

}  // namespace

bool PipelineForkedAway() {
    return g_forkedAway.load(std::memory_order_relaxed);
}

std::shared_ptr<GlanboxProcess> GetGlanboxProcess() {
    return InstanceSlot().GetOrCreate([] { return std::make_shared<GlanboxProcess>(); });
}

std::shared_ptr<GlanboxProcess> FindGlanboxProcess() {
    return InstanceSlot().Find();
}

std::shared_ptr<GlanboxProcess> TakeGlanboxProcess() {
    return InstanceSlot().Take();
}

bool CheckProcessIsExist(GlanboxProcess& process) {
    if (process.ProgramAlive()) return true;
    GLOG(LOG_INFO, "data CheckProcessIsExist fail pid = %ld", process.ProgramId());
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

void GlanboxProcess::MarkReleasing(int budgetMs) {
    std::lock_guard<std::mutex> lock(stopMutex);
    BeginRelease(budgetMs);
}

// Under the stop mutex. The budget starts with the first call.
void GlanboxProcess::BeginRelease(int budgetMs) {
    bRealese = true;
    int64_t unset = 0;
    shutdownDeadlineMs_.compare_exchange_strong(unset, plat::NowMonotonicMilliseconds() + budgetMs);
}

int GlanboxProcess::BudgetMs(int wantedMs) const {
    int64_t deadline = shutdownDeadlineMs_;
    if (!bRealese || deadline == 0) return wantedMs;
    int64_t left = deadline - plat::NowMonotonicMilliseconds();
    return static_cast<int>(std::clamp<int64_t>(left, 0, wantedMs));
}

bool GlanboxProcess::PastDeadline() const {
    return BudgetMs(1) == 0;
}

void GlanboxProcess::Pause(unsigned ms) {
    for (unsigned slept = 0; slept < ms && !PastDeadline(); slept += kWaitSliceMs)
        plat::SleepMilliseconds(std::min<unsigned>(kWaitSliceMs, ms - slept));
}

std::vector<std::string> GlanboxProcess::QueuedCommands() {
    return queue_.Commands();
}

bool GlanboxProcess::ProgramAlive() {
    std::lock_guard<std::mutex> lock(channelMutex);
    return plat::ProcessAlive(program_);
}

// Ends the program launched last, which this library owns: a hung one, or
// one that is about to lose its channel.
void GlanboxProcess::EndProgram() {
    std::lock_guard<std::mutex> lock(channelMutex);
    if (plat::ProcessAlive(program_) && !plat::EndProcess(program_, kDataAckTimeoutMs))
        GLOG(LOG_ERROR, "data report program %ld did not end", program_.pid);
}

// Waits for an event that the program sets, in slices: it gives up early
// when the program has ended or the shutdown budget is spent.
plat::WaitResult GlanboxProcess::WaitForProgram(plat::NamedEvent* event, int timeoutMs) {
    const int64_t end = plat::NowMonotonicMilliseconds() + timeoutMs;
    for (;;) {
        int left = static_cast<int>(std::max<int64_t>(end - plat::NowMonotonicMilliseconds(), 0));
        plat::WaitResult result = plat::EventWait(event, std::min(BudgetMs(left), kWaitSliceMs));
        if (result != plat::WaitResult::TimedOut) return result;
        if (left == 0 || PastDeadline() || !ProgramAlive()) return plat::WaitResult::TimedOut;
    }
}

bool GlanboxProcess::CreateReportProcess(const std::string& directory) {
    GLOG(LOG_INFO, "data GlanboxProcess point creat start");
    if (bRealese) {
        GLOG(LOG_INFO, "glanbox is uninit return");
        return true;
    }
    SetRunState(DATA_CACHE_STATE_CREATE);
    bool opened;
    bool launched = false;
    std::string id;
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        opened = OpenChannelLocked();
        if (opened) launched = LaunchLocked(directory);
        id = channelId_;
    }
    bool ready = false;
    if (opened && !launched) GLOG(LOG_ERROR, "data CreateProcess failed");
    if (launched) {
        ready = WaitForProgram(objects_.init, BudgetMs(kInitWaitTimeoutMs)) == plat::WaitResult::Signalled;
        if (!ready) {
            GLOG(LOG_ERROR, "data process waiting --------- error");
            EndProgram();
            processId = 0;
        } else if (ProgramRefusedItsJournal()) {
            ready = false;
            EndProgram();
        }
    }
    // The program has opened the objects once it is ready, and nobody else
    // is to: the names go, and nothing is left behind if the host dies.
    if (opened) channel::RemoveNames(id);
    if (ready) {
        GLOG(LOG_INFO, "data process success");
        GLOG(LOG_INFO, "data GlanboxProcess  point thread = %ld creat end", processId.load());
        return true;
    }
    SetRunState(DATA_CACHE_STATE_NONE);
    GLOG(LOG_INFO, "data GlanboxProcess  point thread = %ld creat end", processId.load());
    return false;
}

// A program that cannot open its journal says so instead of becoming ready:
// events are then refused, not queued for a program that keeps none.
bool GlanboxProcess::ProgramRefusedItsJournal() {
    uint64_t state = channel::Control(pBuff, channel::kProgramStateWord).load(std::memory_order_acquire);
    journalRefused_ = state == channel::kProgramNoJournal;
    if (journalRefused_)
        GLOG(LOG_ERROR, "data report program %ld cannot open its journal, events are refused", processId.load());
    return journalRefused_;
}

// Every launch gets a channel of its own, under names no one can know in
// advance: no other host of the user meets it, and no other user can take
// the names first. A program still running from before is ended first.
bool GlanboxProcess::OpenChannelLocked() {
    StopHeartThreadLocked();
    if (plat::ProcessAlive(program_)) plat::EndProcess(program_, kDataAckTimeoutMs);
    ReleaseChannelLocked();
    channelId_ = plat::NewChannelId();
    if (channelId_.empty()) {
        channelUnavailable_ = true;
        GLOG(LOG_ERROR, "data report channel not opened: the random source failed");
        return false;
    }
    channel::OpenFailure failure = channel::Open(objects_, channelId_, plat::ObjectOpen::Create);
    pBuff = plat::SharedRegionData(objects_.region);
    channelUnavailable_ = failure != channel::OpenFailure::None;
    if (failure == channel::OpenFailure::None) return true;
    GLOG(LOG_ERROR, "%s", OpenFailureMessage(failure));
    channel::Close(objects_);
    channel::RemoveNames(channelId_);
    pBuff = nullptr;
    return false;
}

namespace {

// Random and the same for every launch of this library instance: the
// journal's records are told apart by it, not by anything about the user.
// False while the random source fails (the launch is then tried again).
bool LibraryInstanceId(std::string& id) {
    static std::mutex mutex;
    static std::string made;
    std::lock_guard<std::mutex> lock(mutex);
    if (made.empty() && !NewGuidKey(made)) return false;
    id = made;
    return true;
}

}  // namespace

bool GlanboxProcess::LaunchLocked(const std::string& directory) {
    std::string instance;
    if (!LibraryInstanceId(instance)) {
        GLOG(LOG_ERROR, "data report program not started: the random source failed");
        return false;
    }
    const plat::EnvironmentAdditions environment = {
        {channel::kChannelVariable, channelId_},
        {channel::kHostVariable, std::to_string(plat::CurrentProcessId())},
        {channel::kInstanceVariable, instance},
    };
    if (!plat::LaunchDetached(ProgramPath(directory), environment, program_)) return false;
    processId = program_.pid;
    return true;
}

void GlanboxProcess::ReleaseChannelLocked() {
    channel::Close(objects_);
    pBuff = nullptr;
    plat::CloseProcessHandle(program_);
    processId = 0;
}

void GlanboxProcess::StopHeartThread() {
    std::lock_guard<std::mutex> lock(channelMutex);
    StopHeartThreadLocked();
}

// The heart thread waits on the heart event: it is joined before that event
// is closed or the object freed, and before a restart starts its successor.
void GlanboxProcess::StopHeartThreadLocked() {
    heart_.Stop();
}

bool GlanboxProcess::InitXaglanbox(const std::string& directory, const std::string& deviceId,
                                   const std::string& serviceDomain) {
    GLOG(LOG_INFO, "data send init data thread info to report thread --- start!");
    if (directory.empty() || deviceId.empty() || serviceDomain.empty()) {
        GLOG(LOG_ERROR, "InitXaglanbox param error");
        SetRunState(DATA_CACHE_STATE_NONE);
        return false;
    }
    bool started;
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        if (heart_.Running()) {
            GLOG(LOG_ERROR, "data GlanboxProcess _beginthreadex Create heartThread warning!");
            StopHeartThreadLocked();
        }
        started = heart_.Start(objects_.heart, kHeartThreadName, [this] { heartThreadFunc(this); });
    }
    if (!started) {
        GLOG(LOG_ERROR, "data GlanboxProcess _beginthreadex Create heartThread fail");
        return false;
    }
    bool initTaken = false;
    if (WaitForProgram(objects_.init, BudgetMs(kInitWaitTimeoutMs)) != plat::WaitResult::Signalled) {
        SetRunState(DATA_CACHE_STATE_NONE);
        GLOG(LOG_ERROR, "data iniDPEvent error, waiting report thread fail.");
    } else {
        const uint64_t token = channel::kInitIdBase + ++launches_;
        SetRunState(DATA_CACHE_STATE_RUN);
        WriteCommandId(token);
        SendInitProcessComm(directory, deviceId, serviceDomain);
        GLOG(LOG_INFO, "data iniDPEvent success, update state to run.");
        initTaken = AwaitInitTaken(token);
    }
    GLOG(LOG_INFO, "data send init data thread info to report thread --- end!");
    return initTaken;
}

// Nothing follows the init command until the program has acknowledged it
// by its launch token: a report written over it would be lost unread, and a
// late acknowledgement of it must not pass for a report's. A program that
// does not take it in time is ended, and the launch counts as failed.
bool GlanboxProcess::AwaitInitTaken(uint64_t token) {
    int missed = 0;
    while (!AwaitAck(token, channel::kAcknowledgedWord)) {
        if (PastDeadline() || !ProgramAlive() || ++missed >= kMissedAcksBeforeHung) {
            GLOG(LOG_ERROR, "data init cmd not acknowledged by report program %ld, end it", ProgramId());
            EndProgram();
            SetRunState(DATA_CACHE_STATE_NONE);
            return false;
        }
    }
    return true;
}

// With a command in the area: no sync request.
void GlanboxProcess::WriteCommandId(uint64_t commandId) {
    if (pBuff == nullptr) return;
    channel::Control(pBuff, channel::kCommandIdWord).store(commandId, std::memory_order_release);
    channel::Control(pBuff, channel::kSyncRequestWord).store(0, std::memory_order_release);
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
    plat::SharedRegionFlush(objects_.region);
    plat::EventPulse(objects_.write);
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

// One Error line per kind and interval, saying how many were refused since
// the last one: a host that keeps calling must not flood the log.
void GlanboxProcess::LogRefusal(Refusal kind, const std::string& line) {
    ++refusedTotal_;
    int64_t now = plat::NowMonotonicMilliseconds() / 1000;
    uint64_t refused;
    {
        std::lock_guard<std::mutex> lock(refusalMutex);
        RefusalLog& log = refusals_[kind];
        ++log.quiet;
        if (log.lastLogged != INT64_MIN && now - log.lastLogged < kRefusalLogIntervalSeconds) return;
        log.lastLogged = now;
        refused = log.quiet;
        log.quiet = 0;
    }
    GLOG(LOG_ERROR, "%s (%llu refused)", line.c_str(), static_cast<unsigned long long>(refused));
}

bool GlanboxProcess::EnqueueReportEvent(const char* event, const char* data) {
    if (event == nullptr || *event == '\0') {
        LogRefusal(kEmptyEvent, "DataReport event is empty");
        return false;
    }
    if (!FindGlanboxProcess()) {
        LogRefusal(kEnded, "data DataReport process state==end, dispose this event");
        return false;
    }
    if (channelUnavailable_) {
        WakeCacheThread();  // which tries the channel again
        LogRefusal(kNoChannel, "data DataReport report channel cannot be opened, dispose this event");
        return false;
    }
    if (journalRefused_) {
        WakeCacheThread();  // which launches again, within its back-off
        LogRefusal(kNoJournal, "data DataReport report program has no journal, dispose this event");
        return false;
    }
    // The region holds one command: a longer one would reach the program
    // as an empty region while counting as sent.
    switch (queue_.Add(event, data)) {
    case ReportQueue::Added::TooLong:
        LogRefusal(kTooLong, "data DataReport command exceeds " + std::to_string(channel::kRegionSize) +
                                 " bytes, dispose this event");
        return false;
    case ReportQueue::Added::Full:
        LogRefusal(kQueueFull, "data DataReport queue full, dispose this event");
        return false;
    case ReportQueue::Added::Queued:
        break;
    }
    // Said for accepted events only: a host refused in a loop must not
    // flood the log with them.
    GLOG(LOG_INFO, "data: DataReport---event:%s", EscapeLineBreaks(event).c_str());
    ++acceptedTotal_;
    return true;
}

bool GlanboxProcess::StartCacheThread(LaunchFactsSource source) {
    if (cacheThread.joinable()) return true;
    factsSource_ = source;
    // Registered once, after the log writer exists, so it runs before the
    // writer goes at exit.
    static const bool drainRegistered = std::atexit(DrainAtExit) == 0;
    (void)drainRegistered;
    // Cleared by the starter, not by the thread: an UnInit that follows at
    // once must not have its flag wiped by a thread that starts late.
    {
        std::lock_guard<std::mutex> lock(stopMutex);
        bRealese = false;
    }
    cacheStarted_ = StartWorkerThread(cacheThread, CacheThreadid, kCacheThreadName,
                                      [this] { cacheThreadFunc(this); });
    return cacheStarted_;
}

void GlanboxProcess::WakeCacheThread() {
    queue_.Wake();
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

// Events still waiting once the cache thread has ended are not delivered:
// said once, with their number.
void GlanboxProcess::CountUndelivered() {
    const std::size_t left = queue_.DropAll();
    if (left > 0) GLOG(LOG_ERROR, "data %zu queued events not delivered to the report program", left);
    // The true counts, once: refusal lines are rate-limited.
    GLOG(LOG_INFO, "data DataReport totals: accepted %llu, refused %llu, delivered %llu, not delivered %zu",
         static_cast<unsigned long long>(acceptedTotal_.load()),
         static_cast<unsigned long long>(refusedTotal_.load()),
         static_cast<unsigned long long>(deliveredTotal_.load()), left);
}

// The process is ending and the cache and heart threads are gone (Windows
// ends them before the exit handlers run): nothing can be delivered and no
// thread waited for, and a lock one of them held when it was ended stays
// held. What was not delivered is counted, when the queue's lock is free.
void GlanboxProcess::AbandonAtProcessEnd() {
    if (shutDown_.exchange(true)) return;
    std::size_t left = 0;
    if (!queue_.TryPending(left)) return;
    if (left > 0) GLOG(LOG_ERROR, "data %zu queued events not delivered to the report program", left);
}

bool GlanboxProcess::DiscardIfIdle() {
    std::lock_guard<std::mutex> lock(channelMutex);
    bool inUse = cacheThread.joinable() || heart_.Running() || objects_.region != nullptr ||
                 objects_.write != nullptr || program_.fd >= 0;
    if (inUse) return false;
    shutDown_ = true;  // nothing to tear down, and nothing to log at unload
    return true;
}

void GlanboxProcess::Shutdown() {
    if (shutDown_.exchange(true)) return;
    GLOG(LOG_INFO, "data , 11 ~GlanboxProcess threadState: %d", RunState.load());
    {
        std::lock_guard<std::mutex> lock(stopMutex);
        BeginRelease(kShutdownBudgetMs);
    }
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        heart_.RequestStop();
    }
    FreeShareProcessResource(DATA_CACHE_STATE_END);
    if (cacheThread.joinable()) cacheThread.join();
    CountUndelivered();
    GLOG(LOG_INFO, "data , 22 ~GlanboxProcess threadState: %d", RunState.load());
}

}  // namespace glanbox
