// Fuzzing of the news card's host record readers. The input fills the host
// records byte for byte (ST_NewsQuery, ST_FeedBack, an ST_CardIDs list);
// fields need not end in a zero byte. Each builder must read no byte past
// its record (AddressSanitizer watches exact-size copies) and, when it
// succeeds, leave a tree that prints.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <cjson/cJSON.h>

#include "cards/cardnews/newsbody.h"

namespace {

template <typename Record>
std::unique_ptr<Record> Filled(const uint8_t* data, size_t size) {
    std::unique_ptr<Record> record(new Record);
    std::memset(record.get(), 0, sizeof(Record));
    std::memcpy(record.get(), data, size < sizeof(Record) ? size : sizeof(Record));
    return record;
}

void CheckPrints(cJSON* root, bool built) {
    if (built) {
        char* printed = cJSON_Print(root);
        if (printed == nullptr) {
            std::fprintf(stderr, "news records: a built tree does not print\n");
            __builtin_trap();
        }
        cJSON_free(printed);
    }
    cJSON_Delete(root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t choice = data[0];
    const int listType = data[1] % 4;
    data += 2;
    size -= 2;
    auto query = Filled<ST_NewsQuery>(data, size);
    CheckPrints(cJSON_CreateObject(), false);
    cJSON* root = cJSON_CreateObject();
    CheckPrints(root, glanbox::AddCardListMembers(root, query.get(), (choice & 1) != 0));
    auto feedback = Filled<ST_FeedBack>(data, size);
    root = cJSON_CreateObject();
    CheckPrints(root, glanbox::AddFeedBackMembers(root, feedback.get()));
    const int count = static_cast<int>(size / sizeof(ST_CardIDs));
    std::vector<ST_CardIDs> ids(static_cast<size_t>(count));
    if (count > 0) std::memcpy(ids.data(), data, static_cast<size_t>(count) * sizeof(ST_CardIDs));
    root = cJSON_CreateObject();
    CheckPrints(root, glanbox::AddSaveIdListMembers(root, listType, count > 0 ? ids.data() : nullptr, count));
    return 0;
}
