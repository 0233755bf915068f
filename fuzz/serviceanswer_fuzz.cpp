// Fuzzing of the service-parameter answer readers and the copy of the value
// into the host's buffer. The first input byte is the host buffer's size, the
// rest is the answer text, read as it stands and as the exports read it: put
// into their 1024-byte answer buffer (an answer of 511 characters or more
// does not fit and leaves it empty) and read back. For any input: the switch reading is -1, 0 or 1
// and agrees with the value reading, and the copy writes only the bytes it
// may (the buffer is exactly as large as the host says).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cards/answertext.h"
#include "cards/cardability/serviceanswer.h"
#include "text/textconv.h"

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

// The answer as the exports see it after the transport's copy-back rule.
std::string ThroughAnswerBuffer(const std::string& text) {
    constexpr uint32_t kAnswerBytes = 1024;
    alignas(char16_t) char buffer[kAnswerBytes] = {};
    std::u16string wide;
    Utf8ToWString(text, wide);
    const size_t bytes = (wide.size() + 1) * sizeof(char16_t);
    if (kAnswerBytes > bytes) std::memcpy(buffer, wide.c_str(), bytes);
    std::string read = AnswerBufferText(buffer, kAnswerBytes);
    if (bytes >= kAnswerBytes && !read.empty()) Fail("an answer too long for the buffer was read");
    return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint32_t hostSize = data[0];
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    CheckReadings(text);
    CheckReadings(ThroughAnswerBuffer(text));
    std::string value;
    CheckCopy(glanbox::ParseServiceParamValue(text, value) ? value : text, hostSize);
    return 0;
}
