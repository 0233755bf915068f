// The names a host finds in the library besides the header's: the cJSON
// interface, written here by hand; and the header's own export names, read
// off the header. Shared by the symbol test and the Windows export-table test.
#pragma once

#include <cctype>
#include <fstream>
#include <set>
#include <string>

namespace exportnames {

inline const char* const kCjsonNames[] = {
    "cJSON_Version", "cJSON_InitHooks", "cJSON_Parse", "cJSON_ParseWithLength", "cJSON_ParseWithOpts",
    "cJSON_ParseWithLengthOpts", "cJSON_Print", "cJSON_PrintUnformatted", "cJSON_PrintBuffered",
    "cJSON_PrintPreallocated", "cJSON_Delete", "cJSON_GetArraySize", "cJSON_GetArrayItem",
    "cJSON_GetObjectItem", "cJSON_GetObjectItemCaseSensitive", "cJSON_HasObjectItem", "cJSON_GetErrorPtr",
    "cJSON_GetStringValue", "cJSON_GetNumberValue", "cJSON_IsInvalid", "cJSON_IsFalse", "cJSON_IsTrue",
    "cJSON_IsBool", "cJSON_IsNull", "cJSON_IsNumber", "cJSON_IsString", "cJSON_IsArray", "cJSON_IsObject",
    "cJSON_IsRaw", "cJSON_CreateNull", "cJSON_CreateTrue", "cJSON_CreateFalse", "cJSON_CreateBool",
    "cJSON_CreateNumber", "cJSON_CreateString", "cJSON_CreateRaw", "cJSON_CreateArray", "cJSON_CreateObject",
    "cJSON_CreateStringReference", "cJSON_CreateObjectReference", "cJSON_CreateArrayReference",
    "cJSON_CreateIntArray", "cJSON_CreateFloatArray", "cJSON_CreateDoubleArray", "cJSON_CreateStringArray",
    "cJSON_AddItemToArray", "cJSON_AddItemToObject", "cJSON_AddItemToObjectCS", "cJSON_AddItemReferenceToArray",
    "cJSON_AddItemReferenceToObject", "cJSON_DetachItemViaPointer", "cJSON_DetachItemFromArray",
    "cJSON_DeleteItemFromArray", "cJSON_DetachItemFromObject", "cJSON_DetachItemFromObjectCaseSensitive",
    "cJSON_DeleteItemFromObject", "cJSON_DeleteItemFromObjectCaseSensitive", "cJSON_InsertItemInArray",
    "cJSON_ReplaceItemViaPointer", "cJSON_ReplaceItemInArray", "cJSON_ReplaceItemInObject",
    "cJSON_ReplaceItemInObjectCaseSensitive", "cJSON_Duplicate", "cJSON_Compare", "cJSON_Minify",
    "cJSON_AddNullToObject", "cJSON_AddTrueToObject", "cJSON_AddFalseToObject", "cJSON_AddBoolToObject",
    "cJSON_AddNumberToObject", "cJSON_AddStringToObject", "cJSON_AddRawToObject", "cJSON_AddObjectToObject",
    "cJSON_AddArrayToObject", "cJSON_SetNumberHelper", "cJSON_SetValuestring", "cJSON_malloc", "cJSON_free",
};

// Names declared by lines that begin with GLANBOX_API in the public header:
// the identifier right before the first parenthesis.
inline std::set<std::string> HeaderExports() {
    std::ifstream in(GLANBOX_SOURCE_DIR "/include/glanboxmsghandle.h");
    std::set<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("GLANBOX_API ", 0) != 0) continue;
        size_t end = line.find('(');
        if (end == std::string::npos) continue;
        while (end > 0 && line[end - 1] == ' ') --end;
        size_t begin = end;
        while (begin > 0 && (std::isalnum(static_cast<unsigned char>(line[begin - 1])) || line[begin - 1] == '_')) --begin;
        if (begin < end) names.insert(line.substr(begin, end - begin));
    }
    return names;
}

}  // namespace exportnames
