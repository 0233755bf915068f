// Fuzzing of the configuration's log level conversion. The input is the
// LOGLEVEL text; the mask must agree with a plain model of atoi's reading
// (blanks, a sign, digits) clamped to the int range, whatever follows.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/config.h"

namespace {

int64_t Model(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    int64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;  // past either bound
    }
    value = negative ? -value : value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // The configuration reader keeps a value up to its line's end and the
    // conversion reads it as a zero-terminated text.
    text = text.substr(0, text.find_first_of(std::string("\n\0", 2)));
    if (glanbox::LevelMaskOf(text) != Model(text)) {
        std::fprintf(stderr, "level of \"%s\": %d, model %lld\n", text.c_str(), glanbox::LevelMaskOf(text),
                     static_cast<long long>(Model(text)));
        __builtin_trap();
    }
    return 0;
}
