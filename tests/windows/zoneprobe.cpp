// Prints what the system's time-zone information says and the library's
// "timeZone" text made from it: "<Bias> <DaylightBias> <text>". The facts
// suite runs it with the zone it wants (under Wine, a process's zone is the
// TZ of its environment).
#include <windows.h>

#include <cstdio>

#include "makejson/makejson.h"

int main() {
    TIME_ZONE_INFORMATION zone{};
    if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return 1;
    std::printf("%ld %ld %s\n", static_cast<long>(zone.Bias), static_cast<long>(zone.DaylightBias),
                glanbox::GetTimeZoneString().c_str());
    return 0;
}
