// The two service-parameter queries: a form body holding one JSON object,
// posted as plain text, and an answer the library reads itself.
#include <string>

#include "glanboxmsghandle.h"

#include "cards/cardability/serviceanswer.h"
#include "cards/cardpattern.h"
#include "common/commoninfo.h"
#include "common/exportframe.h"
#include "makejson/makejson.h"

namespace glanbox {

namespace {

constexpr const char kServiceParamsMethod[] = "queryServiceParams";
constexpr int kManageService = 1;
// The answer buffer of these queries: an answer of 511 characters or more
// does not fit and leaves it empty.
constexpr uint32_t kServiceAnswerBytes = 1024;

struct ServiceAnswer {
    alignas(char16_t) char bytes[kServiceAnswerBytes] = {};

    std::string Text() const { return AnswerBufferText(bytes, kServiceAnswerBytes); }
};

// "nsp_params=[" + the formatted object + "]".
bool MakeServiceParamsReq(const std::string& param, std::string& body) {
    JsonTree root(cJSON_CreateObject());
    CommonInfo* info = &GetCommonInfo();
    if (!root) return false;
    cJSON_AddStringToObject(root.get(), "version", kGlanboxVersion);
    cJSON_AddStringToObject(root.get(), "language", info->Language().c_str());
    cJSON_AddStringToObject(root.get(), "phoneType", info->Facts().strClientModel.c_str());
    cJSON_AddStringToObject(root.get(), "param", param.c_str());
    std::string object;
    if (!PrintJsonBody(root.get(), object)) return false;
    body = "nsp_params=[" + object + "]";
    return true;
}

BodyText ServiceParamsBody(const char* param) {
    return [param](std::string& body) { return MakeServiceParamsReq(param, body); };
}

int QueryInfoSwitch() {
    ServiceAnswer answer;
    CardRequest request{
        .url = ServiceUrl(kServiceParamsMethod, kManageService),
        .urlFailed = {{"[queryNewsChannels] GetRequesetUrlreturn error", LOG_ERROR}},
        .bodyText = ServiceParamsBody("feedsPcSwitch"),
        .requestLogged = {{"[CheckInfoSwitch]start url:%s\r\n req>>%s", LOG_INFO, LogArgs::UrlMaskedBody}},
        .headers = &g_mapTextHeader,
        .answer = BufferAnswer(answer.bytes, kServiceAnswerBytes),
        .transportFailed = {{"[CheckInfoSwitch]PostReuqestCurl res:%d", LOG_ERROR, LogArgs::Code}},
        .succeeded = {{"[CheckInfoSwitch]response<<\n%s", LOG_INFO, LogArgs::MaskedAnswer}},
    };
    if (RunCardRequest(request) != CardOutcome::Done) return -1;
    return ParseSwitchValue(answer.Text()) == 0 ? 0 : 1;
}

// A value buffer of 0 bytes has no room even for the copy's bound, so it is
// refused; without a value buffer the query only says whether there is one.
bool QueryServiceParam(const char* param, char* value, unsigned int valueSize) {
    ServiceAnswer answer;
    CardRequest request{
        .argumentsOk = param != nullptr && (value == nullptr || valueSize > 0),
        .url = ServiceUrl(kServiceParamsMethod, kManageService),
        .urlFailed = {{"[CheckQueryServiceParam] GetRequesetUrlreturn error", LOG_ERROR}},
        .bodyText = ServiceParamsBody(param),
        .requestLogged = {{"[CheckQueryServiceParam]start url:%s\r\n req>>%s", LOG_INFO, LogArgs::UrlMaskedBody}},
        .headers = &g_mapTextHeader,
        .answer = BufferAnswer(answer.bytes, kServiceAnswerBytes),
        .transportFailed = {{"[CheckQueryServiceParam]PostReuqestCurl res:%d", LOG_ERROR, LogArgs::Code}},
    };
    if (RunCardRequest(request) != CardOutcome::Done) return false;
    std::string text;
    if (!ParseServiceParamValue(answer.Text(), text)) return false;
    CopyServiceParamValue(text, value, valueSize);
    return true;
}

}  // namespace

}  // namespace glanbox

using namespace glanbox;

int CheckInfoSwitch(void) {
    return GuardExport(-1, [] { return glanbox::QueryInfoSwitch(); });
}

bool CheckQueryServiceParam(const char* param, char* value, unsigned int valueSize) {
    return GuardExport(false, [&] { return glanbox::QueryServiceParam(param, value, valueSize); });
}
