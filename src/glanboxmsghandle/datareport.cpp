// The usage-event exports: InitDataReport starts the report pipeline once
// per process, DataReport queues one event for the report program.
#include <exception>
#include <mutex>

#include "common/commoninfo.h"
#include "common/config.h"
#include "glanboxmsghandle.h"
#include "common/exportframe.h"
#include "glanboxprocess/glanboxprocess.h"
#include "log/writelog.h"

namespace glanbox {

namespace {

// Serialises InitDataReport, so that two host threads cannot both start a
// pipeline. A pipeline starts once per Init: UnInit takes it down, and the
// next Init's InitDataReport builds a new one.
std::mutex g_initDataReportMutex;

// What a launch needs, read afresh at every launch by the cache thread.
// Before Init (or during UnInit) the host facts are not there: the launch
// then fails and is tried again later. The settings' device id is read
// only once Init has published it (the flag is set after the write).
ReportLaunchFacts CurrentLaunchFacts() {
    ReportLaunchFacts facts;
    facts.directory = ReportProgramDirectory();
    if (!bInitFuncCallFlag) return facts;
    facts.deviceId = GetGlanboxIni().deviceId;
    CopyDomainUrl(facts.serviceDomain);
    return facts;
}

// The first launch is tried here, so that a healthy program is ready when
// InitDataReport returns; whatever it gives, the cache thread is started,
// and it launches again (with its back-off) while events wait and no
// program runs. The mutex is the first in the pipeline's lock order
// (glanboxprocess.h).
void StartDataReport() {
    if (PipelineForkedAway()) return;
    std::lock_guard<std::mutex> lock(g_initDataReportMutex);
    std::shared_ptr<GlanboxProcess> process = GetGlanboxProcess();
    if (process->CacheThreadStarted()) {
        GLOG(LOG_INFO, "DataReport is init");
        return;
    }
    const ReportLaunchFacts facts = CurrentLaunchFacts();
    if (bInitFuncCallFlag && process->Link().CreateReportProcess(facts.directory)) {
        GLOG(LOG_INFO, "data Glanboxmsghandle start init xa thread.");
        process->Link().InitXaglanbox(facts.directory, facts.deviceId, facts.serviceDomain);
        GLOG(LOG_INFO, "data Glanboxmsghandle end\tinit xa thread.");
    } else {
        GLOG(LOG_ERROR, "GlanboxProcess init failed");
    }
    if (process->StartCacheThread(CurrentLaunchFacts) && process->CacheThreadId() != 0)
        GLOG(LOG_INFO, "data GlanboxProcess, Create CacheThreadid:%ld heartThreadID:%ld",
             process->CacheThreadId(), process->HeartThreadId());
    else
        GLOG(LOG_ERROR, "data GlanboxProcess _beginthreadex Create CacheThread fail");
    GLOG(LOG_INFO, "data Glanboxmsghandle end\tCreate Cache Thread done.");
}

}  // namespace

}  // namespace glanbox


using namespace glanbox;

void InitDataReport(void) {
    try {
        StartDataReport();
    } catch (const std::exception& error) {
        GLOG(LOG_ERROR, "data InitDataReport failed: %s", error.what());
    } catch (...) {
        GLOG(LOG_ERROR, "data InitDataReport failed");
    }
}

bool DataReport(const char* event, const char* data) {
    return GuardExport(false, [&] {
        // Checked before any lock: in a forked child a lock may be held by
        // a thread the child does not have.
        if (!bInitFuncCallFlag || PipelineForkedAway()) return false;
        if (event == nullptr || data == nullptr) {
            GetGlanboxProcess()->LogRefusal(RefusalLog::kParamError, "DataReport param error");
            return false;
        }
        return GetGlanboxProcess()->EnqueueReportEvent(event, data);
    });
}
