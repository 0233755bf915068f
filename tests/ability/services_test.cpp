// The service-parameter queries read the answer themselves; the user-service
// exports say false only for a failed exchange. And no export of the family
// lets the account into the log, at any level.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "abilitykit.h"
#include "cardhost.h"
#include "glanboxmsghandle.h"

namespace {

using abilitykit::ChannelPath;
using abilitykit::kServiceParamsPath;
using cardkit::CardHost;
using cardkit::HostBuffer;

const std::string kOk = "{\"code\":\"0000000000\",\"value\":";

// "value" padded with blanks so that the whole answer has length characters.
std::string SwitchAnswerOfLength(size_t length) {
    std::string answer = kOk + "\"0\"}";
    return answer.insert(answer.size() - 1, length - answer.size(), ' ');
}

const std::string kHuge = kOk + "\"" + std::string(2 << 20, 'x') + "\"}";

TEST(ServiceParams, SwitchAnswers) {
    struct Row {
        std::string answer;
        int result;
    };
    const Row rows[] = {
        {kOk + "\"0\"}", 0},
        {"{\"value\":\"0\",\"code\":\"0000000000\",\"more\":[1,2]}", 0},
        {SwitchAnswerOfLength(510), 0},  // 2N = 1022: fits the 1024 bytes
        {SwitchAnswerOfLength(511), 1},  // 2N = 1024: not copied
        {kOk + "\"1\"}", 1},
        {kOk + "1}", 1},
        {kOk + "0}", 1},
        {kOk + "true}", 1},
        {kOk + "null}", 1},
        {kOk + "\"\"}", 1},
        {kOk + "\"00\"}", 1},
        {kOk + "{\"value\":\"0\"}}", 1},
        {kOk + "[\"0\"]}", 1},
        {"{\"code\":\"0000000001\",\"value\":\"0\"}", 1},
        {"{\"code\":0,\"value\":\"0\"}", 1},
        {"{\"value\":\"0\"}", 1},
        {"{\"code\":\"0000000000\"}", 1},
        {"[\"0000000000\",\"0\"]", 1},
        {"not json", 1},
        {"", 1},
        {"{\"code\":\"0000000000\",\"value\":\"0\"", 1},
        {std::string(600, '['), 1},
        {kHuge, 1},
    };
    CardHost host;
    ASSERT_TRUE(host.Init());
    auto check = host.Get<decltype(CheckInfoSwitch)>("CheckInfoSwitch");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer.substr(0, 80));
        host.Cloud().Answer(kServiceParamsPath, 200, row.answer);
        EXPECT_EQ(check(), row.result);
    }
    EXPECT_EQ(host.Cloud().RequestCount(), std::size(rows));
}

TEST(ServiceParams, ValueCopy) {
    struct Row {
        std::string answer;
        unsigned int valueSize;
        bool found;
        std::string bytes;  // the 8-byte value buffer afterwards ('x' untouched)
    };
    const Row rows[] = {
        {kOk + "\"abcdef\"}", 4, true, std::string("abcxxxxx")},       // cut, no terminator
        {kOk + "\"abc\"}", 4, true, std::string("abcxxxxx")},          // the terminator does not fit
        {kOk + "\"ab\"}", 4, true, std::string("ab\0xxxxx", 8)},
        {kOk + "\"abcdef\"}", 8, true, std::string("abcdef\0x", 8)},
        {kOk + "\"abcdefg\"}", 8, true, std::string("abcdefgx")},
        {kOk + "\"abcdef\"}", 1, true, std::string("xxxxxxxx")},
        {kOk + "\"\"}", 2, true, std::string("\0xxxxxxx", 8)},
        {kOk + "\"\xC3\xBC\"}", 8, true, std::string("\xC3\xBC\0xxxxx", 8)},
        {kOk + "7}", 8, false, "xxxxxxxx"},
        {kOk + "true}", 8, false, "xxxxxxxx"},
        {kOk + "{\"a\":\"b\"}}", 8, false, "xxxxxxxx"},
        {"{\"code\":\"1\",\"value\":\"abc\"}", 8, false, "xxxxxxxx"},
        {"{\"code\":\"0000000000\"}", 8, false, "xxxxxxxx"},
        {"<html>", 8, false, "xxxxxxxx"},
        {kHuge, 8, false, "xxxxxxxx"},
    };
    CardHost host;
    ASSERT_TRUE(host.Init());
    auto query = host.Get<decltype(CheckQueryServiceParam)>("CheckQueryServiceParam");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer.substr(0, 80) + " / " + std::to_string(row.valueSize));
        host.Cloud().Answer(kServiceParamsPath, 200, row.answer);
        std::string value(8, 'x');
        EXPECT_EQ(query("p", value.data(), row.valueSize), row.found);
        EXPECT_EQ(value, row.bytes);
    }
    // Without a value buffer the query only says whether there is a value.
    host.Cloud().Answer(kServiceParamsPath, 200, kOk + "\"abc\"}");
    EXPECT_TRUE(query("p", nullptr, 0));
    EXPECT_TRUE(query("p", nullptr, 16));
    host.Cloud().Answer(kServiceParamsPath, 200, kOk + "3}");
    EXPECT_FALSE(query("p", nullptr, 16));
    EXPECT_EQ(host.Cloud().RequestCount(), std::size(rows) + 3);

    // Refused without a request: no parameter, or a value buffer of 0 bytes.
    host.Cloud().ClearRequests();
    std::string value(8, 'x');
    EXPECT_FALSE(query(nullptr, value.data(), 8));
    EXPECT_FALSE(query("p", value.data(), 0));
    EXPECT_EQ(value, "xxxxxxxx");
    EXPECT_EQ(host.Cloud().RequestCount(), 0u);
}

// ---- every export before Init and with a failing transport ------------------------

// Calls every export of the family and gives their results in this order:
// the five ability exports, CheckInfoSwitch, CheckQueryServiceParam, the four
// user-service exports. Unless answers are expected, the buffers are checked
// to stay untouched.
std::vector<int> CallEveryExport(const CardHost& host, bool answers = false) {
    HostBuffer out(256);
    const int size = static_cast<int>(out.size());
    KbxAbilityInfo kbx{};
    kbx.operate = 1;
    std::string value(8, 'x');
    std::vector<int> results = {
        host.Get<decltype(QueryKBXAbilityList)>("QueryKBXAbilityList")(out.data(), size),
        host.Get<decltype(QuerySMTCategories)>("QuerySMTCategories")(out.data(), size),
        host.Get<decltype(GetSMTOperationalServices)>("GetSMTOperationalServices")("P", nullptr, 1, 1, out.data(), size),
        host.Get<decltype(QueryAbilitySettingDetail)>("QueryAbilitySettingDetail")("a", 0, out.data(), size),
        host.Get<decltype(ManageAbilityAddAndCancel)>("ManageAbilityAddAndCancel")(
            nullptr, 0, &kbx, 1, nullptr, 0, nullptr, 0, out.data(), size),
        host.Get<decltype(CheckInfoSwitch)>("CheckInfoSwitch")(),
        host.Get<decltype(CheckQueryServiceParam)>("CheckQueryServiceParam")("p", value.data(), 8),
        host.Get<decltype(QueryUserServicesList)>("QueryUserServicesList")(out.data(), out.size()),
        host.Get<decltype(UploadUserServicesList)>("UploadUserServicesList")(u"[]", out.data(), out.size()),
        host.Get<decltype(ModifySubscription)>("ModifySubscription")(u"{}", out.data(), out.size()),
        host.Get<decltype(DelPersonalData)>("DelPersonalData")(out.data(), out.size()),
    };
    if (!answers) {
        EXPECT_TRUE(out.Untouched());
        EXPECT_EQ(value, "xxxxxxxx");
    }
    return results;
}

TEST(AbilityFamily, BeforeInitEachGroupGivesItsOwnResultSilently) {
    CardHost host;
    EXPECT_EQ(CallEveryExport(host), (std::vector<int>{0, 0, 0, 0, 0, -1, 0, 1, 1, 1, 1}));
    ASSERT_TRUE(host.Init());
    host.UnInit();
    EXPECT_EQ(CallEveryExport(host), (std::vector<int>{0, 0, 0, 0, 0, -1, 0, 1, 1, 1, 1}));
    EXPECT_EQ(host.Cloud().RequestCount(), 0u);
    for (const char* text : {"]start", "PostReuqestCurl", "GetRequesetUrl", "param error", "pRespone", "iAbilityType"})
        EXPECT_EQ(host.CountLog(text), 0) << text;
}

TEST(AbilityFamily, FailedTransportFailsEveryGroup) {
    CardHost::Options options;
    options.baseUrl = "https://127.0.0.1:1";
    CardHost host(options);
    ASSERT_TRUE(host.Init());
    EXPECT_EQ(CallEveryExport(host), (std::vector<int>{0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0}));
    for (const char* line : {
             "[Error]: [QueryKBXAbilityList]PostReuqestCurl res = 7",
             "[Error]: [QuerySMTCategories]PostReuqestCurl res = 7",
             "[Error]: [GetSMTOperationalServices]PostReuqestCurl res = 7",
             "[Error]: [QueryAbilitySettingDetail]PostReuqestCurl res = 7",
             "[Error]: [ManageAbilityAddAndCancel]PostReuqestCurl res = 7",
             "[Error]: [CheckInfoSwitch]PostReuqestCurl res:7",
             "[Error]: [CheckQueryServiceParam]PostReuqestCurl res:7",
             "[Error]: [QueryUserServicesList]PostReuqestCurl res:7",
             "[Error]: [UploadUserServicesList]PostReuqestCurl res:7",
             "[Error]: [ModifySubscription]PostReuqestCurl res:7",
             "[Error]: [DelPersonalData]PostReuqestCurl res:7",
             "[Info]: [DelPersonalData] https://127.0.0.1:1/glanbox/channel/delPersonalData.do",
         })
        EXPECT_EQ(host.CountLog(line), 1) << line;
    // No answer to dump. DelPersonalData names its request right after the
    // post, before the outcome.
    EXPECT_EQ(host.CountLog("response<<"), 0);
    const std::vector<std::string> messages = host.LogMessages();
    auto at = [&](const std::string& prefix) {
        for (size_t line = 0; line < messages.size(); ++line)
            if (messages[line].rfind(prefix, 0) == 0) return line;
        return messages.size();
    };
    EXPECT_LT(at("[Info]: [DelPersonalData] https://"), at("[Error]: [DelPersonalData]PostReuqestCurl res:7"));
    for (const std::string& value : cardkit::kPersonalValues) EXPECT_EQ(host.LogText().find(value), std::string::npos);
}

TEST(AbilityFamily, MissingHostTextsAreRefusedWithTheGroupsResult) {
    CardHost host;
    ASSERT_TRUE(host.Init());
    HostBuffer out(64);
    EXPECT_TRUE(host.Get<decltype(UploadUserServicesList)>("UploadUserServicesList")(nullptr, out.data(), out.size()));
    EXPECT_TRUE(host.Get<decltype(ModifySubscription)>("ModifySubscription")(nullptr, out.data(), out.size()));
    EXPECT_TRUE(out.Untouched());
    EXPECT_EQ(host.Cloud().RequestCount(), 0u);
    // An empty text is sent as an empty string; without a buffer the answer is dropped.
    EXPECT_TRUE(host.Get<decltype(ModifySubscription)>("ModifySubscription")(u"", nullptr, 64));
    std::vector<testcloud::CloudRequest> requests = host.Cloud().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(cardkit::WithoutTimeStamp(requests[0].body),
              abilitykit::Body("14", "1", abilitykit::Member(1, "data", "")));
}

// Every line of the family at every level, searched for the account and the
// device id.
TEST(AbilityFamily, LogAtEveryLevelHoldsNoPersonalData) {
    CardHost::Options options;
    options.logLevel = 31;
    CardHost host(options);
    const std::string answer = "{\"code\":\"0000000000\",\"value\":\"1\"}";
    for (const char* method : {"queryAbilityList", "querySMTCategories", "getSMTOperationalServices",
                               "queryAbilitySettingDetail", "manageAbility", "queryHomePageServiceFlow",
                               "manageCoordinate", "delPersonalData"})
        host.Cloud().Answer(ChannelPath(method), 200, answer);
    host.Cloud().Answer(kServiceParamsPath, 200, answer);
    ASSERT_TRUE(host.Init());
    EXPECT_EQ(CallEveryExport(host, true), (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(host.Cloud().RequestCount(), 11u);

    const std::string log = host.LogText();
    for (const std::string& value : cardkit::kPersonalValues) EXPECT_EQ(log.find(value), std::string::npos) << value;
    // Every level was on: the gallery's answer dump is a Debug line.
    EXPECT_EQ(host.CountLog("[Debug]: [QueryKBXAbilityList]response<<"), 1);
    EXPECT_EQ(host.CountLog("[Info]: [DelPersonalData] "), 1);
    EXPECT_EQ(host.CountLog("\tu..Id:hidden"), 6);  // five ability requests and DelPersonalData
}

}  // namespace
