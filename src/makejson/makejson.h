// The common JSON envelope of every request body, and the small helpers the
// request builders share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

namespace glanbox {

// Owns a cJSON tree; the whole tree goes when the pointer does.
struct JsonTreeDeleter {
    void operator()(cJSON* tree) const { cJSON_Delete(tree); }
};
using JsonTree = std::unique_ptr<cJSON, JsonTreeDeleter>;

// Fixed members of the envelope, which the host-fact exports hand out too.
inline constexpr const char kAppPackage[] = "com.velmar.lumidesk";
inline constexpr const char kDeviceType[] = "11";
inline constexpr const char kCmdVer[] = "2.0";

// Adds the envelope members to root: version, device, account, locale,
// system, "ts", "timeZone", then channelId / cmdId + cmdVer when given, then
// the package and device type. False (and nothing added) when root is null or
// loginRequired and no account is signed in.
bool MakeCommonJsonReq(cJSON* root, std::string cmdId, bool loginRequired, std::string channelId);

// The same members printed as cJSON's formatted printer prints the members of
// a top-level object, each line ending in ",\n" (the caller ends the last):
// appended to out, so that a body can be printed without a tree for them.
// False (out unchanged) when loginRequired and no account is signed in.
bool PrintCommonJsonMembers(std::string& out, const std::string& cmdId, bool loginRequired,
                            const std::string& channelId);

// The news requests' envelope: account members only when signed in, no time
// zone, a fixed channel and phone type. False only when root is null.
bool MakeNewsCommonJsonReq(cJSON* root, std::string cmdId);

// The news envelope's members printed as PrintCommonJsonMembers prints the
// common ones, appended to out.
void PrintNewsCommonJsonMembers(std::string& out, const std::string& cmdId);

// Milliseconds since 1970-01-01 UTC; also written as decimal digits into out
// (128 bytes) when out is non-null.
constexpr size_t kTimeTextBytes = 128;
uint64_t GetCurrentTimeMs(char* out);

// The standard-time offset as "GMT+08:00" / "GMT-05:00"; minutes are dropped.
std::string GetTimeZoneString();

// The non-empty pieces of text between bytes of delimiters, in order.
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiters);

// Prints root with cJSON's formatted printer into body (emptied first) and
// releases the printed text; the tree stays with the caller. False when the
// tree cannot be printed.
bool PrintJsonBody(const cJSON* root, std::string& body);

}  // namespace glanbox
