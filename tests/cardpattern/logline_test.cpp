// The compile-time reading of card log formats, case by case.
#include <gtest/gtest.h>

#include "cards/cardpattern.h"

using namespace glanbox;

namespace {

// One row per format: the format text, the kind of arguments the log line hands over, and whether
// LogFormatFits must accept the pair.
struct FormatCase {
    const char* format;
    LogArgs args;
    bool fits;
};

// A conversion must match its argument exactly. "%%" is plain text, but "code %5d" and "code %ld"
// are refused for Code. "url" without a conversion is refused for Url, as is "url %s %s" with one
// conversion too many. A lone trailing "%" is refused even with no arguments.
constexpr FormatCase kCases[] = {
    {"plain text", LogArgs::None, true},
    {"100%% sure", LogArgs::None, true},
    {"%s", LogArgs::None, false},
    {"url = %s\n", LogArgs::Url, true},
    {"answer %s", LogArgs::MaskedAnswer, true},
    {"masked %s", LogArgs::MaskedBody, true},
    {"masked %d", LogArgs::MaskedBody, false},
    {"url %s req %s", LogArgs::UrlMaskedBody, true},
    {"req %s", LogArgs::UrlMaskedBody, false},
    {"answer %s", LogArgs::MaskedAnswer, true},
    {"answer %d", LogArgs::MaskedAnswer, false},
    {"url %s", LogArgs::UrlMaskedBody, false},
    {"url %s masked %s", LogArgs::UrlMaskedBody, true},
    {"url %s masked %d", LogArgs::UrlMaskedBody, false},
    {"code %d", LogArgs::Code, true},
    {"code %s", LogArgs::Code, false},
    {"code %ld", LogArgs::Code, false},
    {"code %5d", LogArgs::Code, false},
    {"url %d", LogArgs::Url, false},
    {"url", LogArgs::Url, false},
    {"url %s %s", LogArgs::Url, false},
    {"trailing %", LogArgs::None, false},
};

// Every case is also decided at compile time, where LogLine uses it.
constexpr bool AllDecidedAsListed() {
    // Runs in a constant expression and stops at the first row whose verdict differs from the
    // listed one.
    for (const FormatCase& c : kCases)
        if (LogFormatFits(c.format, c.args) != c.fits) return false;
    return true;
}
// A row that no longer matches stops the build rather than failing at run time.
static_assert(AllDecidedAsListed());

TEST(LogFormat, ConversionsMustMatchTheArgumentKind) {
    for (const FormatCase& c : kCases)
        EXPECT_EQ(LogFormatFits(c.format, c.args), c.fits) << c.format;
    // A null format is refused even when no argument is handed over.
    EXPECT_FALSE(LogFormatFits(nullptr, LogArgs::None));
}

}  // namespace
