// The monotonic clock on Win32; its test offset is kept in common.cpp.
#include "platform/platform.h"
#include "platform/common/common.h"
#include "platform/win32/win32.h"

namespace plat {

int64_t NowMonotonicMilliseconds() {
    return static_cast<int64_t>(GetTickCount64()) + common::MonotonicOffsetMilliseconds();
}

// GetTickCount64 and the system time are read at the clock tick's
// resolution already.
int64_t NowMonotonicCoarseMilliseconds() {
    return NowMonotonicMilliseconds();
}

int64_t NowEpochCoarseSeconds() {
    return static_cast<int64_t>(NowEpochMilliseconds() / 1000u);
}

}  // namespace plat
