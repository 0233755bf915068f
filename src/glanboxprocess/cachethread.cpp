// The cache thread, which hands queued report commands to the report
// program, the heart thread, which records its heartbeats, and the liveness
// check with the restart.
//
// Delivery is at least once: a command leaves the queue only once the
// program has acknowledged it, which it does after journaling it. A command
// whose acknowledgement does not come is sent again, to a new program when
// the old one has ended or hangs; a program that journaled it and died
// before acknowledging it sees it twice, with the same number.
#include <algorithm>
#include <climits>
#include <exception>

#include "glanboxprocess/channel.h"
#include "glanboxprocess/glanboxprocess.h"
#include "log/writelog.h"

namespace glanbox {

namespace {

enum CheckResult { CHECK_STOP = 0, CHECK_NOT_NOW = 1, CHECK_GO = 2 };

constexpr unsigned kBeforeRelaunchMs = 500;
constexpr unsigned kAfterInitMs = 100;

// The id of a report command is its number ("report;<n>;...").
uint64_t ReportNumberOf(const std::string& command) {
    const std::size_t prefix = sizeof channel::kReportPrefix - 1;
    uint64_t number = 0;
    for (std::size_t i = prefix; i < command.size() && command[i] >= '0' && command[i] <= '9'; ++i)
        number = number * 10 + static_cast<uint64_t>(command[i] - '0');
    return number;
}

}  // namespace

// Writes one command with its id beside it; the id is what the program's
// acknowledgement must name.
uint64_t GlanboxProcess::SendCounted(const std::string& command) {
    ++CountSendData;
    const uint64_t id = ReportNumberOf(command);
    WriteCommandId(id);
    SendReportCommand(command);
    return id;
}

// A pulse without a command: the program makes every report it took durable
// with one sync and acknowledges commandId, the last of them.
void GlanboxProcess::RequestSync(uint64_t commandId) {
    if (pBuff == nullptr) return;
    channel::Control(pBuff, channel::kCommandIdWord).store(commandId, std::memory_order_release);
    channel::Control(pBuff, channel::kSyncRequestWord).store(1, std::memory_order_release);
    plat::EventPulse(objects_.write);
}

// Waits up to timeoutMs (less when the program ends or the shutdown budget
// runs out) for the control word to name commandId. The data event only
// says that a word may have changed: an answer about another command -- a
// late one of the init command, say -- is passed over.
bool GlanboxProcess::AwaitWord(channel::ControlWord word, uint64_t commandId, int timeoutMs) {
    const int64_t end = plat::NowMonotonicMilliseconds() + timeoutMs;
    auto named = [&] {
        return pBuff != nullptr && channel::Control(pBuff, word).load(std::memory_order_acquire) == commandId;
    };
    while (!named()) {
        int left = static_cast<int>(std::max<int64_t>(end - plat::NowMonotonicMilliseconds(), 0));
        if (left == 0 || WaitForProgram(objects_.data, left) != plat::WaitResult::Signalled) break;
        plat::EventReset(objects_.data);
    }
    return named();
}

// The program's answer about commandId: taken into its journal, or durable.
bool GlanboxProcess::AwaitAck(uint64_t commandId, channel::ControlWord word) {
    lastAckMissed_ = !AwaitWord(word, commandId, BudgetMs(kDataAckTimeoutMs));
    if (lastAckMissed_) {
        GLOG(LOG_INFO,
             "data cache: waring---not wait report thread ini event, CountSendData: %llu, "
             "CacheThreadRunState:%d ",
             static_cast<unsigned long long>(CountSendData.load()), RunState.load());
        return false;
    }
    if (word == channel::kTakenWord)
        GLOG(LOG_INFO, "data: cache thread---SendDataCount:%llu ",
             static_cast<unsigned long long>(CountSendData.load()));
    return true;
}

// The sync that ends a group. Once the shutdown budget is spent it still
// gets a short grace: the reports it covers are already in the journal,
// and a sync is quick.
bool GlanboxProcess::AwaitDurable(uint64_t commandId) {
    const int timeoutMs = std::max(BudgetMs(kDataAckTimeoutMs), bRealese ? kSyncGraceMs : 0);
    lastAckMissed_ = !AwaitWord(channel::kAcknowledgedWord, commandId, timeoutMs);
    if (lastAckMissed_)
        GLOG(LOG_INFO,
             "data cache: waring---report program did not make report %llu durable, CountSendData: %llu ",
             static_cast<unsigned long long>(commandId), static_cast<unsigned long long>(CountSendData.load()));
    return !lastAckMissed_;
}

// Takes the group's commands one by one, then makes them durable with one
// sync. Resumes where it stopped: a command written and not yet answered is
// waited for again, not written twice. Once the shutdown budget is spent,
// the group ends at the last command taken.
bool GlanboxProcess::AdvanceGroup(const std::deque<std::string>& batch, Group& group) {
    while (group.taken < group.size && !group.syncRequested) {
        const std::string& command = batch[group.taken];
        if (!group.written) {
            SendCounted(command);
            group.written = true;
        }
        if (!AwaitAck(ReportNumberOf(command), channel::kTakenWord)) return false;
        ++group.taken;
        group.written = false;
        if (bRealese && PastDeadline()) break;
    }
    if (group.taken == 0) return true;
    const uint64_t last = ReportNumberOf(batch[group.taken - 1]);
    if (!group.syncRequested) {
        RequestSync(last);
        group.syncRequested = true;
    }
    return AwaitDurable(last);
}

// Hands the first `size` commands of the batch over as one group. Done:
// group.taken of them are durable (all of them unless the shutdown budget
// ran out). Later: the program could not be restarted. Stop: shutdown. On
// Later and Stop none counts as delivered: the group is sent again, whole,
// to the next program (a program that died holding it may have journaled
// part of it: those come twice, with their numbers).
GlanboxProcess::Delivery GlanboxProcess::DeliverGroup(const std::deque<std::string>& batch, Group& group) {
    int missed = 0;
    for (;;) {
        const size_t takenBefore = group.taken;
        if (AdvanceGroup(batch, group)) {
            restartsWithoutAck_ = 0;
            return Delivery::Done;
        }
        group.slow = true;
        if (group.taken != takenBefore) missed = 0;
        if (PastDeadline()) return Delivery::Stop;
        const bool alive = ProgramAlive();
        // Slow is not yet hung: the command stays in the region, and the
        // program, which counts every pulse, still takes it.
        if (alive && ++missed < kMissedAcksBeforeHung) continue;
        if (alive) {
            GLOG(LOG_ERROR, "data cache thread, report program %ld missed %d acknowledgements, end it",
                 ProgramId(), missed);
            EndProgram();
        } else {
            GLOG(LOG_ERROR, "data cache thread, report program %ld ended, restart it", ProgramId());
        }
        if (bRealese) return Delivery::Stop;
        if (Restart() != CHECK_GO) return Delivery::Later;
        group = Group{group.size};
        group.slow = true;
        missed = 0;
    }
}

// Sends the queue, then whatever arrived meanwhile, until both are empty,
// in groups of at most kGroupMaxEvents with one journal sync each.
GlanboxProcess::BatchEnd GlanboxProcess::SendQueued() {
    std::deque<std::string> batch;
    queue_.TakeAll(batch);
    GLOG(LOG_INFO, "data: cache thread---pReportDataHandle->s_deque.size():%zu ", batch.size());
    for (;;) {
        while (!batch.empty()) {
            Group group{std::min(batch.size(), kGroupMaxEvents)};
            Delivery delivery = DeliverGroup(batch, group);
            const size_t durable = delivery == Delivery::Done ? group.taken : 0;
            for (size_t i = 0; i < durable; ++i, batch.pop_front()) queue_.Delivered(batch.front());
            deliveredTotal_ += durable;
            if (delivery != Delivery::Done || durable < group.size) {
                queue_.GiveBack(batch);
                if (delivery == Delivery::Later && !bRealese) return BatchEnd::WaitForNews;
                return BatchEnd::EndThread;
            }
            // The pause after an acknowledgement stays where it helps: when
            // nothing waits, events gather for the next group; when the
            // program was slow, it gets a breath. A backlog goes on at once.
            if (!bRealese && (group.slow || (batch.empty() && queue_.Queued() == 0))) Pause(kAfterAckPauseMs);
        }
        if (bRealese && queue_.Queued() == 0)
            GLOG(LOG_INFO, "data cache: CountSendData: %llu, CacheThreadRunState:%d ",
                 static_cast<unsigned long long>(CountSendData.load()), RunState.load());
        queue_.TakeAll(batch);
        GLOG(LOG_INFO, "data: cache thread---tmpDeque.size():%zu ", batch.size());
        if (batch.empty()) return bRealese ? BatchEnd::EndThread : BatchEnd::Idle;
    }
}

void GlanboxProcess::RunCacheLoop() {
    uint64_t seenWakeups = 0;
    bool onlyNewWakeup = false;
    for (;;) {
        // The queue is tested before sleeping, so an event queued while the
        // thread was busy is not left for the next event's notification.
        queue_.WaitForWork(seenWakeups, onlyNewWakeup, [this] { return bRealese.load(); });
        onlyNewWakeup = false;
        size_t queued = queue_.Queued();
        // A channel that could not be opened, or a program without its
        // journal, is tried again on the next notification, although
        // DataReport queued nothing meanwhile.
        if (queued == 0 && !((channelUnavailable_ || journalRefused_) && !bRealese)) {
            if (bRealese) {
                GLOG(LOG_INFO, "data cache thread, RunState == DATA_CACHE_STATE_END, break, s_deque.size:%zu ",
                     queued);
                return;
            }
            GLOG(LOG_INFO, "data: cache thread---pReportDataHandle->s_deque.size():%zu ", queued);
            continue;
        }
        int check = CheckReportProcess(this);
        if (check == CHECK_STOP) {
            GLOG(LOG_INFO, "data cache: next step exit thread ");
            return;
        }
        if (check == CHECK_NOT_NOW) {
            GLOG(LOG_INFO, "data cache: next step continue wait ");
            if (bRealese) return;
            // The commands stay queued until the next notification.
            onlyNewWakeup = true;
            continue;
        }
        BatchEnd end = SendQueued();
        if (end == BatchEnd::EndThread) return;
        onlyNewWakeup = end == BatchEnd::WaitForNews;
    }
}

// A program that still answers gets "exit"; one that stopped answering is
// ended, as it would never read it.
void GlanboxProcess::SendExitCommand() {
    GLOG(LOG_INFO,
         "data cache: RunState:%d, CountSendData:%llu, bRealese:%d and send exit cmd to report thread.",
         RunState.load(), static_cast<unsigned long long>(CountSendData.load()), bRealese ? 1 : 0);
    if (pBuff == nullptr) {
        GLOG(LOG_ERROR, "SendExitProcessComm pBuff error");
    } else if (!CheckProcessIsExist(*this)) {
        GLOG(LOG_INFO,
             "data SendExit ProcessComm, RunState:%d, report thread not exist, don't need send exit cmd",
             RunState.load());
    } else if (lastAckMissed_) {
        GLOG(LOG_INFO, "data SendExit ProcessComm, RunState:%d, report program %ld does not answer, end it",
             RunState.load(), ProgramId());
        EndProgram();
    } else {
        GLOG(LOG_INFO, "data SendExit ProcessComm, RunState:%d, send exit cmd", RunState.load());
        WriteCommandId(0);
        SendReportCommand(channel::kExitCommand);
    }
}

// Replaces the program: the old channel goes, a new program is launched and
// initialised. Without an acknowledgement since, the fourth replacement in a
// row waits for the back-off.
int GlanboxProcess::Restart() {
    const int64_t now = plat::NowMonotonicMilliseconds();
    if (restartsWithoutAck_ >= kRestartsBeforeBackoff && now < restartNotBefore_) {
        GLOG(LOG_INFO, "data cache thread, no restart for %lld s: the last programs took nothing",
             static_cast<long long>((restartNotBefore_ - now + 999) / 1000));
        return CHECK_NOT_NOW;
    }
    // Joined, not merely told to stop: two heart threads never outlive a
    // restart, and none waits on an event that is about to be closed.
    StopHeartThread();
    if (RunState == DATA_CACHE_STATE_RUN) {
        GLOG(LOG_INFO, "data cache thread, repeat creat data thread");
        FreeShareProcessResource(DATA_CACHE_STATE_RUN);
        GLOG(LOG_INFO, "data cache thread, old resource free");
    }
    int32_t state = RunState;
    if (state != DATA_CACHE_STATE_NONE && state != DATA_CACHE_STATE_RUN) return CHECK_GO;
    if (++restartsWithoutAck_ >= kRestartsBeforeBackoff) restartNotBefore_ = now + kRestartBackoffSeconds * 1000;
    return Relaunch();
}

// Launches the program and sends it the init command. CHECK_GO when the
// queue may be sent, CHECK_NOT_NOW when the launch or the init failed.
int GlanboxProcess::Relaunch() {
    Pause(kBeforeRelaunchMs);
    GLOG(LOG_INFO, "data cache thread, waite 0.5s");
    if (bRealese) return CHECK_STOP;
    // Read afresh: the host's device id and domain may have come or
    // changed since the last launch.
    const ReportLaunchFacts facts = factsSource_ != nullptr ? factsSource_() : ReportLaunchFacts{};
    if (!CreateReportProcess(facts.directory)) {
        GLOG(LOG_ERROR, "data cache thread,  get init failed");
        return CHECK_NOT_NOW;
    }
    GLOG(LOG_INFO, "data cache thread, start init report thread.");
    if (!InitXaglanbox(facts.directory, facts.deviceId, facts.serviceDomain)) {
        GLOG(LOG_ERROR, "data cache thread, fail init report thread");
        return CHECK_NOT_NOW;
    }
    Pause(kAfterInitMs);
    GLOG(LOG_INFO, "data cache thread, init CountSendData == 0 last CountSendData: %llu ",
         static_cast<unsigned long long>(CountSendData.load()));
    // Report numbers go on: a command sent again keeps its number, by which
    // a duplicate can be told.
    CountSendData = 0;
    return CHECK_GO;
}

// The liveness check before a batch: the program this library launched,
// not any process of that name, and one whose heartbeat is fresh.
int CheckReportProcess(GlanboxProcess* p) {
    int64_t now = plat::NowMonotonicMilliseconds();
    p->lastCheckTime = now;
    // Read once: the heart thread may record the first heartbeat between two
    // reads, and a gap taken from "none yet" would then pass for a hang.
    const int64_t heartTime = p->heart_.LastBeatMs();
    const int64_t gapSeconds = (now - heartTime) / 1000;
    int32_t heartGap = static_cast<int32_t>(std::clamp<int64_t>(gapSeconds, INT32_MIN, INT32_MAX));
    int32_t state = p->RunState;
    if (state == DATA_CACHE_STATE_RUN && CheckProcessIsExist(*p)) {
        // Before its first heartbeat a program is judged by its answers only.
        if (heartGap < kHeartbeatToleranceSeconds || heartTime == 0) {
            GLOG(LOG_INFO, "data cache thread, heartGap time:%d small, no need check and create thread ",
                 heartGap);
            return CHECK_GO;
        }
        GLOG(LOG_ERROR, "data cache thread, heartGap time:%d, report program %ld hangs, end it", heartGap,
             p->ProgramId());
        p->EndProgram();
    }
    if (p->bRealese || state == DATA_CACHE_STATE_END) {
        GLOG(LOG_INFO, "data cache thread, RunState == DATA_CACHE_STATE_END, and report thread not exist");
        return CHECK_STOP;
    }
    if (state == DATA_CACHE_STATE_CREATE) {
        GLOG(LOG_INFO, "data cache thread, RunState == DATA_CACHE_STATE_CREATE, next time to report data");
        return CHECK_NOT_NOW;
    }
    if (state == DATA_CACHE_STATE_RUN)
        GLOG(LOG_INFO, "data cache thread, RunState == DATA_CACHE_STATE_RUN, but process not exist");
    return p->Restart();
}

unsigned cacheThreadFunc(void* object) {
    GlanboxProcess* p = static_cast<GlanboxProcess*>(object);
    try {
        if (p == nullptr) return 0;
        p->RunCacheLoop();
        p->SendExitCommand();
    } catch (const std::exception& error) {
        GLOG(LOG_ERROR, "data cache thread failed: %s", error.what());
    } catch (...) {
        GLOG(LOG_ERROR, "data cache thread failed");
    }
    // Announced whatever happened above, so that the teardown never waits
    // for a thread that has gone.
    if (p != nullptr) p->AnnounceCacheEnd();
    GLOG(LOG_INFO, "data , data cache: cache thread exit.");
    return 0;
}

unsigned heartThreadFunc(void* object) {
    if (object == nullptr) return 0xFFFFFFFFu;
    GlanboxProcess* p = static_cast<GlanboxProcess*>(object);
    try {
        p->heart_.Run();
    } catch (const std::exception& error) {
        GLOG(LOG_ERROR, "data heart thread failed: %s", error.what());
    } catch (...) {
        GLOG(LOG_ERROR, "data heart thread failed");
    }
    GLOG(LOG_INFO, "data , data cache: heartThreadFunc exit.");
    return 0;
}

}  // namespace glanbox
