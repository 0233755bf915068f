// Posts on pooled handles against a test cloud that keeps connections open:
// what a kept connection or TLS session must not carry from one request to
// the next (headers, answers, trust, proxy, a failed transfer's state).
#include <thread>

#include "makehttps/handlepool.h"
#include "testcloud/certs.h"
#include "transport_fixture.h"

namespace {

using testcloud::CloudAnswer;
using testcloud::ConnectionCounts;
using testcloud::TestCloud;
using testcloud::TlsVariant;
using testsupport::U16;

// Past the bundle's re-check interval of a second.
constexpr int64_t kCaRecheckMs = 1100;

class HandlePoolTest : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        cloud.SetKeepAlive(true);
        cloud.Answer("/ok", 200, "fine");
    }

    // A post with the JSON header set; the answer goes to text.
    int32_t Post(const std::string& path, std::u16string& text, const std::string& body = "q") {
        uint32_t bytes = 0;
        return PostReuqestCurl(Url(path), body, nullptr, 0, g_mapJsonHeader, &text, &bytes);
    }

    // Makes the host's bundle vouch only for the foreign authority.
    void TrustOnlyTheForeignAuthority() {
        testsupport::WriteFile(cloud.CaFile(), testcloud::CertificatePem(testcloud::ForeignAuthority().cert.get()));
    }
};

// Sequential posts of both kinds on one thread share one connection, and each
// request carries exactly its own headers and body: the very header lines a
// fresh handle per request sends.
TEST_F(HandlePoolTest, SequentialPostsShareOneConnectionAndSendWhatFreshHandlesSend) {
    struct Case {
        HeaderMap headers;
        std::string body;
        std::vector<std::string> sentNames;
        std::string contentType;
    };
    const std::string form = "application/x-www-form-urlencoded";  // libcurl's own for a POST
    const Case cases[] = {
        {{{"B", "2"}, {"A", "1"}}, "first", {"A", "B"}, form},
        {{{"Content-Type", "application/json"}, {"W", "1"}}, std::string(70000, 'x'), {"W"}, "application/json"},
        {{{"Z", "26"}}, "third", {"Z"}, form},
    };
    auto postAll = [&] {
        cloud.ClearRequests();
        cloud.ClearCounts();
        for (const Case& c : cases) {
            std::u16string text;
            uint32_t bytes = 0;
            EXPECT_EQ(PostReuqestCurl(Url("/ok"), c.body, nullptr, 0, c.headers, &text, &bytes), 0);
            EXPECT_EQ(text, u"fine");
        }
        const char16_t wideValue[] = u"w";
        char16_t* answer = nullptr;
        uint32_t count = 0;
        EXPECT_EQ(PostReuqestCurlW(U16(Url("/ok")).c_str(), u"wide", {{u"W", wideValue}}, &answer, &count), 0);
        EXPECT_EQ(answer != nullptr ? std::u16string(answer) : u"", u"fine");
        delete[] answer;
        return cloud.Requests();
    };
    SetHandleReuse(false);
    const std::vector<testcloud::CloudRequest> fresh = postAll();
    EXPECT_EQ(cloud.Counts(), (ConnectionCounts{4, 4, 0}));
    SetHandleReuse(true);
    const std::vector<testcloud::CloudRequest> seen = postAll();
    EXPECT_EQ(cloud.Counts(), (ConnectionCounts{1, 1, 0}));

    ASSERT_EQ(seen.size(), 4u);
    ASSERT_EQ(fresh.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(seen[i].target, fresh[i].target) << "request " << i;
        EXPECT_EQ(seen[i].headerLines, fresh[i].headerLines) << "request " << i;
        EXPECT_EQ(seen[i].body, fresh[i].body) << "request " << i;
    }
    const std::vector<std::string> all = {"A", "B", "W", "Z"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].body, cases[i].body);
        std::vector<std::string> names;
        for (const std::string& name : seen[i].HeaderNames())
            if (std::find(all.begin(), all.end(), name) != all.end()) names.push_back(name);
        EXPECT_EQ(names, cases[i].sentNames) << "request " << i;
        EXPECT_EQ(seen[i].Header("Content-Type"), cases[i].contentType) << "request " << i;
    }
    EXPECT_EQ(seen[3].body, "wide");
    EXPECT_EQ(seen[3].Header("W"), "w");
    EXPECT_EQ(seen[3].Header("A"), "");
    EXPECT_EQ(seen[3].Header("Content-Type"), form);
}

// When the trust changes, neither an open connection nor a cached TLS
// session made under the old trust may carry the next request: it is
// verified against the new bundle and refused.
TEST_F(HandlePoolTest, ChangedTrustIsCheckedOnTheNextRequestDespiteOpenConnections) {
    enum class Change { ReplaceBundle, OtherHostDirectory, RemoveBundle };
    struct Case {
        Change change;
        bool keepAlive;
        int32_t expected;
    };
    const Case cases[] = {
        {Change::ReplaceBundle, true, CURLE_PEER_FAILED_VERIFICATION},
        {Change::ReplaceBundle, false, CURLE_PEER_FAILED_VERIFICATION},
        {Change::OtherHostDirectory, true, CURLE_PEER_FAILED_VERIFICATION},
        {Change::OtherHostDirectory, false, CURLE_PEER_FAILED_VERIFICATION},
        {Change::RemoveBundle, true, CURLE_SSL_CACERT_BADFILE},
    };
    const std::string trusted = testsupport::ReadFile(cloud.CaFile());
    for (const Case& c : cases) {
        const std::string label = "case " + std::to_string(static_cast<int>(c.change)) + "/" +
                                  std::to_string(c.keepAlive);
        testsupport::WriteFile(cloud.CaFile(), trusted);
        PassTime(kCaRecheckMs);
        cloud.SetKeepAlive(c.keepAlive);
        std::u16string text;
        ASSERT_EQ(Post("/ok", text), 0) << label;
        ASSERT_EQ(Post("/ok", text), 0) << label;  // on the kept connection or a resumed session
        cloud.ClearCounts();

        testsupport::TempDir other;
        testsupport::ScopedEnv otherHost("GLANBOX_HOST_DIR", c.change == Change::OtherHostDirectory
                                                                 ? other.Path()
                                                                 : host.Path());
        if (c.change == Change::ReplaceBundle) TrustOnlyTheForeignAuthority();
        if (c.change == Change::OtherHostDirectory)
            testsupport::WriteFile(other.File(kCaBundleFileName),
                                   testcloud::CertificatePem(testcloud::ForeignAuthority().cert.get()));
        if (c.change == Change::RemoveBundle) std::remove(cloud.CaFile().c_str());
        if (c.change != Change::OtherHostDirectory) PassTime(kCaRecheckMs);
        EXPECT_EQ(Post("/ok", text), c.expected) << label;
        EXPECT_EQ(cloud.Counts().resumedHandshakes, 0u) << label;
    }
}

// A handle idle for longer than a connection may be kept is closed instead
// of lent: the next request opens a new connection. Up to the limit the kept
// one serves.
TEST_F(HandlePoolTest, AHandleIdlePastTheExpiryMakesANewConnection) {
    struct Case {
        int64_t idleMs;
        size_t connections;  // accepted by the cloud for the two posts
    };
    // Real time between the calls adds to the moved clock (a whole tick of
    // about 16 ms on Windows), so the kept case stays a second inside the
    // limit; the expired one is past it whatever is added.
    const Case cases[] = {
        {kMaxConnectionIdleSeconds * 1000 - 1000, 1},
        {kMaxConnectionIdleSeconds * 1000 + 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.idleMs);
        EmptyHandlePool();
        std::u16string text;
        ASSERT_EQ(Post("/ok", text), 0);
        ASSERT_EQ(IdleHandleCount(), 1u);
        cloud.ClearCounts();
        ASSERT_EQ(Post("/ok", text), 0);
        EXPECT_EQ(cloud.Counts().accepted, 0u) << "the kept connection served";
        PassTime(c.idleMs);
        ASSERT_EQ(Post("/ok", text), 0);
        EXPECT_EQ(text, u"fine");
        EXPECT_EQ(cloud.Counts().accepted, c.connections - 1);
    }
}

// The proxy is asked on every call, and libcurl keeps connections through a
// proxy apart from direct ones.
TEST_F(HandlePoolTest, AProxyChangeBetweenCallsIsHonoured) {
    testcloud::TestProxy proxy;
    const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(cloud.Port()) + " HTTP/1.1";
    std::u16string text;
    ASSERT_EQ(Post("/ok", text), 0);
    {
        testsupport::ScopedEnv set("https_proxy", proxy.Url());
        ASSERT_EQ(Post("/ok", text), 0);
        EXPECT_EQ(proxy.RequestLines(), std::vector<std::string>{connect});
    }
    ASSERT_EQ(Post("/ok", text), 0);
    EXPECT_EQ(text, u"fine");
    EXPECT_EQ(proxy.RequestLines(), std::vector<std::string>{connect});
    EXPECT_EQ(cloud.RequestCount(), 3u);
}

// A failed transfer leaves nothing behind that the next one could take up:
// neither a late answer on the old connection nor a broken TLS state. Its
// handle is not pooled again.
TEST_F(HandlePoolTest, AFailureDoesNotPoisonTheNextRequest) {
    CloudAnswer slow;
    slow.body = "late";
    slow.delayMs = 2500;
    cloud.Answer("/slow", slow);
    // A shorter limit than five seconds, so as not to wait for it.
    SetTransferTimeLimitForTests(1);
    struct RestoreLimit {
        ~RestoreLimit() { SetTransferTimeLimitForTests(0); }
    } restoreLimit;
    TestCloud foreign(host.Path(), TlsVariant::ForeignCa);
    testsupport::TempDir emptyHost;
    struct Case {
        std::function<int32_t()> fail;
        int32_t expected;
    };
    std::u16string ignored;
    const Case cases[] = {
        {[&] { return Post("/slow", ignored); }, CURLE_OPERATION_TIMEDOUT},
        {[&] {
             uint32_t bytes = 0;
             return PostReuqestCurl(foreign.BaseUrl() + "/", "q", nullptr, 0, g_mapJsonHeader, &ignored, &bytes);
         },
         CURLE_PEER_FAILED_VERIFICATION},
        {[&] {
             testsupport::ScopedEnv noBundle("GLANBOX_HOST_DIR", emptyHost.Path());
             return Post("/ok", ignored);
         },
         CURLE_SSL_CACERT_BADFILE},
    };
    int caseNumber = 0;
    for (const Case& c : cases) {
        ++caseNumber;
        std::u16string text;
        ASSERT_EQ(Post("/ok", text, "before"), 0) << caseNumber;
        EXPECT_EQ(c.fail(), c.expected) << caseNumber;
        EXPECT_EQ(IdleHandleCount(), 0u) << "the failed handle was cleaned up, case " << caseNumber;
        cloud.ClearRequests();
        ASSERT_EQ(Post("/ok", text, "after"), 0) << caseNumber;
        EXPECT_EQ(text, u"fine") << caseNumber;
        ASSERT_EQ(cloud.RequestCount(), 1u) << caseNumber;
        EXPECT_EQ(cloud.Requests().at(0).body, "after") << caseNumber;
    }
}

TEST_F(HandlePoolTest, ConcurrentCallersGetHandlesOfTheirOwnAndFewStayIdle) {
    constexpr int kThreads = 8;
    for (int i = 0; i < kThreads; ++i) cloud.Answer("/t" + std::to_string(i), 200, std::string(3000 + i, 'a' + i));
    std::vector<std::vector<std::u16string>> texts(kThreads, std::vector<std::u16string>(3));
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (auto& text : texts[i])
                if (Post("/t" + std::to_string(i), text) != 0) text = u"failed";
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i)
        for (const std::u16string& text : texts[i])
            EXPECT_EQ(text, std::u16string(3000 + i, static_cast<char16_t>(u'a' + i))) << i;
    EXPECT_LE(IdleHandleCount(), kMaxIdleHandles);
    EXPECT_GE(IdleHandleCount(), 1u);
    EmptyHandlePool();
    EXPECT_EQ(IdleHandleCount(), 0u);
}

}  // namespace
