// The ability exports: the gallery, the SMT service catalogue, one ability's
// settings, and adding and cancelling abilities from the host's records.
#include <cstring>
#include <source_location>
#include <string>
#include <string_view>

#include "glanboxmsghandle.h"

#include "cards/cardability/abilityrecords.h"
#include "cards/cardpattern.h"
#include "common/commoninfo.h"
#include "common/exportframe.h"
#include "makejson/makejson.h"

namespace glanbox {

namespace {

// ---- envelope and members ---------------------------------------------------------

// The ability requests' envelope. When it cannot be built the tree is
// released here and root is left empty, so nobody releases it twice.
bool MakeSmtCommonJsonReq(JsonTree& root, const std::string& cmdId) {
    if (MakeCommonJsonReq(root.get(), cmdId, false, "14")) return true;
    root.reset();
    return false;
}

// The whole body of an ability request: its envelope, then members.
BodyText SmtBody(std::string cmdId, JsonStep members) {
    // Each run of the returned body builds a fresh tree from the captured command and members, so
    // the text is made anew whenever the body is asked for.
    return [cmdId = std::move(cmdId), members = std::move(members)](std::string& body) {
        JsonTree root(cJSON_CreateObject());
        // Short-circuits: the members are never added to a null tree or to one whose envelope
        // failed and was already reset.
        if (!root || !MakeSmtCommonJsonReq(root, cmdId)) return false;
        // The body text is printed only after every member was added; a member that fails leaves
        // body unprinted and the step false.
        return members(root.get()) && PrintJsonBody(root.get(), body);
    };
}

// ---- QueryKBXAbilityList ---------------------------------------------------------

bool AddAbilityListMembers(cJSON* root) {
    // Beyond its envelope, the gallery request carries only the time zone.
    return AddText(root, "timeZone", GetTimeZoneString());
}

// ---- GetSMTOperationalServices -----------------------------------------------------

constexpr unsigned int kMaxLimit = 9999;

// A plate named by "CATEGORY" or by a leading part of it lists categories
// and so needs a category.
bool NeedsCategory(const char* plateId, const char* categoryId) {
    // A plateId is taken as a leading part of "CATEGORY": "CAT" or "CATEGORY" needs a category,
    // "CATEGORYX" does not, being longer. A given categoryId always satisfies it.
    return plateId != nullptr && categoryId == nullptr && std::string_view("CATEGORY").starts_with(plateId);
}

JsonStep OperationalServicesData(const char* plateId, const char* categoryId, unsigned int limit, int start) {
    // The texts are captured as pointers, not copies, so plateId and categoryId must still be live
    // when the body is built.
    return [=](cJSON* root) {
        cJSON* data = cJSON_AddObjectToObject(root, "data");
        if (data == nullptr || !AddText(data, "plateId", plateId)) return false;
        if (categoryId != nullptr && !AddText(data, "categoryId", categoryId)) return false;
        cJSON* pagination = cJSON_AddObjectToObject(data, "pagination");
        if (pagination == nullptr) return false;
        // A limit outside 1..9999 is left out rather than refused: limit 0 or 10000 sends
        // "pagination" without "limit". Likewise a start of 0 or less sends no "start".
        if (limit >= 1 && limit <= kMaxLimit && cJSON_AddNumberToObject(pagination, "limit", limit) == nullptr)
            return false;
        return start <= 0 || cJSON_AddNumberToObject(pagination, "start", start) != nullptr;
    };
}

// ---- QueryAbilitySettingDetail ----------------------------------------------------

// "cardType" of an ability type; null for a type the service does not know.
const char* CardTypeOf(int abilityType) {
    // Through the unsigned cast a negative type becomes huge and falls to the default, e.g. -1
    // reads as 4294967295 and yields null, while 0 to 5 all yield "0".
    unsigned int type = static_cast<unsigned int>(abilityType);
    if (type <= 5) return "0";
    switch (type) {
    case 100: return "2";
    case 101: return "1";
    case 102: return "3";
    default: return nullptr;
    }
}

JsonStep AbilitySettingDetailData(const char* abilityId, int abilityType) {
    return [=](cJSON* root) {
        const char* cardType = CardTypeOf(abilityType);
        if (cardType == nullptr) {
            // An unknown type fails the body, which AbilityRequest turns into "param error" in the
            // answer.
            GLOG(LOG_INFO, "[MakeQeryAbilitySettingDetailJsonReq]iAbilityType = %d error", abilityType);
            return false;
        }
        if (!AddText(root, "phoneType", "KTR_BX20")) return false;
        cJSON* data = cJSON_AddObjectToObject(root, "data");
        return data != nullptr && AddText(data, "abilityId", abilityId) && AddText(data, "cardType", cardType);
    };
}

// ---- ManageAbilityAddAndCancel ------------------------------------------------------

// SMT abilities are native abilities to the service: a second array of that name.
JsonStep ManageAbilityData(const AbilityRecords& in) {
    // AbilityRecords holds only the host's pointers and counts, so this copy keeps no records of
    // its own: the host's arrays must outlive the body's building.
    return [in](cJSON* root) {
        CommonInfo* info = &GetCommonInfo();
        if (!AddText(root, "deviceIdType", info->Facts().deviceIdType)) return false;
        cJSON* data = cJSON_AddObjectToObject(root, "data");
        return data != nullptr && AddAbilityRecords(data, in);
    };
}

// ---- the shared request --------------------------------------------------------

// An ability export's own particulars: its name (also the request log's
// method name), its service method and its messages.
struct AbilityCard {
    // Used both as the request's log name and in the card's messages.
    const char* name;
    const char* method;
    // The messages of each stage: param for refused arguments, url for a URL that cannot be made,
    // start before sending, post for a failed transport, dump for the answer on success.
    LogLine param, url, start, post, dump;
};

// The gallery's answer dump is the one logged at debug level; the other cards log theirs at info.
constexpr AbilityCard kAbilityList{"QueryKBXAbilityList", "queryAbilityList",
    {"[QueryKBXAbilityList]pRespone error", LOG_ERROR},
    {"[QueryKBXAbilityList]GetRequesetUrl return error", LOG_ERROR},
    {"[QueryKBXAbilityList]start req>>", LOG_INFO},
    {"[QueryKBXAbilityList]PostReuqestCurl res = %d", LOG_ERROR, LogArgs::Code},
    {"[QueryKBXAbilityList]response<<\n%s", LOG_DEBUG, LogArgs::MaskedAnswer}};
constexpr AbilityCard kSmtCategories{"QuerySMTCategories", "querySMTCategories",
    {"[QuerySMTCategories]param error", LOG_ERROR},
    {"[QuerySMTCategories] GetRequesetUrlreturn error", LOG_ERROR},
    {"[QuerySMTCategories]start req>>", LOG_INFO},
    {"[QuerySMTCategories]PostReuqestCurl res = %d", LOG_ERROR, LogArgs::Code},
    {"[QuerySMTCategories]response<<\n%s", LOG_INFO, LogArgs::MaskedAnswer}};
constexpr AbilityCard kOperationalServices{"GetSMTOperationalServices", "getSMTOperationalServices",
    {"[GetSMTOperationalServices]param error", LOG_ERROR},
    {"[GetSMTOperationalServices] GetRequesetUrlreturn error", LOG_ERROR},
    {"[GetSMTOperationalServices]start req>>", LOG_INFO},
    {"[GetSMTOperationalServices]PostReuqestCurl res = %d", LOG_ERROR, LogArgs::Code},
    {"[GetSMTOperationalServices]response<<\n%s", LOG_INFO, LogArgs::MaskedAnswer}};
constexpr AbilityCard kSettingDetail{"QueryAbilitySettingDetail", "queryAbilitySettingDetail",
    {"[QueryAbilitySettingDetail]param error", LOG_ERROR},
    {"[queryAbilitySettingDetail] GetRequesetUrlreturn error", LOG_ERROR},
    {"[QueryAbilitySettingDetail]start req>>", LOG_INFO},
    {"[QueryAbilitySettingDetail]PostReuqestCurl res = %d", LOG_ERROR, LogArgs::Code},
    {"[QueryAbilitySettingDetail]response<<\n%s", LOG_INFO, LogArgs::MaskedAnswer}};
constexpr AbilityCard kManageAbility{"ManageAbilityAddAndCancel", "manageAbility",
    {"[ManageAbilityAddAndCancel]param error", LOG_ERROR},
    {"[manageAbility] GetRequesetUrlreturn error", LOG_ERROR},
    {"[ManageAbilityAddAndCancel]start req>>", LOG_INFO},
    {"[ManageAbilityAddAndCancel]PostReuqestCurl res = %d", LOG_ERROR, LogArgs::Code},
    {"[ManageAbilityAddAndCancel]response<<\n%s", LOG_INFO, LogArgs::MaskedAnswer}};

// The request of an ability export. A body that cannot be built leaves
// "param error" in the answer.
CardRequest AbilityRequest(const AbilityCard& card, char* answer, int size, BodyText body,
                           std::source_location where = std::source_location::current()) {
    // Arguments pass for any non-null answer and a size of 0 or more, so a size of 0 is accepted.
    // The defaulted where is evaluated at the caller, so the request reports the export's own
    // location rather than this helper's.
    return CardRequest{
        .argumentsOk = answer != nullptr && size >= 0,
        .badArguments = {card.param},
        .url = ChannelUrl("", card.method),
        .urlFailed = {card.url},
        .bodyText = std::move(body),
        .paramErrorOnBodyFailure = true,
        .requestLogName = card.name,
        .requestLogged = {card.start},
        .answer = BufferAnswer(answer, static_cast<uint32_t>(size)),
        .transportFailed = {card.post},
        .succeeded = {card.dump},
        .where = where,
    };
}

bool Succeeded(const CardRequest& request) {
    // Only a Done outcome counts; every other outcome reads as failure.
    return RunCardRequest(request) == CardOutcome::Done;
}

// The gallery takes the plain envelope and reports success before its dump.
bool QueryAbilityList(char* answer, int size) {
    // No body text is given here: the gallery is built from a plain envelope with command "1" and
    // the time-zone members instead of SmtBody.
    CardRequest request = AbilityRequest(kAbilityList, answer, size, {});
    request.envelope = CommonEnvelope("1", false, "14");
    request.members = AddAbilityListMembers;
    request.bodyFailed = {{"[QueryKBXAbilityList]MakeWeatherJsonReq error", LOG_ERROR}};
    // A gallery body that cannot be built is logged by bodyFailed rather than written as "param
    // error" into the answer.
    request.paramErrorOnBodyFailure = false;
    // Two lines on success, the success notice first and then the usual dump.
    request.succeeded = {{"[QueryKBXAbilityList]response>>: success", LOG_INFO}, kAbilityList.dump};
    return Succeeded(request);
}

bool QuerySmtCategoryList(char* answer, int size) {
    // The category catalogue sends command "70" with an empty "data" object and nothing else.
    return Succeeded(AbilityRequest(kSmtCategories, answer, size, SmtBody("70", [](cJSON* root) {
        return cJSON_AddObjectToObject(root, "data") != nullptr;
    })));
}

bool QueryOperationalServices(const char* plateId, const char* categoryId, unsigned int limit, int start,
                              char* answer, int size) {
    CardRequest request = AbilityRequest(kOperationalServices, answer, size,
                                         SmtBody("72", OperationalServicesData(plateId, categoryId, limit, start)));
    // Both checks run only when the buffer checks passed, so a bad buffer keeps its own report. A
    // null plateId is refused with the card's param message.
    if (request.argumentsOk && plateId == nullptr) {
        request.argumentsOk = false;
    } else if (request.argumentsOk && NeedsCategory(plateId, categoryId)) {
        // A missing category is refused with no log line and with paramErrorOnBadArguments set
        // instead of the param message.
        request.argumentsOk = false;
        request.badArguments = {};
        request.paramErrorOnBadArguments = true;
    }
    return Succeeded(request);
}

int QueryAbilitySetting(const char* abilityId, int abilityType, char* answer, int size) {
    CardRequest request =
        AbilityRequest(kSettingDetail, answer, size, SmtBody("36", AbilitySettingDetailData(abilityId, abilityType)));
    // A null abilityId is refused on top of the buffer checks.
    request.argumentsOk = request.argumentsOk && abilityId != nullptr;
    // The export's int result: 1 for a completed exchange, 0 otherwise.
    return Succeeded(request) ? 1 : 0;
}

int ManageAbilities(const AbilityRecords& records, char* answer, int size) {
    // Adding and cancelling share command "1" with SMT envelope "14".
    return Succeeded(AbilityRequest(kManageAbility, answer, size, SmtBody("1", ManageAbilityData(records)))) ? 1 : 0;
}

}  // namespace

}  // namespace glanbox

using namespace glanbox;

int QueryKBXAbilityList(char* answer, int size) {
    // The fallback given to GuardExport is the same 0 that a failed query returns.
    return GuardExport(0, [&] { return glanbox::QueryAbilityList(answer, size) ? 1 : 0; });
}

bool QuerySMTCategories(char* answer, int size) {
    return GuardExport(false, [&] { return glanbox::QuerySmtCategoryList(answer, size); });
}

bool GetSMTOperationalServices(const char* plateId, const char* categoryId, unsigned int limit, int start,
                               char* answer, int size) {
    return GuardExport(false, [&] {
        return glanbox::QueryOperationalServices(plateId, categoryId, limit, start, answer, size);
    });
}

int QueryAbilitySettingDetail(const char* abilityId, int iAbilityType, char* answer, int size) {
    // QueryAbilitySetting already returns 1 or 0, so it is passed through unchanged.
    return GuardExport(0, [&] { return glanbox::QueryAbilitySetting(abilityId, iAbilityType, answer, size); });
}

int ManageAbilityAddAndCancel(const SyncDeviceType* syncDeviceTypes, int syncCount,
                              const KbxAbilityInfo* kbxAbilities, unsigned int kbxCount,
                              const NativeAbilityInfo* nativeAbilities, int nativeCount,
                              const SmtAbilityInfo* smtAbilities, unsigned int smtCount, char* answer, int size) {
    // The counts pass unchanged. One that reads as negative in 32 bits, including an unsigned
    // count of 2147483648 or more, reads no records, yet being non-zero still adds its array,
    // empty.
    glanbox::AbilityRecords records{syncDeviceTypes, syncCount, kbxAbilities, kbxCount,
                                    nativeAbilities, nativeCount, smtAbilities, smtCount};
    return GuardExport(0, [&] { return glanbox::ManageAbilities(records, answer, size); });
}
