#include "glanboxprocess/refusallog.h"

#include "log/writelog.h"
#include "platform/platform.h"

namespace glanbox {

// One Error line per kind and interval, saying how many were refused since
// the last one: a host that keeps calling must not flood the log. The line
// is written after the lock is let go.
void RefusalLog::Log(Kind kind, const std::string& line) {
    ++total_;
    const int64_t now = plat::NowMonotonicMilliseconds() / 1000;
    uint64_t refused;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Pace& pace = paces_[kind];
        ++pace.quiet;
        if (pace.lastLogged != INT64_MIN && now - pace.lastLogged < kRefusalLogIntervalSeconds) return;
        pace.lastLogged = now;
        refused = pace.quiet;
        pace.quiet = 0;
    }
    GLOG(LOG_ERROR, "%s (%llu refused)", line.c_str(), static_cast<unsigned long long>(refused));
}

}  // namespace glanbox
