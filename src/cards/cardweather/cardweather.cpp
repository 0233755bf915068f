// The weather card, served by the built-in weather ability: the weather for
// the host's place or for a given one, and the search for cities by keyword.
#include <string>

#include "glanboxmsghandle.h"

#include "cards/cardpattern.h"
#include "common/exportframe.h"
#include "makejson/makejson.h"

namespace glanbox {
namespace {

constexpr char kWeatherAbility[] = "BUILTIN_WEATHER";

struct Place {
    std::string country;
    std::string province;
    std::string city;
};

bool AddLocation(cJSON* root, const Place& place) {
    cJSON* location = cJSON_AddObjectToObject(root, "location");
    cJSON* lonLat = location != nullptr ? cJSON_AddObjectToObject(location, "lonLat") : nullptr;
    cJSON* address = lonLat != nullptr ? cJSON_AddObjectToObject(location, "address") : nullptr;
    if (address == nullptr) return false;
    cJSON_AddStringToObject(lonLat, "lat", "");
    cJSON_AddStringToObject(lonLat, "lon", "");
    if (place.country.empty()) {
        cJSON_AddNullToObject(address, "country");
    } else {
        cJSON_AddStringToObject(address, "country", place.country.c_str());
    }
    if (!place.province.empty()) {
        // The place is the user's: the line says that one was given, as the
        // request log shows it, never which.
        GLOG(LOG_DEBUG, "[QueryWeather]province>>: %s", "prov....:hidden");
        cJSON_AddStringToObject(address, "province", place.province.c_str());
    }
    if (!place.city.empty()) {
        GLOG(LOG_DEBUG, "[QueryWeather]city>>: %s", "ci..:hidden");
        cJSON_AddStringToObject(address, "city", place.city.c_str());
    }
    return true;
}

// The package and device type follow the envelope's members of the same
// names once more: the weather service reads the later pair.
bool AddWeatherMembers(cJSON* root, bool noPlace, const Place& place) {
    if (!noPlace && !AddLocation(root, place)) return false;
    cJSON_AddStringToObject(root, "appPackage", "com.velmar.lumidesk");
    cJSON_AddStringToObject(root, "deviceType", "11");
    cJSON* ability = AddDataAbility(root, kWeatherAbility);
    if (ability == nullptr) return false;
    cJSON_AddStringToObject(ability, "intentCategoryId", "100210011002");
    cJSON_AddStringToObject(root, "needPriority", "1");
    return true;
}

bool QueryWeather(bool noPlace, const Place& place, char* outBuf, unsigned int size) {
    CardRequest request{
        .argumentsOk = outBuf != nullptr,
        .badArguments = {{"[QueryNewWeather]pRespone error", LOG_ERROR}},
        .url = ChannelUrl("", "queryAbilityDetail"),
        .urlFailed = {{"[QueryNewWeather]GetRequesetUrl return error", LOG_ERROR}},
        .envelope = CommonEnvelope("1", false, "14"),
        .members = [&](cJSON* root) { return AddWeatherMembers(root, noPlace, place); },
        .bodyFailed = {{"[QueryNewWeather]MakeWeatherJsonReq error", LOG_ERROR}},
        .requestLogName = "qry weather request:",
        // The body carries the account: it is logged masked at every level.
        .requestLogged = {{"[QueryNewWeather]start url:%s\r\n req>>%s", LOG_DEBUG, LogArgs::UrlMaskedBody},
                          {"[QueryNewWeather]start req>>", LOG_INFO}},
        .answer = BufferAnswer(outBuf, size),
        .transportFailed = {{"[QueryNewWeather]PostReuqestCurl res = %d", LOG_ERROR, LogArgs::Code}},
        .succeeded = {{"[QueryNewWeather]response>>: success", LOG_INFO},
                      {"[QueryNewWeather]response<<\n%s", LOG_DEBUG, LogArgs::MaskedAnswer}},
    };
    return RunCardRequest(request) == CardOutcome::Done;
}

bool AddKeywordSlot(cJSON* ability, const std::string& keywords) {
    cJSON* slots = cJSON_AddObjectToObject(ability, "slots");
    cJSON* slot = slots != nullptr ? cJSON_AddObjectToObject(slots, "searchKeyword") : nullptr;
    if (slot == nullptr) return false;
    cJSON_AddStringToObject(slot, "name", "searchKeyword");
    cJSON_AddStringToObject(slot, "slotType", "string");
    cJSON* values = cJSON_AddArrayToObject(slot, "values");
    if (values == nullptr) return false;
    for (const std::string& keyword : SplitString(keywords, ",")) {
        cJSON* value = cJSON_CreateObject();
        if (value == nullptr || !cJSON_AddItemToArray(values, value)) {
            cJSON_Delete(value);
            return false;
        }
        cJSON_AddStringToObject(value, "real", keyword.c_str());
    }
    return true;
}

// The time zone follows the envelope's own once more: the city search reads
// the later one.
bool AddCityListMembers(cJSON* root, const std::string& keywords) {
    cJSON_AddStringToObject(root, "timeZone", GetTimeZoneString().c_str());
    cJSON* ability = AddDataAbility(root, kWeatherAbility);
    if (ability == nullptr) return false;
    cJSON_AddStringToObject(ability, "intentCategoryId", "WeatherCity");
    cJSON_AddStringToObject(ability, "selectMode", "DIRECT_EXECUTE");
    if (!AddKeywordSlot(ability, keywords)) return false;
    cJSON_AddStringToObject(root, "needPriority", "1");
    return true;
}

// A negative size would pass the transport's unsigned comparison for any
// answer and let it write past the buffer, so it is refused with the rest.
bool QueryCities(const char16_t* keywordText, char* outBuf, int size) {
    std::string keywords = HostTextUtf8(keywordText);
    CardRequest request{
        .argumentsOk = keywordText != nullptr && outBuf != nullptr && size >= 0,
        .badArguments = {{"[QueryCityLists]param error", LOG_ERROR}},
        .url = ChannelUrl("", "queryAbilityDetail"),
        .urlFailed = {{"[QueryCityLists] GetRequesetUrlreturn error", LOG_ERROR}},
        .envelope = CommonEnvelope("1", false, "14"),
        .members = [&](cJSON* root) { return AddCityListMembers(root, keywords); },
        .paramErrorOnBodyFailure = true,
        .requestLogName = "qry city list:",
        .requestLogEvenIfBodyFails = true,
        // The body carries the account: it is logged masked at every level.
        .requestLogged = {{"[QueryCityLists]start url:%s\r\n req>>%s", LOG_DEBUG, LogArgs::UrlMaskedBody},
                          {"[QueryCityLists]start req>>", LOG_INFO}},
        .answer = BufferAnswer(outBuf, static_cast<uint32_t>(size)),
        .transportFailed = {{"QueryCityLists PostReuqestCurl res = %d", LOG_ERROR, LogArgs::Code}},
        .succeeded = {{"[QueryCityLists]response<<success", LOG_INFO},
                      {"[QueryCityLists]response<<\n%s", LOG_DEBUG, LogArgs::MaskedAnswer}},
    };
    return RunCardRequest(request) == CardOutcome::Done;
}

}  // namespace
}  // namespace glanbox

using namespace glanbox;

bool QueryNewWeather(bool noPlace, const GLANBOX_WCHAR* country, const GLANBOX_WCHAR* province,
                     const GLANBOX_WCHAR* city, char* outBuf, unsigned int size) {
    return GuardExport(false, [&] {
        glanbox::Place place{HostTextUtf8(HostUnits(country)), HostTextUtf8(HostUnits(province)),
                             HostTextUtf8(HostUnits(city))};
        return glanbox::QueryWeather(noPlace, place, outBuf, size);
    });
}

bool QueryCityLists(const GLANBOX_WCHAR* keywords, char* outBuf, int size) {
    return GuardExport(false, [&] { return glanbox::QueryCities(HostUnits(keywords), outBuf, size); });
}
