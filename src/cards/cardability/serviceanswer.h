// Readers of the service-parameter answers. The answer is the cloud's text,
// so any bytes may arrive: neither reader trusts its shape.
#pragma once

#include <cstdint>
#include <string>

namespace glanbox {

// The answer code of a service that found the parameter.
inline constexpr char kServiceParamOkCode[] = "0000000000";

// 0 when the answer is JSON with "code" "0000000000" and "value" the text
// "0"; 1 when it has that code and any other "value" (of any type); -1 when
// it is not JSON, has another code or no "value".
int ParseSwitchValue(const std::string& text);

// True when the answer is JSON with "code" "0000000000" and a text "value",
// which goes to value. A "value" of another type carries no text: false.
bool ParseServiceParamValue(const std::string& text, std::string& value);

// Copies value with its terminator into out, at most size - 1 bytes in all:
// a longer value is cut there without a terminator, and the last byte of out
// is never written. Nothing is written when out is null or size is 0.
void CopyServiceParamValue(const std::string& value, char* out, uint32_t size);

}  // namespace glanbox
