// The four text conversions and the two write callbacks, fed outside input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "text/textconv.h"
#include "makehttps/transport.h"

using namespace glanbox;

namespace {

// One UTF-8 input and the UTF-16 text the conversion must make of it.
struct Utf8Case {
    std::string input;
    std::u16string expected;
};

// One U+FFFD per maximal ill-formed subpart; well-formed text unchanged.
const Utf8Case kUtf8Cases[] = {
    {"", u""},
    {"plain ASCII", u"plain ASCII"},
    {"\xC3\xA9\xE4\xB8\x96\xF0\x9F\x98\x80", u"\u00E9\u4E16\U0001F600"},
    {"\xEF\xBF\xBD\xF4\x8F\xBF\xBF", u"\uFFFD\U0010FFFF"},
    {"\x80", u"\uFFFD"},                              // lone continuation byte
    {"\xC0\xAF", u"\uFFFD\uFFFD"},                     // overlong lead
    {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},           // overlong three-byte form
    {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},           // encoded surrogate
    {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
    {"\xF5\xFF", u"\uFFFD\uFFFD"},
    {"a\xE2\x82", u"a\uFFFD"},                         // cut at the end
    {"\xE2\x82(", u"\uFFFD("},                         // cut inside
    {"\xF0\x9F\x98", u"\uFFFD"},
    {std::string("ab\0cd", 5), u"ab"},                 // read up to the first zero
};

TEST(TextConversion, Utf8ToWStringAndUtf8ToWideAlloc) {
    for (const Utf8Case& c : kUtf8Cases) {
        // Filled beforehand so the test sees the output replaced, not appended to.
        std::u16string out = u"previous";
        // The result counts units plus the terminator: "plain ASCII" is 11 units and returns 12,
        // the empty text returns 1, and "ab\0cd" returns 3 because reading stops at the zero.
        EXPECT_EQ(Utf8ToWString(c.input, out), static_cast<int32_t>(c.expected.size() + 1));
        EXPECT_EQ(out, c.expected);

        // The input in a heap block of exactly its size, so that reading one
        // byte too far is caught by AddressSanitizer.
        size_t length = std::strlen(c.input.c_str());
        // The copy ends at the first zero, so the "ab\0cd" case reaches Utf8ToWideAlloc as "ab".
        std::unique_ptr<char[]> exact(new char[length + 1]);
        std::memcpy(exact.get(), c.input.c_str(), length + 1);
        // Starts as a live one-unit array rather than null; whatever array the call leaves there
        // is released with delete[], so it must come from new[].
        char16_t* array = new char16_t[1]{u'x'};
        EXPECT_EQ(Utf8ToWideAlloc(exact.get(), &array), static_cast<int32_t>(c.expected.size() + 1));
        EXPECT_EQ(std::u16string(array), c.expected);
        delete[] array;
    }
}

// One UTF-16 input and the UTF-8 bytes the conversion must make of it.
struct Utf16Case {
    std::u16string input;
    std::string expected;
};

const Utf16Case kUtf16Cases[] = {
    {u"", ""},
    {u"h\u00E9\u4E16\U0001F600", "h\xC3\xA9\xE4\xB8\x96\xF0\x9F\x98\x80"},
    {std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"},                   // lone high
    {std::u16string(1, char16_t(0xDC00)) + u"x", "\xEF\xBF\xBDx"},           // lone low
    {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
    {std::u16string{u'a', char16_t(0xD83D)}, "a\xEF\xBF\xBD"},               // high at the end
    {std::u16string(u"ab\0cd", 5), "ab"},
};

// ASCII is widened in blocks: a sequence outside ASCII (whole or broken) at
// every place around a block's edge must come out as when it stands alone.
TEST(TextConversion, SequencesAtEveryPlaceAroundAsciiBlocks) {
    struct Piece {
        const char* utf8;
        std::u16string units;
    };
    const Piece pieces[] = {
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xE2\x82", u"\uFFFD"},
        {"\xFF", u"\uFFFD"},
    };
    for (const Piece& piece : pieces) {
        // before runs from 0 to 40 with after = 40 - before, so the piece passes through every
        // offset among the same 40 ASCII bytes: 41 placements per piece.
        for (size_t before = 0; before <= 40; ++before) {
            const size_t after = 40 - before;
            const std::string text = std::string(before, 'a') + piece.utf8 + std::string(after, 'b');
            const std::u16string expected = std::u16string(before, u'a') + piece.units + std::u16string(after, u'b');
            std::u16string out;
            // For example the euro sign after 10 'a's gives 10 + 1 + 30 units, so the call must
            // return 42.
            EXPECT_EQ(Utf8ToWString(text, out), static_cast<int32_t>(expected.size() + 1)) << before;
            EXPECT_EQ(out, expected) << piece.utf8 << " after " << before << " ASCII bytes";
        }
    }
}

TEST(TextConversion, WStringToUtf8AndWideToUtf8Alloc) {
    for (const Utf16Case& c : kUtf16Cases) {
        // Each unpaired surrogate turns into U+FFFD, the three bytes EF BF BD; a reversed pair is
        // two unpaired ones.
        EXPECT_EQ(WStringToUtf8(c.input), c.expected);
        size_t length = std::char_traits<char16_t>::length(c.input.c_str());
        std::unique_ptr<char16_t[]> exact(new char16_t[length + 1]);
        std::memcpy(exact.get(), c.input.c_str(), (length + 1) * sizeof(char16_t));
        // The output pointer starts at a live two-byte array; the one left there afterwards is
        // freed with delete[].
        char* array = new char[2]{'x', 0};
        // The result counts bytes plus the terminator: h, U+00E9, U+4E16 and U+1F600 take 1 + 2 +
        // 3 + 4 = 10 bytes, so 11.
        EXPECT_EQ(WideToUtf8Alloc(exact.get(), &array), static_cast<int32_t>(c.expected.size() + 1));
        EXPECT_EQ(std::string(array), c.expected);
        delete[] array;
    }
}

TEST(TextConversion, NullInputGivesAnEmptyText) {
    char16_t* wide = nullptr;
    // A null input still yields a new array holding only the terminator, with a count of 1.
    EXPECT_EQ(Utf8ToWideAlloc(nullptr, &wide), 1);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide[0], 0);
    delete[] wide;
    char* narrow = nullptr;
    EXPECT_EQ(WideToUtf8Alloc(nullptr, &narrow), 1);
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(narrow[0], 0);
    delete[] narrow;
    // With nowhere to put the result the call returns 0.
    EXPECT_EQ(Utf8ToWideAlloc("x", nullptr), 0);
}

TEST(WriteCallbacks, RefuseNullAndZeroSizedDeliveries) {
    char data[] = "abc";
    std::string text;
    MemoryChunk chunk;
    // A write callback that returns less than it was handed makes libcurl abort the transfer; a
    // null target, null data and a zero size each give 0 here.
    EXPECT_EQ(WriteToString(data, 1, 3, nullptr), 0u);
    EXPECT_EQ(WriteToString(nullptr, 1, 3, &text), 0u);
    EXPECT_EQ(WriteToString(data, 0, 3, &text), 0u);
    EXPECT_EQ(WriteToChunk(data, 1, 3, nullptr), 0u);
    EXPECT_EQ(WriteToChunk(nullptr, 1, 3, &chunk), 0u);
    EXPECT_EQ(WriteToChunk(data, 0, 3, &chunk), 0u);
    EXPECT_TRUE(text.empty());
    // None of the refused calls allocated anything.
    EXPECT_EQ(chunk.data, nullptr);
}

TEST(WriteCallbacks, AppendAndKeepTheChunkTerminated) {
    std::string text;
    EXPECT_EQ(WriteToString(const_cast<char*>("ab"), 1, 2, &text), 2u);
    // Size 2 and count 2 make four bytes, "cdef".
    EXPECT_EQ(WriteToString(const_cast<char*>("cdef"), 2, 2, &text), 4u);
    EXPECT_EQ(text, "abcdef");

    MemoryChunk chunk;
    // One zero byte from calloc is an empty, terminated chunk; it is released with std::free, so
    // the callback's growth must stay within malloc's functions.
    chunk.data = static_cast<char*>(std::calloc(1, 1));
    EXPECT_EQ(WriteToChunk(const_cast<char*>("xy"), 1, 2, &chunk), 2u);
    // The zero inside "z\0w" is data: size goes from 2 to 5, and byte 5 holds the terminator the
    // callback keeps after the data.
    EXPECT_EQ(WriteToChunk(const_cast<char*>("z\0w"), 3, 1, &chunk), 3u);
    EXPECT_EQ(chunk.size, 5u);
    EXPECT_EQ(std::string(chunk.data, 6), std::string("xyz\0w\0", 6));
    std::free(chunk.data);
}

TEST(WriteCallbacks, ChunkThatCannotGrowIsLeftUnchanged) {
    MemoryChunk chunk;
    chunk.data = static_cast<char*>(std::calloc(1, 4));
    std::memcpy(chunk.data, "abc", 4);
    chunk.size = 3;
    char data[1] = {'d'};
    // SIZE_MAX / 2 times 4 does not fit in size_t.
    EXPECT_EQ(WriteToChunk(data, SIZE_MAX / 2, 4, &chunk), 0u);   // size x count overflows
    // The product fits, but 3 + (SIZE_MAX - 2) wraps to 0; both refusals leave size and text as
    // they were.
    EXPECT_EQ(WriteToChunk(data, 1, SIZE_MAX - 2, &chunk), 0u);   // the sum overflows
    EXPECT_EQ(chunk.size, 3u);
    EXPECT_STREQ(chunk.data, "abc");
    std::free(chunk.data);
}

}  // namespace
