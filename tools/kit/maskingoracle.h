// The masking table as the thirteen ECMAScript std::regex replace-all passes,
// kept as the reference that the hand-written masking is compared with on
// the bodies where those passes hide what they are there for; sample request
// bodies in the layout cJSON prints; and random trees whose personal values
// are marked, to show that none of them is left in clear. Shared by the
// tests, the benchmark and the fuzz target.
#pragma once

#include <cJSON.h>

#include <cstdint>
#include <memory>
#include <random>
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

// A tracking number on its own, comma-ended, right after the list of them.
inline constexpr RegexRow kTrackingNoRow = {"\"trackingNo\":.*,", "tracking..No:hidden"};
inline constexpr size_t kTrackingNoRowAt = 6;

// Table: the thirteen expressions as they were written. Mended: a comma-ended
// row ".*," reads "(?:.*,|.*)", so that a key with no comma after it on its
// line takes the rest of the line, and the row for "trackingNo" is added.
enum class Rows { Table, Mended };

inline std::string PatternOf(const RegexRow& row, Rows rows) {
    std::string pattern = row.pattern;
    const std::string commaEnded = ".*,";
    bool endsInComma = pattern.size() > commaEnded.size() &&
                       pattern.compare(pattern.size() - commaEnded.size(), commaEnded.size(),
                                       commaEnded) == 0;
    if (rows == Rows::Mended && endsInComma)
        pattern.replace(pattern.size() - commaEnded.size(), commaEnded.size(), "(?:.*,|.*)");
    return pattern;
}

class RegexMasker {
public:
    explicit RegexMasker(Rows rows) {
        std::vector<RegexRow> table(std::begin(kTableRows), std::end(kTableRows));
        if (rows == Rows::Mended) table.insert(table.begin() + kTrackingNoRowAt, kTrackingNoRow);
        for (const RegexRow& row : table)
            rows_.push_back({std::regex(PatternOf(row, rows)), row.placeholder});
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

// ---- random trees ----------------------------------------------------------

// Every key the masking hides, and keys it leaves alone.
inline constexpr const char* kMaskedKeys[] = {
    "deviceId", "userId",   "accessToken", "phoneNoList", "phoneNo", "trackingNoList", "trackingNo",
    "country",  "province", "city",        "district",    "real",    "aaid",           "oaid",
};
inline constexpr const char* kListKeys[] = {"phoneNoList", "trackingNoList"};
inline constexpr const char* kPlainKeys[] = {"version", "data", "status", "name", "items", "ts",
                                             "phoneNoX", "cityCode"};

// Every text under a masked key, at any depth, is made of pieces that carry
// this mark; nothing else carries it. Pieces are joined by characters that
// the masking turns on, so that a value cut anywhere by a match leaves a
// whole marked piece in clear.
inline constexpr const char kSecretMark[] = "secret";

class TreeMaker {
public:
    // plain: texts hold letters, digits and blanks only, values under masked
    // keys are single texts or numbers, and the only arrays are the lists,
    // members of the top object holding texts and objects without arrays, so
    // that the table's expressions hide them whole and end where a value
    // ends. Otherwise any value goes anywhere and texts hold every character
    // the expressions turn on.
    TreeMaker(uint32_t seed, bool plain) : random_(seed), plain_(plain) {}

    cJSON* Object(int depth, bool secret, bool lists = true) {
        cJSON* object = cJSON_CreateObject();
        int members = static_cast<int>(Below(5)) + (depth == 0 ? 2 : 0);
        for (int i = 0; i < members; ++i) {
            bool masked = Below(2) == 0;
            const char* key = masked ? Pick(kMaskedKeys) : Pick(kPlainKeys);
            if ((!lists || (plain_ && depth > 0)) && IsList(key)) key = Pick(kPlainKeys), masked = false;
            cJSON_AddItemToObject(object, key, Member(key, masked, depth + 1, secret || masked));
        }
        return object;
    }

private:
    template <size_t N>
    const char* Pick(const char* const (&keys)[N]) {
        return keys[Below(N)];
    }
    uint32_t Below(size_t n) { return static_cast<uint32_t>(random_() % n); }

    static bool IsList(const char* key) {
        for (const char* list : kListKeys)
            if (std::string(list) == key) return true;
        return false;
    }

    cJSON* Member(const char* key, bool masked, int depth, bool secret) {
        if (plain_ && masked && IsList(key)) return List(depth, secret);
        if (plain_ && masked) return Below(4) == 0 ? cJSON_CreateNumber(Below(100000)) : Text(secret);
        return Value(depth, secret);
    }

    cJSON* Value(int depth, bool secret) {
        switch (Below(depth >= 4 ? 3 : plain_ ? 4 : 5)) {
            case 0: return cJSON_CreateNumber(Below(100000));
            case 1:
            case 2: return Text(secret);
            case 3: return Object(depth, secret);
            default: return Array(depth, secret);
        }
    }

    cJSON* Array(int depth, bool secret) {
        cJSON* array = cJSON_CreateArray();
        int items = static_cast<int>(Below(4));
        for (int i = 0; i < items; ++i) cJSON_AddItemToArray(array, Value(depth + 1, secret));
        return array;
    }

    cJSON* List(int depth, bool secret) {
        cJSON* array = cJSON_CreateArray();
        int items = static_cast<int>(Below(4));
        for (int i = 0; i < items; ++i)
            cJSON_AddItemToArray(array, Below(2) == 0 ? Text(secret) : Object(depth + 1, secret, false));
        return array;
    }

    cJSON* Text(bool secret) {
        static const char* const kPlainPieces[] = {"a", "b7", " ", "zh_CN", "42", "x y"};
        static const char* const kAwkwardPieces[] = {
            ",", "]", "[", "{", "}", "\"", "\\", "\n", "\r", "\t", " ", ":", ",\n", "\"x\":",
            "\xC3\xA9", "\xE2\x80\xA8", "],", "\r\n", "a", "1"};
        std::string text;
        int pieces = static_cast<int>(Below(5));
        for (int i = 0; i < pieces; ++i) {
            if (secret) text += kSecretMark + std::to_string(Below(1000));
            text += plain_ ? Pick(kPlainPieces) : Pick(kAwkwardPieces);
        }
        if (secret) text += kSecretMark;
        return cJSON_CreateString(text.c_str());
    }

    std::mt19937 random_;
    bool plain_;
};

}  // namespace maskingoracle
