// The exports through which the host reaches back into its own bridge (show
// or hide its windows, open its login window) and reads or changes the facts
// the library holds about it.
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

#include "glanboxmsghandle.h"
#include "common/commoninfo.h"
#include "common/config.h"
#include "common/exportframe.h"
#include "common/region.h"
#include "log/writelog.h"
#include "makejson/makejson.h"
#include "platform/platform.h"

namespace glanbox {
namespace {

// ---- bridge passthroughs ---------------------------------------------------

using BridgeSlot = std::variant<BridgeAction BridgeFunctions::*, BridgeSwitch BridgeFunctions::*,
                                BridgeQuery BridgeFunctions::*>;

// Where a missing function's line is logged: most are the host facts'
// lines, SetToTop's is the exports' own.
enum class MessageUnit { HostFacts, Exports };

// One row per bridge passthrough export: which BridgeFunctions member it calls, and what it
// answers before Init and when the host left that member null.
struct Passthrough {
    std::string_view exportName;
    BridgeSlot function;
    bool anyTime;           // answers before Init as well
    // False in every row, so the answer before Init and the guard's failure value are both false.
    bool notInitialised;    // the result before Init
    const char* missingMessage;
    // Only GetAgreeClause's row is true, so a host without that function answers true there.
    bool missingResult;     // the result when the host lacks the function
    MessageUnit unit;
};

// Rows are found by exportName through Row at compile time; Row returns the first match, so a
// second row with the same name would never be used.
constexpr Passthrough kPassthroughs[] = {
    {"HideDeskPilot", &BridgeFunctions::m_HideUiFunc, false, false,
     "[HideDeskPilotCenterUI]m_HideUiFunc is nullptr", false, MessageUnit::HostFacts},
    {"ShowDeskPilot", &BridgeFunctions::m_ShowUiFunc, false, false,
     "[ShowManagerCenterUI]m_ShowUiFunc is nullptr", false, MessageUnit::HostFacts},
    {"OpenLoginWindow", &BridgeFunctions::m_openLoginWindows, false, false,
     "[OpenLoginWindow]m_openLoginWindows is nullptr", false, MessageUnit::HostFacts},
    {"SetFixedRegionVisible", &BridgeFunctions::m_SetFixedRegion, false, false,
     "[SetFixedRegionVisible]m_SetFixedRegion is nullptr", false, MessageUnit::HostFacts},
    {"FreezeMsgCenter", &BridgeFunctions::FreezeMsgCenter, false, false,
     "freeze msg center function is nullptr", false, MessageUnit::HostFacts},
    {"GetAgreeClause", &BridgeFunctions::m_AgreeClauseFunc, false, false,
     "[ShowManagerCenterUI]m_AgreeClauseFunc is nullptr", true, MessageUnit::HostFacts},
    {"GetIsWhiteLogoMachineType", &BridgeFunctions::m_IsWhiteLogoMachineType, false, false,
     "[IsWhiteLogoMachineType]m_IsWhiteLogoMachineType is nullptr", false, MessageUnit::HostFacts},
    {"SetToTop", &BridgeFunctions::m_SetToTops, true, false, "SetToTop is nullptr", false,
     MessageUnit::Exports},
};

// The row of an export, found while compiling: a name without a row does
// not compile.
consteval const Passthrough& Row(std::string_view exportName) {
    // The scan runs during compilation, and reaching the throw in a constant evaluation is an
    // error, so a misspelt export name fails the build.
    for (const Passthrough& row : kPassthroughs)
        if (row.exportName == exportName) return row;
    throw "no passthrough row for this export";
}

// One overload per member type the variant can hold, and std::visit picks one by the slot's type.
// Actions and switches return nothing, so they answer true.
bool Invoke(BridgeAction function, unsigned char) {
    function();
    return true;
}

bool Invoke(BridgeSwitch function, unsigned char argument) {
    function(argument);
    return true;
}

bool Invoke(BridgeQuery function, unsigned char) {
    return BridgeTrue(function());
}

// HostFacts rows report through LogBridgeFunctionMissing; the single Exports row, SetToTop's,
// writes its message directly as an Error line.
void LogMissing(const Passthrough& row) {
    if (row.unit == MessageUnit::HostFacts) {
        LogBridgeFunctionMissing(row.missingMessage);
    } else {
        GLOG(LOG_ERROR, "%s", row.missingMessage);
    }
}

// Calls the row's bridge function (a switch gets argument) and passes its
// answer on; actions answer true.
bool RunPassthrough(const Passthrough& row, unsigned char argument = 0) {
    return GuardExport(row.notInitialised, [&] {
        // SetToTop's row is the only one with anyTime, so it reaches the bridge even before Init;
        // every other row answers notInitialised then.
        if (!row.anyTime && !bInitFuncCallFlag) return row.notInitialised;
        CommonInfo& info = GetCommonInfo();
        return std::visit(
            [&](auto slot) {
                // The member is read from the current bridge on every call, so a function the host
                // installs later is used by the next call.
                auto function = info.Bridge().*slot;
                if (function == nullptr) {
                    LogMissing(row);
                    return row.missingResult;
                }
                return Invoke(function, argument);
            },
            row.function);
    });
}

// ---- host facts --------------------------------------------------------------

bool Fits(const char* buffer, int size, const std::string& text) {
    // Room for the terminator is required: with size 5, "CN" (2 < 5) and "abcd" (4 < 5) fit, but
    // "abcde" does not. A size of 0 or below never fits.
    return buffer != nullptr && size > 0 && text.size() < static_cast<std::size_t>(size);
}

// Copies text with its terminator when it is shorter than size; otherwise,
// and for a null buffer, writes nothing and answers false.
bool CopyWhole(char* buffer, int size, const std::string& text) {
    if (!Fits(buffer, size, text)) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// 1 when both were copied; nothing is written unless both are non-empty and
// both fit.
int CopyRegionAndLanguage(char* region, int regionSize, char* language, int languageSize) {
    if (!bInitFuncCallFlag) return 0;
    CommonInfo& info = GetCommonInfo();
    const std::string regionText = info.Region();
    const std::string languageText = info.Language();
    if (regionText.empty() || languageText.empty()) return 0;
    // Both fields are checked before either is written, so the host never receives a region
    // without its language.
    if (!Fits(region, regionSize, regionText) || !Fits(language, languageSize, languageText))
        return 0;
    CopyWhole(region, regionSize, regionText);
    CopyWhole(language, languageSize, languageText);
    return 1;
}

// 1 when the fact was copied; an empty fact is logged with emptyMessage.
int CopyAgreementDomain(char* buffer, int size, ServiceDomain which, const char* emptyMessage) {
    // The guard sits here, so the two agreement exports below are guarded by this call alone.
    return GuardExport(0, [&] {
        if (!bInitFuncCallFlag) return 0;
        const std::string domain = GetCommonInfo().Domain(which);
        if (domain.empty()) {
            GLOG(LOG_INFO, "%s", emptyMessage);
            return 0;
        }
        // A domain too long for the buffer answers 0 with no log line, unlike an empty one.
        return CopyWhole(buffer, size, domain) ? 1 : 0;
    });
}

// Each agreement domain is fetched on its own. A failure only changes the log line, which prints
// whatever Domain holds after the attempt. Neither result affects RefreshDomains' answer.
void RefreshAgreementDomains(CommonInfo& info) {
    if (FetchDomain(info, ServiceDomain::Agreement)) {
        GLOG(LOG_INFO, "[UpdateGrsUrl]get AgreementwServiceDomain success m_getGrsUrl now  url: %s",
             info.Domain(ServiceDomain::Agreement).c_str());
    } else {
        GLOG(LOG_INFO, "[UpdateGrsUrl]get AgreementwServiceDomain failed !! m_getGrsUrl before  url: %s",
             info.Domain(ServiceDomain::Agreement).c_str());
    }
    if (FetchDomain(info, ServiceDomain::AgreementContent)) {
        GLOG(LOG_INFO, "[UpdateGrsUrl]get AgreementContent success m_getGrsUrl now  url: %s",
             info.Domain(ServiceDomain::AgreementContent).c_str());
    } else {
        GLOG(LOG_INFO, "[UpdateGrsUrl]get AgreementContent failed !! m_getGrsUrl before  url: %s",
             info.Domain(ServiceDomain::AgreementContent).c_str());
    }
}

// Gives the host's service directory time to take its change in.
constexpr unsigned kGrsSettleMs = 1100;

// After the Init check it waits, then refreshes both agreement domains, the service domain and the
// region, in that order; only the service-domain fetch decides the answer, 1 or 0.
int RefreshDomains() {
    GLOG(LOG_INFO, "[UpdateGRSUrl] bInitFuncCallFlag: %d ", bInitFuncCallFlag.load() ? 1 : 0);
    if (!bInitFuncCallFlag) {
        GLOG(LOG_ERROR, "[UpdateGRSUrl] bInitFuncCallFlag == false ");
        return 0;
    }
    // The wait runs on the host thread that called UpdateGRSUrl, so an initialised call takes at
    // least 1.1 s.
    plat::SleepMilliseconds(kGrsSettleMs);
    CommonInfo& info = GetCommonInfo();
    RefreshAgreementDomains(info);
    const bool refreshed = FetchDomainUrl(info);
    if (refreshed) {
        GLOG(LOG_INFO, "[UpdateGrsUrl]success m_getGrsUrl now  url: %s", info.DomainUrl().c_str());
    } else {
        GLOG(LOG_INFO, "[UpdateGrsUrl]failed !! m_getGrsUrl before  url: %s", info.DomainUrl().c_str());
    }
    // Runs whatever the fetch gave, so the region is decided again even while the old domain
    // stays.
    UpDateRegion(GetGlanboxIni());
    const int result = refreshed ? 1 : 0;
    GLOG(LOG_INFO, "[UpdateGRSUrl]ret = %d", result);
    return result;
}

// The account as the bridge gives it, in zeroed scratch buffers.
struct Account {
    // Zero-initialised, so a field the bridge leaves untouched reads as empty, which CopyAccount
    // and FillUserInfo test by its first byte.
    char userId[kUserIdBytes] = {};
    char accessToken[kAccessTokenBytes] = {};
    bool answered = false;

    // Each Account calls GetUserIDAndAccessToken once, when it is built.
    Account() { answered = GetUserIDAndAccessToken(GetCommonInfo(), userId, accessToken); }
};

bool CopyAccount(char* userId, int userIdSize, char* token, int tokenSize) {
    // Null buffers are refused before the bridge is asked.
    if (userId == nullptr || token == nullptr) return false;
    const Account account;
    if (!account.answered) {
        // A failed bridge call may still have filled the user id; it is copied out when it fits,
        // yet the export answers false.
        if (account.userId[0] != '\0') {
            CopyWhole(userId, userIdSize, account.userId);
            GLOG(LOG_ERROR, "GetUserIDAndAccessToken error but userid get");
        }
        GLOG(LOG_ERROR, "GetUserIDAndAccessToken error");
        return false;
    }
    if (account.userId[0] == '\0') {
        GLOG(LOG_ERROR, "Get userid null");
        return false;
    }
    // The user id is written before the token is checked, so a false answer can still leave the id
    // in the host's buffer.
    if (!CopyWhole(userId, userIdSize, account.userId)) return false;
    if (account.accessToken[0] == '\0') {
        GLOG(LOG_ERROR, "Get token null");
        return false;
    }
    return CopyWhole(token, tokenSize, account.accessToken);
}

// Passes the array's own capacity to CopyCut, so no field's size has to be written by hand.
template <std::size_t Capacity>
void Put(char (&field)[Capacity], const std::string& text) {
    CopyCut(field, Capacity, text);
}

void WriteUserInfo(UserInfo& record, const Account& account) {
    CommonInfo& info = GetCommonInfo();
    record.status = 1;
    record.expiresIn = 3600;
    Put(record.userId, account.userId);
    Put(record.accessToken, account.accessToken);
    Put(record.version, kGlanboxVersion);
    Put(record.deviceIdType, info.Facts().deviceIdType);
    Put(record.deviceId, info.Facts().deviceId);
    Put(record.language, info.Language());
    Put(record.region, info.Region());
    Put(record.net, "1");
    Put(record.sysVer, info.Facts().strSysVer);
    Put(record.phoneType, info.Facts().strClientModel);
    Put(record.timeZone, GetTimeZoneString());
    Put(record.appPackage, kAppPackage);
    Put(record.deviceType, kDeviceType);
    Put(record.cmdId, "1");
    Put(record.cmdVer, kCmdVer);
    Put(record.channelId, "14");
}

bool FillUserInfo(UserInfo* record) {
    if (record == nullptr) return false;
    const Account account;
    // Unlike CopyAccount, this does not look at the bridge's success answer: only the two fields
    // being non-empty decide. No Init check is made either.
    if (account.userId[0] == '\0') {
        GLOG(LOG_ERROR, "userId is empty , get user info failed");
        return false;
    }
    if (account.accessToken[0] == '\0') {
        GLOG(LOG_ERROR, "accessToken is empty , get user info failed");
        return false;
    }
    WriteUserInfo(*record, account);
    return true;
}

}  // namespace
}  // namespace glanbox

using namespace glanbox;

bool isBeta(void) {
    // The flag is tested first, so CommonInfo is not reached before Init.
    return GuardExport(false, [] { return bInitFuncCallFlag && GetCommonInfo().Facts().isBeta; });
}

bool IsITVersion(void) {
    return GuardExport(false, [] { return bInitFuncCallFlag && GetCommonInfo().Facts().isIT; });
}

int32_t LoginStatus(void) {
    // Answers -1 both before Init and when the guard catches an exception.
    return GuardExport(-1, [] { return bInitFuncCallFlag ? GetAccountStatus(GetCommonInfo()) : -1; });
}

void SetLoginStatus(int32_t status) {
    // Does not test the flag, so the status is stored even before Init; the lambda's 0 only gives
    // GuardExport a result type.
    GuardExport(0, [status] {
        GetCommonInfo().SetAccountStatus(status);
        return 0;
    });
}

void HideDeskPilot(void) {
    glanbox::RunPassthrough(glanbox::Row("HideDeskPilot"));
}

void ShowDeskPilot(void) {
    glanbox::RunPassthrough(glanbox::Row("ShowDeskPilot"));
}

void OpenLoginWindow(void) {
    glanbox::RunPassthrough(glanbox::Row("OpenLoginWindow"));
}

void SetFixedRegionVisible(bool visible) {
    // The bool reaches the bridge as an unsigned char, 1 or 0.
    glanbox::RunPassthrough(glanbox::Row("SetFixedRegionVisible"), visible ? 1 : 0);
}

void FreezeMsgCenter(bool freeze) {
    glanbox::RunPassthrough(glanbox::Row("FreezeMsgCenter"), freeze ? 1 : 0);
}

bool GetAgreeClause(void) {
    return glanbox::RunPassthrough(glanbox::Row("GetAgreeClause"));
}

bool GetIsWhiteLogoMachineType(void) {
    return glanbox::RunPassthrough(glanbox::Row("GetIsWhiteLogoMachineType"));
}

void SetToTop(void) {
    // The one passthrough that calls the bridge before Init too.
    glanbox::RunPassthrough(glanbox::Row("SetToTop"));
}

bool IsInChina(void) {
    return GuardExport(false, [] {
        // The flag is read once, so the logged value and the answer agree even if Init or UnInit
        // runs meanwhile.
        const bool initialised = bInitFuncCallFlag;
        GLOG(LOG_INFO, "[IsInChina] bInitFuncCallFlag: %d ", initialised ? 1 : 0);
        return initialised && IsChinaRegion(GetCommonInfo());
    });
}

int UpdateGRSUrl(void) {
    return GuardExport(0, glanbox::RefreshDomains);
}

int QueryRegionAndLang(char* region, int regionSize, char* language, int languageSize) {
    return GuardExport(0, [&] {
        return glanbox::CopyRegionAndLanguage(region, regionSize, language, languageSize);
    });
}

bool GetRegion(char* buffer, int size) {
    return GuardExport(false, [&] {
        // No Init check, unlike QueryRegionAndLang; an empty region is copied as a lone terminator
        // and answers true.
        return buffer != nullptr && glanbox::CopyWhole(buffer, size, GetCommonInfo().Region());
    });
}

int GetClientModel(char* buffer, int size) {
    return GuardExport(0, [&] {
        if (!bInitFuncCallFlag) return 0;
        const std::string& model = GetCommonInfo().Facts().strClientModel;
        // An empty model answers 0 and leaves the buffer untouched.
        return !model.empty() && glanbox::CopyWhole(buffer, size, model) ? 1 : 0;
    });
}

void GetDeviceIdAndType(char* deviceId, int idSize, char* type, int typeSize) {
    GuardExport(0, [&] {
        // The two values are copied independently: one that does not fit leaves its buffer
        // untouched while the other may still be written, and the caller gets no answer either
        // way.
        if (!bInitFuncCallFlag) return 0;
        CommonInfo& info = GetCommonInfo();
        glanbox::CopyWhole(deviceId, idSize, info.Facts().deviceId);
        glanbox::CopyWhole(type, typeSize, info.Facts().deviceIdType);
        return 0;
    });
}

int GetAgreementDomain(char* buffer, int size) {
    return glanbox::CopyAgreementDomain(buffer, size, ServiceDomain::Agreement,
                               "[GetAgreementDomain] strAgreementwServiceDomain empty ");
}

int GetAgreementContentDomain(char* buffer, int size) {
    return glanbox::CopyAgreementDomain(buffer, size, ServiceDomain::AgreementContent,
                               "[GetAgreementContentDomain] strAgreementwContentDomain empty ");
}

int GetGlanboxVersion(char* buffer, int size) {
    // Answers 0 on success and -1 for a null or too-small buffer or a caught exception; needs no
    // Init.
    return GuardExport(-1, [&] { return glanbox::CopyWhole(buffer, size, kGlanboxVersion) ? 0 : -1; });
}

bool UpdateLanguage(const char* language) {
    return GuardExport(false, [language] {
        if (!bInitFuncCallFlag || language == nullptr) return false;
        // The dash is replaced in a copy; the log shows the text as received, with its line breaks
        // escaped.
        std::string stored(language);
        ReplaceFirstDash(stored);
        GetCommonInfo().SetLanguage(stored);
        GLOG(LOG_INFO, "UpdateLanguage set lang =%s", EscapeLineBreaks(language).c_str());
        return true;
    });
}

bool GetUseridAndToken(char* userId, int userIdSize, char* token, int tokenSize) {
    return GuardExport(false, [&] { return glanbox::CopyAccount(userId, userIdSize, token, tokenSize); });
}

bool GetUserInfo(UserInfo* info) {
    return GuardExport(false, [info] { return glanbox::FillUserInfo(info); });
}

int GetCurrentSite(void) {
    // No Init check, so before Init the answer follows whatever DomainUrl holds; an empty one
    // gives 0.
    return GuardExport(0, [] { return SiteOfDomain(GetCommonInfo().DomainUrl()); });
}
