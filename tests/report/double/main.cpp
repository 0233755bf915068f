// A faulty report program for the tests: it journals every command as the
// real one does, but never acknowledges a command and ignores "exit". The
// library must neither hang nor send a command twice because of it.
#include "reportprogram/reportloop.h"

int main() {
    ReportProgramOptions faulty;
    faulty.acknowledge = false;
    faulty.endOnExit = false;
    return RunReportProgram(faulty);
}
