// The request pattern every card export follows: checks, URL, body, masked
// request log, post, result, clean-up. A card export fills a CardRequest with
// its own particulars (messages, URL, envelope, members, answer buffer) and
// runs it; the pattern itself lives only here.
#pragma once

#include <cstdint>
#include <functional>
#include <source_location>
#include <string>

#include <cjson/cJSON.h>

#include "cards/answertext.h"
#include "log/writelog.h"
#include "makehttps/transport.h"

namespace glanbox {

// What a message's format receives: nothing, the URL ("%s"), the transport
// code ("%d"), or the body ("%s"), URL and body ("%s", "%s") or answer
// ("%s") with their personal members masked as in the request log. A body
// carries the account and an answer may echo it, or carry a phone number, a
// parcel or a place, so no kind hands either over in clear.
enum class LogArgs { None, Url, Code, MaskedBody, UrlMaskedBody, MaskedAnswer };

// Whether format's conversions are exactly those that args hands over ("%%"
// is a literal percent sign). Widths, precisions and length modifiers are
// refused: no card line needs them, and each one is a way to get it wrong.
constexpr bool LogFormatFits(const char* format, LogArgs args) {
    char expected[2] = {};
    int count = 0;
    switch (args) {
    case LogArgs::None: break;
    case LogArgs::Url:
    case LogArgs::MaskedBody:
    case LogArgs::MaskedAnswer: expected[count++] = 's'; break;
    case LogArgs::UrlMaskedBody: expected[count++] = 's'; expected[count++] = 's'; break;
    case LogArgs::Code: expected[count++] = 'd'; break;
    }
    if (format == nullptr) return false;
    int seen = 0;
    for (const char* at = format; *at != '\0'; ++at) {
        if (*at != '%') continue;
        ++at;
        if (*at == '%') continue;
        if (seen == count || *at != expected[seen]) return false;
        ++seen;
    }
    return seen == count;
}

// A card's log message. The constructor runs at compile time and refuses a
// format whose conversions do not match the argument kind, so a card line is
// checked as strictly as a direct printf-style call.
struct LogLine {
    const char* text;
    int level;
    LogArgs args;

    consteval LogLine(const char* format, int lineLevel = LOG_INFO, LogArgs lineArgs = LogArgs::None)
        : text(format), level(lineLevel), args(lineArgs) {
        if (!LogFormatFits(format, lineArgs)) throw "log line: conversions do not match the arguments";
    }
    // No line: nothing is written for it.
    constexpr LogLine() : text(nullptr), level(LOG_INFO), args(LogArgs::None) {}
};

// A step's lines, written in order; empty = nothing is logged at that
// point. Kept in place: a request is made for every call, and a vector for
// each step was an allocation apiece. A step writes at most three lines; a
// fourth does not compile.
class LogLines {
public:
    constexpr LogLines() = default;
    constexpr LogLines(LogLine first) : lines_{first}, count_(1) {}
    constexpr LogLines(LogLine first, LogLine second) : lines_{first, second}, count_(2) {}
    constexpr LogLines(LogLine first, LogLine second, LogLine third) : lines_{first, second, third}, count_(3) {}

    const LogLine* begin() const { return lines_; }
    const LogLine* end() const { return lines_ + count_; }
    bool empty() const { return count_ == 0; }

private:
    LogLine lines_[3];
    size_t count_ = 0;
};

enum class UrlForm { Path, Channel, Service, NewsView };

struct CardUrl {
    UrlForm form = UrlForm::Path;
    const char* path = nullptr;  // Path: a fixed path ending in "ver="
    std::string channel{};         // Channel (may be empty)
    std::string method{};          // Channel, Service, NewsView
    int kind = 0;                // Service
};
CardUrl PathUrl(const char* path);
CardUrl ChannelUrl(std::string channel, std::string method);
CardUrl ServiceUrl(std::string method, int kind);
CardUrl NewsViewUrl(std::string method);

// Where the URL lines are written: right after a URL was built, right after
// asking for it (so also after a failure, with an empty URL), or once the body
// is built.
enum class UrlLogAt { AfterUrl, AfterUrlAttempt, AfterBody };

// Adds members to the body's root object; false fails the body.
using JsonStep = std::function<bool(cJSON* root)>;
JsonStep CommonEnvelope(std::string cmdId, bool loginRequired, std::string channelId);
JsonStep NewsEnvelope(std::string cmdId);
// A body that is not a printed JSON tree; false fails the body.
using BodyText = std::function<bool(std::string& body)>;

// Buffer mode: the UTF-16 answer goes into buffer when size > 2N. Length
// mode (buffer null): 2N goes to *bytes and the answer to *text.
struct CardAnswer {
    char* buffer = nullptr;
    uint32_t size = 0;
    std::u16string* text = nullptr;
    uint32_t* bytes = nullptr;
};
CardAnswer BufferAnswer(char* buffer, uint32_t size);
CardAnswer LengthAnswer(std::u16string* text, uint32_t* bytes);

struct CardRequest {
    // 1. Checks. argumentsOk is the export's own verdict on its arguments;
    // it is looked at only once the library is initialised.
    bool argumentsOk = true;
    LogLines notInitialised{};
    LogLines badArguments{};
    // Refused arguments leave the narrow text "param error" in the answer buffer.
    bool paramErrorOnBadArguments = false;
    // 2. URL.
    CardUrl url{};
    LogLines urlFailed{};
    LogLines urlBuilt{};
    UrlLogAt urlLogAt = UrlLogAt::AfterUrl;
    // Name under which the URL itself goes through the masked request log.
    const char* maskedUrlLogName = nullptr;
    // 3. Body: envelope, then the card's members, printed formatted; or a
    // body text of another shape when bodyText is set.
    JsonStep envelope{};
    JsonStep members{};
    BodyText bodyText{};
    LogLines envelopeFailed{};  // then bodyFailed
    LogLines bodyFailed{};
    // A failed body leaves the narrow text "param error" in the answer buffer.
    bool paramErrorOnBodyFailure = false;
    // 4. Request log.
    const char* requestLogName = nullptr;  // null: the body is not logged
    bool requestLogEvenIfBodyFails = false;
    LogLines requestLogged{};  // after the request log, before the post
    // 5. Post.
    const HeaderMap* headers = &g_mapJsonHeader;
    CardAnswer answer{};
    // 6. Result.
    LogLines transportFailed{};
    LogLines succeeded{};
    LogLines posted{};  // right after the post, whatever its outcome, before the lines above
    // Source file and line the log lines name: where the request is written.
    std::source_location where = std::source_location::current();
};

enum class CardOutcome { NotInitialised, BadArguments, NoUrl, NoBody, TransportFailed, Done };

// Runs the steps; every temporary is released on every path.
CardOutcome RunCardRequest(const CardRequest& request);

// Writes "param error" with its terminator into buffer; a buffer too small
// for it is left holding an empty text.
void WriteParamErrorAnswer(char* buffer, uint32_t size);


// A host text's units as the library reads them: GLANBOX_WCHAR is wchar_t
// on Windows and char16_t elsewhere, UTF-16 code units either way.
template <typename Unit>
const char16_t* HostUnits(const Unit* text) {
    static_assert(sizeof(Unit) == sizeof(char16_t), "host texts are UTF-16");
    return reinterpret_cast<const char16_t*>(text);
}
// A host's zero-terminated UTF-16 text as UTF-8; null gives an empty text.
std::string HostTextUtf8(const char16_t* text);
// Null, or a first UTF-16 unit of zero. The unit, not its first byte: a
// character such as U+4E00 has a zero low byte and is not an empty text.
bool HostTextEmpty(const char16_t* text);

// Adds "data": { "abilities": [ { "abilityId": abilityId } ] } to root and
// returns the ability object for further members; null when it cannot be made.
cJSON* AddDataAbility(cJSON* root, const char* abilityId);


}  // namespace glanbox
