// Fuzzing of the request-body masking: on any input the masking must finish
// without a sanitizer report; and when the input is JSON, every text under a
// masked key, replaced by a marked one, must be gone from the masked text of
// the tree printed formatted (as the cards print it) and unformatted.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "log/maskrequest.h"
#include "maskingoracle.h"

using namespace glanbox;

namespace {

bool IsMaskedKey(const char* key) {
    if (key == nullptr) return false;
    for (const char* masked : maskingoracle::kMaskedKeys)
        if (std::string(masked) == key) return true;
    return false;
}

// Marks every text at or below a masked key.
void MarkSecrets(cJSON* item, bool secret) {
    for (cJSON* child = item->child; child != nullptr; child = child->next) {
        bool below = secret || IsMaskedKey(child->string);
        if (below && cJSON_IsString(child))
            cJSON_SetValuestring(child, (std::string(maskingoracle::kSecretMark) + ",\"]\n").c_str());
        MarkSecrets(child, below);
    }
}

void CheckHidden(const std::string& body) {
    std::string masked = MaskRequestBody(body);
    if (masked.find(maskingoracle::kSecretMark) == std::string::npos) return;
    std::fprintf(stderr, "a masked value is left in clear\nbody:   [%s]\nmasked: [%s]\n", body.c_str(),
                 masked.c_str());
    __builtin_trap();
}

std::string Printed(char* text) {
    std::string printed = text != nullptr ? text : "";
    cJSON_free(text);
    return printed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string body(reinterpret_cast<const char*>(data), size);
    MaskRequestBody(body);
    // The mark must come only from the texts marked here.
    if (body.find(maskingoracle::kSecretMark) != std::string::npos) return 0;
    cJSON* tree = cJSON_ParseWithLength(body.data(), body.size());
    if (tree == nullptr) return 0;
    MarkSecrets(tree, false);
    CheckHidden(Printed(cJSON_Print(tree)));
    CheckHidden(Printed(cJSON_PrintUnformatted(tree)));
    cJSON_Delete(tree);
    return 0;
}
