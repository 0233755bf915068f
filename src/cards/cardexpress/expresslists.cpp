/*
 * Turns the host's comma- and colon-separated texts into the cJSON arrays of the express bind and
 * parcel-query bodies. AddBindList and AddQueryLists each add one array to data, split the text
 * into items on commas and each item into fields on colons, and hand the fields to an item
 * builder. Each builder appends its object through AddItemObject before filling it. The first
 * false ends the loop, leaving the earlier items in data.
 */
#include "cards/cardexpress/expresslists.h"

#include <vector>

#include "makejson/makejson.h"

namespace glanbox {
namespace {

using Fields = std::vector<std::string>;

// A string member that cannot be created is left out, as in the envelope;
// only a missing container fails a list.
void AddText(cJSON* object, const char* name, const std::string& value) {
    cJSON_AddStringToObject(object, name, value.c_str());
}

// Null when the object cannot be made or appended; on a failed append it is deleted here, as no
// array owns it yet.
cJSON* AddItemObject(cJSON* list) {
    cJSON* item = cJSON_CreateObject();
    if (item != nullptr && !cJSON_AddItemToArray(list, item)) {
        cJSON_Delete(item);
        return nullptr;
    }
    return item;
}

// Example: "111:222:333" under code 1 gives phoneNo, verifyCode and sectionCode; under code 3 it
// gives phoneNo and sectionCode; a fourth field drops sectionCode.
bool AddPhoneItem(cJSON* list, const Fields& fields, int operateType) {
    if (fields.empty()) return false;
    cJSON* item = AddItemObject(list);
    if (item == nullptr) return false;
    AddText(item, "phoneNo", fields[0]);
    if (operateType == 1 && fields.size() >= 2) AddText(item, "verifyCode", fields[1]);
    if (fields.size() == 3) AddText(item, "sectionCode", fields[2]);
    return true;
}

// A lone "T1" fails; "T1:V1:P1" gives all three members, and a fourth field drops phoneNo.
bool AddParcelItem(cJSON* list, const Fields& fields) {
    if (fields.size() < 2) return false;
    cJSON* item = AddItemObject(list);
    if (item == nullptr) return false;
    AddText(item, "trackingNo", fields[0]);
    AddText(item, "vendor", fields[1]);
    if (fields.size() == 3) AddText(item, "phoneNo", fields[2]);
    return true;
}

// Never refuses its fields: "T1:V1:X" gives trackingNo alone, since vendor needs exactly two
// fields.
bool AddTrackingItem(cJSON* list, const Fields& fields) {
    cJSON* item = AddItemObject(list);
    if (item == nullptr) return false;
    if (!fields.empty()) AddText(item, "trackingNo", fields[0]);
    if (fields.size() == 2) AddText(item, "vendor", fields[1]);
    return true;
}

bool AddWholePhoneItem(cJSON* list, const std::string& phone) {
    cJSON* item = AddItemObject(list);
    if (item == nullptr) return false;
    AddText(item, "phoneNo", phone);
    return true;
}

}  // namespace

bool AddBindList(cJSON* data, const std::string& list, int operateType) {
    bool phones = operateType == 1 || operateType == 3;
    cJSON* items = cJSON_AddArrayToObject(data, phones ? "phoneNoList" : "trackingNoList");
    if (items == nullptr) return false;
    for (const std::string& text : SplitString(list, ",")) {
        Fields fields = SplitString(text, ":");
        if (!(phones ? AddPhoneItem(items, fields, operateType) : AddParcelItem(items, fields))) return false;
    }
    return true;
}

bool AddQueryLists(cJSON* data, const std::string& phones, const std::string& tracking) {
    if (!tracking.empty()) {
        cJSON* items = cJSON_AddArrayToObject(data, "trackingNoList");
        if (items == nullptr) return false;
        for (const std::string& text : SplitString(tracking, ","))
            if (!AddTrackingItem(items, SplitString(text, ":"))) return false;
    }
    if (!phones.empty()) {
        cJSON* items = cJSON_AddArrayToObject(data, "phoneNoList");
        if (items == nullptr) return false;
        for (const std::string& phone : SplitString(phones, ","))
            if (!AddWholePhoneItem(items, phone)) return false;
    }
    return true;
}

}  // namespace glanbox
