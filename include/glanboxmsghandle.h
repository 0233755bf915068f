/*
 * GlanboxMsgHandle: the feed-board service library.
 *
 * A host loads the library, calls Init() once, then exports from any of its
 * threads, and UnInit() last. Texts marked GLANBOX_WCHAR are zero-terminated
 * UTF-16; plain char texts are UTF-8. Buffer sizes are in bytes unless a
 * comment says UTF-16 units. The header compiles as C11 and as C++11.
 *
 * Threads: what a host may do at the same time
 *   - Init: first, on one thread, while no other export runs. A second Init
 *     repeats its steps; the host bridge is not loaded twice.
 *   - UnInit: last and alone: no other export may be running or start while
 *     it runs. Afterwards the library writes no log line for the rest of the
 *     process, also after a later Init; exports marked "any time" still
 *     answer (and load the host bridge again to do so).
 *   - UpdateGRSUrl, UpdateLanguage, SetLoginStatus: one-thread calls, made
 *     from one host thread (its user-interface thread), never two at once;
 *     card, post and fact exports on other threads may overlap them and see
 *     the facts before or after the change, never half of it.
 *   - InitDataReport: once per Init, after Init (on any thread); it starts
 *     the report program and its threads. This build starts them once per
 *     process: a later call, also after UnInit and Init, is ignored.
 *   - Every other export may be called from any thread and may overlap any
 *     other export, itself included.
 *
 * cJSON: on Linux the library reads and writes JSON with the system's cJSON
 * (Debian's libcjson) and does not export it; the pkg-config file (Requires:
 * libcjson) and the CMake package (cJSON's target) link a host to that same
 * library: include <cjson/cJSON.h> and read the answers with it. On
 * Windows the DLL carries cJSON inside and exports its whole interface.
 */
#ifndef GLANBOXMSGHANDLE_H
#define GLANBOXMSGHANDLE_H

#include <stdint.h>

#ifdef __cplusplus
#include <cstddef>
#else
#include <assert.h> /* static_assert */
#include <stdbool.h>
#include <stddef.h>
#endif

/* GLANBOX_BUILDING_LIBRARY is defined only while the library itself is
 * compiled: it exports what a host imports. */
#if defined(_WIN32)
#  include <wchar.h>
#  ifdef GLANBOX_BUILDING_LIBRARY
#    define GLANBOX_API __declspec(dllexport)
#  else
#    define GLANBOX_API __declspec(dllimport)
#  endif
typedef wchar_t GLANBOX_WCHAR;
#else
#  ifdef GLANBOX_BUILDING_LIBRARY
#    define GLANBOX_API __attribute__((visibility("default")))
#  else
#    define GLANBOX_API
#  endif
#  ifdef __cplusplus
typedef char16_t GLANBOX_WCHAR;
#  else
#    include <uchar.h>
typedef char16_t GLANBOX_WCHAR;
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One request header of PostCurl_S: two fixed fields of 256 UTF-16 units. */
typedef struct HeaderPairW {
    GLANBOX_WCHAR name[256];
    GLANBOX_WCHAR value[256];
} HeaderPairW;

#ifdef __cplusplus
static_assert(sizeof(GLANBOX_WCHAR) == 2, "UTF-16 units are two bytes");
static_assert(sizeof(HeaderPairW) == 1024, "HeaderPairW is 1024 bytes");
static_assert(offsetof(HeaderPairW, name) == 0, "name starts the record");
static_assert(offsetof(HeaderPairW, value) == 512, "value starts at byte 512");
#else
_Static_assert(sizeof(GLANBOX_WCHAR) == 2, "UTF-16 units are two bytes");
_Static_assert(sizeof(HeaderPairW) == 1024, "HeaderPairW is 1024 bytes");
_Static_assert(offsetof(HeaderPairW, name) == 0, "name starts the record");
_Static_assert(offsetof(HeaderPairW, value) == 512, "value starts at byte 512");
#endif

/* The largest answer the library takes from the cloud, in bytes of UTF-8
 * after its content encoding (gzip, deflate, br, zstd) is undone: far above
 * any card or service answer. A transfer that passes it is ended and the call
 * fails as any broken transfer does (libcurl's code 23, CURLE_WRITE_ERROR);
 * nothing of that answer is copied or parked. */
#define GLANBOX_MAX_ANSWER_BYTES (64u * 1024u * 1024u)

/* ---- lifecycle ---------------------------------------------------------- */

/* Prepares the library; false only when the HTTP client cannot start. */
GLANBOX_API bool Init(void);
/* Tears down the host bridge, the HTTP client and the report channel. */
GLANBOX_API void UnInit(void);

/* ---- host passthrough and host facts ------------------------------------ */

/* The account and client facts GetUserInfo writes into a record the caller
 * owns. Texts are zero-terminated UTF-8, cut to their field when longer. */
typedef struct UserInfo {
    int32_t status;           /* 1 */
    char reserved[1024];      /* never written */
    int32_t expiresIn;        /* 3600 */
    char userId[256];
    char accessToken[512];
    char version[128];        /* the library version, "11.11.6.308" */
    char deviceIdType[128];
    char deviceId[128];
    char language[128];
    char region[128];
    char net[128];            /* "1" */
    char sysVer[128];
    char phoneType[128];      /* the client model */
    char timeZone[128];       /* "GMT+08:00" */
    char appPackage[128];     /* "com.velmar.lumidesk" */
    char deviceType[128];     /* "11" */
    char cmdId[128];          /* "1" */
    char cmdVer[128];         /* "2.0" */
    char channelId[128];      /* "14" */
} UserInfo;

#ifdef __cplusplus
#  define GLANBOX_STATIC_ASSERT static_assert
#else
#  define GLANBOX_STATIC_ASSERT _Static_assert
#endif
GLANBOX_STATIC_ASSERT(sizeof(UserInfo) == 3592, "UserInfo is 3592 bytes");
GLANBOX_STATIC_ASSERT(offsetof(UserInfo, status) == 0, "status starts the record");
GLANBOX_STATIC_ASSERT(offsetof(UserInfo, reserved) == 4, "reserved at 4");
GLANBOX_STATIC_ASSERT(offsetof(UserInfo, expiresIn) == 1028, "expiresIn at 1028");
GLANBOX_STATIC_ASSERT(offsetof(UserInfo, userId) == 1032, "userId at 1032");
GLANBOX_STATIC_ASSERT(offsetof(UserInfo, accessToken) == 1288, "accessToken at 1288");
GLANBOX_STATIC_ASSERT(offsetof(UserInfo, version) == 1800, "version at 1800");
GLANBOX_STATIC_ASSERT(offsetof(UserInfo, deviceIdType) == 1928, "deviceIdType at 1928");
GLANBOX_STATIC_ASSERT(offsetof(UserInfo, deviceId) == 2056, "deviceId at 2056");
GLANBOX_STATIC_ASSERT(offsetof(UserInfo, language) == 2184, "language at 2184");
GLANBOX_STATIC_ASSERT(offsetof(UserInfo, region) == 2312, "region at 2312");
GLANBOX_STATIC_ASSERT(offsetof(UserInfo, net) == 2440, "net at 2440");
GLANBOX_STATIC_ASSERT(offsetof(UserInfo, sysVer) == 2568, "sysVer at 2568");
GLANBOX_STATIC_ASSERT(offsetof(UserInfo, phoneType) == 2696, "phoneType at 2696");
GLANBOX_STATIC_ASSERT(offsetof(UserInfo, timeZone) == 2824, "timeZone at 2824");
GLANBOX_STATIC_ASSERT(offsetof(UserInfo, appPackage) == 2952, "appPackage at 2952");
GLANBOX_STATIC_ASSERT(offsetof(UserInfo, deviceType) == 3080, "deviceType at 3080");
GLANBOX_STATIC_ASSERT(offsetof(UserInfo, cmdId) == 3208, "cmdId at 3208");
GLANBOX_STATIC_ASSERT(offsetof(UserInfo, cmdVer) == 3336, "cmdVer at 3336");
GLANBOX_STATIC_ASSERT(offsetof(UserInfo, channelId) == 3464, "channelId at 3464");

/* Unless marked "any time", an export here answers its failure value (false,
 * 0 or -1 as stated) before Init and after UnInit without asking the host.
 * A text is copied into a caller's buffer only whole, with its terminator,
 * when it is shorter than size; otherwise, and for a null buffer, nothing is
 * written and the failure value is returned. */

/* The host's beta flag as it was when the library loaded its facts. */
GLANBOX_API bool isBeta(void);
/* The host's IT-version flag as it was when the library loaded its facts. */
GLANBOX_API bool IsITVersion(void);
/* The account status: 1 and 2 signed in, -1 unknown (and before Init), else
 * signed out. Asks the host only while the status is unknown. */
GLANBOX_API int32_t LoginStatus(void);
/* Any time. Sets the account status; -1 makes the next LoginStatus ask the
 * host again. */
GLANBOX_API void SetLoginStatus(int32_t status);
/* Hide / show the host's message center; nothing when the host lacks it. */
GLANBOX_API void HideDeskPilot(void);
GLANBOX_API void ShowDeskPilot(void);
/* Opens the host's login window; nothing when the host lacks it. */
GLANBOX_API void OpenLoginWindow(void);
/* Shows or hides the host's fixed region; nothing when the host lacks it. */
GLANBOX_API void SetFixedRegionVisible(bool visible);
/* Freezes or thaws the host's message center; nothing when the host lacks it. */
GLANBOX_API void FreezeMsgCenter(bool freeze);
/* The host's answer; true when the host lacks the function. */
GLANBOX_API bool GetAgreeClause(void);
/* The host's answer; false when the host lacks the function. */
GLANBOX_API bool GetIsWhiteLogoMachineType(void);
/* Any time. Brings the host's window to the top; nothing when it lacks it. */
GLANBOX_API void SetToTop(void);
/* True when the service domain is a Chinese one, or unknown. */
GLANBOX_API bool IsInChina(void);
/* Asks the host's service directory again for the three service domains
 * (after a wait of 1.1 s) and decides the region again. Returns 1 when this
 * library's own domain was refreshed, else 0 (also before Init). */
GLANBOX_API int UpdateGRSUrl(void);
/* Copies the region and the language ("de_DE"); 1 when both were copied, 0
 * (nothing written) when either is empty or does not fit. */
GLANBOX_API int QueryRegionAndLang(char* region, int regionSize, char* language, int languageSize);
/* Any time. Copies the region (possibly empty); false for a null or short
 * buffer. */
GLANBOX_API bool GetRegion(char* buffer, int size);
/* Copies the client model; 1 when copied, 0 when it is empty or does not fit. */
GLANBOX_API int GetClientModel(char* buffer, int size);
/* Copies the device id and its type, also when empty; each is written only
 * when its buffer holds it. */
GLANBOX_API void GetDeviceIdAndType(char* deviceId, int idSize, char* type, int typeSize);
/* Copy the agreement service's domain / content domain; 1 when copied, 0
 * when it is empty or does not fit. */
GLANBOX_API int GetAgreementDomain(char* buffer, int size);
GLANBOX_API int GetAgreementContentDomain(char* buffer, int size);
/* Any time. Copies the library version "11.11.6.308"; 0 when copied, -1 for a
 * null or short buffer. */
GLANBOX_API int GetGlanboxVersion(char* buffer, int size);
/* Sets the language of later requests; its first '-' becomes '_'. False
 * before Init and for a null text. */
GLANBOX_API bool UpdateLanguage(const char* language);
/* Any time. Copies the signed-in account's user id and access token; true
 * only when both were copied. False for a null buffer, when nobody is signed
 * in, when the host fails (the user id may then be copied alone) and when a
 * text does not fit its buffer. Neither text is logged. */
GLANBOX_API bool GetUseridAndToken(char* userId, int userIdSize, char* token, int tokenSize);
/* Any time. Fills *info for the signed-in account; false, with nothing
 * written, for a null record or when the user id or token is empty. Neither
 * text is logged. */
GLANBOX_API bool GetUserInfo(UserInfo* info);
/* Any time. Site of the service domain: 1 China, 2 Europe, 3 Asia, Africa
 * and Latin America, 4 Russia, 0 unknown. */
GLANBOX_API int GetCurrentSite(void);

/* ---- raw posts (work with or without Init) ------------------------------ */

/* Answers parked for a later fetch wait in two stores: one for PostCurl_S
 * and PostToGlanbox (fetched with GetOutSizeResponse), one for QryAgendaLen
 * (fetched with AgendaData). Each holds at most GLANBOX_PARKED_ANSWERS_MAX
 * answers and GLANBOX_PARKED_BYTES_MAX bytes of them (UTF-16, terminator
 * included); parking one more drops the oldest answers until both hold,
 * with an Error line in the log for each, and their keys are then unknown.
 * An answer larger than the byte limit on its own is kept alone. */
#define GLANBOX_PARKED_ANSWERS_MAX 1024
#define GLANBOX_PARKED_BYTES_MAX (64u * 1024u * 1024u)

/* POSTs body to url with count headers (names[i]: values[i], sent in byte
 * order of the names; a repeated name keeps its last value). The answer is
 * delivered when outSize exceeds its size in UTF-16 bytes with terminator;
 * then its UTF-8 form goes to outBuf, cut to outSize - 1 bytes (a shorter
 * text is copied with its terminator, the last byte of outBuf is never
 * written). An answer that does not fit, or a failed transfer, gives an empty
 * text (nothing when outSize is 1). outBuf may be null (answer dropped).
 * Returns the libcurl code (0: exchange completed, whatever the HTTP status).
 * Refused without sending (result 43, CURLE_BAD_FUNCTION_ARGUMENT): null url
 * or body, outSize of 0 or below, count > 0 with a null array or a null
 * entry in names or values, a CR or LF in a header name or value. */
GLANBOX_API int PostCurl(const char* url, const char* body, int count, const char* const* names, const char* const* values, char* outBuf, int outSize);

/* UTF-16 POST with count header records (fields read up to their terminator
 * or their 256 units). *ioSize is the size figure of outBuf; need is
 * (N + 1) * 16 for an answer of N units with terminator.
 * Returns 0 when the answer was copied (*ioSize >= need) or outBuf is null;
 * -1 when it was parked: outBuf then holds a 32-digit key (33 units) and
 * *ioSize need, for GetOutSizeResponse; else the libcurl code.
 * Refused without sending, nothing written (43, CURLE_BAD_FUNCTION_ARGUMENT):
 * null url or body, count > 0 with null headers, a CR or LF in a header name
 * or value, outBuf without ioSize, and outBuf with *ioSize below 66 (a key
 * needs 66 bytes). 43 always means that nothing was sent. */
GLANBOX_API int PostCurl_S(const GLANBOX_WCHAR* url, const GLANBOX_WCHAR* body, const HeaderPairW* headers, int count, GLANBOX_WCHAR* outBuf, int* ioSize);

/* Hands over a parked answer once; size is outBuf's capacity in UTF-16 units
 * and must exceed the answer's length. Returns 1 when the answer was copied,
 * the key is unknown or outBuf is null; 0 for an entry without text; -1 for
 * a null key, a store that cannot be locked, or a size too small (the answer
 * then stays parked and can be asked for again with more room). */
GLANBOX_API int64_t GetOutSizeResponse(const GLANBOX_WCHAR* key, GLANBOX_WCHAR* outBuf, int size);

/* ---- service posts and fixed information -------------------------------- */

/* Any time. PostCurl_S to the service's base URL + path + "&ver=11.11.6.308"
 * (path used as given, normally with its "?") with the headers
 * "Content-Type: application/json" and "Accept-Encoding: deflate". Returns
 * what PostCurl_S returns (0, -1 with a parking key in outBuf, or the libcurl
 * code); 43 (CURLE_BAD_FUNCTION_ARGUMENT) for a null path. */
GLANBOX_API int PostToGlanbox(const GLANBOX_WCHAR* path, const GLANBOX_WCHAR* body, GLANBOX_WCHAR* outBuf, int* ioSize);
/* The fixed client facts as a formatted JSON object ("version", "language",
 * "sysVer", "phoneType", "appPackage", "deviceType"), copied as UTF-16 into
 * outBuf; size counts UTF-16 units and must exceed the text's length. False,
 * with nothing written, before Init, for a null outBuf or a short size. */
GLANBOX_API bool GetGlanboxFixedInfo(GLANBOX_WCHAR* outBuf, int size);
/* Any time. Logs the host's new system status; always true. Nothing else
 * depends on it. */
GLANBOX_API bool UpdateSystemStatus(int32_t status);

/* ---- agenda card -------------------------------------------------------- */

/* Queries the agenda (param is not sent); needs Init and a signed-in user.
 * The answer is parked under a new key, 32 hex digits written to keyBuf as
 * UTF-16 with its terminator (66 bytes; keySize must be at least 67).
 * Returns the answer's size in bytes with its terminator, or -1 (nothing is
 * parked and no request is sent for a missing or short keyBuf). */
GLANBOX_API int QryAgendaLen(const GLANBOX_WCHAR* param, char* keyBuf, int keySize);
/* Hands the answer parked under key over once, with or without Init: copies
 * size - 1 bytes of it and a closing zero byte into outBuf. size runs from 1
 * to the length QryAgendaLen returned + 1. Returns 0, or -1 for a null
 * pointer, a size out of that range (the answer stays parked), an unknown
 * key or an empty answer. */
GLANBOX_API int AgendaData(const GLANBOX_WCHAR* key, char* outBuf, int size);
/* Binds the calendar ability to the account (param is not sent); needs Init
 * and a signed-in user. True when the exchange completed; the UTF-16 answer
 * is copied into outBuf only when size exceeds its bytes with terminator. */
GLANBOX_API bool BindAgenda(const GLANBOX_WCHAR* param, char* outBuf, unsigned int size);

/* ---- express delivery and phone binding --------------------------------- */

/* The card exports of this section and the next need Init, not a signed-in
 * user. "True" below means the exchange completed, whatever the HTTP status:
 * the UTF-16 answer is then copied into outBuf when size exceeds its bytes
 * with terminator, else outBuf is left untouched. A refused call sends
 * nothing. */

/* Sends a verification code to phoneNo. True, or false before Init, for a
 * null or empty phoneNo, a null outBuf, or a failed request. */
GLANBOX_API bool SendVerifyCode(const GLANBOX_WCHAR* phoneNo, char* outBuf, unsigned int size);
/* Binds (operateType 1, with verification codes) or unbinds (3) phone
 * numbers; binds (2) or unbinds (other codes) parcels. list: items separated
 * by commas, fields by colons, "phone[:code[:section]]" for 1 and 3, else
 * "trackingNo:vendor[:phone]". True, or false before Init, for a null or
 * empty list, a null outBuf, an item without a phone number or a parcel item
 * of fewer than two fields, or a failed request. */
GLANBOX_API bool BindPhoneNo(const GLANBOX_WCHAR* list, int operateType, char* outBuf, unsigned int size);
/* Lists the phone numbers bound to the account. True, or false before Init,
 * for a null outBuf, or a failed request. */
GLANBOX_API bool QueryBindedPhoneNo(char* outBuf, unsigned int size);
/* Lists the couriers' data sources (param is not sent). True, or false
 * before Init, for a null param or outBuf, or a failed request. */
GLANBOX_API bool QryCPSourceList(const GLANBOX_WCHAR* param, char* outBuf, unsigned int size);
/* Queries parcels by comma-separated phone numbers and by tracking items
 * "trackingNo[:vendor]"; either list may be null or empty. True, or false
 * before Init, for a null outBuf, or a failed request. */
GLANBOX_API bool QueryLogisticsInfo(const GLANBOX_WCHAR* phoneNoList, const GLANBOX_WCHAR* trackingNoList, char* outBuf, unsigned int size);
/* Lists the couriers for the sending page. True, or false before Init, for a
 * null outBuf, or a failed request. */
GLANBOX_API bool QueryLogisticsCpInfo(char* outBuf, unsigned int size);
/* Signs a parcel off as received (empty texts are sent as they are). True,
 * or false before Init, for a null trackingNo, vendor or outBuf, or a failed
 * request. */
GLANBOX_API bool SignLogisticsInfoDo(const GLANBOX_WCHAR* trackingNo, const GLANBOX_WCHAR* vendor, char* outBuf, unsigned int size);

/* ---- hot search and weather --------------------------------------------- */

/* The real-time hot-search list (param is not sent). True, or false before
 * Init, for a null param or outBuf, or a failed request. */
GLANBOX_API bool QryRTHotSearch(const GLANBOX_WCHAR* param, char* outBuf, unsigned int size);
/* The top search words (param is not sent). True, or false before Init, for
 * a null param or outBuf, or a failed request. */
GLANBOX_API bool QryHotSearch(const GLANBOX_WCHAR* param, char* outBuf, unsigned int size);
/* The weather for the host's own place when noPlace is true, else for the
 * given country, province and city (each may be null or empty: an empty
 * country is sent as null, an empty province or city is left out). True, or
 * false before Init, for a null outBuf, or a failed request. */
GLANBOX_API bool QueryNewWeather(bool noPlace, const GLANBOX_WCHAR* country, const GLANBOX_WCHAR* province, const GLANBOX_WCHAR* city, char* outBuf, unsigned int size);
/* Searches cities by comma-separated keywords. True, or false before Init,
 * for a null keywords or outBuf, a negative size, or a failed request. When
 * the request cannot be built, outBuf also gets the 8-bit text "param error"
 * (an empty text when size is below 12, nothing when size is 0). */
GLANBOX_API bool QueryCityLists(const GLANBOX_WCHAR* keywords, char* outBuf, int size);

/* ---- news feed ---------------------------------------------------------- */

/* News records are filled by the host and only read by the library. Text
 * fields are UTF-8, zero-terminated inside their field; a field filled to its
 * last byte is read up to its end. Integers are signed 32-bit. The reserved
 * stretches belong to the layout and are not read. */

/* The card-list query of NewsQueryCardList and NewsVideoQueryCardList. */
typedef struct ST_NewsQuery {
    char userGrant[8];
    int32_t refreshTimes;
    char reserved1[768];
    char cpType[160];
    int32_t pageSize;
    int32_t pages;
    char refresh[8];
    int32_t cachedCount;
    int32_t needVlVideo;
    int32_t disableTopNews;
    char reserved2[256];
    char recommendType[32];
    char flowId[128];
    int32_t recommendFlag;
} ST_NewsQuery;

/* One feedback report of FeedBackReport. */
typedef struct ST_FeedBack {
    char userGrant[8];
    char cardId[256];
    char action[128];
    char info[384];
} ST_FeedBack;

/* One entry of a history or favourite list of SaveNewsIdList. */
typedef struct ST_CardIDs {
    char cardId[128];
    char cpId[128];
    char actionTime[32];
} ST_CardIDs;

static_assert(sizeof(ST_NewsQuery) == 1388, "ST_NewsQuery is 1388 bytes");
static_assert(offsetof(ST_NewsQuery, userGrant) == 0, "ST_NewsQuery.userGrant at 0");
static_assert(offsetof(ST_NewsQuery, refreshTimes) == 8, "ST_NewsQuery.refreshTimes at 8");
static_assert(offsetof(ST_NewsQuery, reserved1) == 12, "ST_NewsQuery.reserved1 at 12");
static_assert(offsetof(ST_NewsQuery, cpType) == 780, "ST_NewsQuery.cpType at 780");
static_assert(offsetof(ST_NewsQuery, pageSize) == 940, "ST_NewsQuery.pageSize at 940");
static_assert(offsetof(ST_NewsQuery, pages) == 944, "ST_NewsQuery.pages at 944");
static_assert(offsetof(ST_NewsQuery, refresh) == 948, "ST_NewsQuery.refresh at 948");
static_assert(offsetof(ST_NewsQuery, cachedCount) == 956, "ST_NewsQuery.cachedCount at 956");
static_assert(offsetof(ST_NewsQuery, needVlVideo) == 960, "ST_NewsQuery.needVlVideo at 960");
static_assert(offsetof(ST_NewsQuery, disableTopNews) == 964, "ST_NewsQuery.disableTopNews at 964");
static_assert(offsetof(ST_NewsQuery, reserved2) == 968, "ST_NewsQuery.reserved2 at 968");
static_assert(offsetof(ST_NewsQuery, recommendType) == 1224, "ST_NewsQuery.recommendType at 1224");
static_assert(offsetof(ST_NewsQuery, flowId) == 1256, "ST_NewsQuery.flowId at 1256");
static_assert(offsetof(ST_NewsQuery, recommendFlag) == 1384, "ST_NewsQuery.recommendFlag at 1384");
static_assert(sizeof(ST_FeedBack) == 776, "ST_FeedBack is 776 bytes");
static_assert(offsetof(ST_FeedBack, userGrant) == 0, "ST_FeedBack.userGrant at 0");
static_assert(offsetof(ST_FeedBack, cardId) == 8, "ST_FeedBack.cardId at 8");
static_assert(offsetof(ST_FeedBack, action) == 264, "ST_FeedBack.action at 264");
static_assert(offsetof(ST_FeedBack, info) == 392, "ST_FeedBack.info at 392");
static_assert(sizeof(ST_CardIDs) == 288, "ST_CardIDs is 288 bytes");
static_assert(offsetof(ST_CardIDs, cardId) == 0, "ST_CardIDs.cardId at 0");
static_assert(offsetof(ST_CardIDs, cpId) == 128, "ST_CardIDs.cpId at 128");
static_assert(offsetof(ST_CardIDs, actionTime) == 256, "ST_CardIDs.actionTime at 256");

/* Every news export needs Init and returns true when the exchange completed,
 * whatever the HTTP status; the UTF-16 answer is copied into outBuf only when
 * size exceeds its bytes with terminator. False, with nothing sent, before
 * Init, for a null outBuf, a negative size or a refused argument named below;
 * also false for a failed transfer. A body that cannot be built leaves the
 * narrow text "param error" in outBuf (an empty text when size is below 12). */

/* The news card's view style for templateType. */
GLANBOX_API bool GetNewsViewStyle(int templateType, char* outBuf, int size);
/* A page of feed cards; refuses a null query. */
GLANBOX_API bool NewsQueryCardList(const ST_NewsQuery* query, char* outBuf, int size);
/* A page of feed and video cards; refuses a null query. */
GLANBOX_API bool NewsVideoQueryCardList(const ST_NewsQuery* query, char* outBuf, int size);
/* Reports one action on a card; refuses a null feedback. */
GLANBOX_API bool FeedBackReport(const ST_FeedBack* feedback, char* outBuf, int size);
/* Stores the subscribed channel ids (always sent, empty for a count below 1)
 * and the unsubscribed ones (sent when their count is not 0, empty when it is
 * below 1). Refuses a null array whose count is above 0. */
GLANBOX_API bool SaveNewsChannels(const int* subscribed, int subscribedCount, const int* unsubscribed, int unsubscribedCount, char* outBuf, int size);
/* The channels the user subscribed to. */
GLANBOX_API bool QueryNewsChannels(char* outBuf, int size);
/* Stores count entries of a list: listType 1 history, 2 favourites. Refuses
 * a null cardIds, a count below 1 or a listType above 2; a listType of 0 or
 * below gives "param error" and false. */
GLANBOX_API bool SaveNewsIdList(int listType, const ST_CardIDs* cardIds, int count, char* outBuf, int size);
/* Reads a list: listType 1 history, 2 favourites, 3 both; 0 or below asks
 * with no list name. Refuses a listType above 3. */
GLANBOX_API bool QueryNewsIdList(int listType, char* outBuf, int size);

/* ---- abilities and user services ---------------------------------------- */

/* Host records of ManageAbilityAddAndCancel: fixed layouts, texts
 * zero-terminated UTF-8 inside their fields (a text that fills its field is
 * read to the field's end), integers 32-bit. operate 1 adds an ability,
 * 2 cancels it. */
typedef struct KbxAbilityInfo {
    char abilityId[128];
    int32_t operate;
    char reserved[32]; /* not read */
    char coordinate[1956];
    int32_t subType;   /* sent with taskId when operate is 2 */
    char taskId[128];
} KbxAbilityInfo;

typedef struct NativeAbilityInfo {
    char abilityId[128];
    int32_t operate;
    char spec[32];     /* the ability's size on the board, e.g. "4x2" */
    char spec2[32];    /* a second size, sent as a second "spec" member */
    int32_t subType;   /* sent with taskId when operate is 2 */
    char taskId[128];
} NativeAbilityInfo;

typedef struct SmtAbilityInfo {
    char abilityId[128];
    int32_t operate;
    int32_t subType;   /* sent with taskId when operate is 2 */
    char taskId[128];
    int32_t isSmtCustomService; /* 1: a custom service */
} SmtAbilityInfo;

/* One entry of the sync device types: a zero-terminated text of 64 bytes. */
typedef struct SyncDeviceType {
    char deviceType[64];
} SyncDeviceType;

#ifdef __cplusplus
#  define GLANBOX_ABILITY_LAYOUT(check, text) static_assert(check, text)
#else
#  define GLANBOX_ABILITY_LAYOUT(check, text) _Static_assert(check, text)
#endif
GLANBOX_ABILITY_LAYOUT(sizeof(KbxAbilityInfo) == 2252, "KbxAbilityInfo is 2252 bytes");
GLANBOX_ABILITY_LAYOUT(offsetof(KbxAbilityInfo, abilityId) == 0, "KbxAbilityInfo.abilityId at 0");
GLANBOX_ABILITY_LAYOUT(offsetof(KbxAbilityInfo, operate) == 128, "KbxAbilityInfo.operate at 128");
GLANBOX_ABILITY_LAYOUT(offsetof(KbxAbilityInfo, reserved) == 132, "KbxAbilityInfo.reserved at 132");
GLANBOX_ABILITY_LAYOUT(offsetof(KbxAbilityInfo, coordinate) == 164, "KbxAbilityInfo.coordinate at 164");
GLANBOX_ABILITY_LAYOUT(offsetof(KbxAbilityInfo, subType) == 2120, "KbxAbilityInfo.subType at 2120");
GLANBOX_ABILITY_LAYOUT(offsetof(KbxAbilityInfo, taskId) == 2124, "KbxAbilityInfo.taskId at 2124");
GLANBOX_ABILITY_LAYOUT(sizeof(NativeAbilityInfo) == 328, "NativeAbilityInfo is 328 bytes");
GLANBOX_ABILITY_LAYOUT(offsetof(NativeAbilityInfo, abilityId) == 0, "NativeAbilityInfo.abilityId at 0");
GLANBOX_ABILITY_LAYOUT(offsetof(NativeAbilityInfo, operate) == 128, "NativeAbilityInfo.operate at 128");
GLANBOX_ABILITY_LAYOUT(offsetof(NativeAbilityInfo, spec) == 132, "NativeAbilityInfo.spec at 132");
GLANBOX_ABILITY_LAYOUT(offsetof(NativeAbilityInfo, spec2) == 164, "NativeAbilityInfo.spec2 at 164");
GLANBOX_ABILITY_LAYOUT(offsetof(NativeAbilityInfo, subType) == 196, "NativeAbilityInfo.subType at 196");
GLANBOX_ABILITY_LAYOUT(offsetof(NativeAbilityInfo, taskId) == 200, "NativeAbilityInfo.taskId at 200");
GLANBOX_ABILITY_LAYOUT(sizeof(SmtAbilityInfo) == 268, "SmtAbilityInfo is 268 bytes");
GLANBOX_ABILITY_LAYOUT(offsetof(SmtAbilityInfo, abilityId) == 0, "SmtAbilityInfo.abilityId at 0");
GLANBOX_ABILITY_LAYOUT(offsetof(SmtAbilityInfo, operate) == 128, "SmtAbilityInfo.operate at 128");
GLANBOX_ABILITY_LAYOUT(offsetof(SmtAbilityInfo, subType) == 132, "SmtAbilityInfo.subType at 132");
GLANBOX_ABILITY_LAYOUT(offsetof(SmtAbilityInfo, taskId) == 136, "SmtAbilityInfo.taskId at 136");
GLANBOX_ABILITY_LAYOUT(offsetof(SmtAbilityInfo, isSmtCustomService) == 264, "SmtAbilityInfo.isSmtCustomService at 264");
GLANBOX_ABILITY_LAYOUT(sizeof(SyncDeviceType) == 64, "a sync device type is 64 bytes");
#undef GLANBOX_ABILITY_LAYOUT

/* The ability exports need Init. They return 1 / true when the exchange
 * completed (whatever the HTTP status; the UTF-16 answer is copied into
 * answer only when size exceeds its bytes with terminator), else 0 / false:
 * before Init, for a null answer or a negative size (nothing sent or
 * written), or when the transport fails. A request that cannot be built
 * leaves the narrow text "param error" in answer (an empty text when size
 * is below 12), except for QueryKBXAbilityList. */

/* The ability gallery. */
GLANBOX_API int QueryKBXAbilityList(char* answer, int size);
/* The SMT service categories. */
GLANBOX_API bool QuerySMTCategories(char* answer, int size);
/* The SMT services of a plate, optionally of one category. Refused without
 * sending for a null plateId; a plateId that is "CATEGORY" or a leading part
 * of it (the empty text too) needs a categoryId, else "param error". limit is
 * sent when 1 to 9999, start when above 0. */
GLANBOX_API bool GetSMTOperationalServices(const char* plateId, const char* categoryId, unsigned int limit, int start, char* answer, int size);
/* The settings of one ability. Refused without sending for a null abilityId;
 * iAbilityType 0 to 5, 100, 101 or 102, any other gives "param error". */
GLANBOX_API int QueryAbilitySettingDetail(const char* abilityId, int iAbilityType, char* answer, int size);
/* Adds and cancels abilities. Each array is sent when its pointer is
 * non-null and its count non-zero; a negative count (also an unsigned count
 * above INT32_MAX) sends an empty array. */
GLANBOX_API int ManageAbilityAddAndCancel(const SyncDeviceType* syncDeviceTypes, int syncCount, const KbxAbilityInfo* kbxAbilities, unsigned int kbxCount, const NativeAbilityInfo* nativeAbilities, int nativeCount, const SmtAbilityInfo* smtAbilities, unsigned int smtCount, char* answer, int size);

/* The information-feed switch: 0 when the service answers with code
 * "0000000000" and value "0", 1 for any other completed exchange (also an
 * unreadable answer or one of 511 characters or more), -1 before Init or
 * when no exchange completed. */
GLANBOX_API int CheckInfoSwitch(void);
/* Asks the service for the parameter named param. True when the answer
 * carries code "0000000000" and a text value; that text goes to value when
 * it is non-null, at most valueSize - 1 bytes with its terminator (a longer
 * text is cut there and not terminated; the last byte of value is never
 * written). False before Init, when no exchange completed or the answer
 * carries no text value (an answer of 511 characters or more is not read);
 * refused without sending for a null param or a non-null value with a
 * valueSize of 0. */
GLANBOX_API bool CheckQueryServiceParam(const char* param, char* value, unsigned int valueSize);

/* The user-service exports return false only when the transport fails: true
 * before Init and for a null text (nothing sent or written), and for every
 * completed exchange. The UTF-16 answer is copied into answer when it is
 * non-null and size exceeds its bytes with terminator. */

/* The services on the user's home page. */
GLANBOX_API bool QueryUserServicesList(char* answer, unsigned int size);
/* Stores the user's home-page services; services is sent as a JSON string. */
GLANBOX_API bool UploadUserServicesList(const GLANBOX_WCHAR* services, char* answer, unsigned int size);
/* Changes subscriptions; subscription is sent as a JSON string. */
GLANBOX_API bool ModifySubscription(const GLANBOX_WCHAR* subscription, char* answer, unsigned int size);
/* Deletes the user's personal data held by the service. */
GLANBOX_API bool DelPersonalData(char* answer, unsigned int size);

/* ---- usage events ------------------------------------------------------- */

/* Starts the report program and its channel, once per process. */
GLANBOX_API void InitDataReport(void);
/* Queues one usage event for the report program as
 * "report;<number>;<event>;<data>"; true when queued. False before Init or
 * after UnInit, for a null pointer or an empty event name, when the command
 * would not fit the 2048-byte channel, when the channel to the report program
 * cannot be opened, and when the queue is full: at most 10000 events and
 * 4 MiB of commands wait for the program. A queued event is delivered at
 * least once (a restarted program may see it twice, with the same number),
 * or counted as not delivered in the log when UnInit, which waits at most
 * 2 s for the queue to drain, ends the pipeline. */
GLANBOX_API bool DataReport(const char* event, const char* data);

#ifdef __cplusplus
}
#endif

#endif /* GLANBOXMSGHANDLE_H */
