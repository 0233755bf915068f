/*
 * GlanboxMsgHandle: the feed-board service library.
 *
 * A host loads the library, calls Init() once, then any export from any of
 * its threads, and UnInit() last. Texts marked GLANBOX_WCHAR are
 * zero-terminated UTF-16; plain char texts are UTF-8. Buffer sizes are in
 * bytes unless a comment says UTF-16 units.
 *
 * The library also exports the whole cJSON interface (cjson/cJSON.h) so that
 * a host can read the answers with the same JSON library.
 */
#ifndef GLANBOXMSGHANDLE_H
#define GLANBOXMSGHANDLE_H

#include <stdint.h>

#ifdef __cplusplus
#include <cstddef>
#else
#include <stdbool.h>
#include <stddef.h>
#endif

#if defined(_WIN32)
#  include <wchar.h>
#  define GLANBOX_API __declspec(dllexport)
typedef wchar_t GLANBOX_WCHAR;
#else
#  define GLANBOX_API __attribute__((visibility("default")))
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

/* ---- lifecycle ---------------------------------------------------------- */

/* Prepares the library; false only when the HTTP client cannot start. */
GLANBOX_API bool Init(void);
/* Tears down the host bridge, the HTTP client and the report channel. */
GLANBOX_API void UnInit(void);

/* ---- host passthrough and host facts ------------------------------------ */

/* ---- raw posts (work with or without Init) ------------------------------ */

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
 * entry in names or values. */
GLANBOX_API int PostCurl(const char* url, const char* body, int count, const char* const* names, const char* const* values, char* outBuf, int outSize);

/* UTF-16 POST with count header records (fields read up to their terminator
 * or their 256 units). *ioSize is the size figure of outBuf; need is
 * (N + 1) * 16 for an answer of N units with terminator.
 * Returns 0 when the answer was copied (*ioSize >= need) or outBuf is null;
 * -1 when it was parked: outBuf then holds a 32-digit key (33 units) and
 * *ioSize need, for GetOutSizeResponse; else the libcurl code.
 * A key needs 66 bytes: when *ioSize is below 66 nothing is parked or
 * written, *ioSize becomes need and the result is 43.
 * Refused without sending (43, CURLE_BAD_FUNCTION_ARGUMENT): null url or
 * body, count > 0 with null headers, outBuf without ioSize. */
GLANBOX_API int PostCurl_S(const GLANBOX_WCHAR* url, const GLANBOX_WCHAR* body, const HeaderPairW* headers, int count, GLANBOX_WCHAR* outBuf, int* ioSize);

/* Hands over a parked answer once; size is outBuf's capacity in UTF-16 units
 * and must exceed the answer's length. Returns 1 when the answer was copied,
 * the key is unknown or outBuf is null; 0 for an entry without text; -1 for
 * a null key, a store that cannot be locked, or a size too small (the answer
 * then stays parked and can be asked for again with more room). */
GLANBOX_API int64_t GetOutSizeResponse(const GLANBOX_WCHAR* key, GLANBOX_WCHAR* outBuf, int size);

/* ---- service posts and fixed information -------------------------------- */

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

/* ---- abilities and user services ---------------------------------------- */

/* ---- usage events ------------------------------------------------------- */

/* Starts the report program and its channel, once per process. */
GLANBOX_API void InitDataReport(void);
/* Queues one usage event for the report program as
 * "report;<number>;<event>;<data>"; true when queued. False before Init or
 * after UnInit, for a null pointer or an empty event name, and when the
 * command would not fit the 2048-byte channel. */
GLANBOX_API bool DataReport(const char* event, const char* data);

#ifdef __cplusplus
}
#endif

#endif /* GLANBOXMSGHANDLE_H */
