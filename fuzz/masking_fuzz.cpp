// Differential fuzzing of the request-body masking: on inputs short enough
// for the std::regex engine the masked text must equal the thirteen regex
// passes (comma-ended rows in their mended form); on any input the masking
// must finish without a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "log/maskrequest.h"
#include "maskingoracle.h"

namespace {

// The regex engine recurses per character of a `(.|\r|\n)*` run; under the
// sanitizers a few thousand characters already risk its stack.
constexpr size_t kReferenceLimit = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string body(reinterpret_cast<const char*>(data), size);
    std::string masked = MaskRequestBody(body);
    if (size > kReferenceLimit) return 0;
    static const maskingoracle::RegexMasker reference(true);
    std::string expected = reference.Mask(body);
    if (masked != expected) {
        std::fprintf(stderr, "masking differs from the regex passes\nmasked:   [%s]\nexpected: [%s]\n",
                     masked.c_str(), expected.c_str());
        __builtin_trap();
    }
    return 0;
}
