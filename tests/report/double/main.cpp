// A faulty report program for the tests, chosen by GLANBOX_TEST_DOUBLE:
//   "silent" (default)  journals every command as the real one does, but
//                       never acknowledges a report and ignores "exit";
//   "slow"              waits a while after each write event before it reads
//                       the region, as a busy program would;
//   "slowjournal"       as "slow", and its first journal write takes 1.5 s
//                       (a slow disk), past one acknowledgement time-out;
//   "slowsync"          as the real one, but each group's sync takes 150 ms.
#include <cstdlib>
#include <cstring>

#include "reportprogram/reportloop.h"

int main() {
    const char* mode = std::getenv("GLANBOX_TEST_DOUBLE");
    ReportProgramOptions options;
    if (mode != nullptr && std::strcmp(mode, "slow") == 0) {
        options.readDelayMs = 150;
    } else if (mode != nullptr && std::strcmp(mode, "slowjournal") == 0) {
        options.readDelayMs = 150;
        options.firstAppendDelayMs = 1500;
    } else if (mode != nullptr && std::strcmp(mode, "slowsync") == 0) {
        options.groupSyncDelayMs = 150;
    } else {
        options.acknowledge = false;
        options.endOnExit = false;
    }
    return RunReportProgram(options);
}
