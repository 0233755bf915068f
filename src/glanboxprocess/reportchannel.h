// The report channel's part in shutdown, called by UnInit.
#pragma once

namespace glanbox {

// Logs "data enter DeleteObj ---", then destroys the channel object if it
// exists (its cache thread sends what is queued and "exit" first).
void DeleteReportChannel();

}  // namespace glanbox
