// Time, time zone, GUIDs and sleeping on POSIX.
#include "platform/platform.h"
#include "platform/common/common.h"

#include <sys/random.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace plat {

namespace {

std::atomic<int64_t> g_clockOffsetSeconds{0};

// tzset writes the C library's zone state and the globals beside it, which
// localtime_r and the readers of timezone use: every use of the zone in the
// library goes through this lock. tzset also reads TZ again, so a zone the
// host changes shows in the next envelope and the next log line alike.
std::mutex g_zoneMutex;

// UTC offset in seconds (east positive) at t, and whether the zone data
// counts it as daylight saving.
struct ZoneOffset {
    long seconds;
    bool daylight;
};

ZoneOffset OffsetAtLocked(time_t t) {
    struct tm local {};
    localtime_r(&t, &local);
    return ZoneOffset{local.tm_gmtoff, local.tm_isdst > 0};
}

// Noon UTC on the given day of the current UTC year.
time_t ThisYearAt(int month, int day) {
    time_t now = time(nullptr);
    struct tm utc {};
    gmtime_r(&now, &utc);
    struct tm at {};
    at.tm_year = utc.tm_year;
    at.tm_mon = month - 1;
    at.tm_mday = day;
    at.tm_hour = 12;
    return timegm(&at);
}

}  // namespace

LocalTime NowLocal() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    {
        std::lock_guard<std::mutex> lock(g_zoneMutex);
        tzset();
        localtime_r(&now.tv_sec, &local);
    }
    return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour,        local.tm_min,     local.tm_sec,
                     static_cast<int>(now.tv_nsec / 1000000)};
}

// Windows knows only daylight saving that puts the clock forward, so its
// standard time is the lower of a zone's two offsets. The zone data of some
// zones (Europe/Dublin) counts winter time as daylight saving that puts the
// clock back; there the C library's standard offset is the summer one, and
// the winter offset is the one Windows reports. Mid-January and mid-July
// lie in the daylight-saving period of either hemisphere.
int StandardTimeBiasMinutes() {
    const time_t samples[] = {ThisYearAt(1, 15), ThisYearAt(7, 15)};
    std::lock_guard<std::mutex> lock(g_zoneMutex);
    tzset();
    // timezone: seconds west of UTC for standard time, the sign of the bias.
    long standard = -static_cast<long>(timezone);
    for (time_t t : samples) {
        ZoneOffset offset = OffsetAtLocked(t);
        if (offset.daylight && offset.seconds < standard) standard = offset.seconds;
    }
    return static_cast<int>(-standard / 60);
}

uint64_t NowEpochMilliseconds() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec / 1000000);
}

int64_t NowEpochSeconds() {
    return static_cast<int64_t>(time(nullptr)) + g_clockOffsetSeconds.load(std::memory_order_relaxed);
}

uint64_t NowEpochCoarseMilliseconds() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

void SetClockOffsetSeconds(int64_t offset) {
    g_clockOffsetSeconds.store(offset, std::memory_order_relaxed);
}

void SleepMilliseconds(unsigned int ms) {
    if (common::SleepMovedTheClock(ms)) return;
    struct timespec delay {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0) {
    }
}

bool NewGuid(Guid& guid) {
    if (FaultDue(Fault::RandomDraw)) return false;
    unsigned char bytes[16] = {};
    size_t got = 0;
    // getrandom blocks until the pool is ready and returns 16 bytes at once
    // but for a signal; a source that keeps failing is given up on.
    for (int tries = 0; got < sizeof bytes; ++tries) {
        if (tries == common::kRandomTries) return false;
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
    }
    // Version 4, variant 1, as CoCreateGuid makes them.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::memcpy(&guid.data1, bytes, 4);
    std::memcpy(&guid.data2, bytes + 4, 2);
    std::memcpy(&guid.data3, bytes + 6, 2);
    std::memcpy(guid.data4, bytes + 8, 8);
    return true;
}

}  // namespace plat
