// Every libcurl option the transport sets, with its value. The test links
// the library's objects with curl_easy_setopt wrapped (see CMakeLists.txt),
// records each call and then hands it to libcurl, so the requests still reach
// the test cloud. The options are compared as a set of (option, value) pairs:
// libcurl reads them all when the transfer starts, so the order in which they
// are set changes nothing a server, a proxy or the host can see.
#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include "transport_fixture.h"

namespace {

struct SetOption {
    CURLoption option;
    std::string value;  // a number, a text, or "pointer"/"null"
    bool operator==(const SetOption&) const = default;
    auto operator<=>(const SetOption&) const = default;
};

std::mutex g_recordedMutex;
std::vector<SetOption> g_recorded;

std::string Describe(CURLoption option, void* pointer) {
    static const CURLoption kTexts[] = {CURLOPT_URL, CURLOPT_ACCEPT_ENCODING, CURLOPT_POSTFIELDS,
                                        CURLOPT_SSL_CIPHER_LIST, CURLOPT_TLS13_CIPHERS, CURLOPT_CAINFO,
                                        CURLOPT_PROXY, CURLOPT_PROTOCOLS_STR, CURLOPT_REDIR_PROTOCOLS_STR};
    for (CURLoption text : kTexts)
        if (option == text && pointer != nullptr) return static_cast<const char*>(pointer);
    return pointer ? "pointer" : "null";
}

std::vector<SetOption> Recorded() {
    std::lock_guard<std::mutex> lock(g_recordedMutex);
    return g_recorded;
}

std::vector<SetOption> Sorted(std::vector<SetOption> options) {
    std::sort(options.begin(), options.end());
    return options;
}

}  // namespace

extern "C" CURLcode __real_curl_easy_setopt(CURL* curl, CURLoption option, ...);

extern "C" CURLcode __wrap_curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    va_list args;
    va_start(args, option);
    CURLcode code;
    SetOption record{option, ""};
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        long value = va_arg(args, long);
        record.value = std::to_string(value);
        code = __real_curl_easy_setopt(curl, option, value);
    } else if (option < CURLOPTTYPE_OFF_T) {
        void* value = va_arg(args, void*);
        record.value = Describe(option, value);
        code = __real_curl_easy_setopt(curl, option, value);
    } else {
        curl_off_t value = va_arg(args, curl_off_t);
        record.value = std::to_string(value);
        code = __real_curl_easy_setopt(curl, option, value);
    }
    va_end(args);
    std::lock_guard<std::mutex> lock(g_recordedMutex);
    g_recorded.push_back(record);
    return code;
}

namespace {

// Whether the platform's proxy answer took in the variables libcurl reads
// for a proxy: without a proxy libcurl is then told there is none ("") instead
// of being left to read them again on every transfer.
bool NoProxyIsSaid() {
    return plat::SystemProxy().coversEnvironment;
}

// Sorted, as Sorted(Recorded()) is. No CA file or directory is named: the
// host's bundle reaches each TLS context through the context callback.
std::vector<SetOption> ExpectedOptions(const std::string& url, const std::string& body,
                                       const std::string& proxy) {
    std::vector<SetOption> expected = {
        {CURLOPT_POST, "1"},
        {CURLOPT_URL, url},
        {CURLOPT_HTTPHEADER, "pointer"},
        {CURLOPT_ACCEPT_ENCODING, ""},
        {CURLOPT_POSTFIELDS, body},
        {CURLOPT_SSL_VERIFYPEER, "1"},
        {CURLOPT_SSL_VERIFYHOST, "2"},
        {CURLOPT_SSL_CIPHER_LIST, "AESGCM:!RSA"},
        {CURLOPT_TLS13_CIPHERS, "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256"},
        {CURLOPT_SSLVERSION, std::to_string(0x10006)},
        {CURLOPT_CAINFO, "null"},
        {CURLOPT_CAPATH, "null"},
        {CURLOPT_SSL_CTX_FUNCTION, "pointer"},
        {CURLOPT_SSL_CTX_DATA, "pointer"},
        {CURLOPT_WRITEFUNCTION, "pointer"},
        {CURLOPT_WRITEDATA, "pointer"},
        {CURLOPT_NOSIGNAL, "1"},
        {CURLOPT_PROTOCOLS_STR, "https"},
        {CURLOPT_REDIR_PROTOCOLS_STR, "https"},
    };
    if (!proxy.empty()) {
        expected.push_back({CURLOPT_PROXYTYPE, "0"});
        expected.push_back({CURLOPT_PROXY, proxy});
    } else if (NoProxyIsSaid()) {
        expected.push_back({CURLOPT_PROXY, ""});
    }
    expected.push_back({CURLOPT_CONNECTTIMEOUT, "3"});
    expected.push_back({CURLOPT_TIMEOUT, "5"});
    expected.push_back({CURLOPT_SHARE, "pointer"});
    expected.push_back({CURLOPT_MAXAGE_CONN, "60"});
    expected.push_back({CURLOPT_XFERINFOFUNCTION, "pointer"});
    expected.push_back({CURLOPT_XFERINFODATA, "pointer"});
    expected.push_back({CURLOPT_NOPROGRESS, "1"});
    return Sorted(expected);
}

TEST_F(TransportTest, OptionsWithoutProxy) {
    cloud.Answer("/o", 200, "answer");
    ASSERT_EQ(PostReuqestCurl(Url("/o?x=1"), "{\"a\":1}", nullptr, 0, g_mapJsonHeader), 0);
    EXPECT_EQ(Sorted(Recorded()), ExpectedOptions(Url("/o?x=1"), "{\"a\":1}", ""));
}

TEST_F(TransportTest, OptionsWithProxyForBothPosts) {
    cloud.Answer("/o", 200, "answer");
    testcloud::TestProxy proxy;
    testsupport::ScopedEnv set("https_proxy", proxy.Url());
    ASSERT_EQ(PostReuqestCurl(Url("/o"), "body", nullptr, 0, g_mapJsonHeader), 0);
    EXPECT_EQ(Sorted(Recorded()), ExpectedOptions(Url("/o"), "body", proxy.Url()));

    {
        std::lock_guard<std::mutex> lock(g_recordedMutex);
        g_recorded.clear();
    }
    // A fresh handle, so that the wide post sets every option too.
    EmptyHandlePool();
    const char16_t json[] = u"application/json";
    char16_t* answer = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(PostReuqestCurlW(testsupport::U16(Url("/o")).c_str(), u"wide", {{u"Content-Type", json}},
                               &answer, &count), 0);
    delete[] answer;
    EXPECT_EQ(Sorted(Recorded()), ExpectedOptions(Url("/o"), "wide", proxy.Url()));
}

// A kept handle keeps its constant options: the next request on it sets only
// its own, a proxy that went away is set back to none (to libcurl's default
// where the platform does not read libcurl's variables), and one that comes
// back is set again and used.
TEST_F(TransportTest, KeptHandleSetsOnlyTheRequestsOwnOptions) {
    cloud.Answer("/o", 200, "answer");
    std::vector<SetOption> kept = {
        {CURLOPT_URL, Url("/o")},         {CURLOPT_HTTPHEADER, "pointer"}, {CURLOPT_POSTFIELDS, "second"},
        {CURLOPT_SSL_CTX_DATA, "pointer"}, {CURLOPT_WRITEDATA, "pointer"},
        {CURLOPT_XFERINFODATA, "pointer"}, {CURLOPT_NOPROGRESS, "1"},
    };
    {
        testcloud::TestProxy proxy;
        testsupport::ScopedEnv set("https_proxy", proxy.Url());
        ASSERT_EQ(PostReuqestCurl(Url("/o"), "first", nullptr, 0, g_mapJsonHeader), 0);
    }
    ASSERT_EQ(IdleHandleCount(), 1u);
    {
        std::lock_guard<std::mutex> lock(g_recordedMutex);
        g_recorded.clear();
    }
    testsupport::ScopedEnv none("https_proxy", "");
    ASSERT_EQ(PostReuqestCurl(Url("/o"), "second", nullptr, 0, g_mapJsonHeader), 0);
    kept.push_back({CURLOPT_PROXY, NoProxyIsSaid() ? "" : "null"});
    EXPECT_EQ(Sorted(Recorded()), Sorted(kept));
    {
        std::lock_guard<std::mutex> lock(g_recordedMutex);
        g_recorded.clear();
    }
    ASSERT_EQ(PostReuqestCurl(Url("/o"), "second", nullptr, 0, g_mapJsonHeader), 0);
    kept.pop_back();
    EXPECT_EQ(Sorted(Recorded()), Sorted(kept));
    {
        std::lock_guard<std::mutex> lock(g_recordedMutex);
        g_recorded.clear();
    }
    testcloud::TestProxy back;
    testsupport::ScopedEnv set("https_proxy", back.Url());
    ASSERT_EQ(PostReuqestCurl(Url("/o"), "second", nullptr, 0, g_mapJsonHeader), 0);
    kept.push_back({CURLOPT_PROXYTYPE, "0"});
    kept.push_back({CURLOPT_PROXY, back.Url()});
    EXPECT_EQ(Sorted(Recorded()), Sorted(kept));
    EXPECT_EQ(back.RequestLines().size(), 1u) << "the kept handle's next request goes through the proxy";
}

TEST_F(TransportTest, NoHeaderGivesANullList) {
    ASSERT_EQ(PostReuqestCurl(Url("/o"), "b", nullptr, 0, HeaderMap{{"", "x"}, {"B", "2"}}), 0);
    std::vector<SetOption> recorded = Recorded();
    EXPECT_NE(std::find(recorded.begin(), recorded.end(), SetOption{CURLOPT_HTTPHEADER, "null"}), recorded.end());
    EXPECT_EQ(std::find(recorded.begin(), recorded.end(), SetOption{CURLOPT_HTTPHEADER, "pointer"}), recorded.end());
}

}  // namespace
