/*
 * Loads the host's bridge library from the host install directory and reads its client, region,
 * device and flag facts into a fixed snapshot while a CommonInfo is built. It also keeps the
 * bridge functions called later and fetches the three service domains. Later callers reach the
 * object through GetCommonInfo, which builds it into an Init-lifetime slot; DestroyCommonInfo
 * takes it out, and its destructor frees the bridge. The free functions read bridge pointers from
 * the snapshot and store results through the locked setters, so domains and account status can
 * change after construction. A small zone cache at the end keeps the standard-time bias between
 * requests.
 */
#include "common/commoninfo.h"

#include <cstdlib>
#include <cstring>

#include "common/exportframe.h"
#include "log/writelog.h"
#include "text/textconv.h"

namespace glanbox {

namespace {

// An Init-lifetime object: Init builds it (or an any-time export, when it is
// missing), UnInit destroys it. An export that works at any time may build
// it again after UnInit, and no later UnInit frees it: the slot itself does
// when the library is unloaded, so that neither the object nor the host
// bridge outlives the library.
InitSlot<CommonInfo> g_commonInfo;

// Casts the symbol's address to the bridge function type; the result is null when the bridge lacks
// the symbol, and callers here either test it or store it as null.
template <typename Function>
Function LookUp(plat::LibraryHandle module, const char* name) {
    return reinterpret_cast<Function>(plat::FindSymbol(module, name));
}

// The four single-text facts, fetched in this order.
struct TextFact {
    const char* symbol;
    const char* missingMessage;
    // Member pointer into HostSnapshot, so one loop in FetchTexts can write all four facts.
    std::string HostSnapshot::*field;
    // Level for the found-value log: the client version logs at LOG_EVENT, the others at LOG_INFO.
    int level;
    const char* foundFormat;
};

// A missing symbol or a false result leaves that field at its HostSnapshot default; strSysVer, for
// example, keeps its initializer.
const TextFact kTextFacts[] = {
    {"GetClientVersion", "[InitFuncPoint]m_pGetClientVersion is nullptr",
     &HostSnapshot::strClientversion, LOG_EVENT, "[InitFuncPoint] strClientversion:%s"},
    {"GetClientModel", "[InitFuncPoint]m_pGetClientModel is nullptr",
     &HostSnapshot::strClientModel, LOG_INFO, "[InitFuncPoint] strClientModel:%s"},
    {"GetAppPackAge", "[InitFuncPoint]m_pGetAppPackAge is nullptr", &HostSnapshot::strAppPackAge,
     LOG_INFO, "[InitFuncPoint] strAppPackAge:%s"},
    {"GetSysVer", "[InitFuncPoint]m_pGetSysVer is nullptr", &HostSnapshot::strSysVer, LOG_INFO,
     "[InitFuncPoint] strSysVer:%s"},
};

// Each text is read bounded by its own buffer's unit count (256 user, 512 token), then cut to the
// destination's byte capacity.
void CopyAccount(const char16_t* userUnits, const char16_t* tokenUnits, char* userId,
                 char* accessToken) {
    CopyCut(userId, kUserIdBytes, BridgeText(userUnits, kBridgeTextUnits));
    CopyCut(accessToken, kAccessTokenBytes, BridgeText(tokenUnits, kBridgeTokenUnits));
}

}  // namespace

// One byte is kept for the terminator. With capacity 256, at most 255 bytes are copied, fewer when
// byte 255 would split a UTF-8 character. The capacity must be at least 1.
void CopyCut(char* out, std::size_t capacity, const std::string& text) {
    std::size_t length = Utf8CutLength(text, capacity - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

void ReplaceFirstDash(std::string& language) {
    std::string::size_type dash = language.find('-');
    // Only the first dash changes: "zh-Hans-CN" becomes "zh_Hans-CN".
    if (dash != std::string::npos) language[dash] = '_';
}

void LogBridgeFunctionMissing(const char* message) {
    GLOG(LOG_ERROR, "%s", message);
}

// Stops at the first zero unit or at capacity, whichever comes first. Units "en", then zero, give
// length 2 and "en"; a buffer with no zero gives all capacity units.
std::string BridgeText(const char16_t* units, std::size_t capacity) {
    std::size_t length = 0;
    while (length < capacity && units[length] != u'\0') ++length;
    return WStringToUtf8(std::u16string(units, length));
}

CommonInfo::CommonInfo() {
    // All loading happens in the constructor, so GetCommonInfo never hands out a half-fetched
    // object.
    InitFuncPoint();
}

CommonInfo::~CommonInfo() {
    // The function pointers in bridge_ point into this module, so none may be called once it is
    // freed.
    plat::FreeLibrary(bridgeModule_);
}

// Each accessor copies or replaces under mutex_, so a reader never sees a string that a concurrent
// setter is halfway through writing.
std::string CommonInfo::Region() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return region_;
}

void CommonInfo::SetRegion(const std::string& region) {
    std::lock_guard<std::mutex> lock(mutex_);
    region_ = region;
}

std::string CommonInfo::Language() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return strLanucher_;
}

void CommonInfo::SetLanguage(const std::string& language) {
    std::lock_guard<std::mutex> lock(mutex_);
    strLanucher_ = language;
}

std::string CommonInfo::Domain(ServiceDomain which) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Indexed by enum order: Glanbox 0, Agreement 1, AgreementContent 2, matching domains_[3].
    return domains_[static_cast<int>(which)];
}

void CommonInfo::SetDomain(ServiceDomain which, const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    domains_[static_cast<int>(which)] = url;
}

int32_t CommonInfo::AccountStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accoutStatus_;
}

void CommonInfo::SetAccountStatus(int32_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    accoutStatus_ = status;
}

// Without the host directory or the library this returns early, leaving every fact, pointer and
// locked value at its default; the account status stays 0 rather than -1.
void CommonInfo::InitFuncPoint() {
    const std::string hostDir = plat::HostInstallDir();
    GLOG(LOG_INFO, "InitFuncPoint enter :%s %s", hostDir.c_str(), plat::kBridgeFileName);
    if (!plat::IsDirectory(hostDir)) {
        GLOG(LOG_INFO, "InitFuncPoint filepath :%s not exist", hostDir.c_str());
        return;
    }
    // Loaded by its absolute path only: no directory joins a search path.
    bridgeModule_ = plat::LoadLibraryAt(hostDir + plat::kPathSeparator + plat::kBridgeFileName);
    if (bridgeModule_ == nullptr) return;
    GLOG(LOG_INFO, "LoadLibrary success");
    // Kept apart from KeepBridgeFunctions; GetUserIDAndAccessToken reads it at the end of this
    // function.
    bridge_.m_pGetAccooutInfo = LookUp<BridgeGetTwoTexts>(bridgeModule_, "GetAccountInfo");
    FetchTexts();
    FetchRegionInfo();
    FetchDeviceId();
    FetchFlags();
    KeepBridgeFunctions();
    // Must follow KeepBridgeFunctions, because FetchDomain calls through m_getGrsUrl, which that
    // step stores.
    FetchDomains();
    bridge_.m_SetToTops = LookUp<BridgeAction>(bridgeModule_, "SetToTop");
    if (bridge_.m_SetToTops == nullptr) GLOG(LOG_ERROR, "[InitFuncPoint]m_SetToTops is nullptr");
    GLOG(LOG_INFO, "use InitFuncPoint get use and token ");
    char userId[kUserIdBytes] = {};
    char accessToken[kAccessTokenBytes] = {};
    GetUserIDAndAccessToken(*this, userId, accessToken);
    // Marks the status unknown, so the first later GetAccountStatus asks the bridge and caches its
    // answer.
    SetAccountStatus(-1);
}

void CommonInfo::FetchTexts() {
    for (const TextFact& fact : kTextFacts) {
        auto function = LookUp<BridgeGetText>(bridgeModule_, fact.symbol);
        if (function == nullptr) {
            GLOG(LOG_ERROR, "%s", fact.missingMessage);
            continue;
        }
        // Zero-filled, so a bridge that reports success but writes nothing yields an empty text.
        char16_t units[kBridgeTextUnits] = {};
        if (!BridgeTrue(function(units, kBridgeTextUnits))) continue;
        facts_.*fact.field = BridgeText(units, kBridgeTextUnits);
        // Only the logged copy is escaped; the stored text stays as the bridge gave it.
        GLOG(fact.level, fact.foundFormat, EscapeLineBreaks(facts_.*fact.field).c_str());
    }
}

// Both outputs are assigned only on a true result, so a failure leaves the caller's strings
// untouched; deviceIdType, for example, stays "UUID".
bool CommonInfo::FetchTwoTexts(const char* symbol, const char* missingMessage,
                               std::string& first, std::string& second) {
    auto function = LookUp<BridgeGetTwoTexts>(bridgeModule_, symbol);
    if (function == nullptr) {
        GLOG(LOG_ERROR, "%s", missingMessage);
        return false;
    }
    char16_t firstUnits[kBridgeTextUnits] = {};
    char16_t secondUnits[kBridgeTextUnits] = {};
    if (!BridgeTrue(function(firstUnits, secondUnits, kBridgeTextUnits, kBridgeTextUnits)))
        return false;
    first = BridgeText(firstUnits, kBridgeTextUnits);
    second = BridgeText(secondUnits, kBridgeTextUnits);
    return true;
}

void CommonInfo::FetchRegionInfo() {
    std::string language;
    if (!FetchTwoTexts("GetRegionInfo", "[InitFuncPoint]m_pGetRegionInfo is nullptr",
                       facts_.strBiosRegion, language))
        return;
    GLOG(LOG_INFO, "[InitFuncPoint] strBiosRegion:%s,strLanucher:%s", EscapeLineBreaks(facts_.strBiosRegion).c_str(),
         EscapeLineBreaks(language).c_str());
    // The language is stored in underscore form, so "de-DE" is kept as "de_DE". On any failure
    // above, the default "zh_CN" stays.
    ReplaceFirstDash(language);
    SetLanguage(language);
}

void CommonInfo::FetchDeviceId() {
    FetchTwoTexts("GetDerviceIdAndType", "[InitFuncPoint]m_pGetDerviceIdAndType is nullptr",
                  facts_.deviceId, facts_.deviceIdType);
}

void CommonInfo::FetchFlags() {
    if (auto isITVersion = LookUp<BridgeQuery>(bridgeModule_, "IsITVersion")) {
        // BridgeTrue reads only the low byte of the int result.
        facts_.isIT = BridgeTrue(isITVersion());
        GLOG(LOG_INFO, "[IsITVersion]isIT:%d", facts_.isIT);
    } else {
        GLOG(LOG_ERROR, "[InitFuncPoint]IsITVersion is nullptr");
    }
    if (auto isBetaVersion = LookUp<BridgeQuery>(bridgeModule_, "IsBetaVersion")) {
        facts_.isBeta = BridgeTrue(isBetaVersion());
        GLOG(LOG_INFO, "[IsBetaVersion]isBeta:%d", facts_.isBeta);
    } else {
        GLOG(LOG_ERROR, "[InitFuncPoint]IsBetaVersion is nullptr");
    }
}

// Only OpenLoginWindow and GetServiceUrl are logged when absent; the others are stored as null
// without a log.
void CommonInfo::KeepBridgeFunctions() {
    BridgeFunctions& b = bridge_;
    b.m_HideUiFunc = LookUp<BridgeAction>(bridgeModule_, "HideManagerCenterUI");
    b.m_ShowUiFunc = LookUp<BridgeAction>(bridgeModule_, "ShowManagerCenterUI");
    b.m_AgreeClauseFunc = LookUp<BridgeQuery>(bridgeModule_, "GetAgreeClause");
    b.m_SetFixedRegion = LookUp<BridgeSwitch>(bridgeModule_, "SetFixedRegionVisible");
    b.FreezeMsgCenter = LookUp<BridgeSwitch>(bridgeModule_, "FreezeMsgCenter");
    b.m_LoginStatus = LookUp<BridgeIsAccountLogin>(bridgeModule_, "IsAccountLogin");
    b.m_openLoginWindows = LookUp<BridgeAction>(bridgeModule_, "OpenLoginWindow");
    b.m_IsWhiteLogoMachineType = LookUp<BridgeQuery>(bridgeModule_, "IsWhiteLogoMachineType");
    if (b.m_openLoginWindows == nullptr) GLOG(LOG_ERROR, "[InitFuncPoint]m_openLoginWindows error");
    b.m_getGrsUrl = LookUp<BridgeGetServiceUrl>(bridgeModule_, "GetServiceUrl");
    if (b.m_getGrsUrl == nullptr) GLOG(LOG_ERROR, "[InitFuncPoint]m_getGrsUrl error");
}

// The three lookups are independent, so one failure does not stop the others. A failed
// AgreementContent lookup logs its unchanged previous value, which is empty during construction.
void CommonInfo::FetchDomains() {
    if (FetchDomainUrl(*this)) {
        GLOG(LOG_INFO, "[InitFuncPoint]glanbox m_getGrsUrl url: %s", DomainUrl().c_str());
    } else {
        GLOG(LOG_ERROR, "[InitFuncPoint]glanbox GetDomainFromGrs failed");
    }
    if (FetchDomain(*this, ServiceDomain::Agreement)) {
        GLOG(LOG_INFO, "[InitFuncPoint]AgreementwServiceDomain m_getGrsUrl url: %s",
             Domain(ServiceDomain::Agreement).c_str());
    } else {
        GLOG(LOG_ERROR, "[InitFuncPoint]AgreementwServiceDomain GetDomainFromGrs failed");
    }
    if (FetchDomain(*this, ServiceDomain::AgreementContent)) {
        GLOG(LOG_INFO, "[InitFuncPoint]get AgreementContent success m_getGrsUrl now  url: %s",
             Domain(ServiceDomain::AgreementContent).c_str());
    } else {
        GLOG(LOG_INFO, "[InitFuncPoint]get AgreementContent failed !! m_getGrsUrl before  url: %s",
             Domain(ServiceDomain::AgreementContent).c_str());
    }
}

CommonInfo& GetCommonInfo() {
    // The lambda runs only when the slot is empty, that is, on the first call after load or after
    // DestroyCommonInfo.
    return *g_commonInfo.GetOrCreate([] { return std::make_shared<CommonInfo>(); });
}

bool CommonInfoExists() {
    return g_commonInfo.Find() != nullptr;
}

void DestroyCommonInfo() {
    // The taken pointer ends here, unloading the bridge, unless a thread of
    // the library's own still holds a copy for a moment.
    g_commonInfo.Take();
}

bool CopyDomainUrl(std::string& out) {
    // Find returns a shared_ptr copy, which keeps the object alive through the read even if
    // DestroyCommonInfo runs meanwhile.
    std::shared_ptr<CommonInfo> info = g_commonInfo.Find();
    if (info == nullptr) return false;
    out = info->DomainUrl();
    return true;
}

// out is overwritten only on success; its earlier value, if any, is logged first so the log shows
// the change.
bool GetDomainFromGrs(CommonInfo& info, const char16_t* serviceName, const char16_t* key,
                      std::string& out) {
    const BridgeGetServiceUrl getServiceUrl = info.Bridge().m_getGrsUrl;
    if (getServiceUrl == nullptr) {
        GLOG(LOG_ERROR, "[GetDomainFromGrs] m_getGrsUrl is nullptr");
        return false;
    }
    char16_t units[kBridgeTextUnits] = {};
    if (!BridgeTrue(getServiceUrl(serviceName, key, units, kBridgeTextUnits))) {
        GLOG(LOG_ERROR, "[GetDomainFromGrs] error");
        return false;
    }
    if (!out.empty()) GLOG(LOG_INFO, "[GetDomainFromGrs]m_getGrsUrl before  url: %s", out.c_str());
    out = BridgeText(units, kBridgeTextUnits);
    GLOG(LOG_INFO, "[GetDomainFromGrs]m_getGrsUrl after   url: %s", out.c_str());
    return true;
}

bool FetchDomainUrl(CommonInfo& info) {
    return FetchDomain(info, ServiceDomain::Glanbox);
}

bool FetchDomain(CommonInfo& info, ServiceDomain which) {
    struct Names {
        const char16_t* service;
        const char16_t* key;
    };
    // Rows follow ServiceDomain order; the two agreement domains share a service name and differ
    // only in key.
    static constexpr Names kNames[] = {{kGrsGlanboxService, kGrsGlanboxKey},
                                       {kGrsAgreementService, kGrsAgreementKey},
                                       {kGrsAgreementService, kGrsAgreementContentKey}};
    const Names& names = kNames[static_cast<int>(which)];
    // Starts from the current value, so a failed lookup stores nothing and the old domain stays.
    std::string domain = info.Domain(which);
    if (!GetDomainFromGrs(info, names.service, names.key, domain)) return false;
    info.SetDomain(which, domain);
    return true;
}

// -1 means unknown, and any other cached value is returned at once. With no m_LoginStatus, -1 is
// returned and stays cached, so each call looks again.
int32_t GetAccountStatus(CommonInfo& info) {
    int32_t status = info.AccountStatus();
    if (status != -1) return status;
    const BridgeIsAccountLogin isAccountLogin = info.Bridge().m_LoginStatus;
    if (isAccountLogin == nullptr) {
        GLOG(LOG_ERROR, "[GetAccountStatus]m_LoginStatus is nullptr");
    } else {
        if (!BridgeTrue(isAccountLogin(&status)))
            GLOG(LOG_ERROR, "[GetAccountStatus]IsAccountLogin error");
        info.SetAccountStatus(status);
    }
    GLOG(LOG_INFO, "[GetAccountStatus]accoutStatus = %d", status);
    return status;
}

bool GetUserIDAndAccessToken(CommonInfo& info, char* userId, char* accessToken) {
    const BridgeGetTwoTexts getAccountInfo = info.Bridge().m_pGetAccooutInfo;
    if (getAccountInfo == nullptr) {
        GLOG(LOG_ERROR, "[GetUserIDAndAccessToken]m_pGetAccooutInfo is nullptr");
        return false;
    }
    int32_t status = GetAccountStatus(info);
    // Only 1 and 2 count as signed in; any other status clears the outputs and still returns true.
    if (status != 1 && status != 2) {
        std::memset(userId, 0, 8);
        std::memset(accessToken, 0, 8);
        return true;
    }
    char16_t token[kBridgeTokenUnits] = {};
    char16_t user[kBridgeTextUnits] = {};
    // The token buffer comes first in the bridge call (512 units), the user buffer second (256
    // units).
    if (BridgeTrue(getAccountInfo(token, user, kBridgeTokenUnits, kBridgeTextUnits))) {
        CopyAccount(user, token, userId, accessToken);
        return true;
    }
    // On a failed call with status 2 and a non-empty user, whatever the bridge wrote is still
    // copied out, yet the result is false.
    if (GetAccountStatus(info) == 2 && user[0] != u'\0') {
        CopyAccount(user, token, userId, accessToken);
        GLOG(LOG_INFO, "[GetUserIDAndAccessToken]ret<<: %d status <<%d", 0, 2);
    } else {
        GLOG(LOG_INFO, "[GetUserIDAndAccessToken]ret<<: %d", 0);
    }
    return false;
}

// An empty domain counts as China; otherwise the answer is whether the domain contains the fixed
// marker text.
bool IsChinaRegion(CommonInfo& info) {
    const std::string domain = info.DomainUrl();
    if (domain.empty()) {
        GLOG(LOG_ERROR, "strDomainUrl == null in [IsChinaRegion]");
        return true;
    }
    GLOG(LOG_INFO, " enter [IsChinaRegion] m_getGrsUrl url: %s", domain.c_str());
    if (domain.find("vuzavizez") != std::string::npos) {
        GLOG(LOG_INFO, "[IsChinaRegion] grs in china");
        return true;
    }
    GLOG(LOG_INFO, "[IsChinaRegion] not in china, m_getGrsUrl url: %s", domain.c_str());
    return false;
}

namespace {

// The zone last looked at. Plain fields under a mutex, so that nothing is left
// to destroy when the library is unloaded.
struct ZoneCache {
    std::mutex mutex;
    // True only when the cached bias may be reused; a TZ that did not fit leaves it false.
    bool known = false;
    int bias = 0;
    int64_t lookedAtMs = 0;
    // Tells an absent TZ apart from an empty one, since tz[] alone cannot.
    bool tzSet = false;
    char tz[128] = {};
};

ZoneCache g_zoneCache;

// An absent TZ matches only a cache filled while TZ was absent; a set TZ must match the stored
// text exactly.
bool SameTz(const ZoneCache& cache, const char* tz) {
    if (tz == nullptr) return !cache.tzSet;
    return cache.tzSet && std::strcmp(tz, cache.tz) == 0;
}

}  // namespace

// TZ and the clock are read before locking, so the lock guards only the cache compare and update.
int CachedStandardTimeBiasMinutes() {
    char tzText[sizeof g_zoneCache.tz];
    const plat::EnvironmentRead tzRead = plat::LocalZoneName(tzText, sizeof tzText);
    const char* tz = tzRead == plat::EnvironmentRead::Absent ? nullptr : tzText;
    const int64_t now = plat::NowMonotonicMilliseconds();
    std::lock_guard<std::mutex> lock(g_zoneCache.mutex);
    // A TZ too long for the cache is never trusted: every call asks again.
    const bool fits = tzRead != plat::EnvironmentRead::TooLong;
    // Reuse needs the same TZ and a look less than kTimeZoneRecheckMs old. Looked at 5000, a call
    // at 5999 reuses the bias and one at 6000 asks again. The last test rejects a stamp that lies
    // in the future.
    if (g_zoneCache.known && fits && SameTz(g_zoneCache, tz) && now - g_zoneCache.lookedAtMs < kTimeZoneRecheckMs &&
        now >= g_zoneCache.lookedAtMs)
        return g_zoneCache.bias;
    g_zoneCache.bias = plat::StandardTimeBiasMinutes();
    g_zoneCache.lookedAtMs = now;
    g_zoneCache.known = fits;
    g_zoneCache.tzSet = tz != nullptr;
    // tzText has the size of the cache buffer, and a TooLong read is excluded here, so the copy
    // fits.
    if (tz != nullptr && fits) std::strcpy(g_zoneCache.tz, tz);
    return g_zoneCache.bias;
}

}  // namespace glanbox
