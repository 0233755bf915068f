// The report program helpers for tests outside tests/report (the privacy
// scan, the Windows suites): the same kit, whose system part has a Windows
// form (reportprocesses.h).
#pragma once

#include "../../report/reportkit.h"
