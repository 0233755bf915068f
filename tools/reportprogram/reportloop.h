// The report program's work, shared by GlanboxDataReport and the test
// double that plays a faulty program.
#pragma once

struct ReportProgramOptions {
    bool acknowledge = true;  // set the data event after each report and init command
    bool endOnExit = true;           // end on "exit"
};

// Serves the channel until "exit" (or until the library has let the channel
// go); the process exit status.
int RunReportProgram(const ReportProgramOptions& options);
