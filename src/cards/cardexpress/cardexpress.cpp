// The express card: phone numbers bound to the account, parcels found by
// them or by tracking number, the couriers and the signing-off of a parcel.
// Every request names the built-in logistics ability.
//
// The answers list the user's phone numbers and parcels, so their Debug dumps
// are masked like the request log.
#include <string>

#include "glanboxmsghandle.h"

#include "cards/cardexpress/expresslists.h"
#include "cards/cardpattern.h"
#include "common/commoninfo.h"
#include "common/exportframe.h"
#include "common/urls.h"
#include "makejson/makejson.h"

namespace glanbox {
namespace {

// The ability id every express body carries: AddAbilityData writes it as data's "abilityId", and
// AddSourceAbilities hands it to AddDataAbility.
constexpr char kLogisticsAbility[] = "BUILTIN_LOGISTICS";

// "data" with the ability as its first member; null when it cannot be made.
cJSON* AddAbilityData(cJSON* root) {
    cJSON* data = cJSON_AddObjectToObject(root, "data");
    // Only the creation of data is checked; if the abilityId string cannot be added, data is still
    // returned and the request goes on without it.
    if (data != nullptr) cJSON_AddStringToObject(data, "abilityId", kLogisticsAbility);
    return data;
}

// Members step for bodies that need nothing beyond the ability; it fails only when data cannot be
// made.
bool AddAbilityOnly(cJSON* root) {
    return AddAbilityData(root) != nullptr;
}

// Asks the account channel to send a verification code to one phone number. The request is refused
// when HostTextEmpty reports the number empty or outBuf is null, and unlike the other express
// requests no badArguments line is given.
bool SendCode(const char16_t* phoneNo, char* outBuf, unsigned int size) {
    // The number is converted once, before the request, and must live until RunCardRequest
    // returns, since the members lambda reads it by reference.
    std::string phone = HostTextUtf8(phoneNo);
    CardRequest request{
        .argumentsOk = !HostTextEmpty(phoneNo) && outBuf != nullptr,
        .url = ChannelUrl("account", "sendVerifyCode"),
        .urlFailed = {{"[SendVerifyCode] GetRequesetUrlreturn error", LOG_ERROR}},
        .urlBuilt = {{"[SendVerifyCode]start url:%s\r\n", LOG_INFO, LogArgs::Url}},
        .urlLogAt = UrlLogAt::AfterBody,
        .envelope = CommonEnvelope("1", false, "14"),
        .members = [&](cJSON* root) {
            // data gets abilityId first, then phoneNo; the step is false only when data itself
            // cannot be made.
            cJSON* data = AddAbilityData(root);
            if (data == nullptr) return false;
            cJSON_AddStringToObject(data, "phoneNo", phone.c_str());
            return true;
        },
        .bodyFailed = {{"[SendVerifyCode]MakeVerifyCodeJsonReq error", LOG_ERROR}},
        .requestLogName = "send verification code request:",
        .answer = BufferAnswer(outBuf, size),
        .transportFailed = {{"[SendVerifyCode]PostReuqestCurl res = %d", LOG_ERROR, LogArgs::Code}},
        .succeeded = {{"[SendVerifyCode]response<<: success", LOG_INFO},
                      {"[SendVerifyCode]response<<\n%s", LOG_DEBUG, LogArgs::MaskedAnswer}},
    };
    // True only for CardOutcome::Done; every other outcome gives false.
    return RunCardRequest(request) == CardOutcome::Done;
}

// Request log name by operation: 3 gives "bind phone :", 2 gives "bind package:", and any other
// value, 1 included, gives "unbind package:".
const char* BindLogName(int operateType) {
    if (operateType == 3) return "bind phone :";
    return operateType == 2 ? "bind package:" : "unbind package:";
}

// Binds or unbinds the items of listText. One URL serves every operation, and AddBindList picks
// the list's shape from operateType. For example, "111:222" with operateType 1 sends data
// {abilityId, operateType 1, phoneNoList [{phoneNo "111", verifyCode "222"}]}.
bool Bind(const char16_t* listText, int operateType, char* outBuf, unsigned int size) {
    std::string list = HostTextUtf8(listText);
    CardRequest request{
        .argumentsOk = !HostTextEmpty(listText) && outBuf != nullptr,
        .badArguments = {{"[BindPhoneNo]param error", LOG_ERROR}},
        .url = ChannelUrl("account", "bindPhoneNo"),
        .urlFailed = {{"[BindPhoneNo] GetRequesetUrlreturn error", LOG_ERROR}},
        .urlBuilt = {{"[BindPhoneNo]start url:%s\r\n", LOG_INFO, LogArgs::Url}},
        .urlLogAt = UrlLogAt::AfterBody,
        .envelope = CommonEnvelope("1", false, "14"),
        .members = [&](cJSON* root) {
            cJSON* data = AddAbilityData(root);
            if (data == nullptr) return false;
            // operateType is sent as a number beside the list whose shape it decided, and is added
            // before that list is built.
            cJSON_AddNumberToObject(data, "operateType", operateType);
            // A failed list fails the whole body, even when some of its items were already added
            // to data.
            return AddBindList(data, list, operateType);
        },
        .bodyFailed = {{"MakeBindPhoneNOJsonReq error", LOG_ERROR}},
        .requestLogName = BindLogName(operateType),
        .answer = BufferAnswer(outBuf, size),
        .transportFailed = {{"[BindPhoneNo]PostReuqestCurl res = %d", LOG_ERROR, LogArgs::Code}},
        .succeeded = {{"[BindPhoneNo]response<<success", LOG_INFO},
                      {"[BindPhoneNo]response<<\n%s", LOG_DEBUG, LogArgs::MaskedAnswer}},
    };
    return RunCardRequest(request) == CardOutcome::Done;
}

// Lists the phone numbers bound to the account. Only outBuf is checked, the body's data holds
// abilityId alone, and urlLogAt is AfterBody, as in SendCode and Bind.
bool QueryBoundPhones(char* outBuf, unsigned int size) {
    CardRequest request{
        .argumentsOk = outBuf != nullptr,
        .badArguments = {{"[QueryBindedPhoneNo]param error", LOG_ERROR}},
        .url = ChannelUrl("account", "queryBindedPhoneNo"),
        .urlFailed = {{"[QueryBindedPhoneNo] GetRequesetUrlreturn error", LOG_ERROR}},
        .urlBuilt = {{"[QueryBindedPhoneNo]start url:%s\r\nqryBindedPhone start req>>\r\n", LOG_INFO,
                      LogArgs::Url}},
        .urlLogAt = UrlLogAt::AfterBody,
        .envelope = CommonEnvelope("1", false, "14"),
        .members = AddAbilityOnly,
        .envelopeFailed = {{"make common json request failed in qry bind phone number", LOG_ERROR}},
        .bodyFailed = {{"[QueryBindedPhoneNo]MakeQueryBindPhoneNOJsonReq error", LOG_ERROR}},
        .requestLogName = "qry binded phone number:",
        .requestLogEvenIfBodyFails = true,
        .answer = BufferAnswer(outBuf, size),
        .transportFailed = {{"[QueryBindedPhoneNo]PostReuqestCurl res = %d", LOG_ERROR, LogArgs::Code}},
        .succeeded = {{"[QueryBindedPhoneNo]response<<: success", LOG_INFO},
                      {"[QueryBindedPhoneNo]response<<\n%s", LOG_DEBUG, LogArgs::MaskedAnswer}},
    };
    return RunCardRequest(request) == CardOutcome::Done;
}

// The source list's data comes from AddDataAbility with the same ability id; the step fails only
// when that returns null.
bool AddSourceAbilities(cJSON* root) {
    return AddDataAbility(root, kLogisticsAbility) != nullptr;
}

// The text argument is part of the host's interface but not of the request:
// it is not read, yet a null one is refused like every other text pointer.
bool QuerySources(const char16_t* param, char* outBuf, unsigned int size) {
    // badArguments is chosen by case: a null param with a buffer logs "param error", while a null
    // outBuf logs nothing, whatever param is. Unlike the channel requests, the URL is a fixed path
    // with no urlFailed line, and no succeeded lines are given.
    CardRequest request{
        .argumentsOk = param != nullptr && outBuf != nullptr,
        .badArguments = param == nullptr && outBuf != nullptr
                            ? LogLines{{"[QryCPSourceList]param error", LOG_ERROR}}
                            : LogLines{},
        .url = PathUrl(kQryCPSourceListPath),
        .urlBuilt = {{"qry cp source list, url = %s\n", LOG_INFO, LogArgs::Url}},
        .envelope = CommonEnvelope("1", false, "14"),
        .members = AddSourceAbilities,
        .envelopeFailed = {{"[makeQryCPSourceJson] false", LOG_INFO}},
        .bodyFailed = {{"qry cp source, MakeJsonReq error", LOG_ERROR}},
        .requestLogName = "qry cp source list, req:",
        .answer = BufferAnswer(outBuf, size),
        .transportFailed = {{"qry cp source list response>>: %d\n", LOG_INFO, LogArgs::Code}},
    };
    return RunCardRequest(request) == CardOutcome::Done;
}

// Finds parcels by phone numbers, tracking numbers or both; only outBuf is checked, so both lists
// may be empty. For example, phones "" and tracking "T1:V1" give data {abilityId, trackingNoList
// [{trackingNo "T1", vendor "V1"}], includeConcerns 1, containDetails 1} with no phoneNoList.
bool QueryLogistics(const char16_t* phoneList, const char16_t* trackingList, char* outBuf, unsigned int size) {
    std::string phones = HostTextUtf8(phoneList);
    std::string tracking = HostTextUtf8(trackingList);
    CardRequest request{
        .argumentsOk = outBuf != nullptr,
        .badArguments = {{"[QueryLogisticsInfo]param error", LOG_ERROR}},
        .url = ChannelUrl("logistics", "queryLogisticsInfo"),
        .urlFailed = {{"[QueryLogisticsInfo] GetRequesetUrl return error", LOG_ERROR}},
        .urlBuilt = {{"[QueryLogisticsInfo]start url:%s\r\n", LOG_INFO, LogArgs::Url}},
        .envelope = CommonEnvelope("1", false, "14"),
        .members = [&](cJSON* root) {
            cJSON* data = AddAbilityData(root);
            // The two flags are added only after both lists are built; a failed list returns false
            // before them.
            if (data == nullptr || !AddQueryLists(data, phones, tracking)) return false;
            cJSON_AddNumberToObject(data, "includeConcerns", 1);
            cJSON_AddNumberToObject(data, "containDetails", 1);
            return true;
        },
        .bodyFailed = {{"[QueryLogisticsInfo] MakeQueryLogisticsInfoJsonReq return error", LOG_ERROR}},
        .requestLogName = "QueryLogisticsInfo:",
        .requestLogEvenIfBodyFails = true,
        .answer = BufferAnswer(outBuf, size),
        .transportFailed = {{"[QueryLogisticsInfo]PostReuqestCurl res = %d", LOG_ERROR, LogArgs::Code}},
        .succeeded = {{"[QueryLogisticsInfo]response<<: success", LOG_INFO},
                      {"[QueryLogisticsInfo]response<<\n%s", LOG_DEBUG, LogArgs::MaskedAnswer}},
    };
    return RunCardRequest(request) == CardOutcome::Done;
}

// The envelope's "deviceIdType" and "timeZone" once more at the top level,
// where the service reads them for this request.
bool AddCpInfoMembers(cJSON* root) {
    // deviceIdType and timeZone are placed on root itself while the ability still goes under data;
    // only the creation of data can fail this step.
    CommonInfo* info = &GetCommonInfo();
    cJSON_AddStringToObject(root, "deviceIdType", info->Facts().deviceIdType.c_str());
    cJSON_AddStringToObject(root, "timeZone", GetTimeZoneString().c_str());
    return AddAbilityOnly(root);
}

// Lists the couriers. Only outBuf is checked, the body comes from AddCpInfoMembers, and the
// envelope's first argument differs from those of the other express requests.
bool QueryCouriers(char* outBuf, unsigned int size) {
    CardRequest request{
        .argumentsOk = outBuf != nullptr,
        .badArguments = {{"[QueryLogisticsCpInfo]param error", LOG_ERROR}},
        .url = ChannelUrl("logistics", "queryLogisticsCpInfo"),
        .urlFailed = {{"[QueryLogisticsCpInfo] GetRequesetUrlreturn error", LOG_ERROR}},
        .urlBuilt = {{"qry cpList for sending page start : %s\r\n", LOG_INFO, LogArgs::Url}},
        .envelope = CommonEnvelope("37", false, "14"),
        .members = AddCpInfoMembers,
        .bodyFailed = {{"[QueryLogisticsCpInfo] MakeQueryLogisticsInfoCPJsonReq error", LOG_ERROR}},
        .requestLogName = "check cpList info for sending page:",
        .requestLogEvenIfBodyFails = true,
        .answer = BufferAnswer(outBuf, size),
        .transportFailed = {{"[QueryLogisticsCpInfo]PostReuqestCurl res = %d", LOG_ERROR, LogArgs::Code}},
        .succeeded = {{"qry cp list over\n", LOG_INFO},
                      {"[QueryLogisticsCpInfo]response<<\n%s", LOG_DEBUG, LogArgs::MaskedAnswer}},
    };
    return RunCardRequest(request) == CardOutcome::Done;
}

// Signs off one parcel by tracking number and courier. Both text pointers are checked only for
// null, not with HostTextEmpty, so empty strings pass and go out as empty trackingNo and vendor
// members.
bool SignParcel(const char16_t* trackingNo, const char16_t* vendor, char* outBuf, unsigned int size) {
    std::string tracking = HostTextUtf8(trackingNo);
    std::string courier = HostTextUtf8(vendor);
    CardRequest request{
        .argumentsOk = trackingNo != nullptr && vendor != nullptr && outBuf != nullptr,
        .badArguments = {{"[SignLogisticsInfoDo]param error", LOG_ERROR}},
        .url = ChannelUrl("logistics", "signLogisticsInfo"),
        .urlFailed = {{"[SignLogisticsInfoDo] GetRequesetUrlreturn error", LOG_ERROR}},
        .urlBuilt = {{"[SignLogisticsInfoDo]start url:%s\r\n", LOG_INFO, LogArgs::Url},
                     {"[SignLogisticsInfoDo]start req>>", LOG_INFO}},
        .urlLogAt = UrlLogAt::AfterBody,
        .envelope = CommonEnvelope("38", false, "14"),
        .members = [&](cJSON* root) {
            cJSON* data = AddAbilityData(root);
            if (data == nullptr) return false;
            // trackingNo and vendor go under data after abilityId; their additions are not
            // checked, only the creation of data.
            cJSON_AddStringToObject(data, "trackingNo", tracking.c_str());
            cJSON_AddStringToObject(data, "vendor", courier.c_str());
            return true;
        },
        .bodyFailed = {{"[SignLogisticsInfoDo] MakeSignLogisticsInfoJsonReq error", LOG_ERROR}},
        .requestLogName = "sign package:",
        .requestLogEvenIfBodyFails = true,
        .answer = BufferAnswer(outBuf, size),
        .transportFailed = {{"[SignLogisticsInfoDo]PostReuqestCurl res = %d", LOG_ERROR, LogArgs::Code}},
        .succeeded = {{"[SignLogisticsInfoDo]response<<: success", LOG_INFO},
                      {"[SignLogisticsInfoDo]response<<\n%s", LOG_DEBUG, LogArgs::MaskedAnswer}},
    };
    return RunCardRequest(request) == CardOutcome::Done;
}

}  // namespace
}  // namespace glanbox

using namespace glanbox;

// Each export turns its GLANBOX_WCHAR pointers into char16_t text with HostUnits and runs the
// matching function through GuardExport, passing false as its first argument; all checks happen in
// the functions above.
bool SendVerifyCode(const GLANBOX_WCHAR* phoneNo, char* outBuf, unsigned int size) {
    return GuardExport(false, [&] { return glanbox::SendCode(HostUnits(phoneNo), outBuf, size); });
}

bool BindPhoneNo(const GLANBOX_WCHAR* list, int operateType, char* outBuf, unsigned int size) {
    return GuardExport(false, [&] { return glanbox::Bind(HostUnits(list), operateType, outBuf, size); });
}

bool QueryBindedPhoneNo(char* outBuf, unsigned int size) {
    return GuardExport(false, [&] { return glanbox::QueryBoundPhones(outBuf, size); });
}

bool QryCPSourceList(const GLANBOX_WCHAR* param, char* outBuf, unsigned int size) {
    return GuardExport(false, [&] { return glanbox::QuerySources(HostUnits(param), outBuf, size); });
}

// Both lists are converted before the call, and QueryLogistics checks neither of them.
bool QueryLogisticsInfo(const GLANBOX_WCHAR* phoneNoList, const GLANBOX_WCHAR* trackingNoList, char* outBuf,
                        unsigned int size) {
    return GuardExport(false, [&] { return glanbox::QueryLogistics(HostUnits(phoneNoList), HostUnits(trackingNoList), outBuf, size); });
}

bool QueryLogisticsCpInfo(char* outBuf, unsigned int size) {
    return GuardExport(false, [&] { return glanbox::QueryCouriers(outBuf, size); });
}

bool SignLogisticsInfoDo(const GLANBOX_WCHAR* trackingNo, const GLANBOX_WCHAR* vendor, char* outBuf,
                         unsigned int size) {
    return GuardExport(false, [&] { return glanbox::SignParcel(HostUnits(trackingNo), HostUnits(vendor), outBuf, size); });
}
