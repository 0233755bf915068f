// Where the table's std::regex passes hide what they are there for, the
// masking gives exactly their text; wherever a value is under a masked key,
// none of it is left in clear, whatever the value holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "log/maskrequest.h"
#include "maskingoracle.h"

using namespace glanbox;

namespace {

using maskingoracle::RegexMasker;
using maskingoracle::Rows;
using namespace std::string_literals;

// Bodies whose masked members all lie where the expressions end them.
const std::vector<std::string>& CraftedBodies() {
    static const std::vector<std::string> bodies = {
        maskingoracle::TypicalCardBody(),
        // nested and repeated keys
        "{\n\t\"deviceId\":\t\"a\",\n\t\"data\":\t{\n\t\t\"deviceId\":\t\"b\",\n\t\t\"inner\":\t{\n"
        "\t\t\t\"userId\":\t\"c\"\n\t\t}\n\t},\n\t\"userId\":\t\"d\"\n}",
        // a list followed by more lists
        "{\n\t\"phoneNoList\":\t[\"1\", \"2\"],\n\t\"trackingNoList\":\t[\"3\"],\n\t\"more\":\t[[]]\n}",
        "{\"trackingNoList\":[\"1\"],\n\"x\":[2],\n\"phoneNoList\":[3],\n\"y\":[4]}",
        // values with commas and brackets that are followed by the member's comma
        "\t\"userId\":\t\"a,b]c\",\n\t\"oaid\":\t\",,\",\n",
        // CR LF line ends where each value ends before the CR
        "\"deviceId\":\t\"a\"\r\n\"userId\":\t\"b\",\r\n\"real\":\t1\n",
        // a key at the end of the text
        "{\"deviceId\":",
        "\"oaid\":1,\n\"aaid\":",
        // bytes outside ASCII and a NUL inside a value
        "\"deviceId\":\t\"\xff\xfe\",\n\"city\":\t\"\xe2\x80\xa8\"\n\"userId\":\t\"a\0b\"\n"s,
    };
    return bodies;
}

TEST(MaskingMatchesRegex, CraftedBodies) {
    RegexMasker reference(Rows::Mended);
    for (const std::string& body : CraftedBodies())
        EXPECT_EQ(MaskRequestBody(body), reference.Mask(body)) << "body:\n" << body;
}

// Random formatted bodies whose masked members hold plain texts, numbers and
// (the lists) arrays: the expressions hide those whole, and the masking gives
// their text byte for byte.
TEST(MaskingMatchesRegex, RandomPlainBodies) {
    RegexMasker reference(Rows::Mended);
    // The library engine recurses per character: bodies stay short.
    constexpr size_t kReferenceLimit = 1500;
    maskingoracle::TreeMaker maker(20260105, true);
    int compared = 0;
    for (int i = 0; compared < 1500; ++i) {
        std::string body = maskingoracle::PrintFormatted(maker.Object(0, false));
        if (body.size() > kReferenceLimit) continue;
        ++compared;
        ASSERT_EQ(MaskRequestBody(body), reference.Mask(body)) << "body #" << i << ":\n" << body;
    }
}

// On the bodies the cards build, where every comma-ended key has a comma
// after it on its line, the table's own expressions, with the row for
// "trackingNo", give the same text.
TEST(MaskingMatchesRegex, TableExpressionsWhereEveryKeyHasAComma) {
    RegexMasker table(Rows::Table);
    std::string body = maskingoracle::TypicalCardBody();
    std::string masked = MaskRequestBody(body);
    EXPECT_EQ(masked, RegexMasker(Rows::Mended).Mask(body));
    EXPECT_EQ(masked.find("SF14"), std::string::npos);
    // The table alone leaves each parcel's tracking number in clear.
    EXPECT_NE(table.Mask(body).find("\"trackingNo\":\t\"SF1400000000\""), std::string::npos);
}

// Every text under a masked key, at any depth and whatever it holds (commas,
// brackets, quotes, line breaks, objects, arrays), is gone from the masked
// text, printed formatted as the cards print and unformatted.
TEST(MaskingHidesEveryValue, RandomBodiesOfAnyShape) {
    maskingoracle::TreeMaker maker(7, false);
    for (int i = 0; i < 3000; ++i) {
        cJSON* tree = maker.Object(0, false);
        char* compact = cJSON_PrintUnformatted(tree);
        std::string unformatted = compact;
        cJSON_free(compact);
        std::string formatted = maskingoracle::PrintFormatted(tree);
        for (const std::string& body : {formatted, unformatted}) {
            std::string masked = MaskRequestBody(body);
            ASSERT_EQ(masked.find(maskingoracle::kSecretMark), std::string::npos)
                << "body #" << i << ":\n" << body << "\nmasked:\n" << masked;
        }
    }
}

}  // namespace
