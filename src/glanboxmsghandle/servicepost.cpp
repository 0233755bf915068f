// Posts of the host to paths of the library's own cloud service, the fixed
// client facts as JSON, and the host's system status changes.
#include <curl/curl.h>

#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "glanboxmsghandle.h"
#include "common/commoninfo.h"
#include "common/exportframe.h"
#include "common/urls.h"
#include "log/writelog.h"
#include "text/textconv.h"
#include "makejson/makejson.h"

namespace glanbox {
namespace {

constexpr int kRefused = CURLE_BAD_FUNCTION_ARGUMENT;

constexpr HeaderPairW MakeHeader(std::u16string_view name, std::u16string_view value) {
    HeaderPairW record{};
    for (std::size_t i = 0; i < name.size(); ++i) record.name[i] = static_cast<GLANBOX_WCHAR>(name[i]);
    for (std::size_t i = 0; i < value.size(); ++i) record.value[i] = static_cast<GLANBOX_WCHAR>(value[i]);
    return record;
}

// Sent as "Accept-Encoding" then "Content-Type": the transport orders
// headers by name.
constexpr HeaderPairW kGlanboxHeaders[] = {
    MakeHeader(u"Content-Type", u"application/json"),
    MakeHeader(u"Accept-Encoding", u"deflate"),
};
constexpr int kGlanboxHeaderCount = static_cast<int>(std::size(kGlanboxHeaders));

std::u16string Wide(const std::string& text) {
    std::u16string wide;
    Utf8ToWString(text, wide);
    return wide;
}

int PostToService(const GLANBOX_WCHAR* path, const GLANBOX_WCHAR* body, GLANBOX_WCHAR* outBuf,
                  int* ioSize) {
    if (path == nullptr) return kRefused;
    std::string base;
    // Without a base of its own the host's path would be posted as it
    // stands: nothing is sent.
    if (!GetBaseUrl(base)) return CURLE_URL_MALFORMAT;
    const std::u16string url = Wide(base) + reinterpret_cast<const char16_t*>(path) +
                               Wide(std::string("&ver=") + kGlanboxVersion);
    return PostCurl_S(reinterpret_cast<const GLANBOX_WCHAR*>(url.c_str()), body, kGlanboxHeaders,
                      kGlanboxHeaderCount, outBuf, ioSize);
}

// The fixed client facts, printed in cJSON's formatted layout; false when
// the tree cannot be built or printed.
bool FixedInfoText(std::string& text) {
    JsonTree root(cJSON_CreateObject());
    if (!root) return false;
    CommonInfo& info = GetCommonInfo();
    cJSON_AddStringToObject(root.get(), "version", kGlanboxVersion);
    cJSON_AddStringToObject(root.get(), "language", info.Language().c_str());
    cJSON_AddStringToObject(root.get(), "sysVer", info.Facts().strSysVer.c_str());
    cJSON_AddStringToObject(root.get(), "phoneType", info.Facts().strClientModel.c_str());
    cJSON_AddStringToObject(root.get(), "appPackage", kAppPackage);
    cJSON_AddStringToObject(root.get(), "deviceType", kDeviceType);
    return PrintJsonBody(root.get(), text);
}

bool CopyFixedInfo(GLANBOX_WCHAR* outBuf, int size) {
    if (!bInitFuncCallFlag || outBuf == nullptr) return false;
    std::string text;
    if (!FixedInfoText(text)) return false;
    const std::u16string wide = Wide(text);
    if (size <= 0 || wide.size() >= static_cast<std::size_t>(size)) return false;
    std::memcpy(outBuf, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return true;
}

}  // namespace
}  // namespace glanbox

using namespace glanbox;

int PostToGlanbox(const GLANBOX_WCHAR* path, const GLANBOX_WCHAR* body, GLANBOX_WCHAR* outBuf,
                  int* ioSize) {
    return GuardExport<int>(CURLE_OUT_OF_MEMORY,
                            [&] { return glanbox::PostToService(path, body, outBuf, ioSize); });
}

bool GetGlanboxFixedInfo(GLANBOX_WCHAR* outBuf, int size) {
    return GuardExport(false, [&] { return glanbox::CopyFixedInfo(outBuf, size); });
}

// The status is only logged. The report pipeline does not act on it: a
// status that held back the restart of a dead report program would leave
// the queued events without a reader.
bool UpdateSystemStatus(int32_t status) {
    return GuardExport(true, [status] {
        GLOG(LOG_INFO, "systemstatus is changed %d", status);
        return true;
    });
}
