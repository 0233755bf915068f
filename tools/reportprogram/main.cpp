// GlanboxDataReport: the report program the library launches from its own
// directory. It takes each command the library writes into the shared
// region and appends it to its journal in the log directory.
#include <cstdio>
#include <exception>

#include "reportprogram/reportloop.h"

int main() {
    try {
        return RunReportProgram(ReportProgramOptions{});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "GlanboxDataReport: %s\n", error.what());
        return 1;
    }
}
