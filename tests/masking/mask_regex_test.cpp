// The masking gives exactly the text of the thirteen std::regex replace-all
// passes (comma-ended rows in their mended form), on bodies short enough for
// the library engine.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "log/maskrequest.h"
#include "maskingoracle.h"

namespace {

using maskingoracle::RegexMasker;
using namespace std::string_literals;

const std::vector<std::string>& CraftedBodies() {
    static const std::vector<std::string> bodies = {
        maskingoracle::TypicalCardBody(),
        // nested and repeated keys
        "{\n\t\"deviceId\":\t\"a\",\n\t\"data\":\t{\n\t\t\"deviceId\":\t\"b\",\n\t\t\"inner\":\t{\n"
        "\t\t\t\"userId\":\t\"c\"\n\t\t}\n\t},\n\t\"userId\":\t\"d\"\n}",
        "[{\"city\":\t\"x\"\n}, {\"city\":\t\"y\"\n}, {\"city\":\t\"z\"}]",
        // a list followed by more lists
        "{\n\t\"phoneNoList\":\t[\"1\", \"2\"],\n\t\"trackingNoList\":\t[\"3\"],\n\t\"more\":\t[[]]\n}",
        "{\"trackingNoList\":[\"1\"],\n\"x\":[2],\n\"phoneNoList\":[3],\n\"y\":[4]}",
        // values with commas and brackets
        "\t\"userId\":\t\"a,b]c\",\n\t\"aaid\":\t\"[1,2]\"\n\t\"oaid\":\t\",,\",\n",
        "\"trackingNoList\":\t\"no list here\",\n\"phoneNo\":\t\"[1]\"\n",
        // CR and LF mixes
        "\"deviceId\":\t\"a\"\r\n\"userId\":\t\"b\",\r\n\"city\":\t\"c\"\r\n\"real\":\t1\n",
        "\"country\":x\r\"province\":y\n\r\"district\":z\n\r\n\"accessToken\":\t1\r,2,\n",
        "\"phoneNoList\":\r\n[\r\n\"1\"\r\n]\r\n\"phoneNo\":\t2\r\n",
        // keys at the end of the text
        "{\"deviceId\":",
        "\"city\":",
        "\"phoneNoList\":",
        "\"real\":\t1\n\"real\":",
        "\"oaid\":1,\n\"aaid\":",
        // bytes outside ASCII and a NUL inside a value
        "\"deviceId\":\t\"\xff\xfe\",\n\"city\":\t\"\xe2\x80\xa8\"\n\"userId\":\t\"a\0b\"\n"s,
    };
    return bodies;
}

TEST(MaskingMatchesRegex, CraftedBodies) {
    RegexMasker reference(true);
    for (const std::string& body : CraftedBodies())
        EXPECT_EQ(MaskRequestBody(body), reference.Mask(body)) << "body:\n" << body;
}

// Pieces that random bodies are made of: every key, near misses of keys, and
// the punctuation the row shapes turn on.
const std::vector<std::string>& Pieces() {
    static const std::vector<std::string> pieces = {
        "\"deviceId\":", "\"userId\":", "\"accessToken\":", "\"phoneNoList\":", "\"phoneNo\":",
        "\"trackingNoList\":", "\"country\":", "\"province\":", "\"city\":", "\"district\":",
        "\"real\":", "\"aaid\":", "\"oaid\":", "\"deviceId\"", "\"phoneNo", "city\":", "\"aaid\"\t:",
        ",", ",", "]", "]", "[", "\n", "\n", "\r", "\r\n", "\t", "\"", ":", "{", "}", "a", "1",
        " ", std::string(1, '\0'), "\xff", "hidden",
    };
    return pieces;
}

std::string RandomBody(std::mt19937& random) {
    const std::vector<std::string>& pieces = Pieces();
    std::string body;
    uint32_t count = random() % 32;
    for (uint32_t i = 0; i < count; ++i) body += pieces[random() % pieces.size()];
    return body;
}

TEST(MaskingMatchesRegex, RandomBodies) {
    RegexMasker reference(true);
    std::mt19937 random(20260105);
    for (int i = 0; i < 4000; ++i) {
        std::string body = RandomBody(random);
        ASSERT_EQ(MaskRequestBody(body), reference.Mask(body)) << "body #" << i << ":\n" << body;
    }
}

// Where every comma-ended key has a comma after it on its line, the mend
// changes nothing: the table's own expressions give the same text.
TEST(MaskingMatchesRegex, TableExpressionsWhereEveryKeyHasAComma) {
    RegexMasker table(false);
    std::string body = maskingoracle::TypicalCardBody();
    EXPECT_EQ(MaskRequestBody(body), table.Mask(body));
    EXPECT_NE(MaskRequestBody(body), body);
}

// Where the table's own expression leaves a last member in clear, the mend
// masks it.
TEST(MaskingMatchesRegex, MendMasksWhatTheTableLeftInClear) {
    RegexMasker table(false);
    std::string body = "{\n\t\"a\":\t1,\n\t\"deviceId\":\t\"5f0c2a7e\"\n}";
    EXPECT_NE(table.Mask(body).find("5f0c2a7e"), std::string::npos);
    EXPECT_EQ(MaskRequestBody(body).find("5f0c2a7e"), std::string::npos);
}

}  // namespace
