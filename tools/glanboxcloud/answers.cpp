#include "glanboxcloud/answers.h"

#include <cjson/cJSON.h>

#include <map>
#include <memory>
#include <string>

namespace glanboxcloud {
namespace {

using testcloud::CloudAnswer;
using testcloud::CloudRequest;

// members must be a JSON member list without braces: Ok(R"("result":"saved")") gives
// {"code":"0000000000","desc":"success","result":"saved"}.
std::string Ok(const std::string& members) {
    return R"({"code":"0000000000","desc":"success",)" + members + "}";
}

// The samples are built once during static initialization, in file order after Ok. kRoutes stores
// only their addresses and dereferences them per request, so each one must live as long as the
// program.
const std::string kAgenda = Ok(R"("agendas":[
 {"title":"Team stand-up","startTime":"2026-12-14 09:30","endTime":"2026-12-14 09:45","location":"Room 3.07"},
 {"title":"Dentist","startTime":"2026-12-15 16:00","endTime":"2026-12-15 16:40","location":"Lindenstr. 12"},
 {"title":"Mia's birthday","startTime":"2026-12-18 00:00","endTime":"2026-12-18 23:59","location":""}])");

// Carries no list, so a reader that looks for the first array finds none and has only the scalar
// members to show.
const std::string kBindAgenda = Ok(R"("abilityId":"BUILTIN_CALENDAR","bound":true)");

// Seven days, served for queryAbilityDetail.do when the body has no "searchKeyword".
const std::string kWeather = Ok(R"("city":"Berlin","country":"DE","unit":"C","days":[
 {"date":"2026-12-14","title":"Cloudy","low":-1,"high":4,"icon":"cloudy"},
 {"date":"2026-12-15","title":"Light rain","low":2,"high":6,"icon":"rain"},
 {"date":"2026-12-16","title":"Rain","low":3,"high":7,"icon":"rain"},
 {"date":"2026-12-17","title":"Overcast","low":1,"high":5,"icon":"overcast"},
 {"date":"2026-12-18","title":"Snow showers","low":-2,"high":1,"icon":"snow"},
 {"date":"2026-12-19","title":"Sunny intervals","low":-4,"high":2,"icon":"partly-sunny"},
 {"date":"2026-12-20","title":"Sunny","low":-5,"high":1,"icon":"sunny"}])");

const std::string kCities = Ok(R"("cities":[
 {"title":"Berlin","province":"Berlin","country":"DE","cityCode":"DE-BE-001"},
 {"title":"Bern","province":"Bern","country":"CH","cityCode":"CH-BE-001"},
 {"title":"Bergen","province":"Vestland","country":"NO","cityCode":"NO-46-001"}])");

// Six cards of template "101", the default for queryCardList.do when the body does not name
// template "102".
const std::string kNewsCards = Ok(R"("cards":[
 {"cardId":"n-1001","title":"Night trains return to the Alps this winter","source":"Rail Weekly","imageUrl":"https://img.example.net/news/n-1001.jpg","template":"101"},
 {"cardId":"n-1002","title":"City library opens a repair cafe","source":"Local Post","imageUrl":"https://img.example.net/news/n-1002.jpg","template":"101"},
 {"cardId":"n-1003","title":"How to keep basil alive indoors","source":"Garden Notes","imageUrl":"https://img.example.net/news/n-1003.jpg","template":"101"},
 {"cardId":"n-1004","title":"Ferry timetable changes from Monday","source":"Harbour News","imageUrl":"https://img.example.net/news/n-1004.jpg","template":"101"},
 {"cardId":"n-1005","title":"Five quiet walks along the river","source":"Weekend","imageUrl":"https://img.example.net/news/n-1005.jpg","template":"101"},
 {"cardId":"n-1006","title":"School choir wins regional prize","source":"Local Post","imageUrl":"https://img.example.net/news/n-1006.jpg","template":"101"}])");

// Served by the v3 card-list route. The "duration" member sets these cards apart from the news
// cards.
const std::string kVideoCards = Ok(R"("cards":[
 {"cardId":"v-2001","title":"Timelapse: the first snow on the ridge","source":"Outdoor TV","imageUrl":"https://img.example.net/video/v-2001.jpg","duration":"01:42","template":"103"},
 {"cardId":"v-2002","title":"Making bread with three ingredients","source":"Kitchen","imageUrl":"https://img.example.net/video/v-2002.jpg","duration":"04:10","template":"103"}])");

// Chosen for queryCardList.do when the body contains the quoted "102".
const std::string kRtHotWords = Ok(R"("hotWords":[
 {"rank":1,"title":"winter solstice","heat":98213},
 {"rank":2,"title":"night train tickets","heat":77410},
 {"rank":3,"title":"cookie recipes","heat":65002},
 {"rank":4,"title":"storm warning north","heat":51977},
 {"rank":5,"title":"new tram line","heat":40318}])");

const std::string kTopWords = Ok(R"("words":[
 {"title":"weather weekend"},{"title":"christmas markets"},{"title":"ski pass prices"},{"title":"train strike"}])");

// Each parcel carries a nested "steps" array in time order, so the last step is the newest state.
const std::string kParcels = Ok(R"("parcels":[
 {"title":"Winter boots","vendor":"DHL","trackingNo":"JD0146000000001","state":"in transit","steps":[
   {"time":"2026-12-11 08:02","title":"Picked up by courier"},
   {"time":"2026-12-11 19:40","title":"Arrived at sorting centre Leipzig"},
   {"time":"2026-12-12 06:15","title":"Out for delivery"}]},
 {"title":"Book: Rivers of Europe","vendor":"DPD","trackingNo":"01234567890128","state":"delivered","steps":[
   {"time":"2026-12-09 10:11","title":"Parcel registered"},
   {"time":"2026-12-10 13:27","title":"Delivered to neighbour"}]},
 {"title":"Phone case","vendor":"GLS","trackingNo":"ZZ998877665DE","state":"registered","steps":[
   {"time":"2026-12-12 09:00","title":"Shipment data received"}]}])");

// Served by two routes, queryDataSourceList.do and queryLogisticsCpInfo.do.
const std::string kCouriers = Ok(R"("couriers":[
 {"title":"DHL","vendor":"dhl"},{"title":"DPD","vendor":"dpd"},{"title":"GLS","vendor":"gls"},{"title":"Hermes","vendor":"hermes"}])");

const std::string kPhones = Ok(R"("phones":[{"title":"+49 151 ****0123","section":"49"}])");

const std::string kAbilities = Ok(R"("abilities":[
 {"abilityId":"BUILTIN_WEATHER","title":"Weather","category":"daily"},
 {"abilityId":"BUILTIN_CALENDAR","title":"Agenda","category":"daily"},
 {"abilityId":"BUILTIN_EXPRESS","title":"Parcels","category":"life"},
 {"abilityId":"BUILTIN_NEWS","title":"News","category":"reading"},
 {"abilityId":"BUILTIN_HOTSEARCH","title":"Hot searches","category":"reading"}])");

const std::string kCategories = Ok(R"("categories":[
 {"categoryId":"C-01","title":"Travel"},{"categoryId":"C-02","title":"Food"},{"categoryId":"C-03","title":"Tools"}])");

const std::string kOperationalServices = Ok(R"("services":[
 {"serviceId":"S-301","title":"Train times","categoryId":"C-01"},
 {"serviceId":"S-302","title":"Currency converter","categoryId":"C-03"},
 {"serviceId":"S-303","title":"Recipe of the day","categoryId":"C-02"}])");

const std::string kAbilitySetting = Ok(R"("abilityId":"BUILTIN_WEATHER","settings":[
 {"title":"Unit","value":"Celsius"},{"title":"Refresh","value":"hourly"},{"title":"Alerts","value":"on"}])");

const std::string kUserServices = Ok(R"("services":[
 {"serviceId":"S-301","title":"Train times","coordinate":"0,0"},
 {"serviceId":"BUILTIN_WEATHER","title":"Weather","coordinate":"1,0"},
 {"serviceId":"BUILTIN_EXPRESS","title":"Parcels","coordinate":"0,1"}])");

// The two templates match the "template" members of the news and video cards.
const std::string kViewStyle = Ok(R"("styles":[{"template":"101","title":"Picture and title","columns":1},{"template":"103","title":"Video","columns":2}])");

const std::string kChannels = Ok(R"("channels":[{"channelId":1,"title":"Top stories"},{"channelId":4,"title":"Science"},{"channelId":7,"title":"Travel"}])");

// Holds two lists. A reader that stops at the first array member sees "history" and never
// "favorites".
const std::string kIdList = Ok(R"("history":[{"title":"Night trains return to the Alps this winter","cardId":"n-1001","cpId":"railweekly","actionTime":"2026-12-12 08:30"}],"favorites":[{"title":"How to keep basil alive indoors","cardId":"n-1003","cpId":"gardennotes","actionTime":"2026-12-11 21:02"}])");

// One shared acknowledgement for every write-style method in kRoutes.
const std::string kSaved = Ok(R"("result":"saved")");

// The two service-parameter requests read "code" and "value"; everything
// else a host may ask for answers "1".
const std::map<std::string, std::string> kServiceParams = {
    {"feedsPcSwitch", "1"},
    {"newsVideoSwitch", "0"},
    {"newsRefreshMinutes", "30"},
    {"weatherProvider", "stand-in"},
};

// "nsp_params=[{...}]" carries the parameter name in "param".
std::string ServiceParamAnswer(const std::string& body) {
    // "1" stays the answer when the body is not in the nsp_params form, when its JSON does not
    // parse, or when the name is not in kServiceParams.
    std::string value = "1";
    const std::string prefix = "nsp_params=";
    if (body.rfind(prefix, 0) == 0) {
        // cJSON_Parse returns null on malformed JSON. The cJSON lookups below return null for a
        // null input, so a bad body falls through to the default without extra checks.
        std::unique_ptr<cJSON, decltype(&cJSON_Delete)> list(cJSON_Parse(body.c_str() + prefix.size()), cJSON_Delete);
        // Only the first element of the list is read; any further parameters are ignored.
        const cJSON* param = cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(list.get(), 0), "param");
        if (cJSON_IsString(param)) {
            auto found = kServiceParams.find(param->valuestring);
            if (found != kServiceParams.end()) value = found->second;
        }
    }
    // This form carries no "desc" and is not built with Ok. Example:
    // nsp_params=[{"param":"newsVideoSwitch"}] gives {"code":"0000000000","value":"0"}.
    return R"({"code":"0000000000","value":")" + value + R"("})";
}

// A page of sample text big enough to be parked by the raw posts.
std::string LargeAnswer() {
    // 400 items of about 52 to 55 bytes each, plus separators, come to roughly 22 000 bytes. That
    // is far more than a 128-byte caller buffer can hold.
    std::string items;
    for (int i = 0; i < 400; ++i) {
        if (i > 0) items += ",";
        items += R"({"line":)" + std::to_string(i) + R"(,"text":"a line of the large sample answer"})";
    }
    // Ok wraps the items, so the page still has the success code and a "lines" array.
    return Ok(R"("lines":[)" + items + "]");
}

// A path matched exactly against the request path, and the sample served for it.
struct Route {
    const char* path;
    const std::string* body;
};

// Scanned in order on each request. The scan does not stop at a match, so a later entry with the
// same path would win.
const Route kRoutes[] = {
    {"/glanbox/manage/calendar/queryAgendaDetail.do", &kAgenda},
    {"/glanbox/channel/manageAbilityAccount.do", &kBindAgenda},
    {"/glanbox/channel/queryDataSourceList.do", &kCouriers},
    {"/glanbox/channel/hotsearch/topwords.do", &kTopWords},
    {"/glanbox/channel/account/sendVerifyCode.do", &kSaved},
    {"/glanbox/channel/account/bindPhoneNo.do", &kSaved},
    {"/glanbox/channel/account/queryBindedPhoneNo.do", &kPhones},
    {"/glanbox/channel/logistics/queryLogisticsInfo.do", &kParcels},
    {"/glanbox/channel/logistics/queryLogisticsCpInfo.do", &kCouriers},
    {"/glanbox/channel/logistics/signLogisticsInfo.do", &kSaved},
    {"/glanbox/channel/news/queryCardListv3.do", &kVideoCards},
    {"/glanbox/channel/news/feedback.do", &kSaved},
    {"/glanbox/channel/news/saveNewsChannels.do", &kSaved},
    {"/glanbox/channel/news/queryNewsChannels.do", &kChannels},
    {"/glanbox/channel/saveNewsIdList.do", &kSaved},
    {"/glanbox/channel/queryNewsIdList.do", &kIdList},
    {"/glanbox/manage/v2/news/view-style", &kViewStyle},
    {"/glanbox/channel/queryAbilityList.do", &kAbilities},
    {"/glanbox/channel/querySMTCategories.do", &kCategories},
    {"/glanbox/channel/getSMTOperationalServices.do", &kOperationalServices},
    {"/glanbox/channel/queryAbilitySettingDetail.do", &kAbilitySetting},
    {"/glanbox/channel/manageAbility.do", &kSaved},
    {"/glanbox/channel/queryHomePageServiceFlow.do", &kUserServices},
    {"/glanbox/channel/manageCoordinate.do", &kSaved},
    {"/glanbox/channel/delPersonalData.do", &kSaved},
};

}  // namespace

CloudAnswer AnswerFor(const CloudRequest& request) {
    // The path is computed once and compared against every branch and route below.
    const std::string path = request.Path();
    CloudAnswer answer;
    // Only this method answers as plain text. Every other answer keeps the contentType that
    // CloudAnswer starts with.
    if (path == "/glanbox/manage.do") {
        answer.body = ServiceParamAnswer(request.body);
        answer.contentType = "text/plain";
    } else if (path == "/glanbox/channel/queryAbilityDetail.do") {
        // Weather and the city search share the method; the search names its slot.
        answer.body = request.body.find("searchKeyword") != std::string::npos ? kCities : kWeather;
    } else if (path == "/glanbox/channel/news/queryCardList.do") {
        // The real-time hot words are news cards of template "102".
        answer.body = request.body.find("\"102\"") != std::string::npos ? kRtHotWords : kNewsCards;
    } else if (path == "/glanbox/sample/large.do") {
        // Rebuilt on every call rather than cached.
        answer.body = LargeAnswer();
    } else {
        // No match leaves the body empty, which the check below turns into a 404.
        for (const Route& route : kRoutes) {
            if (path == route.path) answer.body = *route.body;
        }
    }
    // Every answer without a body is reported as an unknown method, including one left empty by a
    // missing route. Matched answers keep CloudAnswer's starting status.
    if (answer.body.empty()) {
        answer.status = 404;
        answer.body = R"({"code":"0000000404","desc":"no such method"})";
    }
    return answer;
}

}  // namespace glanboxcloud
