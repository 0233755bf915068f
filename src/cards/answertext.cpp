#include "cards/answertext.h"

#include <cstring>
#include <memory>

#include <cjson/cJSON.h>

#include "log/maskrequest.h"
#include "makejson/makejson.h"
#include "text/textconv.h"

namespace glanbox {

std::string AnswerBufferText(const char* buffer, uint32_t size) {
    std::u16string text;
    if (buffer == nullptr) return {};
    for (uint32_t at = 0; at + 1 < size; at += 2) {
        char16_t unit;
        std::memcpy(&unit, buffer + at, sizeof unit);
        if (unit == 0) break;
        text.push_back(unit);
    }
    return WStringToUtf8(text);
}

std::string MaskedAnswerText(const std::string& answer) {
    std::string laidOut;
    // Only an answer that is one JSON value from end to end is laid out anew;
    // anything after a leading value (or a zero byte) would otherwise drop
    // out of the dump.
    // The tree is held so that a std::bad_alloc from the copies cannot leak
    // it; the body is printed in cJSON's formatted layout, as requests are.
    std::unique_ptr<cJSON, void (*)(cJSON*)> tree(
        answer.find('\0') == std::string::npos ? cJSON_ParseWithOpts(answer.c_str(), nullptr, true) : nullptr,
        cJSON_Delete);
    const bool printed = PrintJsonBody(tree.get(), laidOut);
    if (!printed)
        return "(answer not shown: " + std::to_string(answer.size()) + " bytes, not JSON)";
    return MaskRequestBody(laidOut);
}

}  // namespace glanbox
