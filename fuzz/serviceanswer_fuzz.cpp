// Fuzzing of the service-parameter answer readers and the copy of the value
// into the host's buffer. The first input byte is the host buffer's size, the
// rest is the answer text. For any input: the switch reading is -1, 0 or 1
// and agrees with the value reading, and the copy writes only the bytes it
// may (the buffer is exactly as large as the host says).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cards/cardability/serviceanswer.h"

using namespace glanbox;

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "service answer: %s\n", what);
    __builtin_trap();
}

void CheckReadings(const std::string& text) {
    int switchValue = glanbox::ParseSwitchValue(text);
    std::string value;
    bool found = glanbox::ParseServiceParamValue(text, value);
    if (switchValue < -1 || switchValue > 1) Fail("switch reading out of range");
    // A text value is also a value for the switch, which is off only for "0".
    if (found && switchValue == -1) Fail("value found, switch unreadable");
    if (found && (switchValue == 0) != (value == "0")) Fail("switch and value disagree");
    if (switchValue == 0 && !found) Fail("switch off without a text value");
}

void CheckCopy(const std::string& value, uint32_t size) {
    constexpr char kFill = '\x5A';
    std::unique_ptr<char[]> out(new char[size == 0 ? 1 : size]);
    std::memset(out.get(), kFill, size == 0 ? 1 : size);
    glanbox::CopyServiceParamValue(value, size == 0 ? nullptr : out.get(), size);
    if (size == 0) return;
    size_t copied = value.size() + 1 < size - 1 ? value.size() + 1 : size - 1;
    if (std::memcmp(out.get(), value.c_str(), copied) != 0) Fail("copied bytes differ from the value");
    for (size_t at = copied; at < size; ++at)
        if (out[at] != kFill) Fail("a byte past the copy was written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint32_t hostSize = data[0];
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    CheckReadings(text);
    std::string value;
    CheckCopy(glanbox::ParseServiceParamValue(text, value) ? value : text, hostSize);
    return 0;
}
