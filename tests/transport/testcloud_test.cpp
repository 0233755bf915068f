// The test cloud itself, driven by a bare libcurl client: what later tests
// rely on when they read its records.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "testcloud/testcloud.h"
#include "testsupport.h"

namespace {

using testcloud::CloudAnswer;
using testcloud::TestCloud;
using testcloud::TlsVariant;

// libcurl write callback: out is the std::string given as CURLOPT_WRITEDATA, and the bytes are
// appended as they come, zeros included. Returning size * count tells libcurl everything was
// taken; any other count would end the transfer with a write error.
size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// What one POST left behind: libcurl's result, the HTTP status read after the transfer, and the
// answer body gathered by Collect.
struct Reply {
    CURLcode code;
    long status;
    std::string body;
};

// One POST on the given handle, which keeps its connections and sessions.
Reply PostOn(CURL* curl, const std::string& url, const std::string& caFile, const std::string& body,
             curl_slist* headers = nullptr) {
    // The status stays 0 unless a response code was received.
    Reply reply{CURLE_OK, 0, {}};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // POSTFIELDS only points at body's bytes; the explicit size set next makes libcurl send all of
    // them, so a body with zero bytes inside is not cut at the first one.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    // Only the cloud's own CA file is trusted for this transfer.
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    // Set on every call, so a null list clears headers an earlier post on the same handle had set.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    // Points at this call's reply, which is why it is set again for every post on a kept handle.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Three seconds; DelayedAnswerOutlastsAClientTimeout answers after 3500 ms to run past it.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 3000L);
    // "*" bypasses every proxy, so a proxy variable in the environment cannot divert these
    // requests.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    reply.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

// A handle of its own per call, so no connection or session is reused between two Post calls.
Reply Post(const std::string& url, const std::string& caFile, const std::string& body,
           curl_slist* headers = nullptr) {
    CURL* curl = curl_easy_init();
    Reply reply = PostOn(curl, url, caFile, body, headers);
    curl_easy_cleanup(curl);
    return reply;
}

class TestCloudTest : public ::testing::Test {
protected:
    // libcurl's global state is set up once for the whole suite, before any handle is made.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    testsupport::TempDir host;
};

TEST_F(TestCloudTest, RecordsRequestsAndAnswersPerPath) {
    TestCloud cloud(host.Path());
    cloud.Answer("/glanbox/a", 201, std::string("x\0y", 3));
    // Zeta is sent before Alpha, so the order check below cannot pass by alphabetical sorting.
    curl_slist* headers = curl_slist_append(nullptr, "Zeta: 1");
    headers = curl_slist_append(headers, "Alpha: 2");
    std::string body("b\0dy\xff", 5);
    Reply a = Post(cloud.BaseUrl() + "/glanbox/a?nsp_svc=m&ver=1", cloud.CaFile(), body, headers);
    Reply b = Post(cloud.BaseUrl() + "/other", cloud.CaFile(), "");
    curl_slist_free_all(headers);

    EXPECT_EQ(a.code, CURLE_OK);
    EXPECT_EQ(a.status, 201);
    EXPECT_EQ(a.body, std::string("x\0y", 3));
    // No answer is registered for "/other", so the cloud replies 404 with its fixed text.
    EXPECT_EQ(b.status, 404);
    EXPECT_EQ(b.body, "no answer for this path");
    EXPECT_EQ(cloud.CaFile(), host.File("xaglanbox_cacert.pem"));

    std::vector<testcloud::CloudRequest> seen = cloud.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/glanbox/a?nsp_svc=m&ver=1");
    EXPECT_EQ(seen[0].Path(), "/glanbox/a");
    EXPECT_EQ(seen[0].body, body);
    // The lookup finds "Zeta" by its lower-case name, while HeaderNames keeps the names as sent.
    EXPECT_EQ(seen[0].Header("zeta"), "1");
    std::vector<std::string> names = seen[0].HeaderNames();
    auto zeta = std::find(names.begin(), names.end(), "Zeta");
    auto alpha = std::find(names.begin(), names.end(), "Alpha");
    ASSERT_NE(zeta, names.end());
    ASSERT_NE(alpha, names.end());
    EXPECT_LT(zeta, alpha) << "header lines keep the order they were sent in";
    EXPECT_EQ(seen[1].target, "/other");
}

TEST_F(TestCloudTest, LargeBodiesBothWays) {
    TestCloud cloud(host.Path());
    // 3,145,735 bytes, sent and answered, so both directions carry a body of several megabytes
    // whose size is not a power of two.
    std::string big(3 * 1024 * 1024 + 7, 'q');
    cloud.Answer("/big", 200, big);
    Reply reply = Post(cloud.BaseUrl() + "/big", cloud.CaFile(), big);
    EXPECT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.body.size(), big.size());
    ASSERT_EQ(cloud.RequestCount(), 1u);
    EXPECT_EQ(cloud.Requests()[0].body.size(), big.size());
}

TEST_F(TestCloudTest, OnlyTheHomeAuthorityIsTrusted) {
    struct Case {
        TlsVariant variant;
        CURLcode expected;
    };
    const Case cases[] = {
        {TlsVariant::Normal, CURLE_OK},
        {TlsVariant::ForeignCa, CURLE_PEER_FAILED_VERIFICATION},
    };
    for (const Case& c : cases) {
        // A fresh cloud per variant; the ForeignCa server presents a chain that the CA file passed
        // here does not vouch for, which libcurl reports as CURLE_PEER_FAILED_VERIFICATION.
        TestCloud cloud(host.Path(), c.variant);
        EXPECT_EQ(Post(cloud.BaseUrl() + "/", cloud.CaFile(), "x").code, c.expected)
            << static_cast<int>(c.variant);
    }
}

TEST_F(TestCloudTest, DelayedAnswerOutlastsAClientTimeout) {
    TestCloud cloud(host.Path());
    CloudAnswer slow;
    slow.body = "late";
    slow.delayMs = 3500;
    cloud.Answer("/slow", slow);
    // The 3500 ms delay exceeds PostOn's 3000 ms limit, so libcurl gives up with
    // CURLE_OPERATION_TIMEDOUT; the request was still received and recorded once.
    EXPECT_EQ(Post(cloud.BaseUrl() + "/slow", cloud.CaFile(), "x").code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(cloud.RequestCount(), 1u);
}

TEST_F(TestCloudTest, ProxyTunnelsToLoopbackAndRecordsConnect) {
    TestCloud cloud(host.Path());
    cloud.Answer("/p", 200, "via proxy");
    testcloud::TestProxy proxy;
    CURL* curl = curl_easy_init();
    std::string out;
    std::string url = cloud.BaseUrl() + "/p";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "x");
    curl_easy_setopt(curl, CURLOPT_CAINFO, cloud.CaFile().c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.Url().c_str());
    // An empty no-proxy list overrides any no_proxy variable, so even the loopback cloud is
    // reached through the proxy.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
    curl_easy_cleanup(curl);
    EXPECT_EQ(out, "via proxy");
    ASSERT_EQ(proxy.RequestLines().size(), 1u);
    // For an https URL libcurl opens a CONNECT tunnel, so the proxy sees just this one line naming
    // the cloud's loopback address and port; the TLS exchange passes through it.
    EXPECT_EQ(proxy.RequestLines()[0], "CONNECT 127.0.0.1:" + std::to_string(cloud.Port()) + " HTTP/1.1");
}

// Several requests on one kept connection: each is recorded whole, and the
// counts show one connection and one handshake. Without keep-alive every
// request has its own connection, and a client that kept the TLS session
// resumes it.
TEST_F(TestCloudTest, CountsConnectionsAndHandshakes) {
    TestCloud cloud(host.Path());
    // With keep-alive on, the three posts below share one connection because they use the same
    // handle.
    cloud.SetKeepAlive(true);
    cloud.Answer("/k", 200, "kept");
    CURL* curl = curl_easy_init();
    for (int i = 0; i < 3; ++i) {
        // Bodies of 6, 1006 and 2006 bytes ("body N" plus i * 1000 'b's), so each recorded body
        // must be the whole one.
        const std::string body = "body " + std::to_string(i) + std::string(i * 1000, 'b');
        Reply reply = PostOn(curl, cloud.BaseUrl() + "/k", cloud.CaFile(), body);
        ASSERT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.body, "kept");
        EXPECT_EQ(cloud.Requests().at(i).body, body);
    }
    // Read with the test's comment: one connection, one handshake, no resumption.
    EXPECT_EQ(cloud.Counts(), (testcloud::ConnectionCounts{1, 1, 0}));

    cloud.SetKeepAlive(false);
    // The second phase counts from zero.
    cloud.ClearCounts();
    // A new handle holds no TLS session from the first one, so its first post does a full
    // handshake.
    CURL* second = curl_easy_init();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(PostOn(second, cloud.BaseUrl() + "/k", cloud.CaFile(), "b").code, CURLE_OK);
    // Three connections without keep-alive; one full handshake and two resumed sessions, since the
    // handle keeps its session between posts.
    EXPECT_EQ(cloud.Counts(), (testcloud::ConnectionCounts{3, 1, 2}));
    curl_easy_cleanup(second);
    curl_easy_cleanup(curl);
}

}  // namespace
