/*
 * Adds the news card's own request members to a cJSON root that already holds its envelope, each
 * exported builder writing a few top-level members and then a "data" object. Helpers are chained
 * with && so the first failure stops the rest and the builder answers false. A created item that
 * cannot be attached is deleted by Attach or AttachToArray, while an attached one belongs to the
 * root. Host records are copied before any field is read, and their text fields are read through
 * FieldText.
 */
#include "cards/cardnews/newsbody.h"

#include <iterator>

#include "common/config.h"

namespace glanbox {

namespace {

constexpr char kAppPackage[] = "com.velmar.lumidesk";
constexpr char kDeviceType[] = "11";
constexpr char kViewStartTime[] = "20210513";
constexpr const char* kCardTemplates[] = {"4", "7", "15", "16", "21", "22"};

bool AddText(cJSON* object, const char* name, const std::string& value) {
    return cJSON_AddStringToObject(object, name, value.c_str()) != nullptr;
}

bool AddNumber(cJSON* object, const char* name, int value) {
    return cJSON_AddNumberToObject(object, name, value) != nullptr;
}

// An empty value counts as success and leaves the member out of the request.
bool AddTextIfAny(cJSON* object, const char* name, const std::string& value) {
    return value.empty() || AddText(object, name, value);
}

// Flags and counts the service takes as decimal text, left out when 0.
bool AddDecimalIfSet(cJSON* object, const char* name, int value) {
    return value == 0 || AddText(object, name, std::to_string(value));
}

// Attaches item, or releases it when it cannot be attached.
bool Attach(cJSON* object, const char* name, cJSON* item) {
    // A null item comes from a failed create and counts as failure, with nothing to free.
    if (item == nullptr) return false;
    if (cJSON_AddItemToObject(object, name, item)) return true;
    cJSON_Delete(item);
    return false;
}

// Same ownership rule as Attach, for array elements.
bool AttachToArray(cJSON* array, cJSON* item) {
    if (item == nullptr) return false;
    if (cJSON_AddItemToArray(array, item)) return true;
    cJSON_Delete(item);
    return false;
}

bool AddStyle(cJSON* data, const ST_NewsQuery& query) {
    cJSON* style = cJSON_AddObjectToObject(data, "style");
    // pageSize and cachedCount are always written, even when 0, but pages is left out when 0:
    // pages 0 and pageSize 10 give only "pageSize": 10.
    return style != nullptr &&
           Attach(style, "template",
                  cJSON_CreateStringArray(kCardTemplates, static_cast<int>(std::size(kCardTemplates)))) &&
           AddNumber(style, "pageSize", query.pageSize) &&
           (query.pages == 0 || AddNumber(style, "pages", query.pages)) &&
           AddTextIfAny(style, "refresh", FieldText(query.refresh)) &&
           AddNumber(style, "cachedCount", query.cachedCount);
}

bool AddRecommendType(cJSON* data, const std::string& recommendType) {
    // Unlike the AddTextIfAny members, an empty recommendType is sent as JSON null rather than
    // left out.
    if (recommendType.empty()) return cJSON_AddNullToObject(data, "recommendType") != nullptr;
    return AddText(data, "recommendType", recommendType);
}

bool AddCardListData(cJSON* root, const ST_NewsQuery& query) {
    cJSON* data = cJSON_AddObjectToObject(root, "data");
    return data != nullptr && AddTextIfAny(data, "cpType", FieldText(query.cpType)) && AddStyle(data, query) &&
           AddDecimalIfSet(data, "needVlVideo", query.needVlVideo) &&
           AddDecimalIfSet(data, "disableTopNews", query.disableTopNews) &&
           AddRecommendType(data, FieldText(query.recommendType)) &&
           AddTextIfAny(data, "flowId", FieldText(query.flowId)) &&
           AddDecimalIfSet(data, "recommendFlag", query.recommendFlag);
}

cJSON* NewActionList(const ST_FeedBack& feedBack) {
    cJSON* list = cJSON_CreateArray();
    cJSON* action = cJSON_CreateObject();
    // The action is attached before its fields are filled, so deleting the list on failure frees
    // the action too.
    bool made = AttachToArray(list, action) && AddText(action, "cardId", FieldText(feedBack.cardId)) &&
                AddText(action, "action", FieldText(feedBack.action)) &&
                AddText(action, "info", FieldText(feedBack.info));
    if (made) return list;
    cJSON_Delete(list);
    // Null here makes Attach in AddFeedBackMembers fail without any further freeing.
    return nullptr;
}

// One { "channelId": "<id>" } per id; a count below 1 names none.
bool AddChannelList(cJSON* data, const char* name, ChannelIds channels) {
    // The array is attached before it is filled, so on failure a partial list stays in the tree;
    // the false return stops the request.
    cJSON* list = cJSON_AddArrayToObject(data, name);
    if (list == nullptr) return false;
    for (int at = 0; at < channels.count; ++at) {
        cJSON* channel = cJSON_CreateObject();
        // Ids go out as decimal text: ids {5, 9} with count 2 give
        // [{"channelId":"5"},{"channelId":"9"}].
        if (!AttachToArray(list, channel) || !AddText(channel, "channelId", std::to_string(channels.ids[at])))
            return false;
    }
    return true;
}

// Null for any other type, which AddSaveIdListMembers takes as a refusal.
const char* ListName(int listType) {
    switch (listType) {
    case 1: return "History";
    case 2: return "Favorite";
    default: return nullptr;
    }
}

bool AddCardIds(cJSON* data, const ST_CardIDs* entries, int count) {
    cJSON* list = cJSON_AddArrayToObject(data, "cardIds");
    if (list == nullptr) return false;
    for (int at = 0; at < count; ++at) {
        ST_CardIDs entry;
        // Each entry is copied whole before its fields are read, as with the host's query record.
        std::memcpy(&entry, &entries[at], sizeof entry);
        cJSON* item = cJSON_CreateObject();
        bool made = AttachToArray(list, item) && AddText(item, "cardId", FieldText(entry.cardId)) &&
                    AddText(item, "cpId", FieldText(entry.cpId)) &&
                    AddText(item, "actionTime", FieldText(entry.actionTime));
        if (!made) return false;
    }
    return true;
}

}  // namespace

bool AddViewStyleMembers(cJSON* root, int templateType) {
    // startTime goes at the top level, while templateType goes into "data" as decimal text.
    if (!AddText(root, "startTime", kViewStartTime)) return false;
    cJSON* data = cJSON_AddObjectToObject(root, "data");
    return data != nullptr && AddText(data, "templateType", std::to_string(templateType));
}

bool AddCardListMembers(cJSON* root, const ST_NewsQuery* hostQuery, bool video) {
    ST_NewsQuery query;
    std::memcpy(&query, hostQuery, sizeof query);
    if (!AddText(root, "userGrant", FieldText(query.userGrant)) ||
        !AddText(root, "refreshTimes", std::to_string(query.refreshTimes)))
        return false;
    if (video) {
        // Only the video list carries the device id, with the same value under both names.
        const std::string deviceId = GetGlanboxIni().deviceId;
        if (!AddText(root, "aaid", deviceId) || !AddText(root, "oaid", deviceId)) return false;
    }
    // deviceType is written before "data", so it precedes it in the printed body.
    return AddText(root, "deviceType", kDeviceType) && AddCardListData(root, query);
}

bool AddFeedBackMembers(cJSON* root, const ST_FeedBack* hostFeedBack) {
    ST_FeedBack feedBack;
    std::memcpy(&feedBack, hostFeedBack, sizeof feedBack);
    if (!AddText(root, "userGrant", FieldText(feedBack.userGrant))) return false;
    cJSON* data = cJSON_AddObjectToObject(root, "data");
    return data != nullptr && Attach(data, "actionList", NewActionList(feedBack));
}

bool AddChannelMembers(cJSON* root, ChannelIds subscribed, ChannelIds unsubscribed) {
    // appPackage and deviceType come first, ahead of "data".
    if (!AddChannelQueryMembers(root)) return false;
    cJSON* data = cJSON_AddObjectToObject(root, "data");
    // The subscribed list is always written, even when empty; the unsubscribed one is left out
    // only at count 0, and a negative count writes it empty.
    return data != nullptr && AddChannelList(data, "subscribledChannels", subscribed) &&
           (unsubscribed.count == 0 || AddChannelList(data, "unsubscribledChannels", unsubscribed));
}

bool AddChannelQueryMembers(cJSON* root) {
    return AddText(root, "appPackage", kAppPackage) && AddText(root, "deviceType", kDeviceType);
}

bool AddSaveIdListMembers(cJSON* root, int listType, const ST_CardIDs* entries, int count) {
    const char* listName = ListName(listType);
    if (listName == nullptr) return false;
    cJSON* data = cJSON_AddObjectToObject(root, "data");
    return data != nullptr && AddText(data, "listType", listName) && AddCardIds(data, entries, count);
}

bool AddQueryIdListMembers(cJSON* root, int listType) {
    cJSON* data = cJSON_AddObjectToObject(root, "data");
    if (data == nullptr) return false;
    // Types outside 1 to 3 succeed with "data" left empty.
    if (listType < 1 || listType > 3) return true;
    cJSON* names = cJSON_AddArrayToObject(data, "listNames");
    if (names == nullptr) return false;
    for (int type : {1, 2}) {
        // Type 3 names both lists, giving ["History","Favorite"]; type 1 gives ["History"]. A
        // failed string create is null and fails AttachToArray.
        if ((listType == 3 || listType == type) && !AttachToArray(names, cJSON_CreateString(ListName(type))))
            return false;
    }
    return true;
}

}  // namespace glanbox
