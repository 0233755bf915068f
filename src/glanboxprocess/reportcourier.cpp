#include "glanboxprocess/reportcourier.h"

#include <algorithm>
#include <climits>
#include <exception>

#include "glanboxprocess/channel.h"
#include "glanboxprocess/workerthread.h"
#include "log/writelog.h"

namespace glanbox {

namespace {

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

unsigned cacheThreadFunc(void* object) {
    ReportCourier* courier = static_cast<ReportCourier*>(object);
    try {
        if (courier == nullptr) return 0;
        courier->Run();
        courier->link_.SendExit();
    } catch (const std::exception& error) {
        GLOG(LOG_ERROR, "data cache thread failed: %s", error.what());
    } catch (...) {
        GLOG(LOG_ERROR, "data cache thread failed");
    }
    if (courier != nullptr) courier->ended_ = true;
    GLOG(LOG_INFO, "data , data cache: cache thread exit.");
    return 0;
}

bool ReportCourier::Start(LaunchFactsSource source) {
    if (thread_.joinable()) return true;
    factsSource_ = source;
    started_ = StartWorkerThread(thread_, CacheThreadid, kCacheThreadName, [this] { cacheThreadFunc(this); });
    return started_;
}

void ReportCourier::Stop() {
    if (!thread_.joinable()) return;
    if (!ended_)
        GLOG(LOG_INFO, "data , bRealese update true wait data therad exit: threadState: %d", RunState());
    queue_.Wake();
    thread_.join();
}

// Takes the group's commands one by one, then makes them durable with one
// sync. Resumes where it stopped: a command written and not yet answered is
// waited for again, not written twice. Once the shutdown budget is spent,
// the group ends at the last command taken.
bool ReportCourier::AdvanceGroup(const std::deque<std::string>& batch, Group& group) {
    while (group.taken < group.size && !group.syncRequested) {
        const std::string& command = batch[group.taken];
        if (!group.written) {
            link_.SendReport(ReportNumberOf(command), command);
            group.written = true;
        }
        if (!link_.AwaitAnswer(ReportNumberOf(command), channel::kTakenWord)) {
            // Cut short by the budget: what was taken still gets its sync.
            if (!(budget_.Releasing() && budget_.Spent())) return false;
            break;
        }
        ++group.taken;
        group.written = false;
        if (budget_.Releasing() && budget_.Spent()) break;
    }
    if (group.taken == 0) return true;
    const uint64_t last = ReportNumberOf(batch[group.taken - 1]);
    if (!group.syncRequested) {
        link_.RequestSync(last);
        group.syncRequested = true;
    }
    return link_.AwaitDurable(last);
}

// Hands the first `size` commands of the batch over as one group. Done:
// group.taken of them are durable (all of them unless the shutdown budget
// ran out). Later: the program could not be restarted. Stop: shutdown. On
// Later and Stop none counts as delivered: the group is sent again, whole,
// to the next program (a program that died holding it may have journaled
// part of it: those come twice, with their numbers).
ReportCourier::Delivery ReportCourier::DeliverGroup(const std::deque<std::string>& batch, Group& group) {
    int missed = 0;
    for (;;) {
        const size_t takenBefore = group.taken;
        if (AdvanceGroup(batch, group)) {
            restartsWithoutAck_ = 0;
            return Delivery::Done;
        }
        group.slow = true;
        if (group.taken != takenBefore) missed = 0;
        if (budget_.Spent()) return Delivery::Stop;
        const bool alive = link_.ProgramAlive();
        // Slow is not yet hung: the command stays in the region, and the
        // program, which counts every pulse, still takes it.
        if (alive && ++missed < kMissedAcksBeforeHung) continue;
        if (alive) {
            GLOG(LOG_ERROR, "data cache thread, report program %ld missed %d acknowledgements, end it",
                 link_.ProgramId(), missed);
            link_.EndProgram();
        } else {
            GLOG(LOG_ERROR, "data cache thread, report program %ld ended, restart it", link_.ProgramId());
        }
        if (budget_.Releasing()) return Delivery::Stop;
        if (Restart() != CHECK_GO) return Delivery::Later;
        group = Group{group.size};
        group.slow = true;
        missed = 0;
    }
}

// Sends the queue, then whatever arrived meanwhile, until both are empty,
// in groups of at most kGroupMaxEvents with one journal sync each.
ReportCourier::BatchEnd ReportCourier::SendQueued() {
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
                if (delivery == Delivery::Later && !budget_.Releasing()) return BatchEnd::WaitForNews;
                return BatchEnd::EndThread;
            }
            // The pause after an acknowledgement stays where it helps: when
            // nothing waits, events gather for the next group; when the
            // program was slow, it gets a breath. A backlog goes on at once.
            if (!budget_.Releasing() && (group.slow || (batch.empty() && queue_.Queued() == 0)))
                budget_.Pause(kAfterAckPauseMs);
        }
        if (budget_.Releasing() && queue_.Queued() == 0)
            GLOG(LOG_INFO, "data cache: CountSendData: %llu, CacheThreadRunState:%d ",
                 static_cast<unsigned long long>(link_.SentCount()), RunState());
        queue_.TakeAll(batch);
        GLOG(LOG_INFO, "data: cache thread---tmpDeque.size():%zu ", batch.size());
        if (batch.empty()) return budget_.Releasing() ? BatchEnd::EndThread : BatchEnd::Idle;
    }
}

void ReportCourier::Run() {
    uint64_t seenWakeups = 0;
    bool onlyNewWakeup = false;
    for (;;) {
        // The queue is tested before sleeping, so an event queued while the
        // thread was busy is not left for the next event's notification.
        queue_.WaitForWork(seenWakeups, onlyNewWakeup, [this] { return budget_.Releasing(); });
        onlyNewWakeup = false;
        size_t queued = queue_.Queued();
        // A channel that could not be opened, or a program without its
        // journal, is tried again on the next notification, although
        // DataReport queued nothing meanwhile.
        const bool retry = link_.ChannelUnavailable() || link_.JournalRefused();
        if (queued == 0 && !(retry && !budget_.Releasing())) {
            if (budget_.Releasing()) {
                GLOG(LOG_INFO, "data cache thread, RunState == DATA_CACHE_STATE_END, break, s_deque.size:%zu ",
                     queued);
                return;
            }
            GLOG(LOG_INFO, "data: cache thread---pReportDataHandle->s_deque.size():%zu ", queued);
            continue;
        }
        CheckResult check = CheckReportProcess();
        if (check == CHECK_STOP) {
            GLOG(LOG_INFO, "data cache: next step exit thread ");
            return;
        }
        if (check == CHECK_NOT_NOW) {
            GLOG(LOG_INFO, "data cache: next step continue wait ");
            if (budget_.Releasing()) return;
            // The commands stay queued until the next notification.
            onlyNewWakeup = true;
            continue;
        }
        BatchEnd end = SendQueued();
        if (end == BatchEnd::EndThread) return;
        onlyNewWakeup = end == BatchEnd::WaitForNews;
    }
}

// Replaces the program: the old channel goes, a new program is launched and
// initialised. Without an acknowledgement since, the fourth replacement in a
// row waits for the back-off.
ReportCourier::CheckResult ReportCourier::Restart() {
    const int64_t now = plat::NowMonotonicMilliseconds();
    if (restartsWithoutAck_ >= kRestartsBeforeBackoff && now < restartNotBefore_) {
        GLOG(LOG_INFO, "data cache thread, no restart for %lld s: the last programs took nothing",
             static_cast<long long>((restartNotBefore_ - now + 999) / 1000));
        return CHECK_NOT_NOW;
    }
    // Joined, not merely told to stop: two heart threads never outlive a
    // restart, and none waits on an event that is about to be closed.
    link_.StopHeart();
    if (link_.State() == DATA_CACHE_STATE_RUN) {
        GLOG(LOG_INFO, "data cache thread, repeat creat data thread");
        link_.FreeShareProcessResource(DATA_CACHE_STATE_RUN);
        GLOG(LOG_INFO, "data cache thread, old resource free");
    }
    if (++restartsWithoutAck_ >= kRestartsBeforeBackoff) restartNotBefore_ = now + kRestartBackoffSeconds * 1000;
    return Relaunch();
}

// Launches the program and sends it the init command. CHECK_GO when the
// queue may be sent, CHECK_NOT_NOW when the launch or the init failed.
ReportCourier::CheckResult ReportCourier::Relaunch() {
    budget_.Pause(kBeforeRelaunchMs);
    GLOG(LOG_INFO, "data cache thread, waite 0.5s");
    if (budget_.Releasing()) return CHECK_STOP;
    // Read afresh: the host's device id and domain may have come or
    // changed since the last launch.
    const ReportLaunchFacts facts = factsSource_ != nullptr ? factsSource_() : ReportLaunchFacts{};
    if (!link_.CreateReportProcess(facts.directory)) {
        GLOG(LOG_ERROR, "data cache thread,  get init failed");
        return CHECK_NOT_NOW;
    }
    GLOG(LOG_INFO, "data cache thread, start init report thread.");
    if (!link_.InitXaglanbox(facts.directory, facts.deviceId, facts.serviceDomain)) {
        GLOG(LOG_ERROR, "data cache thread, fail init report thread");
        return CHECK_NOT_NOW;
    }
    budget_.Pause(kAfterInitMs);
    // Report numbers go on: a command sent again keeps its number, by which
    // a duplicate can be told.
    GLOG(LOG_INFO, "data cache thread, init CountSendData == 0 last CountSendData: %llu ",
         static_cast<unsigned long long>(link_.ResetSentCount()));
    return CHECK_GO;
}

// The liveness check before a batch: the program this library launched,
// not any process of that name, and one whose heartbeat is fresh.
ReportCourier::CheckResult ReportCourier::CheckReportProcess() {
    const int64_t lastCheckTime = plat::NowMonotonicMilliseconds();
    // Read once: the heart thread may record the first heartbeat between two
    // reads, and a gap taken from "none yet" would then pass for a hang.
    const int64_t heartTime = link_.LastBeatMs();
    const int64_t gapSeconds = (lastCheckTime - heartTime) / 1000;
    int32_t heartGap = static_cast<int32_t>(std::clamp<int64_t>(gapSeconds, INT32_MIN, INT32_MAX));
    const int32_t state = link_.State();
    if (state == DATA_CACHE_STATE_RUN && CheckProcessIsExist(link_)) {
        // Before its first heartbeat a program is judged by its answers only.
        if (heartGap < kHeartbeatToleranceSeconds || heartTime == 0) {
            GLOG(LOG_INFO, "data cache thread, heartGap time:%d small, no need check and create thread ", heartGap);
            return CHECK_GO;
        }
        GLOG(LOG_ERROR, "data cache thread, heartGap time:%d, report program %ld hangs, end it", heartGap,
             link_.ProgramId());
        link_.EndProgram();
    }
    if (budget_.Releasing()) {
        GLOG(LOG_INFO, "data cache thread, RunState == DATA_CACHE_STATE_END, and report thread not exist");
        return CHECK_STOP;
    }
    if (state == DATA_CACHE_STATE_RUN)
        GLOG(LOG_INFO, "data cache thread, RunState == DATA_CACHE_STATE_RUN, but process not exist");
    return Restart();
}

}  // namespace glanbox
