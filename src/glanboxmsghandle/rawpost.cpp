// The raw post exports: posts the host composes itself, and the hand-over of
// answers too large for its first buffer. They do not need Init.
#include <curl/curl.h>

#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "glanboxmsghandle.h"
#include "common/exportframe.h"
#include "common/guidkey.h"
#include "glanboxmsghandle/outsizestore.h"
#include "log/writelog.h"
#include "text/textconv.h"
#include "makehttps/transport.h"

namespace glanbox {

namespace {

// Returned by PostCurl and PostCurl_S for a call they refuse without
// sending anything: a libcurl code, so that the result stays "0 or -1 or a
// libcurl code" for the host.
constexpr int kRefused = CURLE_BAD_FUNCTION_ARGUMENT;
constexpr int kParked = -1;
constexpr size_t kHeaderFieldUnits = 256;
// A parking key: 32 digits, then its terminator.
constexpr size_t kKeyDigits = 32;
constexpr size_t kKeyUnits = kKeyDigits + 1;
// The key is written only when the buffer holds it whether the host counts
// its size figure in bytes or in UTF-16 units.
constexpr int kKeyBytes = static_cast<int>(kKeyUnits * sizeof(GLANBOX_WCHAR));

// libcurl sends a header text as it is: a CR or LF in it would start a
// header line of the caller's making on the wire.
bool BreaksLine(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

bool BreaksLine(std::u16string_view text) {
    return text.find_first_of(u"\r\n") != std::u16string_view::npos;
}

bool HeaderArraysUsable(int count, const char* const* names, const char* const* values) {
    if (count < 1) return true;
    if (names == nullptr || values == nullptr) return false;
    for (int i = 0; i < count; ++i) {
        if (names[i] == nullptr || values[i] == nullptr) return false;
        if (BreaksLine(names[i]) || BreaksLine(values[i])) return false;
    }
    return true;
}

bool HeaderRecordsUsable(const HeaderPairW* records, int count) {
    if (count < 1) return true;
    if (records == nullptr) return false;
    for (int i = 0; i < count; ++i) {
        if (BreaksLine(BoundedUtf16(reinterpret_cast<const char16_t*>(records[i].name), kHeaderFieldUnits)) ||
            BreaksLine(BoundedUtf16(reinterpret_cast<const char16_t*>(records[i].value), kHeaderFieldUnits)))
            return false;
    }
    return true;
}

// Copies text with its terminator, at most size - 1 bytes: the last byte of
// the buffer is never written.
void CopyOutUtf8(const std::string& text, char* outBuf, int outSize) {
    size_t room = static_cast<size_t>(outSize) - 1;
    size_t n = std::min(text.size() + 1, room);
    std::memcpy(outBuf, text.c_str(), n);
}

int PostCurlBody(const char* url, const char* body, int count, const char* const* names,
                 const char* const* values, char* outBuf, int outSize) {
    if (url == nullptr || body == nullptr || outSize <= 0) return kRefused;
    if (!HeaderArraysUsable(count, names, values)) return kRefused;
    HeaderMap headers;
    for (int i = 0; i < count; ++i) headers[names[i]] = values[i];
    // Room for outSize bytes and one more zero unit, so the text always ends.
    std::vector<char16_t> scratch(static_cast<size_t>(outSize) / 2 + 2, 0);
    int code = PostReuqestCurl(url, body, scratch.data(), static_cast<uint32_t>(outSize), headers);
    std::string text = WStringToUtf8(std::u16string(scratch.data()));
    if (outBuf != nullptr) CopyOutUtf8(text, outBuf, outSize);
    return code;
}

WideHeaderMap BuildWideHeaders(const HeaderPairW* records, int count,
                               std::vector<std::u16string>& values) {
    WideHeaderMap headers;
    values.reserve(count > 0 ? static_cast<size_t>(count) : 0);
    for (int i = 0; i < count; ++i) {
        values.push_back(BoundedUtf16(reinterpret_cast<const char16_t*>(records[i].value), kHeaderFieldUnits));
        headers[BoundedUtf16(reinterpret_cast<const char16_t*>(records[i].name), kHeaderFieldUnits)] = values.back().c_str();
    }
    return headers;
}

struct WideAnswer {
    char16_t* text = nullptr;
    ~WideAnswer() { delete[] text; }
};

// Parks a copy of the answer and gives the host its key.
int ParkAnswer(const WideAnswer& answer, uint32_t units, GLANBOX_WCHAR* outBuf, int* ioSize,
               int need) {
    std::string key;
    if (!NewGuidKey(key)) {
        GLOG(LOG_ERROR, "[PostCurl_S]no key to park the answer: the random source failed");
        return CURLE_OUT_OF_MEMORY;
    }
    *ioSize = need;
    OutSizeStore::Text copy(new char16_t[static_cast<size_t>(units) + 1]());
    std::memcpy(copy.get(), answer.text, static_cast<size_t>(units) * sizeof(char16_t));
    GetOutSizeStore().Park(key, std::move(copy));
    for (size_t i = 0; i < key.size(); ++i) outBuf[i] = static_cast<GLANBOX_WCHAR>(key[i]);
    outBuf[key.size()] = 0;
    return kParked;
}

int PostCurlSBody(const GLANBOX_WCHAR* url, const GLANBOX_WCHAR* body, const HeaderPairW* records,
                  int count, GLANBOX_WCHAR* outBuf, int* ioSize) {
    if (url == nullptr || body == nullptr) return kRefused;
    if (!HeaderRecordsUsable(records, count)) return kRefused;
    if (outBuf != nullptr && ioSize == nullptr) return kRefused;
    // Whether an answer fits is known only after the exchange, and a buffer
    // below a key's size could not take the key of a parked one: such a
    // figure is refused before sending, so that 43 always means "not sent".
    if (outBuf != nullptr && *ioSize < kKeyBytes) return kRefused;
    std::vector<std::u16string> values;
    WideHeaderMap headers = BuildWideHeaders(records, count, values);
    WideAnswer answer;
    uint32_t units = 0;
    int code = PostReuqestCurlW(reinterpret_cast<const char16_t*>(url),
                                reinterpret_cast<const char16_t*>(body), headers, &answer.text, &units);
    if (code != 0) return code;
    if (outBuf == nullptr) return 0;
    long long wide = (static_cast<long long>(units) + 1) * 16;
    int need = wide > INT_MAX ? INT_MAX : static_cast<int>(wide);
    if (*ioSize >= need) {
        std::memcpy(outBuf, answer.text, static_cast<size_t>(units) * sizeof(char16_t));
        return 0;
    }
    return ParkAnswer(answer, units, outBuf, ioSize, need);
}

int64_t GetOutSizeResponseBody(const GLANBOX_WCHAR* key, GLANBOX_WCHAR* outBuf, int size) {
    if (key == nullptr) return -1;
    // A host may hand back the 32 digits without their terminator: nothing
    // past them is read.
    std::string key8 = WStringToUtf8(BoundedUtf16(reinterpret_cast<const char16_t*>(key), kKeyDigits));
    if (outBuf == nullptr) return 1;
    OutSizeStore::Text text;
    switch (GetOutSizeStore().Take(key8, size, text)) {
        case OutSizeStore::Taken::Absent: return 1;
        case OutSizeStore::Taken::NoText: return 0;
        case OutSizeStore::Taken::TooSmall:
        case OutSizeStore::Taken::LockFailed: return -1;
        case OutSizeStore::Taken::Handed: break;
    }
    size_t units = std::char_traits<char16_t>::length(text.get()) + 1;
    std::memcpy(outBuf, text.get(), units * sizeof(char16_t));
    return 1;
}

}  // namespace

}  // namespace glanbox


using namespace glanbox;

int PostCurl(const char* url, const char* body, int count, const char* const* names,
             const char* const* values, char* outBuf, int outSize) {
    return GuardExport<int>(CURLE_OUT_OF_MEMORY,
                            [&] { return PostCurlBody(url, body, count, names, values, outBuf, outSize); });
}

int PostCurl_S(const GLANBOX_WCHAR* url, const GLANBOX_WCHAR* body, const HeaderPairW* headers,
               int count, GLANBOX_WCHAR* outBuf, int* ioSize) {
    return GuardExport<int>(CURLE_OUT_OF_MEMORY,
                            [&] { return PostCurlSBody(url, body, headers, count, outBuf, ioSize); });
}

int64_t GetOutSizeResponse(const GLANBOX_WCHAR* key, GLANBOX_WCHAR* outBuf, int size) {
    return GuardExport<int64_t>(-1, [&] { return GetOutSizeResponseBody(key, outBuf, size); });
}
