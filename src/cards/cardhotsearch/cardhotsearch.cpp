// The hot-search card: the real-time list as a card page of the news
// channel, and the top search words.
#include <string>

#include "glanboxmsghandle.h"

#include "cards/cardpattern.h"
#include "common/exportframe.h"
#include "common/urls.h"

namespace glanbox {
namespace {

// Builds data's "style" with a one-entry "template" array and fixed paging numbers; it fails when
// the style, the array or the template string cannot be made or attached.
bool AddRealTimeStyle(cJSON* data) {
    cJSON* style = cJSON_AddObjectToObject(data, "style");
    cJSON* templates = style != nullptr ? cJSON_AddArrayToObject(style, "template") : nullptr;
    cJSON* name = cJSON_CreateString("102");
    // name is deleted whenever it was not attached, including when templates is missing;
    // cJSON_Delete does nothing with null.
    if (templates == nullptr || name == nullptr || !cJSON_AddItemToArray(templates, name)) {
        cJSON_Delete(name);
        return false;
    }
    // Only the template is checked; the numeric and refresh members are added without checks.
    cJSON_AddNumberToObject(style, "pageSize", 14);
    cJSON_AddNumberToObject(style, "pages", 2);
    cJSON_AddStringToObject(style, "refresh", "001");
    cJSON_AddNumberToObject(style, "cachedCount", 20);
    return true;
}

// userGrant and refreshTimes go on root; data then takes cpType, style and three flags in that
// order, so a style failure returns false with cpType already in data.
bool AddRealTimeMembers(cJSON* root) {
    cJSON_AddStringToObject(root, "userGrant", "111");
    cJSON_AddStringToObject(root, "refreshTimes", "1");
    cJSON* data = cJSON_AddObjectToObject(root, "data");
    if (data == nullptr) return false;
    cJSON_AddStringToObject(data, "cpType", "news");
    if (!AddRealTimeStyle(data)) return false;
    cJSON_AddStringToObject(data, "disableTopNews", "1");
    cJSON_AddStringToObject(data, "flowId", "1650");
    cJSON_AddStringToObject(data, "recommendFlag", "0");
    return true;
}

// The text argument of both exports is part of the host's interface but not
// of the request: it is not read, yet a null one is refused like every other
// text pointer.
bool QueryRealTime(const char16_t* param, char* outBuf, unsigned int size) {
    // A null outBuf logs "response buf is null,quit" whatever param is; otherwise a refusal means
    // param was null and logs "param error". Only this hot-search request sets a notInitialised
    // line.
    CardRequest request{
        .argumentsOk = param != nullptr && outBuf != nullptr,
        .notInitialised = {{"qry real time hot search before init,quit", LOG_ERROR}},
        .badArguments = outBuf == nullptr ? LogLines{{"response buf is null,quit", LOG_ERROR}}
                                          : LogLines{{"[QryRTHotSearch]param error", LOG_ERROR}},
        .url = PathUrl(kQryRTHotSearchPath),
        .urlBuilt = {{"qry real-time hotsearch, url = %s\n", LOG_INFO, LogArgs::Url}},
        .envelope = CommonEnvelope("1", false, "3"),
        .members = AddRealTimeMembers,
        .envelopeFailed = {{"MakeRTHotSearchJson false", LOG_ERROR}},
        .bodyFailed = {{"qry real-time hot search MakeJsonReq error", LOG_ERROR}},
        .requestLogName = "qry hot search req:",
        .answer = BufferAnswer(outBuf, size),
        .transportFailed = {{"[qry real-time hot search] response>>: %d\n", LOG_INFO, LogArgs::Code}},
        .succeeded = {{"[qry hot search]response>>: success", LOG_INFO},
                      {"[qry hot search]response<<\n%s", LOG_DEBUG, LogArgs::MaskedAnswer}},
    };
    // True only for CardOutcome::Done; every other outcome gives false.
    return RunCardRequest(request) == CardOutcome::Done;
}

// No members step is given, so nothing beyond CommonEnvelope's step is set for the body. A refusal
// logs "param error" only when outBuf is present; with no buffer nothing is logged.
bool QueryTopWords(const char16_t* param, char* outBuf, unsigned int size) {
    CardRequest request{
        .argumentsOk = param != nullptr && outBuf != nullptr,
        .badArguments = outBuf != nullptr ? LogLines{{"[QryHotSearch]param error", LOG_ERROR}} : LogLines{},
        .url = PathUrl(kQryHotSearchPath),
        .urlBuilt = {{"[Qry Hot Search] url = %s\n", LOG_INFO, LogArgs::Url}},
        .envelope = CommonEnvelope("82", false, "3"),
        .envelopeFailed = {{"MakeHotSearchJsonReq false", LOG_ERROR}},
        .bodyFailed = {{"[qry hot search] MakeJsonReq error", LOG_ERROR}},
        .requestLogName = "qry hot search req:",
        .answer = BufferAnswer(outBuf, size),
        .transportFailed = {{"[qry hot search]response>>: %d\n", LOG_INFO, LogArgs::Code}},
        .succeeded = {{"[qry hot search]response>>: success", LOG_INFO},
                      {"[qry hot search]response<<\n%s", LOG_DEBUG, LogArgs::MaskedAnswer}},
    };
    return RunCardRequest(request) == CardOutcome::Done;
}

}  // namespace
}  // namespace glanbox

using namespace glanbox;

// Both exports convert param with HostUnits and run the request under GuardExport with false as
// its first argument; the converted param is only checked for null.
bool QryRTHotSearch(const GLANBOX_WCHAR* param, char* outBuf, unsigned int size) {
    return GuardExport(false, [&] { return glanbox::QueryRealTime(HostUnits(param), outBuf, size); });
}

bool QryHotSearch(const GLANBOX_WCHAR* param, char* outBuf, unsigned int size) {
    return GuardExport(false, [&] { return glanbox::QueryTopWords(HostUnits(param), outBuf, size); });
}
