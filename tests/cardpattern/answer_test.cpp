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
        // Not JSON: shown by its size alone, as no member can be told apart.
        {"\"phoneNo\":\"13800000001\"\nrest", "13800000001", "(answer not shown: 28 bytes, not JSON)"},
        {"{\"code\":\"0\"} {\"userId\":\"user-42\"}", "user-42", "(answer not shown: 33 bytes, not JSON)"},
        {"oaid 7730-11 13800000001", "13800000001", "(answer not shown: 24 bytes, not JSON)"},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.answer);
        std::string masked = MaskedAnswerText(c.answer);
        EXPECT_EQ(masked.find(c.hidden), std::string::npos) << masked;
        EXPECT_NE(masked.find(c.kept), std::string::npos) << masked;
    }
}

}  // namespace

namespace {

// A line break inside an answer's text is printed escaped, so an answer
// cannot start a log line of its own making; outside texts it is no JSON.
TEST(MaskedAnswer, LineBreaksOfTheAnswerCannotStartALine) {
    const char* forged = "[2026/01/05  9:05:03] [x.cpp:1] [Error]: forged";
    const std::string answers[] = {
        std::string("{\"msg\":\"a\r\n") + forged + "\"}",
        std::string("{\"msg\":\"a\"}\r\n") + forged,
        std::string("\r\n") + forged,
    };
    for (const std::string& answer : answers) {
        SCOPED_TRACE(answer);
        std::string shown = MaskedAnswerText(answer);
        EXPECT_EQ(shown.find('\r'), std::string::npos) << shown;
        EXPECT_EQ(shown.find(std::string("\n") + forged), std::string::npos) << shown;
    }
}

}  // namespace
