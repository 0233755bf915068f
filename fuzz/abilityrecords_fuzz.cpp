// Fuzzing of the ability record readers (ManageAbilityAddAndCancel). The
// input's first four bytes give the four counts as the host may pass them
// (negative ones included); the rest fills as many records of each kind as
// it holds, byte for byte, with fields that need not end in a zero byte.
// The records are copied into arrays of exactly that many, so a read past
// them (a count larger than the records, a field read past its end) faults
// under AddressSanitizer; a built tree must print.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <cjson/cJSON.h>

#include "cards/cardability/abilityrecords.h"

namespace {

template <typename Record>
std::vector<Record> Records(const uint8_t* data, size_t size) {
    std::vector<Record> records(size / sizeof(Record));
    if (!records.empty()) std::memcpy(records.data(), data, records.size() * sizeof(Record));
    return records;
}

// A count from one byte: up to the records there are, or negative (a host
// error the reader must take as none).
int Count(uint8_t byte, size_t available) {
    if (byte & 0x80) return -static_cast<int>(byte & 0x7F) - 1;
    return static_cast<int>(byte % (available + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint8_t* counts = data;
    data += 4;
    size -= 4;
    auto sync = Records<SyncDeviceType>(data, size);
    auto kbx = Records<KbxAbilityInfo>(data, size);
    auto native = Records<NativeAbilityInfo>(data, size);
    auto smt = Records<SmtAbilityInfo>(data, size);
    glanbox::AbilityRecords in{
        sync.empty() ? nullptr : sync.data(), Count(counts[0], sync.size()),
        kbx.empty() ? nullptr : kbx.data(), static_cast<unsigned int>(Count(counts[1], kbx.size())),
        native.empty() ? nullptr : native.data(), Count(counts[2], native.size()),
        smt.empty() ? nullptr : smt.data(), static_cast<unsigned int>(Count(counts[3], smt.size())),
    };
    cJSON* data_ = cJSON_CreateObject();
    if (glanbox::AddAbilityRecords(data_, in)) {
        char* printed = cJSON_Print(data_);
        if (printed == nullptr) {
            std::fprintf(stderr, "ability records: a built tree does not print\n");
            __builtin_trap();
        }
        cJSON_free(printed);
    }
    cJSON_Delete(data_);
    return 0;
}
