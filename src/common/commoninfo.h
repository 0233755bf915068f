// The host facts object: the loaded host bridge, the client and device facts,
// the three service domains and the account.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/platform.h"

// Bridge function types, as exported by the host bridge library. Texts are
// zero-terminated UTF-16 in buffers the library owns; capacities count units.
extern "C" {
typedef bool (*BridgeGetTwoTexts)(char16_t*, char16_t*, int, int);
typedef bool (*BridgeGetText)(char16_t*, int);
typedef bool (*BridgeQuery)(void);
typedef bool (*BridgeIsAccountLogin)(int32_t*);
typedef bool (*BridgeGetServiceUrl)(const char16_t*, const char16_t*, char16_t*, int);
typedef void (*BridgeAction)(void);
typedef void (*BridgeSwitch)(unsigned char);
}

class CommonInfo {
public:
    CommonInfo() = default;
    ~CommonInfo();
    CommonInfo(const CommonInfo&) = delete;
    CommonInfo& operator=(const CommonInfo&) = delete;

    // Loads the bridge and fetches the host facts; run once by the accessor.
    void InitFuncPoint();

    std::string strClientversion;
    std::string strClientModel;
    std::string strAppPackAge;
    std::string strSysVer = "kyos3.1";
    std::string region = "CN";
    std::string strLanucher = "zh_CN";
    std::string deviceId;
    std::string deviceIdType = "UUID";
    std::string strBiosRegion;
    std::string strAgreementwServiceDomain;
    std::string strAgreementwContentDomain;
    int32_t accoutStatus = 0;
    bool isIT = false;
    bool isBeta = false;

    // The service domain is read by the report pipeline's thread while the
    // host's thread may replace it: always go through these two.
    std::string DomainUrl() const;
    void SetDomainUrl(const std::string& url);

    BridgeAction m_SetToTops = nullptr;
    BridgeGetTwoTexts m_pGetAccooutInfo = nullptr;
    BridgeAction m_openLoginWindows = nullptr;
    BridgeAction m_HideUiFunc = nullptr;
    BridgeAction m_ShowUiFunc = nullptr;
    BridgeQuery m_AgreeClauseFunc = nullptr;
    BridgeSwitch m_SetFixedRegion = nullptr;
    BridgeIsAccountLogin m_LoginStatus = nullptr;
    BridgeGetServiceUrl m_getGrsUrl = nullptr;
    BridgeQuery m_IsWhiteLogoMachineType = nullptr;
    BridgeSwitch FreezeMsgCenter = nullptr;

    plat::LibraryHandle bridgeModule = nullptr;

private:
    mutable std::mutex domainMutex_;
    std::string strDomainUrl;
};

// Get-or-create accessor: the first call (and the first after
// DestroyCommonInfo) builds the object and runs InitFuncPoint.
CommonInfo* GetCommonInfo();
// True when the object exists (no creation).
bool CommonInfoExists();
// Destroys the object, unloading the bridge (UnInit).
void DestroyCommonInfo();

bool GetDomainFromGrs(CommonInfo& info, const char16_t* serviceName, const char16_t* key,
                      std::string& out);
int32_t GetAccountStatus(CommonInfo& info);
// userId: 256 bytes, accessToken: 512 bytes; both always zero-terminated.
bool GetUserIDAndAccessToken(CommonInfo& info, char* userId, char* accessToken);
bool IsChinaRegion(CommonInfo& info);

constexpr size_t kUserIdBytes = 256;
constexpr size_t kAccessTokenBytes = 512;
