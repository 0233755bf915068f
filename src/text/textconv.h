// UTF-8 <-> UTF-16 conversions of host texts and cloud answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace glanbox {

// Invalid UTF-8 and unpaired surrogates become U+FFFD.
std::string WStringToUtf8(const std::u16string& text);
// The same for a zero-terminated text; a null text is empty.
std::string Utf16ToUtf8(const char16_t* text);
// Assigns the UTF-16 form of text (up to its first zero) to out; returns the
// unit count including the terminator.
int32_t Utf8ToWString(const std::string& text, std::u16string& out);
// Writes the UTF-16 form of the length bytes at text, and a terminator, to
// out, which has room for length + 1 units (no byte makes more than one);
// returns the unit count including the terminator.
int32_t Utf8ToWBuffer(const char* text, size_t length, char16_t* out);
// delete[]s *out, stores a new zero-terminated array; returns units incl. terminator.
int32_t Utf8ToWideAlloc(const char* text, char16_t** out);
// delete[]s *out, stores a new zero-terminated array; returns bytes incl. terminator.
int32_t WideToUtf8Alloc(const char16_t* text, char** out);

// The text at the start of a fixed field of maxUnits units: up to its first
// zero unit, never past the field.
std::u16string BoundedUtf16(const char16_t* field, size_t maxUnits);

// The longest length of at most maxBytes at which text can be cut without
// splitting a UTF-8 character: the cut goes before the first byte of the
// character that would not fit whole.
std::size_t Utf8CutLength(std::string_view text, std::size_t maxBytes);

}  // namespace glanbox
