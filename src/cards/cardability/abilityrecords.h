// The host's ability records (ManageAbilityAddAndCancel) read into the
// request's "data" members. Kept apart from the exports so that the readers
// stand alone (the fuzz targets link them without the transport).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include <cjson/cJSON.h>

#include "glanboxmsghandle.h"

namespace glanbox {

inline bool AddText(cJSON* object, const char* name, const std::string& value) {
    return cJSON_AddStringToObject(object, name, value.c_str()) != nullptr;
}

inline bool AddDecimal(cJSON* object, const char* name, int32_t value) {
    return AddText(object, name, std::to_string(value));
}

// A record's text: up to its terminator, and never past its field when the
// host filled the field to the last byte.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// The records and counts as the host hands them over.
struct AbilityRecords {
    const SyncDeviceType* sync;
    int syncCount;
    const KbxAbilityInfo* kbx;
    unsigned int kbxCount;
    const NativeAbilityInfo* native;
    int nativeCount;
    const SmtAbilityInfo* smt;
    unsigned int smtCount;
};

// Adds "syncDeviceTypes", "kbxAbilities" and "nativeAbilities" (the SMT
// records form a second array of that name, as the service reads them) to
// data. An array is present when its records are non-null and its count is
// not zero; a count that reads as negative names no record. False when a
// member cannot be made.
bool AddAbilityRecords(cJSON* data, const AbilityRecords& in);

}  // namespace glanbox
