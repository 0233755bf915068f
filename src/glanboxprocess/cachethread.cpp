// The cache thread, which hands queued report commands to the report
// program, the heart thread, which records its heartbeats, and the liveness
// check with the restart.
#include <exception>

#include "common/commoninfo.h"
#include "common/config.h"
#include "glanboxprocess/channel.h"
#include "glanboxprocess/glanboxprocess.h"
#include "log/writelog.h"

namespace {

enum CheckResult { CHECK_STOP = 0, CHECK_NOT_NOW = 1, CHECK_GO = 2 };

constexpr unsigned kAfterAckPauseMs = 20;
constexpr unsigned kBeforeRelaunchMs = 500;
constexpr unsigned kAfterInitMs = 100;
constexpr unsigned kFailedHeartWaitPauseMs = 100;

size_t QueuedCount(GlanboxProcess* p) {
    std::lock_guard<std::mutex> lock(p->queueMutex);
    return p->s_deque.size();
}

// Sends one command and waits for the program's acknowledgement. The data
// event is cleared first, so that an acknowledgement that came too late for
// the previous command cannot pass for this one's.
void SendOne(GlanboxProcess* p, const std::string& command) {
    uint64_t count;
    {
        std::lock_guard<std::mutex> lock(p->queueMutex);
        count = ++p->CountSendData;
    }
    plat::EventReset(p->dataEvent);
    p->SendReportCommand(command);
    plat::WaitResult acknowledged = plat::EventWait(p->dataEvent, kDataAckTimeoutMs);
    plat::EventReset(p->dataEvent);
    if (acknowledged == plat::WaitResult::Signalled) {
        plat::SleepMilliseconds(kAfterAckPauseMs);
        GLOG(LOG_INFO, "data: cache thread---SendDataCount:%llu ",
             static_cast<unsigned long long>(count));
    } else {
        GLOG(LOG_INFO,
             "data cache: waring---not wait report thread ini event, CountSendData: %llu, "
             "CacheThreadRunState:%d ",
             static_cast<unsigned long long>(count), p->RunState.load());
    }
}

// Sends the queue, then whatever arrived meanwhile, until both are empty.
// True when the thread is to end (shutdown with nothing left).
bool SendQueued(GlanboxProcess* p) {
    std::deque<std::string> batch;
    {
        std::lock_guard<std::mutex> lock(p->queueMutex);
        batch.swap(p->s_deque);
    }
    GLOG(LOG_INFO, "data: cache thread---pReportDataHandle->s_deque.size():%zu ", batch.size());
    for (;;) {
        for (; !batch.empty(); batch.pop_front()) SendOne(p, batch.front());
        if (p->bRealese && QueuedCount(p) == 0)
            GLOG(LOG_INFO, "data cache: CountSendData: %llu, CacheThreadRunState:%d ",
                 static_cast<unsigned long long>(p->CountSendData.load()), p->RunState.load());
        {
            std::lock_guard<std::mutex> lock(p->queueMutex);
            batch.swap(p->s_deque);
        }
        GLOG(LOG_INFO, "data: cache thread---tmpDeque.size():%zu ", batch.size());
        if (batch.empty()) return p->bRealese;
    }
}

// Waits until something is queued, a new notification came, or shutdown
// began. The queue is tested before sleeping, so an event queued while the
// thread was busy is not left for the next event's notification.
void WaitForWork(GlanboxProcess* p, uint64_t& seenWakeups, bool onlyNewWakeup) {
    std::unique_lock<std::mutex> lock(p->queueMutex);
    p->cacheWakeup.wait(lock, [&] {
        return p->bRealese || p->wakeupCount != seenWakeups ||
               (!onlyNewWakeup && !p->s_deque.empty());
    });
    seenWakeups = p->wakeupCount;
}

void RunCacheLoop(GlanboxProcess* p) {
    uint64_t seenWakeups = 0;
    bool onlyNewWakeup = false;
    for (;;) {
        GetGlanboxProcess();
        WaitForWork(p, seenWakeups, onlyNewWakeup);
        onlyNewWakeup = false;
        if (!FindGlanboxProcess()) {
            GLOG(LOG_INFO, "data cache thread, pInstance == nullptr, exit");
            return;
        }
        size_t queued = QueuedCount(p);
        if (queued == 0) {
            if (p->bRealese) {
                GLOG(LOG_INFO, "data cache thread, RunState == DATA_CACHE_STATE_END, break, s_deque.size:%zu ",
                     queued);
                return;
            }
            GLOG(LOG_INFO, "data: cache thread---pReportDataHandle->s_deque.size():%zu ", queued);
            continue;
        }
        int check = CheckReportProcess(p);
        if (check == CHECK_STOP) {
            GLOG(LOG_INFO, "data cache: next step exit thread ");
            return;
        }
        if (check == CHECK_NOT_NOW) {
            GLOG(LOG_INFO, "data cache: next step continue wait ");
            if (p->bRealese) return;
            // The commands stay queued until the next notification.
            onlyNewWakeup = true;
            continue;
        }
        if (SendQueued(p)) return;
    }
}

void SendExitCommand(GlanboxProcess* p) {
    if (!FindGlanboxProcess()) return;
    GLOG(LOG_INFO,
         "data cache: RunState:%d, CountSendData:%llu, bRealese:%d and send exit cmd to report thread.",
         p->RunState.load(), static_cast<unsigned long long>(p->CountSendData.load()),
         p->bRealese ? 1 : 0);
    if (p->pBuff == nullptr) {
        GLOG(LOG_ERROR, "SendExitProcessComm pBuff error");
    } else if (CheckProcessIsExist()) {
        GLOG(LOG_INFO, "data SendExit ProcessComm, RunState:%d, send exit cmd", p->RunState.load());
        p->SendReportCommand(channel::kExitCommand);
    } else {
        GLOG(LOG_INFO,
             "data SendExit ProcessComm, RunState:%d, report thread not exist, don't need send exit cmd",
             p->RunState.load());
    }
}

// Relaunches the program and sends it the init command. CHECK_GO when the
// queue may be sent, CHECK_NOT_NOW when the launch or the init failed.
int Relaunch(GlanboxProcess* p) {
    plat::SleepMilliseconds(kBeforeRelaunchMs);
    GLOG(LOG_INFO, "data cache thread, waite 0.5s");
    std::string directory = ReportProgramDirectory();
    if (!p->CreateReportProcess(directory)) {
        GLOG(LOG_ERROR, "data cache thread,  get init failed");
        return CHECK_NOT_NOW;
    }
    // UnInit may be destroying the host facts on its own thread meanwhile.
    std::string serviceDomain;
    if (!CopyDomainUrl(serviceDomain)) return CHECK_GO;
    std::string deviceId = GetGlanboxIni()->deviceId;
    GLOG(LOG_INFO, "data cache thread, start init report thread.");
    if (!p->InitXaglanbox(directory, deviceId, serviceDomain)) {
        GLOG(LOG_ERROR, "data cache thread, fail init report thread");
        return CHECK_NOT_NOW;
    }
    plat::SleepMilliseconds(kAfterInitMs);
    GLOG(LOG_INFO, "data cache thread, init CountSendData == 0 last CountSendData: %llu ",
         static_cast<unsigned long long>(p->CountSendData.load()));
    std::lock_guard<std::mutex> lock(p->seqMutex);
    p->reportSeq = 0;
    p->CountSendData = 0;
    return CHECK_GO;
}

}  // namespace

int CheckReportProcess(GlanboxProcess* p) {
    int64_t now = plat::NowEpochSeconds();
    p->lastCheckTime = now;
    int32_t heartGap = static_cast<int32_t>(static_cast<uint32_t>(now) -
                                            static_cast<uint32_t>(p->heartTime.load()));
    // A fresh heartbeat vouches for a running program only: after a failed
    // start the heart thread's own stop wake-up also stamps heartTime, and
    // trusting it would send the queue into a channel nobody reads.
    if (heartGap < kHeartbeatToleranceSeconds && p->RunState == DATA_CACHE_STATE_RUN) {
        GLOG(LOG_INFO, "data cache thread, heartGap time:%d small, no need check and create thread ",
             heartGap);
        return CHECK_GO;
    }
    if (CheckProcessIsExist()) return CHECK_GO;
    int32_t state = p->RunState;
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
    // Joined, not merely told to stop: two heart threads never outlive a
    // restart, and none waits on an event that is about to be closed.
    p->StopHeartThread();
    if (p->RunState == DATA_CACHE_STATE_RUN) {
        GLOG(LOG_INFO, "data cache thread, repeat creat data thread");
        p->FreeShareProcessResource(DATA_CACHE_STATE_RUN);
        GLOG(LOG_INFO, "data cache thread, old resource free");
    }
    if (!FindGlanboxProcess()) {
        GLOG(LOG_INFO, "data cache thread, pInstance == nullptr, exit");
        return CHECK_STOP;
    }
    state = p->RunState;
    if (state != DATA_CACHE_STATE_NONE && state != DATA_CACHE_STATE_RUN) return CHECK_GO;
    return Relaunch(p);
}

unsigned cacheThreadFunc(void* object) {
    GlanboxProcess* p = static_cast<GlanboxProcess*>(object);
    try {
        GetGlanboxProcess();
        if (p == nullptr) return 0;
        RunCacheLoop(p);
        SendExitCommand(p);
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
        bool lastWaitFailed = false;
        for (;;) {
            plat::WaitResult result = plat::EventWait(p->heartEvent, -1);
            if (!FindGlanboxProcess()) {
                GLOG(LOG_INFO, "data , data cache: heartHandle==null.");
                break;
            }
            if (result == plat::WaitResult::Signalled) {
                p->heartTime = plat::NowEpochSeconds();
                plat::EventReset(p->heartEvent);
                GLOG(LOG_INFO, "data , data cache: receive signal, heartTime:%lld  ",
                     static_cast<long long>(p->heartTime.load()));
            } else {
                // A wait that fails at once would spin: pause, and say it once.
                if (!lastWaitFailed) GLOG(LOG_ERROR, "data , data cache: heart event wait failed");
                plat::SleepMilliseconds(kFailedHeartWaitPauseMs);
            }
            lastWaitFailed = result != plat::WaitResult::Signalled;
            if (p->bRealese || p->stopHeart) break;
        }
    } catch (const std::exception& error) {
        GLOG(LOG_ERROR, "data heart thread failed: %s", error.what());
    } catch (...) {
        GLOG(LOG_ERROR, "data heart thread failed");
    }
    GLOG(LOG_INFO, "data , data cache: heartThreadFunc exit.");
    return 0;
}
