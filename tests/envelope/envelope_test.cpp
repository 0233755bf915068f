// The common JSON envelope against the stand-in host bridge, and the small
// helpers of the request builders.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridgehost.h"
#include "common/commoninfo.h"
#include "common/config.h"
#include "log/maskrequest.h"
#include "log/writelog.h"
#include "makejson/makejson.h"
#include "testsupport.h"

using namespace glanbox;

namespace {

using testsupport::ReadLogLines;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using Members = std::vector<std::pair<std::string, std::string>>;

constexpr char kUserIdError[] = "[Error]: userid is empty , make common json failed";
constexpr char kTokenError[] = "[Error]: accessToken is empty , make common json failed";

// The top-level string members of a tree, in order.
Members StringMembers(const cJSON* root) {
    Members members;
    for (const cJSON* item = root->child; item != nullptr; item = item->next) {
        EXPECT_TRUE(cJSON_IsString(item)) << item->string;
        members.emplace_back(item->string, cJSON_IsString(item) ? item->valuestring : "");
    }
    return members;
}

// Takes "ts" out of the members after checking it is the current time.
void CheckAndDropTimeStamp(Members& members) {
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it->first != "ts") continue;
        EXPECT_TRUE(testsupport::IsRecentStampMs(it->second)) << it->second;
        it->second = "<now>";
        return;
    }
    ADD_FAILURE() << "no ts member";
}

class EnvelopeTest : public ::testing::Test {
protected:
    // Starts the host facts from the stand-in bridge with these answers.
    void StartHost(const std::string& answers, const std::string& domain = "") {
        host_ = std::make_unique<testhost::BridgeHost>(
            answers + (domain.empty() ? "" : "url:com.velmar.cloud.lumidesk:cloudlumidesk=" + domain + "\n"));
        hostEnv_ = std::make_unique<ScopedEnv>("GLANBOX_HOST_DIR", host_->Dir());
        BuildLogFilePath();
        GetGlanboxIni().deviceId = "configured-device";
        GetCommonInfo();
    }

    TempDir log_;
    ScopedEnv logEnv_{"GLANBOX_LOG_DIR", log_.Path()};
    ScopedEnv tz_{"TZ", "CST-8"};
    std::unique_ptr<testhost::BridgeHost> host_;
    std::unique_ptr<ScopedEnv> hostEnv_;
};

TEST_F(EnvelopeTest, SignedInCarriesAllMembersInOrder) {
    StartHost(testhost::kSignedInAnswers);
    JsonTree root(cJSON_CreateObject());
    ASSERT_TRUE(MakeCommonJsonReq(root.get(), "1", true, "14"));
    Members members = StringMembers(root.get());
    CheckAndDropTimeStamp(members);
    Members expected = {
        {"version", "11.11.6.308"}, {"deviceIdType", "SN"},     {"deviceId", "configured-device"},
        {"userId", "user-42"},      {"accessToken", "token-abc"}, {"language", "de_DE"},
        {"region", "CN"},           {"net", "1"},               {"sysVer", "kyos3.2"},
        {"phoneType", "KTR-W09"},   {"ts", "<now>"},            {"timeZone", "GMT+08:00"},
        {"channelId", "14"},        {"cmdId", "1"},             {"cmdVer", "2.0"},
        {"appPackage", "com.velmar.lumidesk"}, {"deviceType", "11"},
    };
    EXPECT_EQ(members, expected);
    EXPECT_EQ(testsupport::CountLogLines(log_.Path(), "make common json failed"), 0);
}

// The time stamp's digits as "<now>": two calls a millisecond apart differ.
std::string WithoutTimeStamp(std::string body) {
    const std::string ts = "\"ts\":\t\"";
    size_t at = body.find(ts);
    if (at == std::string::npos) return body;
    at += ts.size();
    return body.replace(at, body.find('"', at) - at, "<now>");
}

// Cards print the envelope's members straight into the body: the text must be
// the one cJSON prints from the tree, with every byte a host text may hold,
// and with plain texts on both sides of the length a member is assembled
// in at once (a "deviceId" line holds 17 bytes besides its text).
TEST_F(EnvelopeTest, PrintedMembersAreTheTreesPrintedText) {
    StartHost(testhost::kSignedInAnswers);
    std::string everyByte;
    for (int c = 1; c < 256; ++c) everyByte += static_cast<char>(c);
    GetCommonInfo().SetLanguage("a\"b\\c\b\f\n\r\t\x01\x1f\x7f\xc3\xa9");
    const std::string deviceIds[] = {everyByte,
                                     "",
                                     std::string(238, 'd'),
                                     std::string(239, 'd'),
                                     std::string(240, 'd'),
                                     std::string(4000, 'd'),
                                     std::string(238, 'd') + "\""};
    for (const std::string& deviceId : deviceIds)
    for (const auto& [cmdId, channelId] : {std::pair{"1", "14"}, std::pair{"", ""}}) {
        SCOPED_TRACE(deviceId.size());
        GetGlanboxIni().deviceId = deviceId;
        JsonTree root(cJSON_CreateObject());
        ASSERT_TRUE(MakeCommonJsonReq(root.get(), cmdId, true, channelId));
        std::string fromTree;
        ASSERT_TRUE(PrintJsonBody(root.get(), fromTree));
        std::string printed = "{\n";
        ASSERT_TRUE(PrintCommonJsonMembers(printed, cmdId, true, channelId));
        ASSERT_GE(printed.size(), 2u);
        printed.replace(printed.size() - 2, 2, "\n}");
        EXPECT_EQ(WithoutTimeStamp(printed), WithoutTimeStamp(fromTree));
    }
    std::string untouched = "keep";
    StartHost(testhost::kSignedOutAnswers);
    EXPECT_FALSE(PrintCommonJsonMembers(untouched, "1", true, "14"));
    EXPECT_EQ(untouched, "keep");
}

// The news cards print their envelope straight into the body as well: signed
// in and out, with and without a command, with the device id cut abroad.
TEST_F(EnvelopeTest, PrintedNewsMembersAreTheTreesPrintedText) {
    std::string everyByte;
    for (int c = 1; c < 256; ++c) everyByte += static_cast<char>(c);
    struct Case {
        const char* name;
        std::string answers;
        std::string domain;
        const char* cmdId;
    } cases[] = {
        {"feed query abroad", testhost::kSignedInAnswers, "https://glanbox-dre.example.test", "1"},
        {"feed query in China", testhost::kSignedInAnswers, "https://glanbox.vuzavizez.example.test", "1"},
        {"channel query", testhost::kSignedInAnswers, "", "57"},
        {"no command", testhost::kSignedInAnswers, "", ""},
        {"signed out", testhost::kSignedOutAnswers, "https://glanbox-dre.example.test", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartHost(c.answers);
        GetCommonInfo().SetDomainUrl(c.domain);
        GetGlanboxIni().deviceId = everyByte;
        GetCommonInfo().SetLanguage("a\"b\\c\b\f\n\r\t\x01\x1f\x7f\xc3\xa9");
        JsonTree root(cJSON_CreateObject());
        ASSERT_TRUE(MakeNewsCommonJsonReq(root.get(), c.cmdId));
        std::string fromTree;
        ASSERT_TRUE(PrintJsonBody(root.get(), fromTree));
        std::string printed = "{\n";
        PrintNewsCommonJsonMembers(printed, c.cmdId);
        ASSERT_GE(printed.size(), 2u);
        printed.replace(printed.size() - 2, 2, "\n}");
        EXPECT_EQ(WithoutTimeStamp(printed), WithoutTimeStamp(fromTree));
    }
}

TEST_F(EnvelopeTest, EmptyCmdIdAndChannelLeaveTheirMembersOut) {
    StartHost(testhost::kSignedInAnswers);
    JsonTree root(cJSON_CreateObject());
    ASSERT_TRUE(MakeCommonJsonReq(root.get(), "", true, ""));
    std::vector<std::string> names;
    for (const auto& member : StringMembers(root.get())) names.push_back(member.first);
    std::vector<std::string> expected = {"version", "deviceIdType", "deviceId", "userId", "accessToken",
                                         "language", "region", "net", "sysVer", "phoneType", "ts",
                                         "timeZone", "appPackage", "deviceType"};
    EXPECT_EQ(names, expected);

    // cmdId alone brings cmdVer right after it.
    JsonTree withCmd(cJSON_CreateObject());
    ASSERT_TRUE(MakeCommonJsonReq(withCmd.get(), "82", false, ""));
    Members members = StringMembers(withCmd.get());
    ASSERT_EQ(members.size(), 16u);
    EXPECT_EQ(members[12], (std::pair<std::string, std::string>{"cmdId", "82"}));
    EXPECT_EQ(members[13], (std::pair<std::string, std::string>{"cmdVer", "2.0"}));
}

TEST_F(EnvelopeTest, SignedOutBuildsWithEmptyAccountUnlessLoginRequired) {
    StartHost(testhost::kSignedOutAnswers);
    JsonTree root(cJSON_CreateObject());
    ASSERT_TRUE(MakeCommonJsonReq(root.get(), "1", false, "14"));
    Members members = StringMembers(root.get());
    ASSERT_EQ(members.size(), 17u);
    EXPECT_EQ(members[3], (std::pair<std::string, std::string>{"userId", ""}));
    EXPECT_EQ(members[4], (std::pair<std::string, std::string>{"accessToken", ""}));
    EXPECT_EQ(testsupport::CountLogLines(log_.Path(), kUserIdError), 1);
    EXPECT_EQ(testsupport::CountLogLines(log_.Path(), kTokenError), 1);

    // With a signed-in user required nothing at all is added.
    JsonTree required(cJSON_CreateObject());
    EXPECT_FALSE(MakeCommonJsonReq(required.get(), "1", true, "14"));
    EXPECT_EQ(required->child, nullptr);
    EXPECT_EQ(testsupport::CountLogLines(log_.Path(), kUserIdError), 2);
    EXPECT_EQ(testsupport::CountLogLines(log_.Path(), kTokenError), 2);
}

// A user id without a token is no account either.
TEST_F(EnvelopeTest, MissingTokenAloneFailsTheLoginRule) {
    StartHost("account_status=2\nuser_id=user-42\n");
    JsonTree root(cJSON_CreateObject());
    EXPECT_FALSE(MakeCommonJsonReq(root.get(), "", true, ""));
    EXPECT_EQ(root->child, nullptr);
    EXPECT_EQ(testsupport::CountLogLines(log_.Path(), kUserIdError), 0);
    EXPECT_EQ(testsupport::CountLogLines(log_.Path(), kTokenError), 1);
    EXPECT_FALSE(MakeCommonJsonReq(nullptr, "", false, ""));
}

TEST_F(EnvelopeTest, NewsVariantMembersInOrder) {
    StartHost(testhost::kSignedInAnswers);
    JsonTree root(cJSON_CreateObject());
    ASSERT_TRUE(MakeNewsCommonJsonReq(root.get(), "57"));
    Members members = StringMembers(root.get());
    CheckAndDropTimeStamp(members);
    Members expected = {
        {"version", "11.11.6.308"}, {"deviceId", "configured-device"}, {"deviceIdType", "SN"},
        {"userId", "user-42"},      {"accessToken", "token-abc"},     {"language", "de_DE"},
        {"region", "CN"},           {"net", "1"},                     {"sysVer", "kyos3.2"},
        {"ts", "<now>"},            {"channelId", "3"},               {"cmdId", "57"},
        {"cmdVer", "2.0"},          {"phoneType", "KTR_BX20"},
    };
    EXPECT_EQ(members, expected);
}

TEST_F(EnvelopeTest, NewsVariantLeavesMissingAccountAndCmdIdOut) {
    StartHost(testhost::kSignedOutAnswers);
    JsonTree root(cJSON_CreateObject());
    ASSERT_TRUE(MakeNewsCommonJsonReq(root.get(), ""));
    std::vector<std::string> names;
    for (const auto& member : StringMembers(root.get())) names.push_back(member.first);
    std::vector<std::string> expected = {"version", "deviceId", "deviceIdType", "language", "region", "net",
                                         "sysVer",  "ts",       "channelId",    "cmdVer",   "phoneType"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(testsupport::CountLogLines(log_.Path(), "make common json failed"), 0);
    EXPECT_FALSE(MakeNewsCommonJsonReq(nullptr, "1"));
}

// Outside the China site the feed query sends at most 36 bytes of device id.
TEST_F(EnvelopeTest, NewsVariantDeviceIdRule) {
    const std::string deviceId40 = "0123456789abcdef0123456789abcdef01234567";
    struct Case {
        const char* name;
        std::string domain;
        std::string cmdId;
        std::string sent;
    } cases[] = {
        {"feed query abroad", "https://glanbox-dre.example.test", "1", deviceId40.substr(0, 36)},
        {"other command abroad", "https://glanbox-dre.example.test", "2", deviceId40},
        {"feed query in China", "https://glanbox.vuzavizez.example.test", "1", deviceId40},
        {"no domain counts as China", "", "1", deviceId40},
    };
    StartHost(testhost::kSignedInAnswers);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GetCommonInfo().SetDomainUrl(c.domain);
        GetGlanboxIni().deviceId = deviceId40;
        JsonTree root(cJSON_CreateObject());
        ASSERT_TRUE(MakeNewsCommonJsonReq(root.get(), c.cmdId));
        EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(root.get(), "deviceId")),
                     c.sent.c_str());
    }
}

// The pieces of a text between the characters the masking turns on.
std::vector<std::string> Pieces(const std::string& text) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text + ",") {
        if (std::string(",[]{}\"\\\n\r\t: ").find(c) == std::string::npos) {
            piece += c;
            continue;
        }
        if (piece.size() >= 3) pieces.push_back(piece);
        piece.clear();
    }
    return pieces;
}

// The bodies of the cards, with account and device texts full of the
// characters the masking turns on: the masked body holds no piece of them.
TEST_F(EnvelopeTest, CardBodiesLogNoPieceOfTheAccountOrDevice) {
    const std::string userId = "4100,088]0123\"4567\\890{12";
    const std::string token = "CgB6,e3x9[XxU}eQmL:0s2,tW8\"pZr";
    StartHost(testhost::kHostFacts + "account_status=1\nuser_id=" + userId + "\naccess_token=" + token + "\n");
    const std::string deviceId = "5f0c,2a7e]-3b1d\n4c8e\"9a6f,";
    GetGlanboxIni().deviceId = deviceId;
    GetCommonInfo().SetDomainUrl("https://glanbox-dre.example.test");
    std::vector<std::function<bool(cJSON*)>> builders = {
        [](cJSON* root) { return MakeCommonJsonReq(root, "", true, ""); },  // agenda query
        [](cJSON* root) {                                                    // agenda binding
            if (!MakeCommonJsonReq(root, "1", true, "14")) return false;
            cJSON* data = cJSON_AddObjectToObject(root, "data");
            cJSON_AddStringToObject(data, "abilityId", "Cloud_calendar");
            cJSON_AddStringToObject(data, "operateType", "1");
            cJSON_AddStringToObject(data, "openId", "123456");
            return true;
        },
        [](cJSON* root) { return MakeNewsCommonJsonReq(root, "1"); },
        [](cJSON* root) { return MakeNewsCommonJsonReq(root, "57"); },
    };
    for (const auto& build : builders) {
        JsonTree root(cJSON_CreateObject());
        ASSERT_TRUE(build(root.get()));
        std::string body;
        ASSERT_TRUE(PrintJsonBody(root.get(), body));
        std::string masked = MaskRequestBody(body);
        // The time stamp's digits may hold a digit piece of the user id by chance.
        const std::string stamp = "\"ts\":\t\"";
        std::string::size_type at = masked.find(stamp);
        if (at != std::string::npos) masked.erase(at + stamp.size(), masked.find('"', at + stamp.size()) - at - stamp.size());
        for (const std::string& secret : {userId, token, deviceId}) {
            for (const std::string& piece : Pieces(secret))
                EXPECT_EQ(masked.find(piece), std::string::npos) << piece << " in\n" << masked;
        }
        EXPECT_NE(masked.find("\"version\":\t\"11.11.6.308\""), std::string::npos) << masked;
    }
}

// The 36-byte cut never splits a character: it goes before the first byte
// of the character that would not fit whole.
TEST_F(EnvelopeTest, NewsVariantCutsTheDeviceIdAtACharacterBoundary) {
    const std::string ascii35(35, 'd');
    struct Case {
        std::string deviceId;
        std::string sent;
    } cases[] = {
        {ascii35 + "\xC3\xA9x", ascii35},                       // 2 bytes over 35..36
        {ascii35 + "x\xE2\x82\xAC", ascii35 + "x"},            // whole at 36
        {std::string(34, 'd') + "\xE2\x82\xAC" + "x", std::string(34, 'd')},
        {std::string(33, 'd') + "\xF0\x9F\x98\x80" + "x", std::string(33, 'd')},
        {std::string(32, 'd') + "\xF0\x9F\x98\x80" + "x", std::string(32, 'd') + "\xF0\x9F\x98\x80"},
    };
    StartHost(testhost::kSignedInAnswers);
    GetCommonInfo().SetDomainUrl("https://glanbox-dre.example.test");
    for (const Case& c : cases) {
        GetGlanboxIni().deviceId = c.deviceId;
        JsonTree root(cJSON_CreateObject());
        ASSERT_TRUE(MakeNewsCommonJsonReq(root.get(), "1"));
        EXPECT_EQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(root.get(), "deviceId")), c.sent)
            << c.deviceId;
    }
}

TEST(TimeZoneString, StandardOffsetInWholeHours) {
    // POSIX TZ counts hours west of UTC: "IST-5:30" is UTC+05:30.
    struct Case {
        const char* tz;
        const char* expected;
    } cases[] = {
        {"CST-8", "GMT+08:00"},          // bias -480
        {"UTC0", "GMT+00:00"},           // bias 0
        {"EST5", "GMT-05:00"},           // bias 300
        {"IST-5:30", "GMT+05:00"},       // bias -330
        {"NPT-5:45", "GMT+05:00"},       // bias -345
        {"EST5EDT,M3.2.0,M11.1.0", "GMT-05:00"},  // daylight saving never shows
        {"NST3:30", "GMT-03:00"},        // bias 210
        // Winter time as daylight saving that puts the clock back (the zone
        // data's Europe/Dublin): Windows gives the winter offset, bias 0.
        {"IST-1GMT0,M10.5.0,M3.5.0/1", "GMT+00:00"},
        {"Europe/Dublin", "GMT+00:00"},
        {"Europe/London", "GMT+00:00"},
        {"Europe/Berlin", "GMT+01:00"},
        {"Australia/Sydney", "GMT+10:00"},
    };
    for (const Case& c : cases) {
        ScopedEnv tz("TZ", c.tz);
        EXPECT_EQ(GetTimeZoneString(), c.expected) << c.tz;
    }
}

// The zone is kept between requests, and a change is seen: at once when TZ
// names another zone, and after the recheck interval when it does not (a
// change of the system's zone; here the cached value is only compared with a
// fresh look).
TEST(TimeZoneString, KeptZoneFollowsEveryChange) {
    const char* zones[][2] = {{"CST-8", "GMT+08:00"}, {"EST5", "GMT-05:00"}, {"CST-8", "GMT+08:00"},
                              {"UTC0", "GMT+00:00"}, {"NPT-5:45", "GMT+05:00"}};
    for (const auto& zone : zones) {
        ScopedEnv tz("TZ", zone[0]);
        EXPECT_EQ(GetTimeZoneString(), zone[1]) << zone[0];
        EXPECT_EQ(GetTimeZoneString(), zone[1]) << zone[0] << " kept";
        plat::SetMonotonicOffsetMilliseconds(kTimeZoneRecheckMs);
        EXPECT_EQ(GetTimeZoneString(), zone[1]) << zone[0] << " looked at again";
        EXPECT_EQ(CachedStandardTimeBiasMinutes(), plat::StandardTimeBiasMinutes()) << zone[0];
        plat::SetMonotonicOffsetMilliseconds(0);
    }
}

// The time stamp is the true instant, also while daylight-saving time is on.
// Envelopes and log lines made on several host threads at once: every read
// of the zone goes through one lock (ThreadSanitizer reports the C library's
// zone state otherwise).
TEST_F(EnvelopeTest, EnvelopesOnManyThreadsReadTheZoneSafely) {
    StartHost(testhost::kSignedInAnswers);
    constexpr int kThreads = 8;
    constexpr int kEach = 40;
    std::atomic<int> wrongZones{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&wrongZones] {
            for (int i = 0; i < kEach; ++i) {
                JsonTree root(cJSON_CreateObject());
                if (!MakeCommonJsonReq(root.get(), "1", true, "14")) ++wrongZones;
                std::string zone =
                    cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(root.get(), "timeZone"));
                if (zone != "GMT+08:00") ++wrongZones;
                WriteLog(LOG_INFO, "t.cpp", i, "line %d", i);
            }
        });
    }
    for (int i = 0; i < 20; ++i) GetTimeZoneString();
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrongZones, 0);
}

TEST(CurrentTimeMs, TrueEpochMillisecondsDuringDaylightSaving) {
    // Daylight-saving time from the first to the last day of every year.
    ScopedEnv tz("TZ", "AAA3BBB,J1/0,J365/25");
    tzset();
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    ASSERT_GT(local.tm_isdst, 0) << "the zone should be in daylight-saving time now";

    char digits[kTimeTextBytes];
    std::fill(std::begin(digits), std::end(digits), 'x');
    uint64_t before = testsupport::NowMs();
    uint64_t ms = GetCurrentTimeMs(digits);
    uint64_t after = testsupport::NowMs();
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, after);
    EXPECT_EQ(std::string(digits), std::to_string(ms));
    uint64_t again = GetCurrentTimeMs(nullptr);
    EXPECT_GE(again, ms);
    EXPECT_LE(again, testsupport::NowMs());
}

TEST(SplitStringTest, NonEmptyPiecesInOrder) {
    using Pieces = std::vector<std::string>;
    struct Case {
        std::string text;
        std::string delimiters;
        Pieces pieces;
    } cases[] = {
        {"a,,b", ",", {"a", "b"}},
        {",a,", ",", {"a"}},
        {"", ",", {}},
        {",,,", ",", {}},
        {"13800000000:1234:86,13900000000", ",", {"13800000000:1234:86", "13900000000"}},
        {"SF123:SF:138", ":", {"SF123", "SF", "138"}},
        {"a;b,c", ",;", {"a", "b", "c"}},
        {"abc", ",", {"abc"}},
        {"abc", "", {"abc"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitString(c.text, c.delimiters), c.pieces) << c.text;
}

TEST(PrintJsonBodyTest, FormattedWithTabsAndReplacesBody) {
    JsonTree root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "a", "1");
    cJSON* data = cJSON_AddObjectToObject(root.get(), "data");
    cJSON_AddStringToObject(data, "b", "2");
    std::string body = "left over";
    ASSERT_TRUE(PrintJsonBody(root.get(), body));
    EXPECT_EQ(body, "{\n\t\"a\":\t\"1\",\n\t\"data\":\t{\n\t\t\"b\":\t\"2\"\n\t}\n}");
    EXPECT_FALSE(PrintJsonBody(nullptr, body));
    EXPECT_EQ(body, "");
}

}  // namespace
