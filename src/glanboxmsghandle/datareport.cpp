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
// pipeline. The completion flag is never cleared, not even by UnInit.
std::mutex g_initDataReportMutex;
bool g_dataReportStarted = false;

void StartDataReport() {
    std::lock_guard<std::mutex> lock(g_initDataReportMutex);
    if (g_dataReportStarted) {
        GLOG(LOG_INFO, "DataReport is init");
        return;
    }
    GlanboxIni* ini = &GetGlanboxIni();
    CommonInfo* info = &GetCommonInfo();
    // What a launch needs is taken here once; a restart by the cache thread
    // reads neither the settings nor the host facts, which UnInit may be
    // tearing down on another thread.
    ReportLaunchFacts facts{ReportProgramDirectory(), ini->deviceId, info->DomainUrl()};
    std::shared_ptr<GlanboxProcess> process = GetGlanboxProcess();
    if (!process->CreateReportProcess(facts.directory)) {
        GLOG(LOG_ERROR, "GlanboxProcess init failed");
        return;
    }
    GLOG(LOG_INFO, "data Glanboxmsghandle start init xa thread.");
    process->InitXaglanbox(facts.directory, facts.deviceId, facts.serviceDomain);
    GLOG(LOG_INFO, "data Glanboxmsghandle end\tinit xa thread.");
    if (process->StartCacheThread(facts) && process->CacheThreadId() != 0)
        GLOG(LOG_INFO, "data GlanboxProcess, Create CacheThreadid:%ld heartThreadID:%ld",
             process->CacheThreadId(), process->HeartThreadId());
    else
        GLOG(LOG_ERROR, "data GlanboxProcess _beginthreadex Create CacheThread fail");
    GLOG(LOG_INFO, "data Glanboxmsghandle end\tCreate Cache Thread done.");
    g_dataReportStarted = true;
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
        if (!bInitFuncCallFlag) return false;
        if (event == nullptr || data == nullptr) {
            GLOG(LOG_ERROR, "DataReport param error");
            return false;
        }
        return GetGlanboxProcess()->EnqueueReportEvent(event, data);
    });
}
