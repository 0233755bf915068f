#include "glanboxprocess/glanboxprocess.h"

#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>

#include "common/config.h"
#include "common/exportframe.h"
#include "log/writelog.h"
#include "platform/platform.h"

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

bool GlanboxProcess::EnqueueReportEvent(const char* event, const char* data) {
    if (event == nullptr || *event == '\0') {
        LogRefusal(RefusalLog::kEmptyEvent, "DataReport event is empty");
        return false;
    }
    if (!FindGlanboxProcess()) {
        LogRefusal(RefusalLog::kEnded, "data DataReport process state==end, dispose this event");
        return false;
    }
    if (link_.ChannelUnavailable()) {
        queue_.Wake();  // the courier tries the channel again
        LogRefusal(RefusalLog::kNoChannel, "data DataReport report channel cannot be opened, dispose this event");
        return false;
    }
    if (link_.JournalRefused()) {
        queue_.Wake();  // the courier launches again, within its back-off
        LogRefusal(RefusalLog::kNoJournal, "data DataReport report program has no journal, dispose this event");
        return false;
    }
    // The region holds one command: a longer one would reach the program
    // as an empty region while counting as sent.
    switch (queue_.Add(event, data)) {
    case ReportQueue::Added::TooLong:
        LogRefusal(RefusalLog::kTooLong, "data DataReport command exceeds " + std::to_string(channel::kRegionSize) +
                                             " bytes, dispose this event");
        return false;
    case ReportQueue::Added::Full:
        LogRefusal(RefusalLog::kQueueFull, "data DataReport queue full, dispose this event");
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
    if (courier_.Running()) return true;
    // Registered once, after the log writer exists, so it runs before the
    // writer goes at exit.
    static const bool drainRegistered = std::atexit(DrainAtExit) == 0;
    (void)drainRegistered;
    // Cleared by the starter, not by the thread: an UnInit that follows at
    // once must not have its flag wiped by a thread that starts late.
    budget_.Clear();
    return courier_.Start(source);
}

// Events still waiting once the courier has ended are not delivered: said
// once, with their number.
void GlanboxProcess::CountUndelivered() {
    const std::size_t left = queue_.DropAll();
    if (left > 0) GLOG(LOG_ERROR, "data %zu queued events not delivered to the report program", left);
    // The true counts, once: refusal lines are paced.
    GLOG(LOG_INFO, "data DataReport totals: accepted %llu, refused %llu, delivered %llu, not delivered %zu",
         static_cast<unsigned long long>(acceptedTotal_.load()), static_cast<unsigned long long>(refusals_.Total()),
         static_cast<unsigned long long>(courier_.DeliveredTotal()), left);
}

// The process is ending and the courier's and heart threads are gone
// (Windows ends them before the exit handlers run): nothing can be
// delivered and no thread waited for, and a lock one of them held when it
// was ended stays held. What was not delivered is counted, when the
// queue's lock is free.
void GlanboxProcess::AbandonAtProcessEnd() {
    if (shutDown_.exchange(true)) return;
    std::size_t left = 0;
    if (!queue_.TryPending(left)) return;
    if (left > 0) GLOG(LOG_ERROR, "data %zu queued events not delivered to the report program", left);
}

bool GlanboxProcess::DiscardIfIdle() {
    if (courier_.Running() || !link_.Idle()) return false;
    shutDown_ = true;  // nothing to tear down, and nothing to log at unload
    return true;
}

void GlanboxProcess::Shutdown() {
    if (shutDown_.exchange(true)) return;
    GLOG(LOG_INFO, "data , 11 ~GlanboxProcess threadState: %d", courier_.RunState());
    budget_.Begin(kShutdownBudgetMs);
    link_.RequestHeartStop();
    // The courier ends (within the budget) before the channel it writes to
    // is released.
    link_.FreeShareProcessResource(DATA_CACHE_STATE_END, [this] { courier_.Stop(); });
    CountUndelivered();
    GLOG(LOG_INFO, "data , 22 ~GlanboxProcess threadState: %d", courier_.RunState());
}

}  // namespace glanbox
