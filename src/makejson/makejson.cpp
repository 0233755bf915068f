#include "makejson/makejson.h"

#include <atomic>
#include <charconv>
#include <cinttypes>
#include <climits>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/commoninfo.h"
#include "common/config.h"
#include "common/exportframe.h"
#include "log/writelog.h"
#include "text/textconv.h"
#include "platform/platform.h"

namespace glanbox {

namespace {

constexpr size_t kNewsDeviceIdBytes = 36;

// A member that cannot be created is left out. The names are literals, which
// the tree keeps without a copy of its own (one allocation less per member
// to make and free on every request).
void AddItem(cJSON* object, const char* name, cJSON* item) {
    if (item != nullptr && !cJSON_AddItemToObjectCS(object, name, item)) cJSON_Delete(item);
}

void AddText(cJSON* object, const char* name, const char* value) {
    AddItem(object, name, cJSON_CreateString(value));
}

// A value that is a literal too is kept by reference.
void AddFixedText(cJSON* object, const char* name, const char* literal) {
    AddItem(object, name, cJSON_CreateStringReference(literal));
}

struct Account {
    char userId[kUserIdBytes] = {};
    char accessToken[kAccessTokenBytes] = {};
};

// Only the texts count: the bridge's answer is not looked at.
void ReadAccount(CommonInfo& info, Account& account) {
    GetUserIDAndAccessToken(info, account.userId, account.accessToken);
    account.userId[kUserIdBytes - 1] = '\0';
    account.accessToken[kAccessTokenBytes - 1] = '\0';
}

std::string TimeStampText() {
    char digits[kTimeTextBytes] = {};
    GetCurrentTimeMs(digits);
    return digits;
}

// The envelope's members in order, each handed to add(name, text, literal);
// literal tells a text that outlives the call (a constant). False (nothing
// handed over) when loginRequired and no account is signed in.
template <typename Add>
bool CommonMembers(const std::string& cmdId, bool loginRequired, const std::string& channelId, Add&& add) {
    CommonInfo* info = &GetCommonInfo();
    Account account;
    ReadAccount(*info, account);
    bool noAccount = false;
    if (account.userId[0] == '\0') {
        GLOG(LOG_ERROR, "userid is empty , make common json failed");
        noAccount = true;
    }
    if (account.accessToken[0] == '\0') {
        GLOG(LOG_ERROR, "accessToken is empty , make common json failed");
        noAccount = true;
    }
    if (loginRequired && noAccount) return false;
    add("version", kGlanboxVersion, true);
    add("deviceIdType", info->Facts().deviceIdType.c_str(), false);
    add("deviceId", GetGlanboxIni().deviceId.c_str(), false);
    add("userId", account.userId, false);
    add("accessToken", account.accessToken, false);
    add("language", info->Language().c_str(), false);
    add("region", info->Region().c_str(), false);
    add("net", "1", true);
    add("sysVer", info->Facts().strSysVer.c_str(), false);
    add("phoneType", info->Facts().strClientModel.c_str(), false);
    add("ts", TimeStampText().c_str(), false);
    add("timeZone", GetTimeZoneString().c_str(), false);
    if (!channelId.empty()) add("channelId", channelId.c_str(), false);
    if (!cmdId.empty()) {
        add("cmdId", cmdId.c_str(), false);
        add("cmdVer", kCmdVer, true);
    }
    add("appPackage", kAppPackage, true);
    add("deviceType", kDeviceType, true);
    return true;
}

// A text as cJSON's printer writes it: quoted, with the quote, the backslash
// and the control characters escaped (\b \f \n \r \t, the others as \u00xx)
// and every other byte as it is.
void AppendJsonText(std::string& out, const char* text) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    const char* run = text;
    for (const char* at = text;; ++at) {
        const unsigned char c = static_cast<unsigned char>(*at);
        if (c >= 32 && c != '"' && c != '\\') continue;
        out.append(run, static_cast<size_t>(at - run));
        if (c == '\0') break;
        run = at + 1;
        out += '\\';
        switch (c) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '\b': out += 'b'; break;
            case '\f': out += 'f'; break;
            case '\n': out += 'n'; break;
            case '\r': out += 'r'; break;
            case '\t': out += 't'; break;
            default:
                out += "u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out += '"';
}

// The news envelope's members in order, handed over as CommonMembers hands
// them: account members only when signed in, no time zone, a fixed channel
// and phone type.
template <typename Add>
void NewsMembers(const std::string& cmdId, Add&& add) {
    CommonInfo* info = &GetCommonInfo();
    add("version", kGlanboxVersion, true);
    std::string deviceId = GetGlanboxIni().deviceId;
    // The feed service outside China takes device ids of at most 36 bytes;
    // a character that would not fit whole is left out, not cut in half.
    if (cmdId == "1" && !IsChinaRegion(*info) && deviceId.size() > kNewsDeviceIdBytes)
        deviceId.resize(Utf8CutLength(deviceId, kNewsDeviceIdBytes));
    add("deviceId", deviceId.c_str(), false);
    add("deviceIdType", info->Facts().deviceIdType.c_str(), false);
    Account account;
    ReadAccount(*info, account);
    if (account.userId[0] != '\0') add("userId", account.userId, false);
    if (account.accessToken[0] != '\0') add("accessToken", account.accessToken, false);
    add("language", info->Language().c_str(), false);
    add("region", info->Region().c_str(), false);
    add("net", "1", true);
    add("sysVer", info->Facts().strSysVer.c_str(), false);
    add("ts", TimeStampText().c_str(), false);
    add("channelId", "3", true);
    if (!cmdId.empty()) add("cmdId", cmdId.c_str(), false);
    add("cmdVer", kCmdVer, true);
    add("phoneType", "KTR_BX20", true);
}

// Hands the members to a tree: each becomes a string member of root.
auto TreeMember(cJSON* root) {
    return [root](const char* name, const char* text, bool literal) {
        if (literal) {
            AddFixedText(root, name, text);
        } else {
            AddText(root, name, text);
        }
    };
}

// The bytes that end a plain run: the terminator, and those the printer
// escapes (the control characters, the quote and the backslash).
struct PlainStops {
    bool stop[256] = {};
    constexpr PlainStops() {
        for (int c = 0; c < 32; ++c) stop[c] = true;
        stop[static_cast<unsigned char>('"')] = true;
        stop[static_cast<unsigned char>('\\')] = true;
    }
};
constexpr PlainStops kPlainStops;

// The length of a text that the printer writes as it is, or SIZE_MAX when a
// byte of it needs an escape.
size_t PlainLength(const char* text) {
    size_t size = 0;
    while (!kPlainStops.stop[static_cast<unsigned char>(text[size])]) ++size;
    return text[size] == '\0' ? size : SIZE_MAX;
}

// A member whose name and text need no escape, assembled on the stack and
// appended at once: the envelope's members are short and plain, and a dozen
// small appends apiece cost more than the rest of the envelope. False when
// the member is not such a one.
bool AppendPlainMember(std::string& out, const char* name, const char* text) {
    const size_t nameSize = PlainLength(name);
    const size_t textSize = PlainLength(text);
    char line[256];
    // '\t', two quoted texts, ":\t" and ",\n".
    if (nameSize > sizeof line || textSize > sizeof line || nameSize + textSize + 9 > sizeof line) return false;
    char* at = line;
    *at++ = '\t';
    *at++ = '"';
    at = static_cast<char*>(std::memcpy(at, name, nameSize)) + nameSize;
    std::memcpy(at, "\":\t\"", 4);
    at += 4;
    at = static_cast<char*>(std::memcpy(at, text, textSize)) + textSize;
    std::memcpy(at, "\",\n", 3);
    out.append(line, static_cast<size_t>(at + 3 - line));
    return true;
}

// Prints the members as cJSON's formatted printer prints the members of a
// top-level object, each line ending in ",\n".
auto PrintedMember(std::string& out) {
    return [&out](const char* name, const char* text, bool) {
        if (AppendPlainMember(out, name, text)) return;
        out += '\t';
        AppendJsonText(out, name);
        out += ":\t";
        AppendJsonText(out, text);
        out += ",\n";
    };
}

}  // namespace

bool MakeCommonJsonReq(cJSON* root, std::string cmdId, bool loginRequired, std::string channelId) {
    if (root == nullptr) return false;
    return CommonMembers(cmdId, loginRequired, channelId, TreeMember(root));
}

bool PrintCommonJsonMembers(std::string& out, const std::string& cmdId, bool loginRequired,
                            const std::string& channelId) {
    return CommonMembers(cmdId, loginRequired, channelId, PrintedMember(out));
}

bool MakeNewsCommonJsonReq(cJSON* root, std::string cmdId) {
    if (root == nullptr) return false;
    NewsMembers(cmdId, TreeMember(root));
    return true;
}

void PrintNewsCommonJsonMembers(std::string& out, const std::string& cmdId) {
    NewsMembers(cmdId, PrintedMember(out));
}

// Read from the epoch clock itself: rebuilding the instant from the local
// calendar time would be an hour late while daylight-saving time is on.
uint64_t GetCurrentTimeMs(char* out) {
    uint64_t now = plat::NowEpochMilliseconds();
    if (out != nullptr) *std::to_chars(out, out + kTimeTextBytes - 1, now).ptr = '\0';
    return now;
}

// Written by hand, as it is on every request: "%02d" of the hours.
std::string GetTimeZoneString() {
    const int bias = CachedStandardTimeBiasMinutes();
    const long long hours = std::llabs(static_cast<long long>(bias)) / 60;
    char text[32] = "GMT+";
    if (bias > 0) text[3] = '-';
    char* at = text + 4;
    if (hours < 10) *at++ = '0';
    at = std::to_chars(at, text + sizeof text - 4, hours).ptr;
    std::memcpy(at, ":00", 4);
    return text;
}

std::vector<std::string> SplitString(const std::string& text, const std::string& delimiters) {
    std::vector<std::string> pieces;
    size_t start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        size_t end = text.find_first_of(delimiters, start);
        pieces.push_back(text.substr(start, end - start));
        start = text.find_first_not_of(delimiters, end);
    }
    return pieces;
}

namespace {

// Prints into body's own storage, sized from the last body printed: cJSON's
// own printer starts small, grows by reallocation and is then copied into the
// string. False when the room is too small.
bool PrintIntoBody(const cJSON* root, std::string& body, size_t room) {
    if (room > static_cast<size_t>(INT_MAX)) return false;
    body.resize(room);
    if (!cJSON_PrintPreallocated(const_cast<cJSON*>(root), body.data(), static_cast<int>(room), 1)) return false;
    body.resize(std::strlen(body.c_str()));
    return true;
}

std::atomic<size_t> g_lastBodyBytes{1024};

}  // namespace

bool PrintJsonBody(const cJSON* root, std::string& body) {
    body.clear();
    if (root == nullptr) return false;
    // cJSON asks for a little more room than it writes.
    constexpr size_t kSlack = 256;
    if (PrintIntoBody(root, body, g_lastBodyBytes.load(std::memory_order_relaxed) + kSlack)) {
        g_lastBodyBytes.store(body.size(), std::memory_order_relaxed);
        return true;
    }
    body.clear();
    // Held until the copy is made: the copy may throw std::bad_alloc.
    std::unique_ptr<char, void (*)(void*)> printed(cJSON_Print(root), cJSON_free);
    if (printed == nullptr) return false;
    body = printed.get();
    g_lastBodyBytes.store(body.size(), std::memory_order_relaxed);
    return true;
}

}  // namespace glanbox
