// The hot-search card's two exports, run through the library as a host loads
// it, against the local HTTPS test cloud and the stand-in bridge.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cardhost.h"
#include "cardrows.h"
#include "glanboxmsghandle.h"
#include "testsupport.h"

namespace {

using cardkit::CardContract;
using cardkit::CardHost;
using cardkit::CommonBody;
using cardkit::HostBuffer;
using cardkit::WithoutTimeStamp;

constexpr char kRealTimePath[] = "/glanbox/channel/news/queryCardList.do";
constexpr char kRealTimeTarget[] =
    "/glanbox/channel/news/queryCardList.do?nsp_svc=velmar.glanbox.channel.news.v2.getCardList&ver=11.11.6.308";
constexpr char kTopWordsPath[] = "/glanbox/channel/hotsearch/topwords.do";
constexpr char kTopWordsTarget[] =
    "/glanbox/channel/hotsearch/topwords.do?nsp_svc=velmar.glanbox.channel.v2.topwords&ver=11.11.6.308";

constexpr char kRealTimeMembers[] =
    "\t\"userGrant\":\t\"111\",\n"
    "\t\"refreshTimes\":\t\"1\",\n"
    "\t\"data\":\t{\n"
    "\t\t\"cpType\":\t\"news\",\n"
    "\t\t\"style\":\t{\n"
    "\t\t\t\"template\":\t[\"102\"],\n"
    "\t\t\t\"pageSize\":\t14,\n"
    "\t\t\t\"pages\":\t2,\n"
    "\t\t\t\"refresh\":\t\"001\",\n"
    "\t\t\t\"cachedCount\":\t20\n"
    "\t\t},\n"
    "\t\t\"disableTopNews\":\t\"1\",\n"
    "\t\t\"flowId\":\t\"1650\",\n"
    "\t\t\"recommendFlag\":\t\"0\"\n"
    "\t}";

using Query = bool(const GLANBOX_WCHAR*, char*, unsigned int);

bool Call(const CardHost& host, const char* name, const GLANBOX_WCHAR* text, char* out, unsigned int size) {
    return host.Get<Query>(name)(text, out, size);
}

// The two exports as rows of the card contract table (cardrows.h). Both
// dump the answer at Debug level as the masking lays it out.
std::vector<CardContract> HotSearchRows(const std::string& base) {
    return {
        {.name = "QryRTHotSearch",
         .call = [](const CardHost& h, HostBuffer& out) {
             return Call(h, "QryRTHotSearch", u"not sent", out.data(), out.size());
         },
         .path = kRealTimePath,
         .target = kRealTimeTarget,
         .body = CommonBody("1", "3", kRealTimeMembers),
         .logLines = {"[Info]: qry real-time hotsearch, url = " + base + kRealTimeTarget,
                      "[Info]: qry hot search req:", "[Info]: [qry hot search]response>>: success"},
         .unreachableLines = {"[Info]: [qry real-time hot search] response>>: 7"},
         .answerTexts = {"[qry hot search]response>>: success"},
         .everyLevelTexts = {"[Debug]: [qry hot search]response<<", "\t\"resultCode\":\t\"0\","}},
        {.name = "QryHotSearch",
         .call = [](const CardHost& h, HostBuffer& out) {
             return Call(h, "QryHotSearch", u"not sent", out.data(), out.size());
         },
         .path = kTopWordsPath,
         .target = kTopWordsTarget,
         .body = CommonBody("82", "3", ""),
         .logLines = {"[Info]: [Qry Hot Search] url = " + base + kTopWordsTarget, "[Info]: qry hot search req:",
                      "[Info]: [qry hot search]response>>: success"},
         .unreachableLines = {"[Info]: [qry hot search]response>>: 7"},
         .answerTexts = {"[qry hot search]response>>: success"},
         .everyLevelTexts = {"[Debug]: [qry hot search]response<<", "\t\"resultCode\":\t\"0\","}},
    };
}

using cardkit::CardRows;
INSTANTIATE_TEST_SUITE_P(HotSearch, CardRows, cardkit::RowsOf(HotSearchRows), cardkit::RowName);

class HotSearchTest : public ::testing::Test {
protected:
    explicit HotSearchTest(std::string base = "") {
        CardHost::Options options;
        options.baseUrl = std::move(base);
        host_ = std::make_unique<CardHost>(options);
        host_->Cloud().Answer(kRealTimePath, 200, "{\"hot\":[]}");
        host_->Cloud().Answer(kTopWordsPath, 200, "{\"words\":[]}");
    }

    std::unique_ptr<CardHost> host_;
};

TEST_F(HotSearchTest, TextArgumentIsNotSent) {
    ASSERT_TRUE(host_->Init());
    HostBuffer out(256);
    for (const char* name : {"QryRTHotSearch", "QryHotSearch"}) {
        SCOPED_TRACE(name);
        host_->Cloud().ClearRequests();
        EXPECT_TRUE(Call(*host_, name, u"", out.data(), out.size()));
        EXPECT_TRUE(Call(*host_, name, u"\"userGrant\":\"999\",\u4E00", out.data(), out.size()));
        std::vector<testcloud::CloudRequest> requests = host_->Cloud().Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(WithoutTimeStamp(requests[0].body), WithoutTimeStamp(requests[1].body));
    }
}

struct Refusal {
    const char* name;
    const GLANBOX_WCHAR* text;
    bool buffer;
    std::vector<std::string> lines;
};

TEST_F(HotSearchTest, RefusalsSendNothing) {
    const std::vector<Refusal> refusals = {
        {"QryRTHotSearch", u"x", false, {"[Error]: response buf is null,quit"}},
        {"QryRTHotSearch", nullptr, true, {"[Error]: [QryRTHotSearch]param error"}},
        {"QryRTHotSearch", nullptr, false, {"[Error]: response buf is null,quit"}},
        {"QryHotSearch", u"x", false, {}},
        {"QryHotSearch", nullptr, true, {"[Error]: [QryHotSearch]param error"}},
    };
    ASSERT_TRUE(host_->Init());
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(std::string(refusal.name) + (refusal.buffer ? " null text" : " null buffer"));
        std::vector<std::string> before = host_->LogMessages();
        HostBuffer out(64);
        EXPECT_FALSE(Call(*host_, refusal.name, refusal.text, refusal.buffer ? out.data() : nullptr, out.size()));
        EXPECT_TRUE(out.Untouched());
        EXPECT_EQ(host_->LogMessagesSince(before), refusal.lines);
    }
    EXPECT_EQ(host_->Cloud().RequestCount(), 0u);
}

TEST_F(HotSearchTest, NotInitialised) {
    HostBuffer out(64);
    EXPECT_FALSE(Call(*host_, "QryRTHotSearch", u"x", out.data(), out.size()));
    EXPECT_EQ(host_->LogMessages(), std::vector<std::string>{"[Error]: qry real time hot search before init,quit"});
    EXPECT_FALSE(Call(*host_, "QryHotSearch", u"x", out.data(), out.size()));
    EXPECT_EQ(host_->LogMessages().size(), 1u);
    EXPECT_TRUE(out.Untouched());
    EXPECT_EQ(host_->Cloud().RequestCount(), 0u);
}

}  // namespace

namespace {

// A service directory that names a plain http base: the body would carry
// the access token in clear. Each export refuses with one Error line and
// fails without sending anything.
class PlainHttpHotSearchTest : public HotSearchTest {
protected:
    PlainHttpHotSearchTest() : HotSearchTest("http://127.0.0.1:1") {}
};

TEST_F(PlainHttpHotSearchTest, NothingIsSentOverPlainHttp) {
    ASSERT_TRUE(host_->Init());
    HostBuffer out(64);
    EXPECT_FALSE(Call(*host_, "QryRTHotSearch", u"x", out.data(), out.size()));
    EXPECT_FALSE(Call(*host_, "QryHotSearch", u"x", out.data(), out.size()));
    EXPECT_TRUE(out.Untouched());
    EXPECT_EQ(host_->CountLog("[Error]: [GetBaseUrl]base url is not https, refused"), 2);
    // No connection was tried: the URL has no base to connect to.
    EXPECT_EQ(host_->CountLog("[Info]: [qry real-time hot search] response>>: 7"), 0);
    EXPECT_EQ(host_->CountLog("[Info]: [qry hot search]response>>: 7"), 0);
    EXPECT_EQ(host_->Cloud().RequestCount(), 0u);
}

}  // namespace
