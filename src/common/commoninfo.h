// The host facts object: the loaded host bridge, the client and device facts,
// the three service domains and the account.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace glanbox {

// Bridge function types, as exported by the host bridge library. Texts are
// zero-terminated UTF-16 in buffers the library owns; capacities count units.
// The bridge's bool results are declared int here: the ABI leaves the upper
// bits of the return register unspecified for a bool, so only the low byte
// may be read (BridgeTrue).
extern "C" {
typedef int (*BridgeGetTwoTexts)(char16_t*, char16_t*, int, int);
typedef int (*BridgeGetText)(char16_t*, int);
typedef int (*BridgeQuery)(void);
typedef int (*BridgeIsAccountLogin)(int32_t*);
typedef int (*BridgeGetServiceUrl)(const char16_t*, const char16_t*, char16_t*, int);
typedef void (*BridgeAction)(void);
typedef void (*BridgeSwitch)(unsigned char);
}

// The bool a bridge function returned.
inline bool BridgeTrue(int result) {
    return (result & 0xFF) != 0;
}

// Capacity, in UTF-16 units, of every text buffer handed to the bridge
// (the access token buffer of GetAccountInfo has kBridgeTokenUnits).
constexpr int kBridgeTextUnits = 256;
constexpr int kBridgeTokenUnits = 512;

// Names under which the host's service directory (GRS) knows this library's
// cloud service and the agreement service.
inline constexpr char16_t kGrsGlanboxService[128] = u"com.velmar.cloud.lumidesk";
inline constexpr char16_t kGrsGlanboxKey[128] = u"cloudlumidesk";
inline constexpr char16_t kGrsAgreementService[128] = u"com.velmar.cloud.agreementservice";
inline constexpr char16_t kGrsAgreementKey[128] = u"ROOT";
inline constexpr char16_t kGrsAgreementContentKey[128] = u"AGRCONT";

// A text that one host thread may replace (UpdateGRSUrl, UpdateLanguage)
// while card exports and the report pipeline read it on others: it is only
// ever copied out or replaced whole, under its own lock.
class SharedText {
public:
    SharedText() = default;
    explicit SharedText(std::string text) : text_(std::move(text)) {}
    std::string Get() const;
    void Set(const std::string& text);

private:
    mutable std::mutex mutex_;
    std::string text_;
};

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
    SharedText region{"CN"};
    SharedText strLanucher{"zh_CN"};
    std::string deviceId;
    std::string deviceIdType = "UUID";
    std::string strBiosRegion;
    SharedText strAgreementwServiceDomain;
    SharedText strAgreementwContentDomain;
    // -1 unknown (ask the bridge), 1 and 2 signed in, else signed out.
    // Atomic: every request asks for the account from whichever host thread
    // runs it, and an unknown status is written back by that thread.
    std::atomic<int32_t> accoutStatus{0};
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
    void FetchTexts();
    void FetchRegionInfo();
    void FetchDeviceId();
    bool FetchTwoTexts(const char* symbol, const char* missingMessage, std::string& first,
                       std::string& second);
    void FetchFlags();
    void KeepBridgeFunctions();
    void FetchDomains();
    void UnloadBridge();

    SharedText strDomainUrl;
};

// Get-or-create accessor: the first call (and the first after
// DestroyCommonInfo) builds the object and runs InitFuncPoint. Safe to call
// from several threads; only one of them builds the object.
CommonInfo& GetCommonInfo();
// True when the object exists (no creation).
bool CommonInfoExists();
// Destroys the object, unloading the bridge (UnInit).
void DestroyCommonInfo();
// For threads of the library's own (the report pipeline): copies the service
// domain when the object exists, without creating it; false when it does
// not. Safe against a concurrent DestroyCommonInfo and SetDomainUrl.
bool CopyDomainUrl(std::string& out);

bool GetDomainFromGrs(CommonInfo& info, const char16_t* serviceName, const char16_t* key,
                      std::string& out);
// GetDomainFromGrs for this library's own service domain, stored through
// SetDomainUrl on success.
bool FetchDomainUrl(CommonInfo& info);
// GetDomainFromGrs into a shared text: replaced on success, kept on failure.
bool FetchDomain(CommonInfo& info, const char16_t* serviceName, const char16_t* key,
                 SharedText& out);
int32_t GetAccountStatus(CommonInfo& info);
// userId: 256 bytes, accessToken: 512 bytes. What is copied is always
// zero-terminated; a longer text is cut at a UTF-8 character boundary.
bool GetUserIDAndAccessToken(CommonInfo& info, char* userId, char* accessToken);
bool IsChinaRegion(CommonInfo& info);

// Copies text into a buffer of capacity bytes (at least 1), zero-terminated;
// a text that does not fit is cut before the character that overflows.
void CopyCut(char* out, std::size_t capacity, const std::string& text);
// The launcher language as requests carry it: "de-DE" becomes "de_DE"
// (only the first '-' is replaced).
void ReplaceFirstDash(std::string& language);
// Logs that the bridge lacks a function a passthrough export would call,
// under this unit's name (the host facts').
void LogBridgeFunctionMissing(const char* message);

// UTF-8 form of a text the bridge wrote into units: read up to its first
// zero, and never beyond capacity units when the bridge wrote none.
std::string BridgeText(const char16_t* units, std::size_t capacity);

constexpr size_t kUserIdBytes = 256;
constexpr size_t kAccessTokenBytes = 512;

}  // namespace glanbox
