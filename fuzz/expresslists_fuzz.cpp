// Fuzzing of the express list texts: whatever the text, the list members say
// exactly what a plain reading of the text says (items between commas, fields
// between colons, empty pieces dropped), and a refused text is refused for the
// reason the rules give.
//
// Input: the first byte picks the operation code, the rest up to the first
// zero byte is the list (a host's text ends at its first zero unit). For the
// logistics query the same text is cut at its first line feed into the phone
// list and the tracking list.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "cards/cardexpress/expresslists.h"

using namespace glanbox;

namespace {

using Fields = std::vector<std::string>;

Fields Pieces(const std::string& text, char delimiter) {
    Fields pieces;
    std::string piece;
    for (char c : text) {
        if (c != delimiter) {
            piece += c;
            continue;
        }
        if (!piece.empty()) pieces.push_back(piece);
        piece.clear();
    }
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

void Fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s for [%s]\n", what, text.c_str());
    __builtin_trap();
}

// The object holds exactly the members given (name, value), in order.
bool Holds(const cJSON* object, const std::vector<std::pair<const char*, std::string>>& members) {
    if (!cJSON_IsObject(object) || cJSON_GetArraySize(object) != static_cast<int>(members.size())) return false;
    const cJSON* member = object->child;
    for (const auto& [name, value] : members) {
        const char* text = cJSON_GetStringValue(member);
        if (std::string(member->string) != name || text == nullptr || value != text) return false;
        member = member->next;
    }
    return true;
}

std::vector<std::pair<const char*, std::string>> PhoneMembers(const Fields& f, int code) {
    std::vector<std::pair<const char*, std::string>> members = {{"phoneNo", f[0]}};
    if (code == 1 && f.size() >= 2) members.emplace_back("verifyCode", f[1]);
    if (f.size() == 3) members.emplace_back("sectionCode", f[2]);
    return members;
}

std::vector<std::pair<const char*, std::string>> ParcelMembers(const Fields& f) {
    std::vector<std::pair<const char*, std::string>> members = {{"trackingNo", f[0]}, {"vendor", f[1]}};
    if (f.size() == 3) members.emplace_back("phoneNo", f[2]);
    return members;
}

void CheckBindList(const std::string& list, int code) {
    bool phones = code == 1 || code == 3;
    std::vector<Fields> items;
    bool accepted = true;
    for (const std::string& item : Pieces(list, ',')) {
        items.push_back(Pieces(item, ':'));
        accepted = accepted && items.back().size() >= (phones ? 1u : 2u);
    }
    cJSON* data = cJSON_CreateObject();
    if (glanbox::AddBindList(data, list, code) != accepted) Fail("bind list verdict differs", list);
    const cJSON* array = cJSON_GetObjectItemCaseSensitive(data, phones ? "phoneNoList" : "trackingNoList");
    if (accepted && cJSON_GetArraySize(array) != static_cast<int>(items.size())) Fail("bind item count", list);
    for (size_t i = 0; accepted && i < items.size(); ++i) {
        const cJSON* object = cJSON_GetArrayItem(array, static_cast<int>(i));
        if (!Holds(object, phones ? PhoneMembers(items[i], code) : ParcelMembers(items[i])))
            Fail("bind item members", list);
    }
    cJSON_Delete(data);
}

void CheckQueryLists(const std::string& phones, const std::string& tracking) {
    cJSON* data = cJSON_CreateObject();
    if (!glanbox::AddQueryLists(data, phones, tracking)) Fail("query lists refused", phones + "|" + tracking);
    const cJSON* trackingList = cJSON_GetObjectItemCaseSensitive(data, "trackingNoList");
    const cJSON* phoneList = cJSON_GetObjectItemCaseSensitive(data, "phoneNoList");
    if ((trackingList != nullptr) == tracking.empty() || (phoneList != nullptr) == phones.empty())
        Fail("query list presence", phones + "|" + tracking);
    Fields items = Pieces(tracking, ',');
    if (trackingList != nullptr && cJSON_GetArraySize(trackingList) != static_cast<int>(items.size()))
        Fail("tracking item count", tracking);
    for (size_t i = 0; trackingList != nullptr && i < items.size(); ++i) {
        Fields f = Pieces(items[i], ':');
        std::vector<std::pair<const char*, std::string>> members;
        if (!f.empty()) members.emplace_back("trackingNo", f[0]);
        if (f.size() == 2) members.emplace_back("vendor", f[1]);
        if (!Holds(cJSON_GetArrayItem(trackingList, static_cast<int>(i)), members)) Fail("tracking item", tracking);
    }
    items = Pieces(phones, ',');
    if (phoneList != nullptr && cJSON_GetArraySize(phoneList) != static_cast<int>(items.size()))
        Fail("phone item count", phones);
    for (size_t i = 0; phoneList != nullptr && i < items.size(); ++i)
        if (!Holds(cJSON_GetArrayItem(phoneList, static_cast<int>(i)), {{"phoneNo", items[i]}}))
            Fail("phone item", phones);
    cJSON_Delete(data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static constexpr int kCodes[] = {1, 2, 3, 0};
    int code = kCodes[data[0] % 4];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text = text.substr(0, text.find('\0'));
    CheckBindList(text, code);
    size_t cut = text.find('\n');
    CheckQueryLists(text.substr(0, cut), cut == std::string::npos ? std::string() : text.substr(cut + 1));
    return 0;
}
