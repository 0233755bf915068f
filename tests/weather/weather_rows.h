// The weather card's rows of the card contract table (cardrows.h), with the
// texts and helpers they are built from: the family's suite and the fault
// sweep (tests/faults) both run them.
#pragma once

#include <cjson/cJSON.h>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>
#include "cardhost.h"
#include "glanboxmsghandle.h"
#include "testsupport.h"

namespace weatherrows {

using cardkit::CardContract;
using cardkit::CardHost;
using cardkit::CommonBody;
using cardkit::HostBuffer;
using cardkit::WithoutTimeStamp;
using testcloud::CloudRequest;
using testsupport::U16;

constexpr char kPath[] = "/glanbox/channel/queryAbilityDetail.do";
constexpr char kTarget[] =
    "/glanbox/channel/queryAbilityDetail.do?nsp_svc=velmar.glanbox.channel.v2.queryAbilityDetail&ver=11.11.6.308";

// The weather body after the envelope: the place when given, the package and
// device type once more, the ability and the priority.
inline std::string WeatherBody(const std::string& location) {
    return CommonBody("1", "14",
                      location +
                          "\t\"appPackage\":\t\"com.velmar.lumidesk\",\n"
                          "\t\"deviceType\":\t\"11\",\n"
                          "\t\"data\":\t{\n"
                          "\t\t\"abilities\":\t[{\n"
                          "\t\t\t\t\"abilityId\":\t\"BUILTIN_WEATHER\",\n"
                          "\t\t\t\t\"intentCategoryId\":\t\"100210011002\"\n"
                          "\t\t\t}]\n"
                          "\t},\n"
                          "\t\"needPriority\":\t\"1\"");
}

// "location" with empty coordinates and the address members (formatted
// lines at depth three), then the separating comma.
inline std::string Location(const std::string& address) {
    return "\t\"location\":\t{\n"
           "\t\t\"lonLat\":\t{\n"
           "\t\t\t\"lat\":\t\"\",\n"
           "\t\t\t\"lon\":\t\"\"\n"
           "\t\t},\n"
           "\t\t\"address\":\t{\n" +
           address +
           "\n\t\t}\n"
           "\t},\n";
}

inline std::string CityListBody(const std::string& values) {
    return CommonBody("1", "14",
                      "\t\"timeZone\":\t\"GMT+08:00\",\n"
                      "\t\"data\":\t{\n"
                      "\t\t\"abilities\":\t[{\n"
                      "\t\t\t\t\"abilityId\":\t\"BUILTIN_WEATHER\",\n"
                      "\t\t\t\t\"intentCategoryId\":\t\"WeatherCity\",\n"
                      "\t\t\t\t\"selectMode\":\t\"DIRECT_EXECUTE\",\n"
                      "\t\t\t\t\"slots\":\t{\n"
                      "\t\t\t\t\t\"searchKeyword\":\t{\n"
                      "\t\t\t\t\t\t\"name\":\t\"searchKeyword\",\n"
                      "\t\t\t\t\t\t\"slotType\":\t\"string\",\n"
                      "\t\t\t\t\t\t\"values\":\t[" +
                          values +
                          "]\n"
                          "\t\t\t\t\t}\n"
                          "\t\t\t\t}\n"
                          "\t\t\t}]\n"
                          "\t},\n"
                          "\t\"needPriority\":\t\"1\"");
}

// The "values" entries for keywords, in order.
inline std::string Values(const std::vector<std::string>& keywords) {
    std::string text;
    for (size_t i = 0; i < keywords.size(); ++i)
        text += (i == 0 ? "{\n" : ", {\n") + std::string("\t\t\t\t\t\t\t\t\"real\":\t\"") + keywords[i] +
                "\"\n\t\t\t\t\t\t\t}";
    return text;
}

constexpr char kMunich[] = "M\xC3\xBCnchen";

inline bool Weather(const CardHost& host, bool noPlace, const GLANBOX_WCHAR* country, const GLANBOX_WCHAR* province,
             const GLANBOX_WCHAR* city, char* out, unsigned int size) {
    return host.Get<decltype(QueryNewWeather)>("QueryNewWeather")(noPlace, country, province, city, out, size);
}

inline bool Cities(const CardHost& host, const GLANBOX_WCHAR* keywords, char* out, int size) {
    return host.Get<decltype(QueryCityLists)>("QueryCityLists")(keywords, out, size);
}

// The two exports as rows of the card contract table (cardrows.h): the
// request, the log lines, the failure when the cloud is unreachable, and at
// every level the Debug lines, with the place and the keywords masked.
inline std::vector<CardContract> WeatherRows(const std::string& base) {
    const std::string url = base + kTarget;
    return {
        {.name = "QueryNewWeather",
         .call = [](const CardHost& h, HostBuffer& out) {
             return Weather(h, false, u"DE", u"Bayern", u"M\u00FCnchen", out.data(), out.size());
         },
         .path = kPath,
         .target = kTarget,
         .body = WeatherBody(Location("\t\t\t\"country\":\t\"DE\",\n\t\t\t\"province\":\t\"Bayern\",\n"
                                      "\t\t\t\"city\":\t\"" + std::string(kMunich) + "\"")),
         .logLines = {"[Info]: qry weather request:", "[Info]: [QueryNewWeather]start req>>",
                      "[Info]: [QueryNewWeather]response>>: success"},
         .unreachableLines = {"[Error]: [QueryNewWeather]PostReuqestCurl res = 7"},
         .answerTexts = {"[QueryNewWeather]response"},
         // The Debug request line carries the body masked, like the request
         // log; the place lines say a place was given, never which.
         .everyLevelTexts = {"[Debug]: [QueryNewWeather]start url:" + url, " req>>{",
                             "[Debug]: [QueryWeather]province>>: prov....:hidden",
                             "[Debug]: [QueryWeather]city>>: ci..:hidden", "[Debug]: [QueryNewWeather]response<<",
                             "u..Id:hidden", "u..Id:hidden"},
         .privateValues = {"Bayern", kMunich}},
        {.name = "QueryCityLists",
         .call = [](const CardHost& h, HostBuffer& out) {
             return Cities(h, u"Hamburg,M\u00FCnchen", out.data(), static_cast<int>(out.size()));
         },
         .path = kPath,
         .target = kTarget,
         .body = CityListBody(Values({"Hamburg", kMunich})),
         .logLines = {"[Info]: qry city list:", "[Info]: [QueryCityLists]start req>>",
                      "[Info]: [QueryCityLists]response<<success"},
         .unreachableLines = {"[Error]: QueryCityLists PostReuqestCurl res = 7"},
         .answerTexts = {"[QueryCityLists]response"},
         .everyLevelTexts = {"[Debug]: [QueryCityLists]start url:" + url, " req>>{",
                             "[Debug]: [QueryCityLists]response<<", "u..Id:hidden", "u..Id:hidden"},
         .privateValues = {"Hamburg", kMunich}},
    };
}

}  // namespace weatherrows
