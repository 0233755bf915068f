// Request URLs: the templates, the card-list renaming, the v3 choice, the
// service kinds, refusals, and which base URL wins.
#include <gtest/gtest.h>

#include <string>

#include "common/commoninfo.h"
#include "common/config.h"
#include "common/urls.h"
#include "log/writelog.h"
#include "testsupport.h"

using namespace glanbox;

namespace {

using testsupport::LogHas;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// Host domain set in SetUp; the expected base of every built URL unless a test changes the domain.
constexpr char kDomain[] = "https://glanbox.example.test";
// Configured cloud URL, also set in SetUp; it becomes the base only when the host domain is empty.
constexpr char kConfigured[] = "https://configured.example.test";

// Picks which of the three builder calls a case goes through, dispatched in Build.
enum class Builder { Channel, Service, NewsView };

struct UrlCase {
    const char* name;
    Builder builder;
    std::string channel;
    std::string method;
    // Read only by the Service builder: in the cases, 1 gives the manage v1 template, 2 the
    // channel v2 template, and 0 or 3 are refused.
    int kind;
    // Expected return of the builder; when false the output string must come back exactly as it
    // went in.
    bool built;
    std::string path;        // what follows the base URL when built
    const char* errorLine;   // an Error line the refusal writes, or null
};

// Each case runs against a library with no host bridge, so the base URL is
// whatever the case puts into the host facts and the configuration.
class UrlTest : public ::testing::Test {
protected:
    // Members are constructed before SetUp runs, so both environment variables are already set
    // when the log path is built here.
    void SetUp() override {
        BuildLogFilePath();
        // Both bases are set, so these cases expect the domain to win over the configured URL.
        GetGlanboxIni().cloudUrl = kConfigured;
        GetCommonInfo().SetDomainUrl(kDomain);
    }

    TempDir log_;
    TempDir noHost_;
    ScopedEnv logEnv_{"GLANBOX_LOG_DIR", log_.Path()};
    // Points at a name inside a fresh empty directory that is never created, so no host file can
    // be found there.
    ScopedEnv hostEnv_{"GLANBOX_HOST_DIR", noHost_.File("absent")};
};

// Routes a case to its builder; the Service overload takes the method first, then the output, then
// the kind.
bool Build(const UrlCase& c, std::string& out) {
    switch (c.builder) {
    case Builder::Channel:
        return GetRequesetUrl(c.channel, c.method, out);
    case Builder::Service:
        return GetRequesetUrl(c.method, out, c.kind);
    case Builder::NewsView:
        return GetNewsViewUrl(c.method, out);
    }
    // Reached only for a value outside the enum; it keeps every path returning a value.
    return false;
}

// In the channel cases, queryCardList keeps its name in the path but becomes getCardList in
// nsp_svc, and v3 is used only when the channel is non-empty; the kind 2 service builder leaves
// queryCardList as it is.
const UrlCase kCases[] = {
    {"channel news, feedback", Builder::Channel, "news", "feedback", 0, true,
     "/glanbox/channel/news/feedback.do?nsp_svc=velmar.glanbox.channel.news.v2.feedback&ver=11.11.6.308", nullptr},
    {"card list renamed in the service value only", Builder::Channel, "news", "queryCardList", 0, true,
     "/glanbox/channel/news/queryCardList.do?nsp_svc=velmar.glanbox.channel.news.v2.getCardList&ver=11.11.6.308",
     nullptr},
    {"empty channel", Builder::Channel, "", "queryAbilityDetail", 0, true,
     "/glanbox/channel/queryAbilityDetail.do?nsp_svc=velmar.glanbox.channel.v2.queryAbilityDetail&ver=11.11.6.308",
     nullptr},
    {"v3 card list", Builder::Channel, "news", "queryCardListv3", 0, true,
     "/glanbox/channel/news/queryCardListv3.do?nsp_svc=velmar.glanbox.channel.news.v3.queryCardListv3&ver=11.11.6.308",
     nullptr},
    {"v3 method without channel keeps v2", Builder::Channel, "", "queryCardListv3", 0, true,
     "/glanbox/channel/queryCardListv3.do?nsp_svc=velmar.glanbox.channel.v2.queryCardListv3&ver=11.11.6.308",
     nullptr},
    {"renaming without channel", Builder::Channel, "", "queryCardList", 0, true,
     "/glanbox/channel/queryCardList.do?nsp_svc=velmar.glanbox.channel.v2.getCardList&ver=11.11.6.308", nullptr},
    {"empty method, channel builder", Builder::Channel, "news", "", 0, false, "",
     "[GetRequesetUrl]strReqMsg is empty"},
    {"service kind 1", Builder::Service, "", "queryServiceParams", 1, true,
     "/glanbox/manage.do?nsp_svc=velmar.glanbox.manage.v1.queryServiceParams&ver=11.11.6.308", nullptr},
    {"service kind 2", Builder::Service, "", "delPersonalData", 2, true,
     "/glanbox/channel/delPersonalData.do?nsp_svc=velmar.glanbox.channel.v2.delPersonalData&ver=11.11.6.308",
     nullptr},
    {"service kind 2 is not renamed", Builder::Service, "", "queryCardList", 2, true,
     "/glanbox/channel/queryCardList.do?nsp_svc=velmar.glanbox.channel.v2.queryCardList&ver=11.11.6.308", nullptr},
    {"unknown kind 0", Builder::Service, "", "manageAbility", 0, false, "", nullptr},
    {"unknown kind 3", Builder::Service, "", "manageAbility", 3, false, "", nullptr},
    {"empty method, service builder", Builder::Service, "", "", 1, false, "",
     "[GetRequesetUrl]strReqMsg is empty"},
    {"news view", Builder::NewsView, "", "view-style", 0, true, "/glanbox/manage/v2/news/view-style?ver=11.11.6.308",
     nullptr},
    {"empty method, news view", Builder::NewsView, "", "", 0, false, "", nullptr},
};

TEST_F(UrlTest, BuildersFollowTheirTemplates) {
    for (const UrlCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Builders append: what the caller had stays in front.
        std::string out = "prefix|";
        EXPECT_EQ(Build(c, out), c.built);
        EXPECT_EQ(out, c.built ? "prefix|" + std::string(kDomain) + c.path : "prefix|");
    }
}

// Checks only refused cases, each with its own log directory so lines from one case cannot count
// for another.
TEST_F(UrlTest, RefusalsLogOnlyWhereExpected) {
    for (const UrlCase& c : kCases) {
        if (c.built) continue;
        SCOPED_TRACE(c.name);
        TempDir log;
        ScopedEnv env("GLANBOX_LOG_DIR", log.Path());
        // Rebuilt after the scoped variable changes, so this case's log lines go to the new
        // directory.
        BuildLogFilePath();
        std::string out;
        ASSERT_FALSE(Build(c, out));
        if (c.errorLine != nullptr) {
            EXPECT_TRUE(LogHas(log.Path(), std::string("[Error]: ") + c.errorLine));
        } else {
            // Refusals without an expected line, such as unknown kinds 0 and 3 or an empty
            // news-view method, must write no log lines at all.
            EXPECT_TRUE(testsupport::ReadLogLines(log.Path()).empty());
        }
    }
}

TEST_F(UrlTest, HostDomainWinsOverConfiguredUrl) {
    std::string base;
    // The domain from SetUp wins over kConfigured.
    GetBaseUrl(base);
    EXPECT_EQ(base, kDomain);

    // A later change of the host's domain is taken at once.
    GetCommonInfo().SetDomainUrl("https://moved.example.test");
    std::string url;
    ASSERT_TRUE(GetRequesetUrl("logistics", "signLogisticsInfo", url));
    EXPECT_EQ(url, "https://moved.example.test/glanbox/channel/logistics/signLogisticsInfo.do?"
                   "nsp_svc=velmar.glanbox.channel.logistics.v2.signLogisticsInfo&ver=11.11.6.308");

    // An empty domain sends the lookup back to the configured URL.
    GetCommonInfo().SetDomainUrl("");
    GetBaseUrl(base);
    EXPECT_EQ(base, kConfigured);

    // Neither: the URL still comes out, starting at the path.
    GetGlanboxIni().cloudUrl.clear();
    url.clear();
    // With both bases empty the build still succeeds, and the result is only the path and query.
    ASSERT_TRUE(GetRequesetUrl("manageAbility", url, 2));
    EXPECT_EQ(url, "/glanbox/channel/manageAbility.do?nsp_svc=velmar.glanbox.channel.v2.manageAbility&ver=11.11.6.308");
}

// Fixed paths get the same base in front and the same version parameter at the end as the built
// URLs.
TEST_F(UrlTest, FixedPathsCloseWithTheVersion) {
    EXPECT_EQ(MakeFixedPathUrl(kQryAgendaPath),
              std::string(kDomain) +
                  "/glanbox/manage/calendar/queryAgendaDetail.do?nsp_svc=velmar.glanbox.manage.v2.queryAgendaDetail"
                  "&ver=11.11.6.308");
    EXPECT_EQ(MakeFixedPathUrl(kQryHotSearchPath),
              std::string(kDomain) +
                  "/glanbox/channel/hotsearch/topwords.do?nsp_svc=velmar.glanbox.channel.v2.topwords&ver=11.11.6.308");
}

// A base URL long enough to pass 255 characters is kept whole: the URL is
// never cut short.
TEST_F(UrlTest, LongBaseUrlIsNotCut) {
    // 8 + 300 + 13 = 321 characters, already past 255 before any path is added.
    std::string longBase = "https://" + std::string(300, 'h') + ".example.test";
    GetCommonInfo().SetDomainUrl(longBase);
    const std::string tail =
        "/glanbox/channel/news/feedback.do?nsp_svc=velmar.glanbox.channel.news.v2.feedback&ver=11.11.6.308";
    std::string url;
    ASSERT_TRUE(GetRequesetUrl("news", "feedback", url));
    EXPECT_GT(url.size(), 255u);
    // Comparing the whole string shows that no character of the base or tail was dropped.
    EXPECT_EQ(url, longBase + tail);

    std::string service;
    ASSERT_TRUE(GetRequesetUrl("queryServiceParams", service, 1));
    EXPECT_EQ(service, longBase + "/glanbox/manage.do?nsp_svc=velmar.glanbox.manage.v1.queryServiceParams&ver=11.11.6.308");

    std::string view;
    ASSERT_TRUE(GetNewsViewUrl("view-style", view));
    EXPECT_EQ(view, longBase + "/glanbox/manage/v2/news/view-style?ver=11.11.6.308");
}

}  // namespace

namespace {

// A base URL of another scheme, from the host's service directory or the
// configuration, would carry the access token in clear: it is refused with
// one Error line and no URL starts with it.
TEST_F(UrlTest, ABaseThatIsNotHttpsIsRefused) {
    // One base from the host's domain and one from the configuration; the domain is empty only
    // where the configured value is the one under test.
    struct Case {
        const char* domain;
        const char* configured;
    };
    // Plain http, an http configured URL behind an empty domain, another scheme, no scheme, and a
    // scheme with one slash are all refused.
    const Case cases[] = {
        {"http://glanbox.example.test", kConfigured},
        {"", "http://configured.example.test"},
        {"ftp://glanbox.example.test", kConfigured},
        {"glanbox.example.test", kConfigured},
        {"https:/glanbox.example.test", kConfigured},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.domain) + " | " + c.configured);
        TempDir log;
        testsupport::ScopedEnv logEnv("GLANBOX_LOG_DIR", log.Path());
        BuildLogFilePath();
        GetCommonInfo().SetDomainUrl(c.domain);
        GetGlanboxIni().cloudUrl = c.configured;
        // Starts non-empty so the test sees that a refused lookup clears the output instead of
        // leaving it unchanged.
        std::string base = "before";
        EXPECT_FALSE(GetBaseUrl(base));
        EXPECT_EQ(base, "");
        std::string url;
        // The URL build itself still succeeds; only the base is left out, so the result starts at
        // the path.
        ASSERT_TRUE(GetRequesetUrl("news", "queryCardList", url));
        EXPECT_EQ(url.rfind("/glanbox/channel/", 0), 0u) << url;
        // The count must be exactly two over the two calls made in this case, not just at least
        // one.
        EXPECT_EQ(testsupport::CountLogLines(log.Path(), "[Error]: [GetBaseUrl]base url is not https, refused"), 2);
    }
    // Upper-case letters of the scheme are still https.
    GetCommonInfo().SetDomainUrl("HTTPS://glanbox.example.test");
    std::string base;
    EXPECT_TRUE(GetBaseUrl(base));
    EXPECT_EQ(base, "HTTPS://glanbox.example.test");
}

}  // namespace
