// The hot-search card's two exports, run through the library as a host loads
// it, against the local HTTPS test cloud and the stand-in bridge.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cardhost.h"
#include "cardrows.h"
#include "hotsearch_rows.h"
#include "glanboxmsghandle.h"
#include "testsupport.h"

namespace {

using namespace hotsearchrows;

using cardkit::CardRows;
// Every row from HotSearchRows runs through the shared CardRows suite, and RowName gives each
// instance its name.
INSTANTIATE_TEST_SUITE_P(HotSearch, CardRows, cardkit::RowsOf(HotSearchRows), cardkit::RowName);

class HotSearchTest : public ::testing::Test {
protected:
    // The default gives an empty base, while PlainHttpHotSearchTest passes a plain http one. Both
    // paths get a 200 answer before any test body runs, so any request that is sent succeeds.
    explicit HotSearchTest(std::string base = "") {
        CardHost::Options options;
        options.baseUrl = std::move(base);
        host_ = std::make_unique<CardHost>(options);
        host_->Cloud().Answer(kRealTimePath, 200, "{\"hot\":[]}");
        host_->Cloud().Answer(kTopWordsPath, 200, "{\"words\":[]}");
    }

    std::unique_ptr<CardHost> host_;
};

// Two calls per export, one with an empty text and one with a text shaped like a body member plus
// a non-ASCII character, must give bodies equal apart from the time stamp. Clearing the requests
// first keeps the count at two for each name.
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

// buffer says whether a real buffer or null is passed, and lines holds the exact log lines the
// call must add.
struct Refusal {
    const char* name;
    const GLANBOX_WCHAR* text;
    bool buffer;
    std::vector<std::string> lines;
};

TEST_F(HotSearchTest, RefusalsSendNothing) {
    // With both text and buffer null, QryRTHotSearch logs the buffer error rather than the param
    // error. QryHotSearch refuses a null buffer with no line at all.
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
        // A log snapshot taken before the call, so that only the lines this call adds are
        // compared.
        std::vector<std::string> before = host_->LogMessages();
        HostBuffer out(64);
        // out.size() is passed even when the buffer pointer is null.
        EXPECT_FALSE(Call(*host_, refusal.name, refusal.text, refusal.buffer ? out.data() : nullptr, out.size()));
        EXPECT_TRUE(out.Untouched());
        EXPECT_EQ(host_->LogMessagesSince(before), refusal.lines);
    }
    // None of the five refusals reached the cloud.
    EXPECT_EQ(host_->Cloud().RequestCount(), 0u);
}

// Before Init only QryRTHotSearch logs; QryHotSearch fails silently, so the log still holds one
// line.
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

// The https check fails while the URL is being built, so neither export logs its unreachable line
// and the cloud gets no request.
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
