// The report program's work, shared by GlanboxDataReport and the test
// double that plays a faulty program.
#pragma once

struct ReportProgramOptions {
    bool acknowledge = true;      // acknowledge each report command
    bool acknowledgeInit = true;  // acknowledge each init command
    bool endOnExit = true;    // end on "exit"
    unsigned readDelayMs = 0;  // pause between a write event and reading the region
    unsigned firstAppendDelayMs = 0;  // pause before the first journal write (a slow disk)
    unsigned groupSyncDelayMs = 0;  // pause before each group's sync (a slow disk)
};

// Serves the channel named in the environment until "exit" or until the host
// named there has ended; the process exit status.
int RunReportProgram(const ReportProgramOptions& options);
