// Bodies far beyond what the std::regex engine survives are masked whole.
#include <gtest/gtest.h>

#include <string>

#include "log/maskrequest.h"
#include "maskingoracle.h"

using namespace glanbox;

namespace {

constexpr size_t kSixteenMiB = 16u << 20;

std::string Repeat(const std::string& unit, size_t times) {
    std::string text;
    text.reserve(unit.size() * times);
    for (size_t i = 0; i < times; ++i) text += unit;
    return text;
}

// One 16 MiB body holding each shape with a giant value: a line of commas, a
// line without any, a list spanning many lines, and a long line-ended value.
TEST(MaskingLargeBodies, SixteenMiBOfGiantValues) {
    const size_t quarter = kSixteenMiB / 4;
    std::string body = "{\n\t\"deviceId\":\t\"" + Repeat("a,", quarter / 2) + "\",\n";
    body += "\t\"accessToken\":\t\"" + std::string(quarter, 't') + "\"\n";
    body += "\t\"city\":\t\"" + std::string(quarter, 'c') + "\",\n";
    body += "\t\"phoneNoList\":\t[" + Repeat("\"13800138000\",\n", quarter / 15) + "\"1\"],\n";
    body += "\t\"net\":\t\"1\"\n}";
    ASSERT_GE(body.size(), kSixteenMiB);

    std::string expected =
        "{\n\tdev...Id:hidden\n\tacc...T....:hidden\n\tci..:hidden\tph...NoList:hidden,\n"
        "\t\"net\":\t\"1\"\n}";
    EXPECT_EQ(MaskRequestBody(body), expected);
}

// A 16 MiB run of whole card objects: the masked text is the masked object,
// repeated, and that object is the one the library engine gives.
TEST(MaskingLargeBodies, SixteenMiBOfRepeatedObjects) {
    std::string unit =
        "{\n\t\"deviceId\":\t\"d\",\n\t\"userId\":\t\"u\",\n\t\"phoneNo\":\t\"1\",\n"
        "\t\"city\":\t\"c\",\n\t\"real\":\t\"r\",\n\t\"oaid\":\t\"o\"\n},\n";
    std::string maskedUnit = MaskRequestBody(unit);
    ASSERT_EQ(maskedUnit, maskingoracle::RegexMasker(maskingoracle::Rows::Mended).Mask(unit));
    ASSERT_NE(maskedUnit, unit);

    size_t times = kSixteenMiB / unit.size() + 1;
    EXPECT_TRUE(MaskRequestBody(Repeat(unit, times)) == Repeat(maskedUnit, times));
}

// A key on every position of a long line without a line break must not make
// the scan quadratic or deep: each stretch of text is scanned a bounded
// number of times.
TEST(MaskingLargeBodies, SixteenMiBLineOfKeys) {
    std::string keys = Repeat("\"city\":\"aaid\":", kSixteenMiB / 14 + 1);
    std::string masked = MaskRequestBody(keys);
    EXPECT_EQ(masked, "ci..:hidden");
    // Arrays that never close take the rest of the text, in one scan.
    std::string open = Repeat("\"deviceId\":[", kSixteenMiB / 12 + 1);
    EXPECT_EQ(MaskRequestBody(open), "dev...Id:hidden");
}

}  // namespace
