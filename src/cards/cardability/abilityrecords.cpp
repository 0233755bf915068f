#include "cards/cardability/abilityrecords.h"

namespace glanbox {

namespace {

constexpr int32_t kOperateCancel = 2;


// Records to read for a count. A count that reads as negative, also one
// passed through an unsigned parameter, names none.
size_t RecordsToRead(uint32_t count) {
    int32_t signedCount = static_cast<int32_t>(count);
    return signedCount < 0 ? 0 : static_cast<size_t>(signedCount);
}

// A new object at the end of array; null when it cannot be made.
cJSON* AddElement(cJSON* array) {
    cJSON* element = cJSON_CreateObject();
    if (element == nullptr) return nullptr;
    if (!cJSON_AddItemToArray(array, element)) {
        cJSON_Delete(element);
        return nullptr;
    }
    return element;
}

// "abilityId" and "operate", which every ability element starts with.
cJSON* AddAbilityElement(cJSON* array, const char (&abilityId)[128], int32_t operate) {
    cJSON* element = AddElement(array);
    if (element == nullptr || !AddText(element, "abilityId", FieldText(abilityId)) ||
        !AddDecimal(element, "operate", operate))
        return nullptr;
    return element;
}

// A cancellation names the task to cancel.
template <typename Record>
bool AddCancelledTask(cJSON* element, const Record& record) {
    if (record.operate != kOperateCancel) return true;
    return AddDecimal(element, "subType", record.subType) && AddText(element, "taskId", FieldText(record.taskId));
}

bool AddSyncDeviceType(cJSON* array, const SyncDeviceType& entry) {
    std::string deviceType = FieldText(entry.deviceType);
    if (deviceType.empty()) return true;
    cJSON* element = AddElement(array);
    return element != nullptr && AddText(element, "deviceType", deviceType);
}

bool AddKbxAbility(cJSON* array, const KbxAbilityInfo& record) {
    cJSON* element = AddAbilityElement(array, record.abilityId, record.operate);
    return element != nullptr && AddText(element, "coordinate", FieldText(record.coordinate)) &&
           AddCancelledTask(element, record);
}

// Both size texts go out under the one member name "spec", as the service
// reads them.
bool AddNativeAbility(cJSON* array, const NativeAbilityInfo& record) {
    cJSON* element = AddAbilityElement(array, record.abilityId, record.operate);
    if (element == nullptr) return false;
    for (std::string spec : {FieldText(record.spec), FieldText(record.spec2)})
        if (!spec.empty() && !AddText(element, "spec", spec)) return false;
    return AddCancelledTask(element, record);
}

bool AddSmtAbility(cJSON* array, const SmtAbilityInfo& record) {
    cJSON* element = AddAbilityElement(array, record.abilityId, record.operate);
    if (element == nullptr || !AddCancelledTask(element, record)) return false;
    return record.isSmtCustomService != 1 || AddText(element, "isSmtCustomService", "1");
}

// One array of data, present when records is non-null and count non-zero.
template <typename Record>
bool AddRecords(cJSON* data, const char* name, const Record* records, uint32_t count,
                bool (*addOne)(cJSON*, const Record&)) {
    if (records == nullptr || count == 0) return true;
    cJSON* array = cJSON_AddArrayToObject(data, name);
    if (array == nullptr) return false;
    for (size_t at = 0; at < RecordsToRead(count); ++at)
        if (!addOne(array, records[at])) return false;
    return true;
}

}  // namespace

bool AddAbilityRecords(cJSON* data, const AbilityRecords& in) {
    return AddRecords(data, "syncDeviceTypes", in.sync, static_cast<uint32_t>(in.syncCount), AddSyncDeviceType) &&
           AddRecords(data, "kbxAbilities", in.kbx, in.kbxCount, AddKbxAbility) &&
           AddRecords(data, "nativeAbilities", in.native, static_cast<uint32_t>(in.nativeCount), AddNativeAbility) &&
           AddRecords(data, "nativeAbilities", in.smt, in.smtCount, AddSmtAbility);
}

}  // namespace glanbox
