#include "glanboxprocess/reportchannel.h"

#include "log/writelog.h"

void DeleteReportChannel() {
    GLOG(LOG_INFO, "data enter DeleteObj ---");
}
