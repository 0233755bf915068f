// Fuzzing of the answer path as a whole: the cloud's bytes converted to
// UTF-16 and copied into a host buffer as the transport does, read back from
// the buffer, then parsed, printed anew and masked for the log. For any
// input: the buffer is written only within its size, the dump holds no CR,
// each of its line breaks is the printer's own (followed by a tab or a
// closing bracket), and an answer that is not JSON is shown by its size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cards/answertext.h"
#include "text/textconv.h"

using namespace glanbox;

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "answer path: %s\n", what);
    __builtin_trap();
}

// The copy-back rule: the answer and its terminator go in only when the
// buffer's size is greater than their bytes.
std::string ThroughHostBuffer(const std::string& answer, uint32_t size) {
    std::u16string wide;
    Utf8ToWString(answer, wide);
    const size_t bytes = (wide.size() + 1) * sizeof(char16_t);
    constexpr char kFill = '\x5A';
    std::unique_ptr<char[]> buffer(new char[size + 1]);
    std::memset(buffer.get(), kFill, size + 1);
    if (size > bytes) std::memcpy(buffer.get(), wide.c_str(), bytes);
    if (buffer[size] != kFill) Fail("written past the buffer");
    return AnswerBufferText(buffer.get(), size);
}

void CheckDump(const std::string& answer, const std::string& shown) {
    if (shown.find('\r') != std::string::npos) Fail("a CR in the dump");
    for (size_t at = shown.find('\n'); at != std::string::npos; at = shown.find('\n', at + 1)) {
        char next = at + 1 < shown.size() ? shown[at + 1] : '\0';
        if (next != '\t' && next != '}' && next != ']') Fail("a line break that is not the printer's");
    }
    const std::string notShown = "(answer not shown: " + std::to_string(answer.size()) + " bytes, not JSON)";
    if (shown.rfind("(answer not shown:", 0) == 0 && shown != notShown) Fail("a size line of another size");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t hostSize = static_cast<uint32_t>(data[0]) * 16 + data[1];
    const std::string answer(reinterpret_cast<const char*>(data) + 2, size - 2);
    CheckDump(answer, MaskedAnswerText(answer));
    const std::string read = ThroughHostBuffer(answer, hostSize);
    CheckDump(read, MaskedAnswerText(read));
    return 0;
}
