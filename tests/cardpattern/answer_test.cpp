// The Debug form of answers that may name the user's phone numbers and
// parcels.
#include <gtest/gtest.h>

#include <string>

#include "cards/cardpattern.h"

using namespace glanbox;

namespace {

struct AnswerCase {
    const char* answer;
    const char* hidden;  // must not be left in the masked text
    const char* kept;    // must be left
};

TEST(MaskedAnswer, CompactJsonIsLaidOutBeforeMasking) {
    const AnswerCase cases[] = {
        // Line-ended members of a one-line answer would otherwise run to its
        // end without a line break and stay in clear.
        {"{\"phoneNo\":\"13800000001\",\"state\":\"ok\"}", "13800000001", "\"state\":\t\"ok\""},
        {"{\"list\":[{\"city\":\"Berlin\"}],\"code\":\"0\"}", "Berlin", "\"code\":\t\"0\""},
        {"{\"code\":\"0\",\"userId\":\"user-42\"}", "user-42", "\"code\":\t\"0\""},
        // Not JSON: masked as it stands.
        {"\"phoneNo\":\"13800000001\"\nrest", "13800000001", "rest"},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.answer);
        std::string masked = MaskedAnswerText(c.answer);
        EXPECT_EQ(masked.find(c.hidden), std::string::npos) << masked;
        EXPECT_NE(masked.find(c.kept), std::string::npos) << masked;
    }
}

}  // namespace
