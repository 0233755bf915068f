// Compiled once per case by the build's tests: case 0 must compile, every
// other case must be refused by LogLine's compile-time check.
#include "cards/cardpattern.h"

using namespace glanbox;

#ifndef LOGLINE_CASE
#define LOGLINE_CASE 0
#endif

#if LOGLINE_CASE == 0
const LogLines kLines = {{"url = %s", LOG_INFO, LogArgs::Url},
                         {"code %d, 100%% done", LOG_ERROR, LogArgs::Code},
                         {"plain", LOG_ERROR}};
#elif LOGLINE_CASE == 1
const LogLines kLines = {{"code = %d", LOG_INFO, LogArgs::Url}};  // the URL is text
#elif LOGLINE_CASE == 2
const LogLines kLines = {{"url = %s", LOG_INFO}};  // nothing is handed over
#elif LOGLINE_CASE == 3
const LogLines kLines = {{"%s and %s", LOG_INFO, LogArgs::MaskedBody}};  // one argument only
#elif LOGLINE_CASE == 4
const LogLines kLines = {{"%s", LOG_INFO, LogArgs::UrlMaskedBody}};  // one conversion for two
#elif LOGLINE_CASE == 5
const LogLines kLines = {{"answer %.*s", LOG_DEBUG, LogArgs::MaskedAnswer}};  // precision from an argument
#endif

int main() { return kLines.empty() ? 1 : 0; }
