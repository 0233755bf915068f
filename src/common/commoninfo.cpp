#include "common/commoninfo.h"

#include <cstring>

#include "log/writelog.h"
#include "makehttps/textconv.h"

namespace glanbox {

namespace {

std::mutex g_commonInfoMutex;
std::atomic<CommonInfo*> g_commonInfo{nullptr};

// An export that works at any time may build the facts again after UnInit,
// and no later UnInit frees them: the unloading of the library does, so that
// neither the object nor the host bridge outlives the library. No export
// runs while the library is being unloaded.
struct CommonInfoAtUnload {
    ~CommonInfoAtUnload() { DestroyCommonInfo(); }
} g_commonInfoAtUnload;

template <typename Function>
Function LookUp(plat::LibraryHandle module, const char* name) {
    return reinterpret_cast<Function>(plat::FindSymbol(module, name));
}

// The four single-text facts, fetched in this order.
struct TextFact {
    const char* symbol;
    const char* missingMessage;
    std::string CommonInfo::*field;
    int level;
    const char* foundFormat;
};

const TextFact kTextFacts[] = {
    {"GetClientVersion", "[InitFuncPoint]m_pGetClientVersion is nullptr",
     &CommonInfo::strClientversion, LOG_EVENT, "[InitFuncPoint] strClientversion:%s"},
    {"GetClientModel", "[InitFuncPoint]m_pGetClientModel is nullptr",
     &CommonInfo::strClientModel, LOG_INFO, "[InitFuncPoint] strClientModel:%s"},
    {"GetAppPackAge", "[InitFuncPoint]m_pGetAppPackAge is nullptr", &CommonInfo::strAppPackAge,
     LOG_INFO, "[InitFuncPoint] strAppPackAge:%s"},
    {"GetSysVer", "[InitFuncPoint]m_pGetSysVer is nullptr", &CommonInfo::strSysVer, LOG_INFO,
     "[InitFuncPoint] strSysVer:%s"},
};

void CopyAccount(const char16_t* userUnits, const char16_t* tokenUnits, char* userId,
                 char* accessToken) {
    CopyCut(userId, kUserIdBytes, BridgeText(userUnits, kBridgeTextUnits));
    CopyCut(accessToken, kAccessTokenBytes, BridgeText(tokenUnits, kBridgeTokenUnits));
}

}  // namespace

void CopyCut(char* out, std::size_t capacity, const std::string& text) {
    std::size_t length = Utf8CutLength(text, capacity - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

void ReplaceFirstDash(std::string& language) {
    std::string::size_type dash = language.find('-');
    if (dash != std::string::npos) language[dash] = '_';
}

void LogBridgeFunctionMissing(const char* message) {
    GLOG(LOG_ERROR, "%s", message);
}

std::string SharedText::Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

void SharedText::Set(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ = text;
}

std::string BridgeText(const char16_t* units, std::size_t capacity) {
    std::size_t length = 0;
    while (length < capacity && units[length] != u'\0') ++length;
    return WStringToUtf8(std::u16string(units, length));
}

CommonInfo::~CommonInfo() {
    UnloadBridge();
}

std::string CommonInfo::DomainUrl() const {
    return strDomainUrl.Get();
}

void CommonInfo::SetDomainUrl(const std::string& url) {
    strDomainUrl.Set(url);
}

void CommonInfo::InitFuncPoint() {
    const std::string hostDir = plat::HostInstallDir();
    GLOG(LOG_INFO, "InitFuncPoint enter :%s %s", hostDir.c_str(), plat::kBridgeFileName);
    if (!plat::IsDirectory(hostDir)) {
        GLOG(LOG_INFO, "InitFuncPoint filepath :%s not exist", hostDir.c_str());
        return;
    }
    // Loaded by its absolute path only: no directory joins a search path.
    bridgeModule = plat::LoadLibraryAt(hostDir + plat::kPathSeparator + plat::kBridgeFileName);
    if (bridgeModule == nullptr) return;
    GLOG(LOG_INFO, "LoadLibrary success");
    m_pGetAccooutInfo = LookUp<BridgeGetTwoTexts>(bridgeModule, "GetAccountInfo");
    FetchTexts();
    FetchRegionInfo();
    FetchDeviceId();
    FetchFlags();
    KeepBridgeFunctions();
    FetchDomains();
    m_SetToTops = LookUp<BridgeAction>(bridgeModule, "SetToTop");
    if (m_SetToTops == nullptr) GLOG(LOG_ERROR, "[InitFuncPoint]m_SetToTops is nullptr");
    GLOG(LOG_INFO, "use InitFuncPoint get use and token ");
    char userId[kUserIdBytes] = {};
    char accessToken[kAccessTokenBytes] = {};
    GetUserIDAndAccessToken(*this, userId, accessToken);
    accoutStatus = -1;
}

void CommonInfo::FetchTexts() {
    for (const TextFact& fact : kTextFacts) {
        auto function = LookUp<BridgeGetText>(bridgeModule, fact.symbol);
        if (function == nullptr) {
            GLOG(LOG_ERROR, "%s", fact.missingMessage);
            continue;
        }
        char16_t units[kBridgeTextUnits] = {};
        if (!BridgeTrue(function(units, kBridgeTextUnits))) continue;
        this->*fact.field = BridgeText(units, kBridgeTextUnits);
        GLOG(fact.level, fact.foundFormat, EscapeLineBreaks(this->*fact.field).c_str());
    }
}

bool CommonInfo::FetchTwoTexts(const char* symbol, const char* missingMessage,
                               std::string& first, std::string& second) {
    auto function = LookUp<BridgeGetTwoTexts>(bridgeModule, symbol);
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
                       strBiosRegion, language))
        return;
    GLOG(LOG_INFO, "[InitFuncPoint] strBiosRegion:%s,strLanucher:%s", EscapeLineBreaks(strBiosRegion).c_str(),
         EscapeLineBreaks(language).c_str());
    ReplaceFirstDash(language);
    strLanucher.Set(language);
}

void CommonInfo::FetchDeviceId() {
    FetchTwoTexts("GetDerviceIdAndType", "[InitFuncPoint]m_pGetDerviceIdAndType is nullptr",
                  deviceId, deviceIdType);
}

void CommonInfo::FetchFlags() {
    if (auto isITVersion = LookUp<BridgeQuery>(bridgeModule, "IsITVersion")) {
        isIT = BridgeTrue(isITVersion());
        GLOG(LOG_INFO, "[IsITVersion]isIT:%d", isIT);
    } else {
        GLOG(LOG_ERROR, "[InitFuncPoint]IsITVersion is nullptr");
    }
    if (auto isBetaVersion = LookUp<BridgeQuery>(bridgeModule, "IsBetaVersion")) {
        isBeta = BridgeTrue(isBetaVersion());
        GLOG(LOG_INFO, "[IsBetaVersion]isBeta:%d", isBeta);
    } else {
        GLOG(LOG_ERROR, "[InitFuncPoint]IsBetaVersion is nullptr");
    }
}

void CommonInfo::KeepBridgeFunctions() {
    m_HideUiFunc = LookUp<BridgeAction>(bridgeModule, "HideManagerCenterUI");
    m_ShowUiFunc = LookUp<BridgeAction>(bridgeModule, "ShowManagerCenterUI");
    m_AgreeClauseFunc = LookUp<BridgeQuery>(bridgeModule, "GetAgreeClause");
    m_SetFixedRegion = LookUp<BridgeSwitch>(bridgeModule, "SetFixedRegionVisible");
    FreezeMsgCenter = LookUp<BridgeSwitch>(bridgeModule, "FreezeMsgCenter");
    m_LoginStatus = LookUp<BridgeIsAccountLogin>(bridgeModule, "IsAccountLogin");
    m_openLoginWindows = LookUp<BridgeAction>(bridgeModule, "OpenLoginWindow");
    m_IsWhiteLogoMachineType = LookUp<BridgeQuery>(bridgeModule, "IsWhiteLogoMachineType");
    if (m_openLoginWindows == nullptr) GLOG(LOG_ERROR, "[InitFuncPoint]m_openLoginWindows error");
    m_getGrsUrl = LookUp<BridgeGetServiceUrl>(bridgeModule, "GetServiceUrl");
    if (m_getGrsUrl == nullptr) GLOG(LOG_ERROR, "[InitFuncPoint]m_getGrsUrl error");
}

void CommonInfo::FetchDomains() {
    if (FetchDomainUrl(*this)) {
        GLOG(LOG_INFO, "[InitFuncPoint]glanbox m_getGrsUrl url: %s", DomainUrl().c_str());
    } else {
        GLOG(LOG_ERROR, "[InitFuncPoint]glanbox GetDomainFromGrs failed");
    }
    if (FetchDomain(*this, kGrsAgreementService, kGrsAgreementKey, strAgreementwServiceDomain)) {
        GLOG(LOG_INFO, "[InitFuncPoint]AgreementwServiceDomain m_getGrsUrl url: %s",
             strAgreementwServiceDomain.Get().c_str());
    } else {
        GLOG(LOG_ERROR, "[InitFuncPoint]AgreementwServiceDomain GetDomainFromGrs failed");
    }
    if (FetchDomain(*this, kGrsAgreementService, kGrsAgreementContentKey,
                    strAgreementwContentDomain)) {
        GLOG(LOG_INFO, "[InitFuncPoint]get AgreementContent success m_getGrsUrl now  url: %s",
             strAgreementwContentDomain.Get().c_str());
    } else {
        GLOG(LOG_INFO, "[InitFuncPoint]get AgreementContent failed !! m_getGrsUrl before  url: %s",
             strAgreementwContentDomain.Get().c_str());
    }
}

void CommonInfo::UnloadBridge() {
    m_SetToTops = nullptr;
    m_pGetAccooutInfo = nullptr;
    m_openLoginWindows = nullptr;
    m_HideUiFunc = nullptr;
    m_ShowUiFunc = nullptr;
    m_AgreeClauseFunc = nullptr;
    m_SetFixedRegion = nullptr;
    m_LoginStatus = nullptr;
    m_getGrsUrl = nullptr;
    m_IsWhiteLogoMachineType = nullptr;
    FreezeMsgCenter = nullptr;
    plat::FreeLibrary(bridgeModule);
    bridgeModule = nullptr;
}

CommonInfo& GetCommonInfo() {
    CommonInfo* info = g_commonInfo.load(std::memory_order_acquire);
    if (info != nullptr) return *info;
    std::lock_guard<std::mutex> lock(g_commonInfoMutex);
    info = g_commonInfo.load(std::memory_order_acquire);
    if (info == nullptr) {
        info = new CommonInfo();
        info->InitFuncPoint();
        g_commonInfo.store(info, std::memory_order_release);
    }
    return *info;
}

bool CommonInfoExists() {
    return g_commonInfo.load(std::memory_order_acquire) != nullptr;
}

void DestroyCommonInfo() {
    std::lock_guard<std::mutex> lock(g_commonInfoMutex);
    delete g_commonInfo.exchange(nullptr, std::memory_order_acq_rel);
}

bool CopyDomainUrl(std::string& out) {
    std::lock_guard<std::mutex> lock(g_commonInfoMutex);
    CommonInfo* info = g_commonInfo.load(std::memory_order_acquire);
    if (info == nullptr) return false;
    out = info->DomainUrl();
    return true;
}

bool GetDomainFromGrs(CommonInfo& info, const char16_t* serviceName, const char16_t* key,
                      std::string& out) {
    if (info.m_getGrsUrl == nullptr) {
        GLOG(LOG_ERROR, "[GetDomainFromGrs] m_getGrsUrl is nullptr");
        return false;
    }
    char16_t units[kBridgeTextUnits] = {};
    if (!BridgeTrue(info.m_getGrsUrl(serviceName, key, units, kBridgeTextUnits))) {
        GLOG(LOG_ERROR, "[GetDomainFromGrs] error");
        return false;
    }
    if (!out.empty()) GLOG(LOG_INFO, "[GetDomainFromGrs]m_getGrsUrl before  url: %s", out.c_str());
    out = BridgeText(units, kBridgeTextUnits);
    GLOG(LOG_INFO, "[GetDomainFromGrs]m_getGrsUrl after   url: %s", out.c_str());
    return true;
}

bool FetchDomainUrl(CommonInfo& info) {
    std::string domain = info.DomainUrl();
    if (!GetDomainFromGrs(info, kGrsGlanboxService, kGrsGlanboxKey, domain)) return false;
    info.SetDomainUrl(domain);
    return true;
}

bool FetchDomain(CommonInfo& info, const char16_t* serviceName, const char16_t* key,
                 SharedText& out) {
    std::string domain = out.Get();
    if (!GetDomainFromGrs(info, serviceName, key, domain)) return false;
    out.Set(domain);
    return true;
}

int32_t GetAccountStatus(CommonInfo& info) {
    int32_t status = info.accoutStatus.load();
    if (status != -1) return status;
    if (info.m_LoginStatus == nullptr) {
        GLOG(LOG_ERROR, "[GetAccountStatus]m_LoginStatus is nullptr");
    } else {
        if (!BridgeTrue(info.m_LoginStatus(&status)))
            GLOG(LOG_ERROR, "[GetAccountStatus]IsAccountLogin error");
        info.accoutStatus.store(status);
    }
    GLOG(LOG_INFO, "[GetAccountStatus]accoutStatus = %d", status);
    return status;
}

bool GetUserIDAndAccessToken(CommonInfo& info, char* userId, char* accessToken) {
    if (info.m_pGetAccooutInfo == nullptr) {
        GLOG(LOG_ERROR, "[GetUserIDAndAccessToken]m_pGetAccooutInfo is nullptr");
        return false;
    }
    int32_t status = GetAccountStatus(info);
    if (status != 1 && status != 2) {
        std::memset(userId, 0, 8);
        std::memset(accessToken, 0, 8);
        return true;
    }
    char16_t token[kBridgeTokenUnits] = {};
    char16_t user[kBridgeTextUnits] = {};
    if (BridgeTrue(info.m_pGetAccooutInfo(token, user, kBridgeTokenUnits, kBridgeTextUnits))) {
        CopyAccount(user, token, userId, accessToken);
        return true;
    }
    if (GetAccountStatus(info) == 2 && user[0] != u'\0') {
        CopyAccount(user, token, userId, accessToken);
        GLOG(LOG_INFO, "[GetUserIDAndAccessToken]ret<<: %d status <<%d", 0, 2);
    } else {
        GLOG(LOG_INFO, "[GetUserIDAndAccessToken]ret<<: %d", 0);
    }
    return false;
}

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

}  // namespace glanbox
