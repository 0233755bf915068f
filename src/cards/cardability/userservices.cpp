// The user's home-page services, subscriptions and the deletion of the
// user's personal data. These report only a failed exchange to the host: an
// export that sends nothing (before Init, a missing text) still says true.
#include <source_location>
#include <string>

#include "glanboxmsghandle.h"

#include "cards/cardpattern.h"
#include "common/exportframe.h"

namespace glanbox {

namespace {

constexpr int kChannelService = 2;

bool ExchangeDidNotFail(const CardRequest& request) {
    return RunCardRequest(request) != CardOutcome::TransportFailed;
}

// "data" is the host's text as a JSON string, whatever the text holds.
JsonStep HostTextData(const GLANBOX_WCHAR* text) {
    return [text](cJSON* root) {
        std::string utf8 = HostTextUtf8(HostUnits(text));
        return cJSON_AddStringToObject(root, "data", utf8.c_str()) != nullptr;
    };
}

bool QueryHomePageServices(char* answer, unsigned int size) {
    return ExchangeDidNotFail(CardRequest{
        .url = ServiceUrl("queryHomePageServiceFlow", kChannelService),
        .urlFailed = {{"[QueryUserServicesList] GetRequesetUrlreturn error", LOG_ERROR}},
        .envelope = CommonEnvelope("81", false, "14"),
        .bodyFailed = {{"[QueryUserServicesList] MakeQueryUserServicesJsonReq error", LOG_ERROR}},
        .requestLogged = {{"[QueryUserServicesList]start", LOG_INFO}},
        .answer = BufferAnswer(answer, size),
        .transportFailed = {{"[QueryUserServicesList]PostReuqestCurl res:%d", LOG_ERROR, LogArgs::Code}},
    });
}

// A request whose "data" is the host's text: its method, command and messages.
struct HostTextCard {
    const char* method;
    const char* cmdId;
    LogLine urlFailed, start, post;
};

constexpr HostTextCard kUploadServices{"manageCoordinate", "75",
    {"[UploadUserServicesList] GetRequesetUrlreturn error", LOG_ERROR},
    {"[UploadUserServicesList]start ", LOG_INFO},
    {"[UploadUserServicesList]PostReuqestCurl res:%d", LOG_ERROR, LogArgs::Code}};
constexpr HostTextCard kModifySubscription{"manageAbility", "1",
    {"[ModifySubscription] GetRequesetUrlreturn error", LOG_ERROR},
    {"[ModifySubscription]start", LOG_INFO},
    {"[ModifySubscription]PostReuqestCurl res:%d", LOG_ERROR, LogArgs::Code}};

bool PostHostText(const HostTextCard& card, const GLANBOX_WCHAR* text, char* answer, unsigned int size,
                  std::source_location where = std::source_location::current()) {
    return ExchangeDidNotFail(CardRequest{
        .argumentsOk = text != nullptr,
        .url = ServiceUrl(card.method, kChannelService),
        .urlFailed = {card.urlFailed},
        .envelope = CommonEnvelope(card.cmdId, false, "14"),
        .members = HostTextData(text),
        .requestLogged = {card.start},
        .answer = BufferAnswer(answer, size),
        .transportFailed = {card.post},
        .where = where,
    });
}

// The closing line names the request; its body carries the account, so it
// is written masked.
bool DeletePersonalData(char* answer, unsigned int size) {
    return ExchangeDidNotFail(CardRequest{
        .url = ServiceUrl("delPersonalData", kChannelService),
        .urlFailed = {{"[DelPersonalData] GetRequesetUrlreturn error", LOG_ERROR}},
        .envelope = CommonEnvelope("0", false, "0"),
        .bodyFailed = {{"[DelPersonalData] MakeQueryUserServicesJsonReq error", LOG_ERROR}},
        .requestLogged = {{"[DelPersonalData]start", LOG_INFO}},
        .answer = BufferAnswer(answer, size),
        .transportFailed = {{"[DelPersonalData]PostReuqestCurl res:%d", LOG_ERROR, LogArgs::Code}},
        .posted = {{"[DelPersonalData] %s \r\n %s", LOG_INFO, LogArgs::UrlMaskedBody}},
    });
}

}  // namespace

}  // namespace glanbox

using namespace glanbox;

bool QueryUserServicesList(char* answer, unsigned int size) {
    return GuardExport(false, [&] { return glanbox::QueryHomePageServices(answer, size); });
}

bool UploadUserServicesList(const GLANBOX_WCHAR* services, char* answer, unsigned int size) {
    return GuardExport(false, [&] { return glanbox::PostHostText(glanbox::kUploadServices, services, answer, size); });
}

bool ModifySubscription(const GLANBOX_WCHAR* subscription, char* answer, unsigned int size) {
    return GuardExport(false, [&] { return glanbox::PostHostText(glanbox::kModifySubscription, subscription, answer, size); });
}

bool DelPersonalData(char* answer, unsigned int size) {
    return GuardExport(false, [&] { return glanbox::DeletePersonalData(answer, size); });
}
