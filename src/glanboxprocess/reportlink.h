// The link to the report program: the channel's objects, the launch of the
// program and its init command, the commands written to it and its answers
// awaited, and the end of the program. It owns the heart monitor, which
// watches the channel's heart event. The lock order is in glanboxprocess.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "glanboxprocess/channel.h"
#include "glanboxprocess/heartmonitor.h"
#include "glanboxprocess/shutdownbudget.h"
#include "platform/platform.h"

namespace glanbox {

enum DataCacheState : int32_t {
    DATA_CACHE_STATE_NONE = 0,    // no report program running or starting
    DATA_CACHE_STATE_CREATE = 1,  // launch under way or not yet confirmed
    DATA_CACHE_STATE_RUN = 2,     // program ready and init command sent
    DATA_CACHE_STATE_END = 3,     // courier ended; nothing more is sent
};

// Name of the heart thread, as process listings show it.
inline constexpr const char kHeartThreadName[] = "GlanboxHeart";

// Longest wait for the program's acknowledgement of one command.
inline constexpr int kDataAckTimeoutMs = 1000;
// Acknowledgements a running program may miss in a row on one command before
// it counts as hung (stopped, say) and is ended and replaced.
inline constexpr int kMissedAcksBeforeHung = 2;
// Time the sync that ends a group still gets once the shutdown budget is
// spent: the reports it covers are already in the journal.
inline constexpr int kSyncGraceMs = 200;
// Longest wait for the program to announce that it is ready.
inline constexpr int kInitWaitTimeoutMs = 3000;

class ReportLink {
public:
    // The budget cuts the link's waits short; it outlives the link.
    explicit ReportLink(const ShutdownBudget& budget) : budget_(budget) {}
    ~ReportLink() { Release(); }
    ReportLink(const ReportLink&) = delete;
    ReportLink& operator=(const ReportLink&) = delete;

    // Opens a new channel, launches the program from directory and waits
    // until it is ready. False when any step failed; the channel then stays
    // open only when the launch itself failed.
    bool CreateReportProcess(const std::string& directory);
    // Starts the heart monitor and sends the init command; true once the
    // program has acknowledged it. A program that does not is ended.
    bool InitXaglanbox(const std::string& directory, const std::string& deviceId, const std::string& serviceDomain);
    // Stops the heart monitor, closes the channel's objects and lets go of
    // the program's handle (the program itself is left as it is).
    void Release();
    // Release, said in the log as the teardown (threadState END) and a
    // restart (RUN) say it; first runs before anything is released.
    void FreeShareProcessResource(int threadState, const std::function<void()>& first = {});
    // Stops the heart monitor and waits for it; RequestHeartStop does not wait.
    void StopHeart();
    void RequestHeartStop();

    // Writes a report command with its number beside it, which the
    // program's answer must name, and pulses the write event.
    void SendReport(uint64_t number, const std::string& command);
    // A pulse without a command: the program makes every report it took
    // durable with one sync and acknowledges number, the last of them.
    void RequestSync(uint64_t number);
    // Waits for the program to name commandId in word (taken or
    // acknowledged), at most kDataAckTimeoutMs and never past the budget.
    // A miss is logged, and remembered for the end of the program.
    bool AwaitAnswer(uint64_t commandId, channel::ControlWord word);
    // The same for the sync that ends a group, which gets kSyncGraceMs past
    // the budget.
    bool AwaitDurable(uint64_t commandId);
    // The courier's last word: "exit" to a program that still answers; one
    // that stopped answering is ended, as it would never read it.
    void SendExit();
    // Ends the program launched last, which this library owns.
    void EndProgram();

    // True while the program launched last runs (a stopped one runs).
    bool ProgramAlive();
    // The program launched last, or 0.
    long ProgramId() const { return processId_; }
    int32_t State() const { return RunState; }
    bool ChannelUnavailable() const { return channelUnavailable_; }
    bool JournalRefused() const { return journalRefused_; }
    // Monotonic milliseconds of the last heartbeat; 0 before the first.
    int64_t LastBeatMs() const { return heart_.LastBeatMs(); }
    long HeartThreadId() const { return heart_.ThreadId(); }
    // Reports written to the program launched last.
    uint64_t SentCount() const { return CountSendData; }
    // Zeroes the count of reports written, after a relaunch's init.
    uint64_t ResetSentCount() { return CountSendData.exchange(0); }
    // True when no channel object, program handle or heart thread is held.
    bool Idle();

    // Zeroes the region, then copies text into it; false, and the region
    // left empty, when text is empty or longer than the region.
    bool WriteShareMemory(const std::string& text);
    // The shared region as the program sees it, or null.
    const unsigned char* RegionView() const { return pBuff_; }

private:
    bool OpenChannelLocked();
    bool LaunchLocked(const std::string& directory);
    void ReleaseLocked();
    bool ProgramRefusedItsJournal();
    bool AwaitInitTaken(uint64_t token);
    // Whether a wait ends when the shutdown budget is spent; the sync's
    // grace runs past it.
    enum class BudgetCut { Yes, No };
    bool AwaitWord(channel::ControlWord word, uint64_t commandId, int timeoutMs, BudgetCut cut = BudgetCut::Yes);
    plat::WaitResult WaitForProgram(plat::NamedEvent* event, int timeoutMs, BudgetCut cut = BudgetCut::Yes);
    void WriteCommandId(uint64_t commandId);
    void SendInitProcessComm(const std::string& directory, const std::string& deviceId,
                         const std::string& serviceDomain);
    void SendReportCommand(const std::string& text);

    const ShutdownBudget& budget_;
    // Guards the channel's objects, channelId_, pBuff_, program_ and the
    // heart monitor's start and stop. They are changed only under it, by
    // the thread that launches (InitDataReport's, then the courier's) or by
    // the teardown once the courier has ended; that thread reads them
    // without it, any other thread only under it.
    std::mutex mutex_;
    channel::Objects objects_;
    std::string channelId_;
    unsigned char* pBuff_ = nullptr;  // the mapped view of the region, or null
    plat::ProcessHandle program_;
    // Started and stopped under mutex_, with the channel whose heart event
    // it watches: it is stopped before that event is closed.
    HeartMonitor heart_;

    // Written by the thread that launches, read by any.
    std::atomic<long> processId_{0};          // the program launched last
    std::atomic<int32_t> RunState{DATA_CACHE_STATE_NONE};  // NONE, CREATE or RUN
    // Set while the channel's objects cannot be created: DataReport refuses.
    std::atomic<bool> channelUnavailable_{false};
    // Set while the program launched last could not open its journal:
    // DataReport refuses, as no program could keep the event.
    std::atomic<bool> journalRefused_{false};
    // Launches so far; the init command of launch n carries the id
    // kInitIdBase + n.
    std::atomic<uint64_t> launches_{0};
    // Written by the thread that talks to the program (the launching one).
    std::atomic<uint64_t> CountSendData{0};       // logged as CountSendData
    std::atomic<bool> lastAnswerMissed_{false};
};

// True while the program the link launched last runs; said in the log
// when it does not.
bool CheckProcessIsExist(ReportLink& link);

// The heart thread's entry, given its HeartMonitor.
unsigned heartThreadFunc(void* monitor);

}  // namespace glanbox
