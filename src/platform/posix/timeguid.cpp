// Time, time zone, GUIDs and sleeping on POSIX.
#include "platform/platform.h"

#include <sys/random.h>
#include <time.h>

#include <atomic>
#include <cstring>

namespace plat {

namespace {
std::atomic<int64_t> g_clockOffsetSeconds{0};
}

LocalTime NowLocal() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour,        local.tm_min,     local.tm_sec,
                     static_cast<int>(now.tv_nsec / 1000000)};
}

int StandardTimeBiasMinutes() {
    tzset();
    // timezone: seconds west of UTC for standard time, the same sign as the
    // Win32 bias.
    return static_cast<int>(timezone / 60);
}

uint64_t NowEpochMilliseconds() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec / 1000000);
}

int64_t NowEpochSeconds() {
    return static_cast<int64_t>(time(nullptr)) + g_clockOffsetSeconds.load(std::memory_order_relaxed);
}

void SetClockOffsetSeconds(int64_t offset) {
    g_clockOffsetSeconds.store(offset, std::memory_order_relaxed);
}

void SleepMilliseconds(unsigned int ms) {
    struct timespec delay {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0) {
    }
}

Guid NewGuid() {
    unsigned char bytes[16] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
    }
    // Version 4, variant 1, as CoCreateGuid makes them.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    Guid guid{};
    std::memcpy(&guid.data1, bytes, 4);
    std::memcpy(&guid.data2, bytes + 4, 2);
    std::memcpy(&guid.data3, bytes + 6, 2);
    std::memcpy(guid.data4, bytes + 8, 8);
    return guid;
}

}  // namespace plat
