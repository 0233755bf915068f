/*
 * Starts and stops the library for the host through the Init and UnInit exports, each wrapped in
 * GuardExport so that no exception reaches the host. InitLibrary starts the transport, loads
 * settings, logs missing host files and caches the account status. It then copies the device id
 * into the ini, updates the region and only then sets bInitFuncCallFlag. UnInitLibrary acts only
 * while that flag is set and tears things down in a fixed order, releasing the log path last.
 */
#include "common/exportframe.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "common/commoninfo.h"
#include "common/config.h"
#include "common/region.h"
#include "glanboxmsghandle.h"
#include "glanboxmsghandle/hostdirectory.h"
#include "glanboxprocess/reportchannel.h"
#include "log/writelog.h"
#include "makehttps/transport.h"

namespace glanbox {

namespace {

void LoadSettings(GlanboxIni& ini) {
    if (!InitConfigIni(ini)) GLOG(LOG_ERROR, "InitConfigIni error");
    // An empty logLevel keeps the current mask.
    if (!ini.logLevel.empty()) LogLevelMask = LevelMaskOf(ini.logLevel);
}

// The account is asked for once so that its status is cached; the texts
// themselves are not kept here.
void CacheAccountStatus(CommonInfo& info) {
    char userId[kUserIdBytes] = {};
    char accessToken[kAccessTokenBytes] = {};
    GetUserIDAndAccessToken(info, userId, accessToken);
}

bool InitLibrary() {
    // On a failed transport start nothing else runs and the flag stays false, so a later UnInit
    // does nothing.
    if (!StartTransport()) return false;
    GlanboxIni* ini = &GetGlanboxIni();
    LoadSettings(*ini);
    LogMissingHostFiles();
    CommonInfo* info = &GetCommonInfo();
    CacheAccountStatus(*info);
    // An empty device id from the common info leaves the ini's own value in place.
    if (!info->Facts().deviceId.empty()) ini->deviceId = info->Facts().deviceId;
    UpDateRegion(*ini);
    bInitFuncCallFlag = true;
    GLOG(LOG_INFO, "Glanbox version:%s complie time:%s %s", kGlanboxVersion, __DATE__, __TIME__);
    return true;
}

void UnInitLibrary() {
    if (!bInitFuncCallFlag) return;
    GLOG(LOG_INFO, "UnInit start");
    // Cleared before the teardown, so exports that test the flag refuse work while resources go
    // away.
    bInitFuncCallFlag = false;
    DestroyCommonInfo();
    StopTransport();
    DeleteReportChannel();
    GLOG(LOG_INFO, "UnInit finished");
    // Released last, after the final log line.
    ReleaseLogFilePath();
}

}  // namespace

}  // namespace glanbox


using namespace glanbox;

extern "C" GLANBOX_API bool Init(void) {
    return GuardExport(false, InitLibrary);
}

extern "C" GLANBOX_API void UnInit(void) {
    GuardExport(0, [] {
        UnInitLibrary();
        return 0;
    });
}
