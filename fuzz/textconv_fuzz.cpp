// Fuzzing of the UTF-8 / UTF-16 conversions. The input is read once as UTF-8
// bytes and once as UTF-16 units (pairs of bytes, little end first). Every
// conversion stops at the first zero; the counts include the terminator,
// valid UTF-8 comes back byte for byte, UTF-8 output is always valid and
// UTF-16 output never holds an unpaired surrogate.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "text/textconv.h"

using namespace glanbox;

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    __builtin_trap();
}

// Checked by decoding each sequence by its lead byte and then rejecting the
// code points UTF-8 may not carry: overlong forms, surrogates, beyond U+10FFFF.
bool ValidUtf8(const std::string& text) {
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        int length = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : lead >> 3 == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        uint32_t cp = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (int k = 1; k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if (next >> 6 != 2) return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

bool IsHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Marks each unit that is a surrogate without its partner.
std::vector<bool> UnpairedSurrogates(const std::u16string& text) {
    std::vector<bool> unpaired(text.size(), false);
    for (size_t i = 0; i < text.size(); ++i) {
        bool pairsNext = IsHigh(text[i]) && i + 1 < text.size() && IsLow(text[i + 1]);
        bool pairsPrevious = IsLow(text[i]) && i > 0 && IsHigh(text[i - 1]);
        unpaired[i] = (IsHigh(text[i]) || IsLow(text[i])) && !pairsNext && !pairsPrevious;
    }
    return unpaired;
}

bool HasUnpaired(const std::u16string& text) {
    for (bool unpaired : UnpairedSurrogates(text))
        if (unpaired) return true;
    return false;
}

void CheckFromUtf8(const std::string& bytes) {
    std::string text = bytes.substr(0, std::strlen(bytes.c_str()));
    std::u16string wide;
    if (Utf8ToWString(bytes, wide) != static_cast<int32_t>(wide.size() + 1)) Fail("Utf8ToWString count");
    if (HasUnpaired(wide)) Fail("unpaired surrogate out of UTF-8");
    if (wide.find(u'\0') != std::u16string::npos) Fail("zero unit out of UTF-8");

    char16_t* array = nullptr;
    int32_t units = Utf8ToWideAlloc(bytes.c_str(), &array);
    if (units != static_cast<int32_t>(wide.size() + 1) || array[units - 1] != 0 ||
        std::u16string(array, units - 1) != wide)
        Fail("Utf8ToWideAlloc differs from Utf8ToWString");
    delete[] array;

    // Valid text comes back exactly; invalid text cannot, since the output is valid.
    std::string back = WStringToUtf8(wide);
    if (!ValidUtf8(back)) Fail("invalid UTF-8 out of UTF-16");
    if ((back == text) != ValidUtf8(text)) Fail("round trip of UTF-8");
}

void CheckFromUtf16(const uint8_t* data, size_t size) {
    std::u16string units;
    for (size_t i = 0; i + 1 < size; i += 2) units.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    std::u16string text = units.substr(0, units.find(u'\0'));
    std::string narrow = WStringToUtf8(units);
    if (!ValidUtf8(narrow)) Fail("invalid UTF-8 out of WStringToUtf8");

    char* array = nullptr;
    int32_t bytes = WideToUtf8Alloc(units.c_str(), &array);
    if (bytes != static_cast<int32_t>(std::strlen(array) + 1) || narrow != array)
        Fail("WideToUtf8Alloc differs from WStringToUtf8");
    delete[] array;

    // Back in UTF-16 only the unpaired surrogates have changed, into U+FFFD.
    std::u16string back;
    Utf8ToWString(narrow, back);
    if (back.size() != text.size()) Fail("round trip of UTF-16 changed the length");
    std::vector<bool> unpaired = UnpairedSurrogates(text);
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t expected = unpaired[i] ? char16_t(0xFFFD) : text[i];
        if (back[i] != expected) Fail("round trip of UTF-16");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckFromUtf8(std::string(reinterpret_cast<const char*>(data), size));
    CheckFromUtf16(data, size);
    return 0;
}
