// The monotonic clock on Win32; its test offset is kept in common.cpp.
#include "platform/platform.h"
#include "platform/common/common.h"
#include "platform/win32/win32.h"

namespace plat {

int64_t NowMonotonicMilliseconds() {
    return static_cast<int64_t>(GetTickCount64()) + common::MonotonicOffsetMilliseconds();
}

// GetTickCount64 is read at the clock tick's resolution already.
int64_t NowMonotonicCoarseMilliseconds() {
    return NowMonotonicMilliseconds();
}

}  // namespace plat
