#include "cards/cardability/serviceanswer.h"

#include <algorithm>
#include <cstring>

#include "makejson/makejson.h"

namespace glanbox {

namespace {

// The answer's "value" when its "code" says the service found the
// parameter; null otherwise.
const cJSON* FoundValue(const cJSON* answer) {
    const cJSON* code = cJSON_GetObjectItemCaseSensitive(answer, "code");
    const char* codeText = cJSON_GetStringValue(code);
    if (codeText == nullptr || std::strcmp(codeText, kServiceParamOkCode) != 0) return nullptr;
    return cJSON_GetObjectItemCaseSensitive(answer, "value");
}

// Parsed with its length, so a zero byte inside the text ends nothing early
// and nothing is read past the text.
JsonTree ParseAnswer(const std::string& text) {
    return JsonTree(cJSON_ParseWithLength(text.data(), text.size()));
}

}  // namespace

int ParseSwitchValue(const std::string& text) {
    JsonTree answer = ParseAnswer(text);
    const cJSON* value = FoundValue(answer.get());
    if (value == nullptr) return -1;
    const char* valueText = cJSON_GetStringValue(value);
    return valueText != nullptr && std::strcmp(valueText, "0") == 0 ? 0 : 1;
}

bool ParseServiceParamValue(const std::string& text, std::string& value) {
    JsonTree answer = ParseAnswer(text);
    const char* valueText = cJSON_GetStringValue(FoundValue(answer.get()));
    if (valueText == nullptr) return false;
    value = valueText;
    return true;
}

void CopyServiceParamValue(const std::string& value, char* out, uint32_t size) {
    if (out == nullptr || size == 0) return;
    size_t bytes = std::min<size_t>(value.size() + 1, size - 1);
    std::memcpy(out, value.c_str(), bytes);
}

}  // namespace glanbox
