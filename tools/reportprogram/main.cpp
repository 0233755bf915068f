// GlanboxDataReport: the report program the library launches from its own
// directory. It takes each command the library writes into the shared
// region and appends it to its journal in the log directory. Its standard
// streams lead nowhere; it reports its trouble in the library's log.
#include <exception>

#include "log/writelog.h"
#include "reportprogram/reportloop.h"

using namespace glanbox;

int main() {
    try {
        return RunReportProgram(ReportProgramOptions{});
    } catch (const std::exception& error) {
        GLOG(LOG_ERROR, "GlanboxDataReport failed: %s", error.what());
        return 1;
    } catch (...) {
        GLOG(LOG_ERROR, "GlanboxDataReport failed");
        return 1;
    }
}
