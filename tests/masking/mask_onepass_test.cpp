// The masking walks a body once for all rows; where matches come close it
// goes row by row instead. Either way the text must be the one the rows give
// applied one after another: on printed trees, on raw texts pieced together
// from keys and the characters the rows turn on, and on bodies where the
// order of the rows shows.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "log/maskrequest.h"
#include "maskingoracle.h"

using namespace glanbox;

namespace {

std::string Printed(cJSON* tree, bool formatted) {
    char* text = formatted ? cJSON_Print(tree) : cJSON_PrintUnformatted(tree);
    std::string printed = text != nullptr ? text : "";
    cJSON_free(text);
    return printed;
}

TEST(MaskOnePass, PrintedTreesMaskAsRowByRow) {
    for (bool plain : {true, false}) {
        for (uint32_t seed = 1; seed <= 400; ++seed) {
            maskingoracle::TreeMaker maker(seed, plain);
            cJSON* tree = maker.Object(0, false);
            for (bool formatted : {true, false}) {
                const std::string body = Printed(tree, formatted);
                ASSERT_EQ(MaskRequestBody(body), MaskRequestBodyRowByRow(body))
                    << "seed " << seed << (plain ? " plain" : " awkward") << "\n" << body;
            }
            cJSON_Delete(tree);
        }
    }
}

// Texts that are seldom JSON: keys of every row next to commas, brackets,
// quotes and line breaks in any order.
TEST(MaskOnePass, PiecedTextsMaskAsRowByRow) {
    static const char* const kPieces[] = {
        "\"deviceId\":", "\"userId\":", "\"phoneNoList\":", "\"phoneNo\":", "\"trackingNoList\":",
        "\"trackingNo\":", "\"city\":", "\"real\":", "\"oaid\":", "\"x\":", "\"a,b\"", "\"", ",",
        ", ", "[", "]", "{", "}", "\n", "\r", "\r\n", "\t", " ", "1", "true", "\\", ":", "abc"};
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        std::string body;
        const size_t pieces = random() % 24;
        for (size_t i = 0; i < pieces; ++i) body += kPieces[random() % std::size(kPieces)];
        ASSERT_EQ(MaskRequestBody(body), MaskRequestBodyRowByRow(body)) << "round " << round << "\n" << body;
    }
}

// Rows in an order of their own: a later row's key before an earlier row's
// on one line, a list whose last bracket another row's match holds, a
// line-ended match that takes the line break before another key.
TEST(MaskOnePass, BodiesWhereRowOrderShows) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\"userId\": \"x\", \"deviceId\": \"y\", \"z\"\n", "u..Id:hidden dev...Id:hidden \"z\"\n"},
        {"\"phoneNoList\": [1], \"deviceId\": \"]\"\n", ""},
        {"\"city\": 1\n\"userId\": 2, 3\n", "ci..:hiddenu..Id:hidden 3\n"},
        {"{\n\t\"deviceId\":\t\"a\",\n\t\"userId\":\t\"b\"\n}", "{\n\tdev...Id:hidden\n\tu..Id:hidden\n}"},
    };
    for (const auto& [body, expected] : cases) {
        const std::string masked = MaskRequestBody(body);
        EXPECT_EQ(masked, MaskRequestBodyRowByRow(body)) << body;
        if (!expected.empty()) {
            EXPECT_EQ(masked, expected) << body;
        }
    }
}

TEST(MaskOnePass, TypicalCardBodyMasksAsRowByRow) {
    const std::string body = maskingoracle::TypicalCardBody();
    EXPECT_EQ(MaskRequestBody(body), MaskRequestBodyRowByRow(body));
    const std::string large = maskingoracle::LargeCardBody(1u << 16);
    EXPECT_EQ(MaskRequestBody(large), MaskRequestBodyRowByRow(large));
}

}  // namespace
