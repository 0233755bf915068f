// Request URLs of the cloud service: a base URL, a path naming the service
// and the method, the method again in "nsp_svc", and the library version.
#pragma once

#include <string>

namespace glanbox {

// The host's service domain when it has one, else GLANBOX_VLCLOUD_URL of the
// configuration file; used verbatim (scheme and host, no trailing slash).
// A base that is not https:// is refused: an Error line, and out is empty.
// False when out is empty.
bool GetBaseUrl(std::string& out);

// Channel services: "<base>/glanbox/channel/<channel>/<method>.do?..." or,
// with an empty channel, "<base>/glanbox/channel/<method>.do?...". Appends to
// out; false (out untouched) when method is empty.
bool GetRequesetUrl(const std::string& channel, const std::string& method, std::string& out);

// Service builder: kind 1 is the manage service, kind 2 the channel service
// without a channel. Appends to out; false for an empty method or another kind.
bool GetRequesetUrl(const std::string& method, std::string& out, int kind);

// The news view service. Appends to out; false for an empty method.
bool GetNewsViewUrl(const std::string& method, std::string& out);

// Base URL + path + the library version, for requests whose path is fixed
// (each path below ends in "ver=").
std::string MakeFixedPathUrl(const char* path);

extern const char* const kQryAgendaPath;
extern const char* const kBindAgendaPath;
extern const char* const kQryCPSourceListPath;
extern const char* const kQryRTHotSearchPath;
extern const char* const kQryHotSearchPath;

}  // namespace glanbox
