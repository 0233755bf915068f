// Fuzzing of the host bridge's text reader. The input is the units a bridge
// left in its buffer (UTF-16, any pairs of bytes), exactly as many as the
// buffer holds: the reader must stop at the first zero unit or the
// buffer's end and never read past it, and its text converts back to the
// units it read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/commoninfo.h"
#include "text/textconv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t count = size / 2;
    // A buffer of exactly the units given: AddressSanitizer catches a read past it.
    std::unique_ptr<char16_t[]> units(new char16_t[count == 0 ? 1 : count]);
    if (count > 0) std::memcpy(units.get(), data, count * 2);
    const std::string text = glanbox::BridgeText(count == 0 ? nullptr : units.get(), count);
    size_t length = 0;
    while (length < count && units[length] != 0) ++length;
    const std::string model = glanbox::WStringToUtf8(std::u16string(units.get(), length));
    if (text != model) {
        std::fprintf(stderr, "bridge text differs from the model\n");
        __builtin_trap();
    }
    return 0;
}
