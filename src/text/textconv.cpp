// UTF-8 <-> UTF-16 conversions. Both directions read outside input (cloud
// answers, host texts), so they never read past the terminator and replace
// every ill-formed piece with U+FFFD: one per maximal ill-formed subpart of
// UTF-8, one per unpaired surrogate of UTF-16.
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/textconv.h"

namespace glanbox {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Writes cp at out as one or two units; returns one past them.
char16_t* PutCodePoint(char16_t* out, uint32_t cp) {
    if (cp < 0x10000) {
        *out++ = static_cast<char16_t>(cp);
        return out;
    }
    cp -= 0x10000;
    *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
    *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    return out;
}

// Length of the sequence a lead byte starts (0: not a lead byte) and the
// allowed range of its first continuation byte, which excludes overlong
// forms, surrogates and code points above U+10FFFF.
int SequenceLength(unsigned char lead, unsigned char& low, unsigned char& high) {
    low = 0x80;
    high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
        return 4;
    }
    return 0;
}

// Whether the eight bytes at s are all ASCII.
bool EightAscii(const unsigned char* s) {
    uint64_t word;
    std::memcpy(&word, s, sizeof word);
    return (word & 0x8080808080808080u) == 0;
}

// Widens the run of ASCII bytes that starts at s into units at out, sixteen
// bytes at a time where the processor has the vector instructions for it
// (every x86-64 one has), else eight; returns how many bytes it took, which
// may stop short of the run's end by up to fifteen.
size_t WidenAscii(const unsigned char* s, size_t length, char16_t* out) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= length) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        if (_mm_movemask_epi8(bytes) != 0) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
        i += 16;
    }
#endif
    while (i + 8 <= length && EightAscii(s + i)) {
        for (size_t k = 0; k < 8; ++k) out[i + k] = s[i + k];
        i += 8;
    }
    return i;
}

// No sequence gives more units than it has bytes, so the output is sized
// once and written through a pointer; runs of ASCII, most of a cloud answer,
// are widened in blocks.
// Writes the units to out, which has room for length of them (no byte makes
// more than one unit); returns how many it wrote.
size_t DecodeUtf8Into(const char* text, size_t length, char16_t* out) {
    char16_t* put = out;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        const size_t ascii = WidenAscii(s + i, length - i, put);
        put += ascii;
        i += ascii;
        if (i == length) break;
        if (s[i] < 0x80) {
            *put++ = s[i++];
            continue;
        }
        unsigned char low, high;
        int total = SequenceLength(s[i], low, high);
        uint32_t cp = s[i] & (0x7F >> total);
        size_t j = i + 1;
        bool whole = total > 0;
        for (int k = 1; whole && k < total; ++k, ++j) {
            if (j >= length || s[j] < low || s[j] > high) {
                whole = false;
                break;
            }
            cp = (cp << 6) | (s[j] & 0x3F);
            low = 0x80;
            high = 0xBF;
        }
        put = whole ? PutCodePoint(put, cp) : (*put = kReplacement, put + 1);
        i = j;
    }
    return static_cast<size_t>(put - out);
}

std::u16string DecodeUtf8(const char* text, size_t length) {
    std::u16string out(length, u'\0');
    out.resize(DecodeUtf8Into(text, length, out.data()));
    return out;
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

std::string EncodeUtf8(const char16_t* text, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        uint32_t cp = text[i];
        if (IsHighSurrogate(text[i]) && i + 1 < length && IsLowSurrogate(text[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

size_t UnitsBeforeZero(const char16_t* text) {
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

// A count including the terminator, as the callers' 32-bit results carry it.
int32_t CountWithTerminator(size_t length) {
    constexpr size_t kMax = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(length < kMax ? length + 1 : kMax);
}

}  // namespace

std::string WStringToUtf8(const std::u16string& text) {
    return EncodeUtf8(text.c_str(), UnitsBeforeZero(text.c_str()));
}

std::string Utf16ToUtf8(const char16_t* text) {
    return text != nullptr ? EncodeUtf8(text, UnitsBeforeZero(text)) : std::string();
}

int32_t Utf8ToWString(const std::string& text, std::u16string& out) {
    out = DecodeUtf8(text.c_str(), std::strlen(text.c_str()));
    return CountWithTerminator(out.size());
}

int32_t Utf8ToWBuffer(const char* text, size_t length, char16_t* out) {
    const size_t units = DecodeUtf8Into(text, length, out);
    out[units] = u'\0';
    return CountWithTerminator(units);
}

int32_t Utf8ToWideAlloc(const char* text, char16_t** out) {
    if (out == nullptr) return 0;
    std::u16string wide = text ? DecodeUtf8(text, std::strlen(text)) : std::u16string();
    char16_t* array = new char16_t[wide.size() + 2]();
    std::memcpy(array, wide.data(), wide.size() * sizeof(char16_t));
    delete[] *out;
    *out = array;
    return CountWithTerminator(wide.size());
}

int32_t WideToUtf8Alloc(const char16_t* text, char** out) {
    if (out == nullptr) return 0;
    std::string narrow = text ? EncodeUtf8(text, UnitsBeforeZero(text)) : std::string();
    char* array = new char[narrow.size() + 1]();
    std::memcpy(array, narrow.data(), narrow.size());
    delete[] *out;
    *out = array;
    return CountWithTerminator(narrow.size());
}

std::u16string BoundedUtf16(const char16_t* field, size_t maxUnits) {
    size_t n = 0;
    while (n < maxUnits && field[n] != 0) ++n;
    return std::u16string(field, n);
}

std::size_t Utf8CutLength(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text.size();
    std::size_t length = maxBytes;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    return length;
}

}  // namespace glanbox
