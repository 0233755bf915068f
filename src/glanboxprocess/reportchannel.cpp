#include "glanboxprocess/reportchannel.h"

#include <exception>

#include "glanboxprocess/glanboxprocess.h"
#include "log/writelog.h"

namespace glanbox {

void DeleteReportChannel() {
    // In a forked child the threads and the program are the parent's: there
    // is nothing to stop, and the locks may be held by threads the child
    // does not have.
    if (PipelineForkedAway()) return;
    GLOG(LOG_INFO, "data enter DeleteObj ---");
    try {
        std::shared_ptr<GlanboxProcess> process = FindGlanboxProcess();
        if (!process) return;
        process->MarkReleasing();
        // The teardown runs here, not in whichever thread drops the last
        // reference, so that UnInit returns with no worker thread left.
        process->Shutdown();
        TakeGlanboxProcess();
        process.reset();
        GLOG(LOG_INFO, "data DeleteObj ---free down!");
    } catch (const std::exception& error) {
        GLOG(LOG_ERROR, "data DeleteObj failed: %s", error.what());
    } catch (...) {
        GLOG(LOG_ERROR, "data DeleteObj failed");
    }
}

}  // namespace glanbox
