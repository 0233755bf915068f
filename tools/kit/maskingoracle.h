// The masking table as the thirteen ECMAScript std::regex replace-all passes,
// kept as the reference that the hand-written masking is compared with, and
// sample request bodies in the layout cJSON prints. Shared by the tests, the
// benchmark and the fuzz target.
#pragma once

#include <cJSON.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace maskingoracle {

struct RegexRow {
    const char* pattern;
    const char* placeholder;
};

inline constexpr RegexRow kTableRows[] = {
    {"\"deviceId\":.*,", "dev...Id:hidden"},
    {"\"userId\":.*,", "u..Id:hidden"},
    {"\"accessToken\":.*,", "acc...T....:hidden"},
    {"\"phoneNoList\":(.|\\r|\\n)*\\]", "ph...NoList:hidden"},
    {"\"phoneNo\":.*\\n", "ph...No:hidden"},
    {"\"trackingNoList\":(.|\\r|\\n)*\\]", "tracking..List:hidden"},
    {"\"country\":.*\\n", "coun...:hidden"},
    {"\"province\":.*\\n", "prov....:hidden"},
    {"\"city\":.*\\n", "ci..:hidden"},
    {"\"district\":.*\\n", "dist....:hidden"},
    {"\"real\":.*\\n", "real:hidden"},
    {"\"aaid\":.*,", "a...id:hidden"},
    {"\"oaid\":.*,", "o...id:hidden"},
};

// With mended set, a comma-ended row ".*," reads "(?:.*,|.*)": a key with no
// comma after it on its line takes the rest of the line instead.
inline std::string PatternOf(const RegexRow& row, bool mended) {
    std::string pattern = row.pattern;
    const std::string commaEnded = ".*,";
    bool endsInComma = pattern.size() > commaEnded.size() &&
                       pattern.compare(pattern.size() - commaEnded.size(), commaEnded.size(),
                                       commaEnded) == 0;
    if (mended && endsInComma)
        pattern.replace(pattern.size() - commaEnded.size(), commaEnded.size(), "(?:.*,|.*)");
    return pattern;
}

class RegexMasker {
public:
    explicit RegexMasker(bool mended) {
        for (const RegexRow& row : kTableRows)
            rows_.push_back({std::regex(PatternOf(row, mended)), row.placeholder});
    }
    // Only for short bodies: the library engine recurses per character.
    std::string Mask(const std::string& body) const {
        std::string text = body;
        for (const Row& row : rows_) text = std::regex_replace(text, row.expression, row.placeholder);
        return text;
    }

private:
    struct Row {
        std::regex expression;
        std::string placeholder;
    };
    std::vector<Row> rows_;
};

inline std::string PrintFormatted(cJSON* root) {
    char* printed = cJSON_Print(root);
    std::string text = printed ? printed : "";
    cJSON_free(printed);
    cJSON_Delete(root);
    return text;
}

inline void AddEnvelope(cJSON* root) {
    const char* members[][2] = {
        {"version", "11.11.6.308"}, {"deviceIdType", "UUID"},
        {"deviceId", "5f0c2a7e-3b1d-4c8e-9a6f-2d7b1e4c8a90"}, {"userId", "4100088012345678"},
        {"accessToken", "CgB6e3x9XxUeQmL0s2tW8pZr,QyVn4kJd7hGf1aSbNc0oPiUlYt5wEqRz"},
        {"language", "zh_CN"}, {"region", "CN"}, {"net", "1"}, {"sysVer", "kyos3.1"},
        {"phoneType", "KTR_BX20"}, {"ts", "1767599103000"}, {"timeZone", "GMT+08:00"},
        {"channelId", "14"}, {"cmdId", "1"}, {"cmdVer", "2.0"},
        {"appPackage", "com.velmar.lumidesk"}, {"deviceType", "11"},
    };
    for (const auto& member : members) cJSON_AddStringToObject(root, member[0], member[1]);
}

inline cJSON* MakeParcel(int index) {
    cJSON* parcel = cJSON_CreateObject();
    std::string number = "SF" + std::to_string(1400000000 + index * 7919);
    cJSON_AddStringToObject(parcel, "trackingNo", number.c_str());
    cJSON_AddStringToObject(parcel, "cpCode", "SF");
    cJSON_AddStringToObject(parcel, "phoneNo", "13800138000");
    cJSON* location = cJSON_AddObjectToObject(parcel, "location");
    cJSON_AddStringToObject(location, "country", "CN");
    cJSON_AddStringToObject(location, "province", "Guangdong");
    cJSON_AddStringToObject(location, "city", "Shenzhen");
    cJSON_AddStringToObject(location, "district", "Nanshan");
    cJSON_AddStringToObject(parcel, "status", "in transit, handed over [hub 3]");
    return parcel;
}

// An express card request of about 2 KB: the envelope, parcels with
// location members, the phone and parcel lists, the advertising ids.
inline std::string TypicalCardBody() {
    cJSON* root = cJSON_CreateObject();
    AddEnvelope(root);
    cJSON* data = cJSON_AddObjectToObject(root, "data");
    cJSON* parcels = cJSON_AddArrayToObject(data, "parcels");
    for (int i = 0; i < 5; ++i) cJSON_AddItemToArray(parcels, MakeParcel(i));
    const char* phones[] = {"13800138000", "13912345678", "+86 021 5555 0101"};
    cJSON_AddItemToObject(data, "phoneNoList", cJSON_CreateStringArray(phones, 3));
    const char* numbers[] = {"SF1400000000", "YT9876543210", "JD0012345678"};
    cJSON_AddItemToObject(data, "trackingNoList", cJSON_CreateStringArray(numbers, 3));
    cJSON_AddStringToObject(data, "aaid", "9b1f6c2e-aaid-7d3e");
    cJSON_AddStringToObject(data, "oaid", "00000000-oaid-0000");
    cJSON_AddStringToObject(data, "real", "1");
    return PrintFormatted(root);
}

inline std::string ParcelListBody(size_t parcels) {
    cJSON* root = cJSON_CreateObject();
    AddEnvelope(root);
    cJSON* list = cJSON_AddArrayToObject(root, "parcels");
    for (size_t i = 0; i < parcels; ++i) {
        cJSON* parcel = MakeParcel(static_cast<int>(i));
        cJSON_AddStringToObject(parcel, "deviceId", "5f0c2a7e-3b1d-4c8e-9a6f-2d7b1e4c8a90");
        cJSON_AddItemToArray(list, parcel);
    }
    return PrintFormatted(root);
}

// A body of at least the given size: the envelope and a long parcel array,
// so that every comma-ended and line-ended row matches many times.
inline std::string LargeCardBody(size_t minimumBytes) {
    size_t perParcel = ParcelListBody(2).size() - ParcelListBody(1).size();
    std::string body = ParcelListBody(minimumBytes / perParcel);
    for (size_t parcels = minimumBytes / perParcel + 1; body.size() < minimumBytes; ++parcels)
        body = ParcelListBody(parcels);
    return body;
}

}  // namespace maskingoracle
