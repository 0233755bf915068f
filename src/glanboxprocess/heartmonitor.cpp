#include "glanboxprocess/heartmonitor.h"

#include "glanboxprocess/workerthread.h"
#include "log/writelog.h"

namespace glanbox {

namespace {

constexpr unsigned kFailedHeartWaitPauseMs = 100;

}  // namespace

bool HeartMonitor::Start(plat::NamedEvent* heart, const char* name, std::function<void()> entry) {
    heart_ = heart;
    stop_ = false;
    return StartWorkerThread(thread_, threadId_, name, std::move(entry));
}

// The stop flag is read after each wake-up, and set before the event: a
// stop asked for while a beat is being handled is seen at the next wait.
void HeartMonitor::Run() {
    bool lastWaitFailed = false;
    for (;;) {
        plat::WaitResult result = plat::EventWait(heart_, -1);
        if (result == plat::WaitResult::Signalled) {
            lastBeat_ = plat::NowMonotonicMilliseconds();
            plat::EventReset(heart_);
            GLOG(LOG_INFO, "data , data cache: receive signal, heartTime:%lld  ",
                 static_cast<long long>(lastBeat_.load() / 1000));
        } else {
            // A wait that fails at once would spin: pause, and say it once.
            if (!lastWaitFailed) GLOG(LOG_ERROR, "data , data cache: heart event wait failed");
            plat::SleepMilliseconds(kFailedHeartWaitPauseMs);
        }
        lastWaitFailed = result != plat::WaitResult::Signalled;
        if (stop_) break;
    }
}

void HeartMonitor::RequestStop() {
    stop_ = true;
    if (thread_.joinable()) plat::EventSet(heart_);
}

void HeartMonitor::Stop() {
    RequestStop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace glanbox
