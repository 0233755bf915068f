// The monotonic clock on POSIX; its test offset is kept in common.cpp.
#include "platform/platform.h"
#include "platform/common/common.h"

#include <time.h>

namespace plat {

int64_t NowMonotonicMilliseconds() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 +
           common::MonotonicOffsetMilliseconds();
}

int64_t NowMonotonicCoarseMilliseconds() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 +
           common::MonotonicOffsetMilliseconds();
}

}  // namespace plat
