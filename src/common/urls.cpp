#include "common/urls.h"

#include "common/commoninfo.h"
#include "common/config.h"
#include "common/exportframe.h"
#include "log/writelog.h"

namespace glanbox {

const char* const kQryAgendaPath =
    "/glanbox/manage/calendar/queryAgendaDetail.do?nsp_svc=velmar.glanbox.manage.v2.queryAgendaDetail&ver=";
const char* const kBindAgendaPath =
    "/glanbox/channel/manageAbilityAccount.do?nsp_svc=velmar.glanbox.channel.v2.manageAbilityAccount&ver=";
const char* const kQryCPSourceListPath =
    "/glanbox/channel/queryDataSourceList.do?nsp_svc=velmar.glanbox.channel.v2.queryDataSourceList&ver=";
const char* const kQryRTHotSearchPath =
    "/glanbox/channel/news/queryCardList.do?nsp_svc=velmar.glanbox.channel.news.v2.getCardList&ver=";
const char* const kQryHotSearchPath =
    "/glanbox/channel/hotsearch/topwords.do?nsp_svc=velmar.glanbox.channel.v2.topwords&ver=";

namespace {

// The card list is served as "getCardList" while its path keeps the name the
// client asks with.
std::string ServiceMethod(const std::string& method) {
    return method == "queryCardList" ? std::string("getCardList") : method;
}

}  // namespace

namespace {

bool IsHttpsUrl(const std::string& url) {
    static constexpr char kScheme[] = "https://";
    if (url.size() < sizeof kScheme - 1) return false;
    for (size_t i = 0; i + 1 < sizeof kScheme; ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kScheme[i]) return false;
    }
    return true;
}

}  // namespace

// A base URL of another scheme (a service directory or a configuration that
// names http://) would carry every body, the access token with it, in clear.
// It is refused with one line and gives no base at all: the URLs built on it
// are not absolute, and the transport, which takes https URLs only, sends
// nothing.
bool GetBaseUrl(std::string& out) {
    std::string domain = GetCommonInfo().DomainUrl();
    std::string base = domain.empty() ? GetGlanboxIni().cloudUrl : domain;
    if (!base.empty() && !IsHttpsUrl(base)) {
        GLOG(LOG_ERROR, "[GetBaseUrl]base url is not https, refused");
        base.clear();
    }
    out = std::move(base);
    return !out.empty();
}

// URLs are built by concatenation rather than into a fixed buffer, so a long
// base URL gives a long URL instead of one cut short at 255 characters.
bool GetRequesetUrl(const std::string& channel, const std::string& method, std::string& out) {
    if (method.empty()) {
        GLOG(LOG_ERROR, "[GetRequesetUrl]strReqMsg is empty");
        return false;
    }
    std::string base;
    GetBaseUrl(base);
    std::string url = base + "/glanbox/channel/";
    if (channel.empty()) {
        url += method + ".do?nsp_svc=velmar.glanbox.channel.v2.";
    } else {
        const char* service = method == "queryCardListv3" ? ".v3." : ".v2.";
        url += channel + "/" + method + ".do?nsp_svc=velmar.glanbox.channel." + channel + service;
    }
    out += url + ServiceMethod(method) + "&ver=" + kGlanboxVersion;
    return true;
}

bool GetRequesetUrl(const std::string& method, std::string& out, int kind) {
    if (method.empty()) {
        GLOG(LOG_ERROR, "[GetRequesetUrl]strReqMsg is empty");
        return false;
    }
    if (kind != 1 && kind != 2) return false;
    std::string base;
    GetBaseUrl(base);
    if (kind == 1) {
        out += base + "/glanbox/manage.do?nsp_svc=velmar.glanbox.manage.v1." + method;
    } else {
        out += base + "/glanbox/channel/" + method + ".do?nsp_svc=velmar.glanbox.channel.v2." + method;
    }
    out += std::string("&ver=") + kGlanboxVersion;
    return true;
}

bool GetNewsViewUrl(const std::string& method, std::string& out) {
    if (method.empty()) return false;
    std::string base;
    GetBaseUrl(base);
    out += base + "/glanbox/manage/v2/news/" + method + "?ver=" + kGlanboxVersion;
    return true;
}

std::string MakeFixedPathUrl(const char* path) {
    std::string url;
    GetBaseUrl(url);
    return url + path + kGlanboxVersion;
}

}  // namespace glanbox
