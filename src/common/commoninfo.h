// The host facts object: the loaded host bridge, the client and device facts,
// the three service domains and the account.
#pragma once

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

// What the host told the library when the facts were loaded: fetched once
// from the bridge while the object is built, never changed afterwards, so
// that any thread may read it without a lock.
struct HostSnapshot {
    std::string strClientversion;
    std::string strClientModel;
    std::string strAppPackAge;
    std::string strSysVer = "kyos3.1";
    std::string deviceId;
    std::string deviceIdType = "UUID";
    std::string strBiosRegion;
    bool isIT = false;
    bool isBeta = false;
};

// The bridge functions the exports call later, looked up while the object is
// built and fixed from then on; null where the bridge lacks one.
struct BridgeFunctions {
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
};

// The three domains the host's service directory gives.
enum class ServiceDomain { Glanbox, Agreement, AgreementContent };

// The host facts: an immutable snapshot of the host (HostSnapshot and the
// bridge functions) made when the object is built, and a small locked part
// for what changes later (region, language, the three service domains, the
// account status). The locked part is only ever copied out or replaced
// whole, so a card export on one thread never sees half of a change that
// UpdateGRSUrl, UpdateLanguage or SetLoginStatus makes on another.
class CommonInfo {
public:
    // Loads the bridge from the host directory and fetches the host facts
    // (InitFuncPoint); without a bridge every fact keeps its default.
    CommonInfo();
    ~CommonInfo();
    CommonInfo(const CommonInfo&) = delete;
    CommonInfo& operator=(const CommonInfo&) = delete;

    const HostSnapshot& Facts() const { return facts_; }
    const BridgeFunctions& Bridge() const { return bridge_; }
    bool BridgeLoaded() const { return bridgeModule_ != nullptr; }

    std::string Region() const;
    void SetRegion(const std::string& region);
    // The launcher language as requests carry it ("de_DE").
    std::string Language() const;
    void SetLanguage(const std::string& language);
    std::string Domain(ServiceDomain which) const;
    void SetDomain(ServiceDomain which, const std::string& url);
    // This library's own service domain, the base of every request URL.
    std::string DomainUrl() const { return Domain(ServiceDomain::Glanbox); }
    void SetDomainUrl(const std::string& url) { SetDomain(ServiceDomain::Glanbox, url); }
    // -1 unknown (ask the bridge), 1 and 2 signed in, else signed out.
    int32_t AccountStatus() const;
    void SetAccountStatus(int32_t status);

private:
    void InitFuncPoint();
    void FetchTexts();
    void FetchRegionInfo();
    void FetchDeviceId();
    bool FetchTwoTexts(const char* symbol, const char* missingMessage, std::string& first,
                       std::string& second);
    void FetchFlags();
    void KeepBridgeFunctions();
    void FetchDomains();

    HostSnapshot facts_;
    BridgeFunctions bridge_;
    plat::LibraryHandle bridgeModule_ = nullptr;

    // What changes after the load, under mutex_.
    mutable std::mutex mutex_;
    std::string region_ = "CN";
    std::string strLanucher_ = "zh_CN";
    std::string domains_[3];  // by ServiceDomain
    int32_t accoutStatus_ = 0;
};

// Get-or-create accessor: the first call (and the first after
// DestroyCommonInfo) builds the object. Safe to call from several threads;
// only one of them builds the object. The object is an Init-lifetime one
// (common/exportframe.h): the reference holds until UnInit, which the host
// calls alone.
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
// GetDomainFromGrs for this library's own service domain, stored on success.
bool FetchDomainUrl(CommonInfo& info);
// GetDomainFromGrs for one of the three domains: replaced on success, kept
// on failure.
bool FetchDomain(CommonInfo& info, ServiceDomain which);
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

// The standard-time bias in minutes (west of UTC positive), as
// plat::StandardTimeBiasMinutes gives it, worked out again only when it can
// have changed: at once when TZ names another zone, else when the last look
// is kTimeZoneRecheckMs old (the system's own zone changing under a running
// host). Asking the system costs a few microseconds on every request
// otherwise.
int CachedStandardTimeBiasMinutes();
inline constexpr int64_t kTimeZoneRecheckMs = 1000;

}  // namespace glanbox
