#include "glanboxmsghandle/hostdirectory.h"

#include <string>

#include "log/writelog.h"
#include "makehttps/transport.h"
#include "platform/platform.h"

namespace glanbox {

void LogMissingHostFiles() {
    const std::string hostDir = plat::HostInstallDir() + plat::kPathSeparator;
    // Without the bridge the library knows no account, no facts and no
    // service URL; without the CA bundle every request ends in libcurl's 77.
    for (const char* name : {plat::kBridgeFileName, kCaBundleFileName}) {
        const std::string path = hostDir + name;
        if (!plat::FileReadable(path)) GLOG(LOG_ERROR, "[Init]host directory lacks %s", path.c_str());
    }
}

}  // namespace glanbox
