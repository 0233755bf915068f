// The three row shapes on hand-written bodies, with the texts they must give,
// also where the table's expressions alone would leave a value in clear.
#include <gtest/gtest.h>

#include <string>

#include "log/maskrequest.h"

using namespace glanbox;

namespace {

struct MaskCase {
    const char* name;
    std::string body;
    std::string masked;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class CommaEndedRows : public testing::TestWithParam<MaskCase> {};
class LineEndedRows : public testing::TestWithParam<MaskCase> {};
class ListRows : public testing::TestWithParam<MaskCase> {};
class Untouched : public testing::TestWithParam<MaskCase> {};

TEST_P(CommaEndedRows, Mask) { EXPECT_EQ(MaskRequestBody(GetParam().body), GetParam().masked); }
TEST_P(LineEndedRows, Mask) { EXPECT_EQ(MaskRequestBody(GetParam().body), GetParam().masked); }
TEST_P(ListRows, Mask) { EXPECT_EQ(MaskRequestBody(GetParam().body), GetParam().masked); }
TEST_P(Untouched, Mask) { EXPECT_EQ(MaskRequestBody(GetParam().body), GetParam().body); }

std::string CaseName(const testing::TestParamInfo<MaskCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Mask, CommaEndedRows,
    testing::Values(
        MaskCase{"MemberInTheMiddle", "{\n\t\"deviceId\":\t\"abc\",\n\t\"x\":\t1\n}",
                 "{\n\tdev...Id:hidden\n\t\"x\":\t1\n}"},
        MaskCase{"EveryCommaRow",
                 "\t\"deviceId\":\t\"d\",\n\t\"userId\":\t\"u\",\n\t\"accessToken\":\t\"t\",\n"
                 "\t\"aaid\":\t\"a\",\n\t\"oaid\":\t\"o\",\n",
                 "\tdev...Id:hidden\n\tu..Id:hidden\n\tacc...T....:hidden\n\ta...id:hidden\n"
                 "\to...id:hidden\n"},
        // The last member of an object has no comma: the rest of its line goes.
        MaskCase{"LastMemberOfItsObject", "{\n\t\"a\":\t1,\n\t\"deviceId\":\t\"abc\"\n}",
                 "{\n\t\"a\":\t1,\n\tdev...Id:hidden\n}"},
        MaskCase{"LastMemberEveryCommaRow",
                 "{\"userId\":\t\"u\"\n}{\"accessToken\":\t\"t\"\n}{\"aaid\":\t\"a\"\n}"
                 "{\"oaid\":\t\"o\"\n}",
                 "{u..Id:hidden\n}{acc...T....:hidden\n}{a...id:hidden\n}{o...id:hidden\n}"},
        MaskCase{"ValueWithCommasTakesTheLastOne", "\t\"userId\":\t\"a,b,c\",\n\t\"x\":\t1",
                 "\tu..Id:hidden\n\t\"x\":\t1"},
        // The expression alone would stop at the value's own comma.
        MaskCase{"LastMemberWithCommaInValue", "\t\"userId\":\t\"a,b\"\n}",
                 "\tu..Id:hidden\n}"},
        MaskCase{"LastMemberWithEscapedQuoteAndComma", "\t\"oaid\":\t\"a\\\",b\"\n}",
                 "\to...id:hidden\n}"},
        MaskCase{"ObjectValueToItsEndAndComma",
                 "\t\"deviceId\":\t{\n\t\t\"a\":\t\"x\"\n\t},\n\t\"b\":\t1\n",
                 "\tdev...Id:hidden\n\t\"b\":\t1\n"},
        MaskCase{"ArrayValueLastMember", "\t\"aaid\":\t[\"1\", \"2\"]\n}", "\ta...id:hidden\n}"},
        // One line: the match goes to its last comma, but never into a text.
        MaskCase{"CompactLastCommaInsideALaterValue", "{\"deviceId\":\"d\",\"userId\":\"u1,u2\"}",
                 "{dev...Id:hidden}"},
        MaskCase{"TrackingNoInTheMiddle", "\t\"trackingNo\":\t\"SF1\",\n\t\"vendor\":\t\"SF\"\n",
                 "\ttracking..No:hidden\n\t\"vendor\":\t\"SF\"\n"},
        MaskCase{"TrackingNoLast", "{\n\t\"trackingNo\":\t\"SF1\"\n}", "{\n\ttracking..No:hidden\n}"},
        MaskCase{"CarriageReturnEndsTheLine", "\"accessToken\":\t\"t\"\r\n\"x\":1,",
                 "acc...T....:hidden\r\n\"x\":1,"},
        MaskCase{"CommaAfterCarriageReturnIsNotTaken", "\"aaid\":\t\"a\"\r,\n",
                 "a...id:hidden\r,\n"},
        MaskCase{"KeyAtEndOfText", "{\"oaid\":", "{o...id:hidden"},
        MaskCase{"LastLineWithoutLineBreak", "\"oaid\":\t\"z\"", "o...id:hidden"},
        MaskCase{"RepeatedKeyOnOneLine", "\"deviceId\":1, \"deviceId\":2, x",
                 "dev...Id:hidden x"},
        MaskCase{"RepeatedKeyOnLaterLines",
                 "[{\n\"deviceId\":\t\"1\",\n\"n\":\t1\n}, {\n\"deviceId\":\t\"2\"\n}]",
                 "[{\ndev...Id:hidden\n\"n\":\t1\n}, {\ndev...Id:hidden\n}]"},
        MaskCase{"EmptyValueBeforeComma", "\"deviceId\":,", "dev...Id:hidden"}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Mask, LineEndedRows,
    testing::Values(
        // The line feed goes too: the next member joins the placeholder's line.
        MaskCase{"CityInTheMiddle", "{\n\t\"city\":\t\"Paris\",\n\t\"zip\":\t\"75\"\n}",
                 "{\n\tci..:hidden\t\"zip\":\t\"75\"\n}"},
        MaskCase{"EveryLineRow",
                 "\t\"phoneNo\":\t\"1\",\n\t\"country\":\t\"FR\",\n\t\"province\":\t\"P\",\n"
                 "\t\"city\":\t\"C\",\n\t\"district\":\t\"D\",\n\t\"real\":\t\"1\"\n}",
                 "\tph...No:hidden\tcoun...:hidden\tprov....:hidden\tci..:hidden\t"
                 "dist....:hidden\treal:hidden}"},
        // Without a line feed the expression would not match at all: the
        // value and the rest of its line go, the line break stays.
        MaskCase{"LastLineWithoutLineFeed", "{\n\"real\":\t\"x\"", "{\nreal:hidden"},
        MaskCase{"CarriageReturnLineFeed", "\"country\":\t\"FR\"\r\n", "coun...:hidden\r\n"},
        MaskCase{"CarriageReturnInsideTheLine", "\"province\":a\rb\n\"city\":c\n",
                 "prov....:hidden\rb\nci..:hidden"},
        // An object or array takes its lines, then the rest of its last line.
        MaskCase{"ObjectValueSpansLines",
                 "{\n\t\"city\":\t{\n\t\t\"name\":\t\"Shenzhen\",\n\t\t\"zip\":\t\"518000\"\n\t},\n"
                 "\t\"x\":\t1\n}",
                 "{\n\tci..:hidden\t\"x\":\t1\n}"},
        MaskCase{"ArrayOfObjectsSpansLines",
                 "\t\"district\":\t[{\n\t\t\"n\":\t\"a\"\n\t}, {\n\t\t\"n\":\t\"b\"\n\t}]\n}",
                 "\tdist....:hidden}"},
        MaskCase{"ValueOnTheNextLine", "\"phoneNo\":\n\"138\",\n\"x\":1\n",
                 "ph...No:hidden\"x\":1\n"},
        MaskCase{"ConsecutiveLines", "\"city\":1\n\"city\":2\n", "ci..:hiddenci..:hidden"},
        MaskCase{"EmptyRestOfLine", "\"phoneNo\":\n", "ph...No:hidden"},
        MaskCase{"PhoneNoIsNotAPrefixMatch", "\"phoneNoX\":1\n\"phoneNo\":2\n",
                 "\"phoneNoX\":1\nph...No:hidden"}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Mask, ListRows,
    testing::Values(
        MaskCase{"ListThenMember", "{\n\t\"phoneNoList\":\t[\"1\", \"2\"],\n\t\"a\":\t1\n}",
                 "{\n\tph...NoList:hidden,\n\t\"a\":\t1\n}"},
        // Everything up to the last ']' of the text goes, later lists included.
        MaskCase{"ListFollowedByMoreLists", "\"phoneNoList\":[1],\n\"b\":[2],\r\n\"c\":[[3]],\n\"d\":4",
                 "ph...NoList:hidden,\n\"d\":4"},
        MaskCase{"BracketInsideValue", "\"trackingNoList\":[\"a]b\"]\n}",
                 "tracking..List:hidden\n}"},
        MaskCase{"TrackingListBeforePhoneList", "\"trackingNoList\":[1],\"phoneNoList\":[2]",
                 "tracking..List:hidden,ph...NoList:hidden"},
        MaskCase{"PhoneListSwallowsTrackingList", "\"phoneNoList\":[1],\"trackingNoList\":[2]}",
                 "ph...NoList:hidden}"},
        // With no ']' after the key the expression would not match: the value
        // goes, a list that is cut short to the end of the text.
        MaskCase{"NoBracketAfterKey", "[]\"trackingNoList\":\t\"x\",\n\"a\":1",
                 "[]tracking..List:hidden,\n\"a\":1"},
        MaskCase{"ListNeverClosed", "{\n\t\"phoneNoList\":\t[\"13800138000\", \"1391",
                 "{\n\tph...NoList:hidden"},
        // The last ']' inside a later object: the object goes whole, so that
        // no closing bracket is left without its opening one.
        MaskCase{"LastBracketInsideALaterObject",
                 "\"phoneNoList\":[1],\n\"data\":{\n\"items\":[2]\n},\n\"x\":1",
                 "ph...NoList:hidden,\n\"x\":1"},
        // The last ']' inside a later text: the text goes whole.
        MaskCase{"LastBracketInsideALaterText", "\"phoneNoList\":[\"1\"],\"city\":\"a]b\"}",
                 "ph...NoList:hidden}"},
        MaskCase{"PhoneListLeavesNoPhoneNoKey", "\"phoneNoList\":[\n\"phoneNo\":1\n]\n",
                 "ph...NoList:hidden\n"}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Mask, Untouched,
    testing::Values(
        MaskCase{"NoKeys", "{\n\t\"version\":\t\"11.11.6.308\",\n\t\"net\":\t\"1\"\n}", ""},
        MaskCase{"Empty", "", ""},
        MaskCase{"KeyWithoutColon", "\"deviceId\"\t:\t1,\n\"city\" :x\n", ""},
        MaskCase{"KeyAsValue", "\"name\":\t\"deviceId\",\n\"k\":\t\"city\"\n", ""},
        MaskCase{"KeyWithoutQuotes", "deviceId:1,\ncity:2\n", ""},
        MaskCase{"OtherCase", "\"DeviceId\":1,\n\"City\":2\n", ""}),
    CaseName);

}  // namespace
