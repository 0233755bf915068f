#include "glanboxprocess/reportlink.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "common/guidkey.h"
#include "log/writelog.h"

namespace glanbox {

// Records the heartbeats of the heart monitor given; 0xFFFFFFFF without one.
unsigned heartThreadFunc(void* object) {
    if (object == nullptr) return 0xFFFFFFFFu;
    try {
        static_cast<HeartMonitor*>(object)->Run();
    } catch (const std::exception& error) {
        GLOG(LOG_ERROR, "data heart thread failed: %s", error.what());
    } catch (...) {
        GLOG(LOG_ERROR, "data heart thread failed");
    }
    GLOG(LOG_INFO, "data , data cache: heartThreadFunc exit.");
    return 0;
}

namespace {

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

bool ReportLink::ProgramAlive() {
    std::lock_guard<std::mutex> lock(mutex_);
    return plat::ProcessAlive(program_);
}

bool CheckProcessIsExist(ReportLink& link) {
    if (link.ProgramAlive()) return true;
    GLOG(LOG_INFO, "data CheckProcessIsExist fail pid = %ld", link.ProgramId());
    return false;
}

void ReportLink::EndProgram() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (plat::ProcessAlive(program_) && !plat::EndProcess(program_, kDataAckTimeoutMs))
        GLOG(LOG_ERROR, "data report program %ld did not end", program_.pid);
}

bool ReportLink::Idle() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !heart_.Running() && objects_.region == nullptr && objects_.write == nullptr && program_.fd < 0;
}

// Waits for an event that the program sets, in slices: it gives up early
// when the program has ended or the shutdown budget is spent.
plat::WaitResult ReportLink::WaitForProgram(plat::NamedEvent* event, int timeoutMs, BudgetCut cut) {
    const int64_t end = plat::NowMonotonicMilliseconds() + timeoutMs;
    const bool cutByBudget = cut == BudgetCut::Yes;
    for (;;) {
        int left = static_cast<int>(std::max<int64_t>(end - plat::NowMonotonicMilliseconds(), 0));
        if (cutByBudget) left = budget_.MsLeft(left);
        plat::WaitResult result = plat::EventWait(event, std::min(left, kWaitSliceMs));
        if (result != plat::WaitResult::TimedOut) return result;
        if (left == 0 || (cutByBudget && budget_.Spent()) || !ProgramAlive()) return plat::WaitResult::TimedOut;
    }
}

bool ReportLink::CreateReportProcess(const std::string& directory) {
    GLOG(LOG_INFO, "data GlanboxProcess point creat start");
    if (budget_.Releasing()) {
        GLOG(LOG_INFO, "glanbox is uninit return");
        return true;
    }
    RunState = DATA_CACHE_STATE_CREATE;
    bool opened;
    bool launched = false;
    std::string id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        opened = OpenChannelLocked();
        if (opened) launched = LaunchLocked(directory);
        id = channelId_;
    }
    bool ready = false;
    if (opened && !launched) GLOG(LOG_ERROR, "data CreateProcess failed");
    if (launched) {
        ready = WaitForProgram(objects_.init, budget_.MsLeft(kInitWaitTimeoutMs)) == plat::WaitResult::Signalled;
        if (!ready) {
            GLOG(LOG_ERROR, "data process waiting --------- error");
            EndProgram();
            processId_ = 0;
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
        GLOG(LOG_INFO, "data GlanboxProcess  point thread = %ld creat end", processId_.load());
        return true;
    }
    RunState = DATA_CACHE_STATE_NONE;
    GLOG(LOG_INFO, "data GlanboxProcess  point thread = %ld creat end", processId_.load());
    return false;
}

// A program that cannot open its journal says so instead of becoming ready:
// events are then refused, not queued for a program that keeps none.
bool ReportLink::ProgramRefusedItsJournal() {
    uint64_t state = channel::Control(pBuff_, channel::kProgramStateWord).load(std::memory_order_acquire);
    journalRefused_ = state == channel::kProgramNoJournal;
    if (journalRefused_)
        GLOG(LOG_ERROR, "data report program %ld cannot open its journal, events are refused", processId_.load());
    return journalRefused_;
}

// Every launch gets a channel of its own, under names no one can know in
// advance: no other host of the user meets it, and no other user can take
// the names first. A program still running from before is ended first.
bool ReportLink::OpenChannelLocked() {
    heart_.Stop();
    if (plat::ProcessAlive(program_)) plat::EndProcess(program_, kDataAckTimeoutMs);
    ReleaseLocked();
    channelId_ = plat::NewChannelId();
    if (channelId_.empty()) {
        channelUnavailable_ = true;
        GLOG(LOG_ERROR, "data report channel not opened: the random source failed");
        return false;
    }
    channel::OpenFailure failure = channel::Open(objects_, channelId_, plat::ObjectOpen::Create);
    pBuff_ = plat::SharedRegionData(objects_.region);
    channelUnavailable_ = failure != channel::OpenFailure::None;
    if (failure == channel::OpenFailure::None) return true;
    GLOG(LOG_ERROR, "%s", OpenFailureMessage(failure));
    channel::Close(objects_);
    channel::RemoveNames(channelId_);
    pBuff_ = nullptr;
    return false;
}

bool ReportLink::LaunchLocked(const std::string& directory) {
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
    processId_ = program_.pid;
    return true;
}

void ReportLink::Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    heart_.Stop();
    ReleaseLocked();
}

void ReportLink::FreeShareProcessResource(int threadState, const std::function<void()>& first) {
    GLOG(LOG_INFO, "data GlanboxProcess free thread resource start, threadState: %d", threadState);
    if (first) first();
    GLOG(LOG_INFO, "data , FreeShareProcessResource start free local resource");
    Release();
    GLOG(LOG_INFO, "data GlanboxProcess free thread resource end");
}

void ReportLink::ReleaseLocked() {
    channel::Close(objects_);
    pBuff_ = nullptr;
    plat::CloseProcessHandle(program_);
    processId_ = 0;
}

// The heart thread waits on the heart event: it is joined before that event
// is closed, and before a restart starts its successor. It takes no lock of
// the pipeline's, so it is joined under mutex_.
void ReportLink::StopHeart() {
    std::lock_guard<std::mutex> lock(mutex_);
    heart_.Stop();
}

void ReportLink::RequestHeartStop() {
    std::lock_guard<std::mutex> lock(mutex_);
    heart_.RequestStop();
}

bool ReportLink::InitXaglanbox(const std::string& directory, const std::string& deviceId,
                          const std::string& serviceDomain) {
    GLOG(LOG_INFO, "data send init data thread info to report thread --- start!");
    if (directory.empty() || deviceId.empty() || serviceDomain.empty()) {
        GLOG(LOG_ERROR, "InitXaglanbox param error");
        RunState = DATA_CACHE_STATE_NONE;
        return false;
    }
    bool started;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (heart_.Running()) {
            GLOG(LOG_ERROR, "data GlanboxProcess _beginthreadex Create heartThread warning!");
            heart_.Stop();
        }
        started = heart_.Start(objects_.heart, kHeartThreadName, [this] { heartThreadFunc(&heart_); });
    }
    if (!started) {
        GLOG(LOG_ERROR, "data GlanboxProcess _beginthreadex Create heartThread fail");
        // Not left half launched: the courier launches again.
        EndProgram();
        RunState = DATA_CACHE_STATE_NONE;
        return false;
    }
    bool initTaken = false;
    if (WaitForProgram(objects_.init, budget_.MsLeft(kInitWaitTimeoutMs)) != plat::WaitResult::Signalled) {
        RunState = DATA_CACHE_STATE_NONE;
        GLOG(LOG_ERROR, "data iniDPEvent error, waiting report thread fail.");
    } else {
        const uint64_t token = channel::kInitIdBase + ++launches_;
        RunState = DATA_CACHE_STATE_RUN;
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
bool ReportLink::AwaitInitTaken(uint64_t token) {
    int missed = 0;
    while (!AwaitAnswer(token, channel::kAcknowledgedWord)) {
        if (budget_.Spent() || !ProgramAlive() || ++missed >= kMissedAcksBeforeHung) {
            GLOG(LOG_ERROR, "data init cmd not acknowledged by report program %ld, end it", ProgramId());
            EndProgram();
            RunState = DATA_CACHE_STATE_NONE;
            return false;
        }
    }
    return true;
}

// With a command in the area: no sync request.
void ReportLink::WriteCommandId(uint64_t commandId) {
    if (pBuff_ == nullptr) return;
    channel::Control(pBuff_, channel::kCommandIdWord).store(commandId, std::memory_order_release);
    channel::Control(pBuff_, channel::kSyncRequestWord).store(0, std::memory_order_release);
}

void ReportLink::SendInitProcessComm(const std::string& directory, const std::string& deviceId,
                                 const std::string& serviceDomain) {
    if (pBuff_ == nullptr) {
        GLOG(LOG_ERROR, "SendInitProcessComm pBuff error");
        return;
    }
    GLOG(LOG_INFO, "data GlanboxProcess, RunState:%d, send init cmd", RunState.load());
    SendReportCommand(channel::kInitPrefix + directory + channel::kFieldSeparator + deviceId + channel::kFieldSeparator +
                serviceDomain);
}

void ReportLink::SendReport(uint64_t number, const std::string& command) {
    ++CountSendData;
    WriteCommandId(number);
    SendReportCommand(command);
}

void ReportLink::SendReportCommand(const std::string& text) {
    WriteShareMemory(text);
    if (pBuff_ == nullptr) return;
    plat::SharedRegionFlush(objects_.region);
    plat::EventPulse(objects_.write);
}

bool ReportLink::WriteShareMemory(const std::string& text) {
    if (text.empty()) {
        GLOG(LOG_ERROR, "WriteShareMemory param error");
        return false;
    }
    if (pBuff_ == nullptr) {
        GLOG(LOG_ERROR, "WriteShareMemory pBuff error");
        return false;
    }
    std::memset(pBuff_, 0, channel::kRegionSize);
    if (text.size() > channel::kRegionSize) {
        GLOG(LOG_ERROR, "data WriteShareMemory text of %zu bytes does not fit, region left empty", text.size());
        return false;
    }
    std::memcpy(pBuff_, text.data(), text.size());
    return true;
}

void ReportLink::RequestSync(uint64_t number) {
    if (pBuff_ == nullptr) return;
    channel::Control(pBuff_, channel::kCommandIdWord).store(number, std::memory_order_release);
    channel::Control(pBuff_, channel::kSyncRequestWord).store(1, std::memory_order_release);
    plat::EventPulse(objects_.write);
}

// Waits up to timeoutMs (less when the program ends or the shutdown budget
// runs out) for the control word to name commandId. The data event only
// says that a word may have changed: an answer about another command -- a
// late one of the init command, say -- is passed over.
bool ReportLink::AwaitWord(channel::ControlWord word, uint64_t commandId, int timeoutMs, BudgetCut cut) {
    const int64_t end = plat::NowMonotonicMilliseconds() + timeoutMs;
    auto named = [&] {
        return pBuff_ != nullptr && channel::Control(pBuff_, word).load(std::memory_order_acquire) == commandId;
    };
    while (!named()) {
        int left = static_cast<int>(std::max<int64_t>(end - plat::NowMonotonicMilliseconds(), 0));
        if (left == 0 || WaitForProgram(objects_.data, left, cut) != plat::WaitResult::Signalled) break;
        plat::EventReset(objects_.data);
    }
    return named();
}

bool ReportLink::AwaitAnswer(uint64_t commandId, channel::ControlWord word) {
    lastAnswerMissed_ = !AwaitWord(word, commandId, budget_.MsLeft(kDataAckTimeoutMs));
    if (lastAnswerMissed_) {
        GLOG(LOG_INFO,
             "data cache: waring---not wait report thread ini event, CountSendData: %llu, "
             "CacheThreadRunState:%d ",
             static_cast<unsigned long long>(CountSendData.load()), RunState.load());
        return false;
    }
    if (word == channel::kTakenWord)
        GLOG(LOG_INFO, "data: cache thread---SendDataCount:%llu ", static_cast<unsigned long long>(CountSendData.load()));
    return true;
}

// Once the shutdown budget is spent the sync still gets a short grace: the
// reports it covers are already in the journal, and a sync is quick.
bool ReportLink::AwaitDurable(uint64_t commandId) {
    const int budgetMs = budget_.MsLeft(kDataAckTimeoutMs);
    const bool grace = budget_.Releasing() && budgetMs < kSyncGraceMs;
    lastAnswerMissed_ = !AwaitWord(channel::kAcknowledgedWord, commandId, grace ? kSyncGraceMs : budgetMs,
                                   grace ? BudgetCut::No : BudgetCut::Yes);
    if (lastAnswerMissed_)
        GLOG(LOG_INFO, "data cache: waring---report program did not make report %llu durable, CountSendData: %llu ",
             static_cast<unsigned long long>(commandId), static_cast<unsigned long long>(CountSendData.load()));
    return !lastAnswerMissed_;
}

void ReportLink::SendExit() {
    GLOG(LOG_INFO, "data cache: RunState:%d, CountSendData:%llu, bRealese:%d and send exit cmd to report thread.",
         RunState.load(), static_cast<unsigned long long>(CountSendData.load()), budget_.Releasing() ? 1 : 0);
    if (pBuff_ == nullptr) {
        GLOG(LOG_ERROR, "SendExitProcessComm pBuff error");
    } else if (!CheckProcessIsExist(*this)) {
        GLOG(LOG_INFO, "data SendExit ProcessComm, RunState:%d, report thread not exist, don't need send exit cmd",
             RunState.load());
    } else if (lastAnswerMissed_) {
        GLOG(LOG_INFO, "data SendExit ProcessComm, RunState:%d, report program %ld does not answer, end it",
             RunState.load(), ProgramId());
        EndProgram();
    } else {
        GLOG(LOG_INFO, "data SendExit ProcessComm, RunState:%d, send exit cmd", RunState.load());
        WriteCommandId(0);
        SendReportCommand(channel::kExitCommand);
    }
}

}  // namespace glanbox
