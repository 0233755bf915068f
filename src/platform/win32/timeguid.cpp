// Time, time zone, GUIDs and sleeping on Win32.
#include "platform/platform.h"
#include "platform/common/common.h"
#include "platform/win32/win32.h"

#include <objbase.h>

#include <atomic>
#include <cstring>

namespace plat {

namespace {

std::atomic<int64_t> g_clockOffsetSeconds{0};

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kEpochDifference = 116444736000000000ull;

uint64_t UnixHundredNanoseconds() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return ticks - kEpochDifference;
}

}  // namespace

LocalTime NowLocal() {
    SYSTEMTIME local{};
    GetLocalTime(&local);
    return LocalTime{local.wYear, local.wMonth,  local.wDay,         local.wHour,
                     local.wMinute, local.wSecond, local.wMilliseconds};
}

int StandardTimeBiasMinutes() {
    TIME_ZONE_INFORMATION zone{};
    if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return 0;
    return static_cast<int>(zone.Bias);
}

uint64_t NowEpochMilliseconds() {
    return UnixHundredNanoseconds() / 10000u;
}

int64_t NowEpochSeconds() {
    return static_cast<int64_t>(UnixHundredNanoseconds() / 10000000u) +
           g_clockOffsetSeconds.load(std::memory_order_relaxed);
}

// The system time is kept at the clock tick's resolution already.
uint64_t NowEpochCoarseMilliseconds() {
    return NowEpochMilliseconds();
}

void SetClockOffsetSeconds(int64_t offset) {
    g_clockOffsetSeconds.store(offset, std::memory_order_relaxed);
}

void SleepMilliseconds(unsigned int ms) {
    if (common::SleepMovedTheClock(ms)) return;
    Sleep(ms);
}

bool NewGuid(Guid& guid) {
    if (FaultDue(Fault::RandomDraw)) return false;
    GUID made{};
    // CoCreateGuid draws from the system's random source; it fails only
    // when that source does, and then a zero GUID would repeat: a few tries,
    // then the caller is told.
    for (int tries = 0; CoCreateGuid(&made) != S_OK; ++tries) {
        if (tries + 1 == common::kRandomTries) return false;
        Sleep(1);
    }
    guid.data1 = made.Data1;
    guid.data2 = made.Data2;
    guid.data3 = made.Data3;
    std::memcpy(guid.data4, made.Data4, sizeof guid.data4);
    return true;
}

}  // namespace plat
