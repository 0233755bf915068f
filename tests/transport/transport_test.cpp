// PostReuqestCurl and PostReuqestCurlW against the local test cloud.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "mountns.h"
#include "testcloud/certs.h"
#include "transport_fixture.h"

namespace {

using testcloud::CloudAnswer;
using testcloud::TestCloud;
using testcloud::TlsVariant;
using testsupport::U16;

// As bytes this is 0xAA 0xAA, which lets a check look at single bytes of a char16_t buffer.
constexpr char16_t kUntouched = 0xAAAA;

// Names of the recorded header lines that are among wanted, in sent order.
std::vector<std::string> SentNames(const testcloud::CloudRequest& request,
                                   const std::vector<std::string>& wanted) {
    // Keeps only the test's own header names, leaving out those libcurl adds, in the order they
    // went out.
    std::vector<std::string> names;
    for (const std::string& name : request.HeaderNames())
        if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) names.push_back(name);
    return names;
}

// An exact match of one recorded header line; the transport writes "Name:value" without a space,
// so expected lines are spelled that way.
bool HasLine(const testcloud::CloudRequest& request, const std::string& line) {
    const auto& lines = request.headerLines;
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(TransportTest, HeadersGoOutInByteOrderOfNamesWithoutBlanks) {
    HeaderMap headers{{"b-second", "2"}, {"Zed", "3"}, {"A-First", "1"}, {"a-lower", "4"}};
    // HeaderMap holds one value per name, so this replaces "3".
    headers["Zed"] = "last wins";
    ASSERT_EQ(PostReuqestCurl(Url("/h"), "x", nullptr, 0, headers), 0);
    ASSERT_EQ(cloud.RequestCount(), 1u);
    auto request = cloud.Requests()[0];
    // Byte order puts upper-case letters (0x41 to 0x5A) before lower-case ones, so "Zed" goes out
    // before "a-lower".
    EXPECT_EQ(SentNames(request, {"b-second", "Zed", "A-First", "a-lower"}),
              (std::vector<std::string>{"A-First", "Zed", "a-lower", "b-second"}));
    EXPECT_TRUE(HasLine(request, "A-First:1"));
    EXPECT_TRUE(HasLine(request, "Zed:last wins"));
}

TEST_F(TransportTest, EmptyNameStopsTheWalkAndEmptyValueIsSkipped) {
    struct Case {
        HeaderMap headers;
        std::vector<std::string> expected;  // our lines, in the order sent
    };
    // The empty name is met first in byte order, so the first case sends none of its lines; an
    // empty value skips only its own header; a caller's Accept-Encoding is sent as given, before
    // Content-Type.
    const Case cases[] = {
        {{{"", "x"}, {"A", "1"}, {"B", "2"}}, {}},
        {{{"A", ""}, {"B", "2"}, {"C", "3"}}, {"B:2", "C:3"}},
        {{{"Content-Type", "application/json"}, {"Accept-Encoding", "deflate"}},
         {"Accept-Encoding:deflate", "Content-Type:application/json"}},
    };
    // "A:1" and "A:" are listed so that a line that should have been held back would show up in
    // sent.
    const std::vector<std::string> candidates = {"A:1", "A:", "B:2", "C:3", "Accept-Encoding:deflate",
                                                 "Content-Type:application/json"};
    for (const Case& c : cases) {
        // Each case reads Requests()[0], so the previous case's records are dropped first.
        cloud.ClearRequests();
        ASSERT_EQ(PostReuqestCurl(Url("/h"), "x", nullptr, 0, c.headers), 0);
        ASSERT_EQ(cloud.RequestCount(), 1u);
        const testcloud::CloudRequest request = cloud.Requests()[0];
        std::vector<std::string> sent;
        for (const std::string& line : request.headerLines)
            if (std::find(candidates.begin(), candidates.end(), line) != candidates.end()) sent.push_back(line);
        EXPECT_EQ(sent, c.expected);
    }
}

TEST_F(TransportTest, ConstantHeaderSetsAndOfferedEncodings) {
    ASSERT_EQ(PostReuqestCurl(Url("/j"), "{}", nullptr, 0, g_mapJsonHeader), 0);
    ASSERT_EQ(PostReuqestCurl(Url("/t"), "x", nullptr, 0, g_mapTextHeader), 0);
    auto requests = cloud.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(HasLine(requests[0], "Content-Type:application/json"));
    EXPECT_TRUE(HasLine(requests[1], "Content-Type:text/plain"));
    // The transport sets CURLOPT_ACCEPT_ENCODING to "" (see the options test), with which libcurl
    // offers every encoding it was built with.
    EXPECT_NE(requests[0].Header("Accept-Encoding").find("gzip"), std::string::npos)
        << "every content encoding libcurl supports is offered";
}

TEST_F(TransportTest, LongHeaderLineIsCutAt255Bytes) {
    HeaderMap headers{{"X-Long", std::string(400, 'v')}};
    ASSERT_EQ(PostReuqestCurl(Url("/h"), "x", nullptr, 0, headers), 0);
    // The limit counts the whole line: "X-Long:" takes 7 of the 255 bytes, leaving 248 'v's.
    std::string expected = "X-Long:" + std::string(255 - 7, 'v');
    EXPECT_TRUE(HasLine(cloud.Requests().at(0), expected));
}

TEST_F(TransportTest, BodyIsSentByteForByteUpToItsFirstZero) {
    const std::string withZero("before\0after", 12);
    struct Case {
        std::string body;
        std::string sent;
    };
    // JSON with control characters and UTF-8, form-style text with %20 and +, a zero inside (only
    // the 6 bytes of "before" go out) and an empty body.
    const Case cases[] = {
        {"{\n\t\"a\":\t\"\xE4\xB8\x96\xF0\x9F\x98\x80\"\n}", "{\n\t\"a\":\t\"\xE4\xB8\x96\xF0\x9F\x98\x80\"\n}"},
        {"nsp_params=[{\"x\":1}]&b=%20+", "nsp_params=[{\"x\":1}]&b=%20+"},
        {withZero, "before"},
        {"", ""},
    };
    for (const Case& c : cases) {
        cloud.ClearRequests();
        ASSERT_EQ(PostReuqestCurl(Url("/b?nsp_svc=m&ver=1"), c.body, nullptr, 0, g_mapJsonHeader), 0);
        auto request = cloud.Requests().at(0);
        EXPECT_EQ(request.method, "POST");
        // The query string reaches the server unchanged in the request target.
        EXPECT_EQ(request.target, "/b?nsp_svc=m&ver=1");
        EXPECT_EQ(request.body, c.sent);
    }
}

// The transport's return code and the caller's buffer as the post left it.
struct Delivery {
    int32_t code;
    std::vector<char16_t> buffer;
};

class BufferModeTest : public TransportTest {
protected:
    Delivery Post(const std::string& answer, uint32_t outSize, int status = 200) {
        cloud.Answer("/a", status, answer);
        // outSize counts bytes, the vector units: outSize / 2 units plus 4 more, all kUntouched,
        // so writes past the stated size show. For outSize 8 that is 8 units.
        Delivery d{0, std::vector<char16_t>(outSize / 2 + 4, kUntouched)};
        d.code = PostReuqestCurl(Url("/a"), "q", d.buffer.data(), outSize, g_mapJsonHeader);
        return d;
    }
};

TEST_F(BufferModeTest, CopiesOnlyWhenTheBufferExceedsTwoN) {
    // "abc": N = 4, 2N = 8 bytes.
    Delivery equal = Post("abc", 8);
    EXPECT_EQ(equal.code, 0);
    // With outSize exactly 2N nothing is copied, not even a terminator, and the post still returns
    // 0.
    EXPECT_EQ(equal.buffer[0], kUntouched);
    EXPECT_TRUE(LogHas("nLen:4 more than len: 8,"));

    // Just above 2N, and with room for a unit per byte of the answer and
    // the terminator (which the library decodes into directly).
    int posts = testsupport::CountLogLines(logs.Path(), "[Info]: nLen:4,");
    // Each size gets the 4 units (8 bytes) of "abc" and its terminator and adds one "nLen:4," info
    // line; the baseline was taken after the equal-size post, whose line reads "nLen:4 more than".
    for (uint32_t size : {9u, 10u, 11u, 64u}) {
        Delivery above = Post("abc", size);
        ++posts;
        EXPECT_EQ(above.code, 0);
        EXPECT_EQ(std::u16string(above.buffer.data(), 4), std::u16string(u"abc\0", 4)) << size;
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(above.buffer.data());
        // Byte 8 is the first byte past 2N; for sizes 9 to 11 it lies inside the stated buffer,
        // yet stays 0xAA.
        EXPECT_EQ(bytes[8], 0xAA) << "the byte behind 2N stays as it was, size " << size;
        EXPECT_EQ(testsupport::CountLogLines(logs.Path(), "[Info]: nLen:4,"), posts) << size;
    }
}

TEST_F(BufferModeTest, AnswersAreConvertedAsZeroTerminatedUtf8) {
    struct Case {
        std::string answer;
        std::u16string delivered;
        int status;
    };
    // "ok\xFF\xC3(" gives two U+FFFD: 0xFF starts no sequence and 0xC3 is cut by '('. A 500 answer
    // is delivered like any other, with code 0.
    const Case cases[] = {
        {"", u"", 200},
        {std::string("ab\0cd", 5), u"ab", 200},
        {"ok\xFF\xC3(", u"ok\uFFFD\uFFFD(", 200},
        {"\xE4\xB8\x96\xF0\x9F\x98\x80", u"\u4E16\U0001F600", 200},
        {"{\"error\":\"internal\"}", u"{\"error\":\"internal\"}", 500},
    };
    for (const Case& c : cases) {
        Delivery d = Post(c.answer, 1024, c.status);
        EXPECT_EQ(d.code, 0) << c.status;
        EXPECT_EQ(std::u16string(d.buffer.data()), c.delivered);
        // The unit after the terminator is untouched, so exactly size + 1 units were written: for
        // "ab", units 0 to 2.
        EXPECT_EQ(d.buffer[c.delivered.size() + 1], kUntouched);
    }
}

TEST_F(BufferModeTest, EmptyAnswerWritesOneZeroUnit) {
    // An empty answer is N = 1, 2N = 2 bytes; 3 is above that, so one zero unit is written and
    // nothing after it.
    Delivery d = Post("", 3);
    EXPECT_EQ(d.code, 0);
    EXPECT_EQ(d.buffer[0], 0);
    EXPECT_EQ(d.buffer[1], kUntouched);
    EXPECT_TRUE(LogHas("nLen:1,"));
}

TEST_F(TransportTest, LengthModeReportsTwoNAndTheText) {
    struct Case {
        std::string answer;
        uint32_t bytes;
        std::u16string text;
    };
    // bytes is 2N: the empty answer is 1 unit, so 2; "h\xC3\xA9llo" converts to 5 units, 6 with
    // the terminator, so 12; 100000 'z' give 200002.
    const Case cases[] = {{"", 2, u""}, {"h\xC3\xA9llo", 12, u"h\u00E9llo"}, {std::string(100000, 'z'), 200002, std::u16string(100000, u'z')}};
    for (const Case& c : cases) {
        cloud.Answer("/len", 200, c.answer);
        uint32_t bytes = 0;
        std::u16string text = u"old";
        ASSERT_EQ(PostReuqestCurl(Url("/len"), "q", nullptr, 0, g_mapJsonHeader, &text, &bytes), 0);
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(text, c.text);
        uint32_t onlyBytes = 0;
        // Without a text pointer the byte count is still reported.
        ASSERT_EQ(PostReuqestCurl(Url("/len"), "q", nullptr, 0, g_mapJsonHeader, nullptr, &onlyBytes), 0);
        EXPECT_EQ(onlyBytes, c.bytes);
    }
}

TEST_F(TransportTest, FailureWritesNothing) {
    cloud.Answer("/a", 200, "never delivered");
    testsupport::TempDir emptyHost;
    // Replaces the fixture's host directory with an empty one, so no bundle is found and libcurl
    // gives CURLE_SSL_CACERT_BADFILE before any answer.
    testsupport::ScopedEnv noBundle("GLANBOX_HOST_DIR", emptyHost.Path());
    std::vector<char16_t> buffer(64, kUntouched);
    uint32_t bytes = 7;
    std::u16string text = u"kept";
    EXPECT_EQ(PostReuqestCurl(Url("/a"), "q", buffer.data(), 128, g_mapJsonHeader), CURLE_SSL_CACERT_BADFILE);
    EXPECT_EQ(PostReuqestCurl(Url("/a"), "q", nullptr, 0, g_mapJsonHeader, &text, &bytes), CURLE_SSL_CACERT_BADFILE);
    EXPECT_EQ(buffer[0], kUntouched);
    EXPECT_EQ(bytes, 7u);
    EXPECT_EQ(text, u"kept");
    // The failed posts log no "nLen:" line.
    EXPECT_FALSE(LogHas("nLen:"));
}

TEST_F(TransportTest, TlsFailuresGiveLibcurlCodes) {
    struct Case {
        TlsVariant variant;
        int32_t expected;
    };
    // The transport's cipher lists (see the options test) admit only AES-GCM suites, so NonGcmOnly
    // and the ChaCha20-only TLS 1.3 server fail the handshake, as the TLS 1.1 server does.
    const Case cases[] = {
        {TlsVariant::Normal, CURLE_OK},
        {TlsVariant::ForeignCa, CURLE_PEER_FAILED_VERIFICATION},
        {TlsVariant::Tls11Only, CURLE_SSL_CONNECT_ERROR},
        {TlsVariant::NonGcmOnly, CURLE_SSL_CONNECT_ERROR},
        // TLS 1.3 has suites of its own: ChaCha20 alone is refused there too.
        {TlsVariant::Tls13ChaChaOnly, CURLE_SSL_CONNECT_ERROR},
    };
    for (const Case& c : cases) {
        TestCloud server(host.Path(), c.variant);
        EXPECT_EQ(PostReuqestCurl(server.BaseUrl() + "/", "q", nullptr, 0, g_mapJsonHeader), c.expected)
            << "variant " << static_cast<int>(c.variant);
    }
}

// Linux only: the system's store is swapped in a mount namespace.
#ifndef _WIN32
// libcurl's built-in CA directory, made to vouch for an authority that only
// it knows: in a mount namespace of this test's own, a directory holding
// that authority's certificate is bound over the built-in one, so that the
// system's store is not touched.
class SystemStoreTest : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        CURL* curl = curl_easy_init();
        char* builtIn = nullptr;
        // On a fresh handle CURLINFO_CAPATH reports the CA directory libcurl was built with, or
        // null.
        curl_easy_getinfo(curl, CURLINFO_CAPATH, &builtIn);
        std::string directory = builtIn != nullptr ? builtIn : "";
        curl_easy_cleanup(curl);
        if (directory.empty()) GTEST_SKIP() << "libcurl has no built-in CA directory";
        std::string why;
        // The bind mount below is made only inside a private mount namespace; where one cannot be
        // entered the test is skipped.
        if (!testsupport::EnterPrivateMountNamespace(why)) GTEST_SKIP() << why;
        X509* foreign = testcloud::ForeignAuthority().cert.get();
        char hashName[32];
        // OpenSSL looks up certificates in a CA directory by the subject-name hash as eight hex
        // digits with a ".0" suffix, so the foreign authority is found under this name.
        std::snprintf(hashName, sizeof hashName, "%08lx.0", X509_subject_name_hash(foreign));
        testsupport::WriteFile(store.File(hashName), testcloud::CertificatePem(foreign));
        // The store directory now hides the built-in one in this process's namespace.
        ASSERT_EQ(mount(store.Path().c_str(), directory.c_str(), nullptr, MS_BIND, nullptr), 0)
            << strerror(errno);
    }

    testsupport::TempDir store;
};

// The same options as the transport's but libcurl's CA directory: the
// authority in the system's store is trusted beside the host's bundle.
CURLcode PostWithTheDefaultCaDirectory(const std::string& url, const std::string& caBundle) {
    // CURLOPT_CAPATH is left at libcurl's default here, unlike in the transport, so the built-in
    // directory is searched beside the bundle.
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "q");
    curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, kCipherList);
    curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToString);
    std::string answer;
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return code;
}

TEST_F(SystemStoreTest, OnlyTheHostBundleIsTrusted) {
    TestCloud foreign(host.Path(), TlsVariant::ForeignCa);
    // Checks the setup first: plain libcurl does trust the foreign authority through the bound
    // directory.
    ASSERT_EQ(PostWithTheDefaultCaDirectory(foreign.BaseUrl() + "/", cloud.CaFile()), CURLE_OK)
        << "the system's store should vouch for the foreign authority";
    // The transport refuses that same server, so the system's directory plays no part in its
    // checks; the home cloud still passes.
    EXPECT_EQ(PostReuqestCurl(foreign.BaseUrl() + "/", "q", nullptr, 0, g_mapJsonHeader),
              CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(PostReuqestCurl(Url("/"), "q", nullptr, 0, g_mapJsonHeader), CURLE_OK);
}
#endif  // _WIN32

// The bundle is parsed once and looked at again at most once a second: a
// bundle replaced on disk decides the requests after that second.
TEST_F(TransportTest, ABundleReplacedOnDiskTakesEffectAfterTheCheckInterval) {
    testsupport::TempDir elsewhere;
    // The foreign cloud writes its files in a directory of its own, so the host's bundle keeps the
    // home authority.
    TestCloud foreign(elsewhere.Path(), TlsVariant::ForeignCa);
    ASSERT_EQ(PostReuqestCurl(Url("/"), "q", nullptr, 0, g_mapJsonHeader), CURLE_OK);
    ASSERT_EQ(PostReuqestCurl(foreign.BaseUrl() + "/", "q", nullptr, 0, g_mapJsonHeader),
              CURLE_PEER_FAILED_VERIFICATION);
    // The bundle now holds only the foreign authority.
    testsupport::WriteFile(cloud.CaFile(), testcloud::CertificatePem(testcloud::ForeignAuthority().cert.get()));
    // 1100 ms is past the one-second interval, without real waiting.
    PassTime(1100);
    EXPECT_EQ(PostReuqestCurl(foreign.BaseUrl() + "/", "q", nullptr, 0, g_mapJsonHeader), CURLE_OK);
    // The home authority left with the old file, so the home cloud is now refused.
    EXPECT_EQ(PostReuqestCurl(Url("/"), "q", nullptr, 0, g_mapJsonHeader), CURLE_PEER_FAILED_VERIFICATION);
}

// The limit is five seconds; the test sets a shorter one so as not to wait
// for it. A transfer never ends before its limit.
TEST_F(TransportTest, SlowAnswerTimesOutAtTheTransferLimit) {
    EXPECT_EQ(TransferTimeLimitSeconds(), 5);
    CloudAnswer slow;
    slow.body = "late";
    // 2500 ms is longer than the one-second limit set below and shorter than the default five, so
    // only the shortened limit can end the transfer.
    slow.delayMs = 2500;
    cloud.Answer("/slow", slow);
    SetTransferTimeLimitForTests(1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PostReuqestCurl(Url("/slow"), "q", nullptr, 0, g_mapJsonHeader), CURLE_OPERATION_TIMEDOUT);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 0 restores the default, which the next check reads back as 5.
    SetTransferTimeLimitForTests(0);
    // The transfer must have lasted about the full second before it was ended.
    EXPECT_GE(seconds, 0.95);
    EXPECT_EQ(TransferTimeLimitSeconds(), 5);
    // The pooled handle takes the restored limit up again.
    cloud.Answer("/ok", 200, "fine");
    EXPECT_EQ(PostReuqestCurl(Url("/ok"), "q", nullptr, 0, g_mapJsonHeader), CURLE_OK);
}

// The index of the first log line holding text after line from, or -1.
int LineWith(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
    // Starts at from, so a search can be made relative to a line found earlier.
    for (int i = from; i < static_cast<int>(lines.size()); ++i)
        if (lines[static_cast<size_t>(i)].find(text) != std::string::npos) return i;
    return -1;
}

// The caller's last work runs once per post, before anything the post
// itself logs: before the request on a new connection, while the answer is
// on its way on a kept one, and also when the exchange fails or the work
// throws.
TEST_F(TransportTest, LastWorkRunsOnceBeforeThePostsOwnLines) {
    cloud.Answer("/w", 200, "answer");
    // An empty pool makes the first run open a new connection; the second then runs on the handle
    // and connection it left.
    EmptyHandlePool();
    struct Run {
        const char* line;
        std::string url;
        int32_t code;
    } runs[] = {
        {"work on a new connection", Url("/w"), 0},
        {"work on a kept connection", Url("/w"), 0},
        {"work before a refused scheme", "http://127.0.0.1:1/w", CURLE_UNSUPPORTED_PROTOCOL},
    };
    for (const Run& run : runs) {
        const size_t requestsBefore = cloud.RequestCount();
        std::vector<char16_t> buffer(64, kUntouched);
        int calls = 0;
        size_t requestsSeen = 0;
        bool answerThere = true;
        const LastWork work = [&] {
            ++calls;
            requestsSeen = cloud.RequestCount();
            // The buffer is still kUntouched while the work runs, so the work is called before the
            // answer is written.
            answerThere = buffer[0] != kUntouched;
            GLOG(LOG_INFO, "%s", run.line);
        };
        EXPECT_EQ(PostReuqestCurl(run.url, "q", buffer.data(), 128, g_mapJsonHeader, nullptr, nullptr, work), run.code)
            << run.line;
        EXPECT_EQ(calls, 1) << run.line;
        EXPECT_FALSE(answerThere) << run.line;
        const std::vector<std::string> lines = Log();
        const int at = LineWith(lines, run.line);
        ASSERT_GE(at, 0) << run.line;
        // Only successful posts are checked for "nLen:", which must come after the work's line.
        if (run.code == 0) {
            EXPECT_GT(LineWith(lines, "nLen:", at), at) << run.line;
        }
        // The first run is picked out by pointer; its request count, read inside the work, must
        // equal the count before the post: the cloud had not yet received the request.
        if (run.line == runs[0].line) {
            EXPECT_EQ(requestsSeen, requestsBefore) << "before the request goes out";
        }
    }
    const LastWork throws = [] { throw std::runtime_error("work failed"); };
    // An exception from the work does not reach the caller and does not fail the post.
    EXPECT_EQ(PostReuqestCurl(Url("/w"), "q", nullptr, 0, g_mapJsonHeader, nullptr, nullptr, throws), 0);
}

// With a system proxy, the note that it is used follows the caller's work,
// as it followed the caller's lines written before the post: on a new
// handle, and on a kept one (whose tunnel the test proxy does not keep).
TEST_F(TransportTest, LastWorkComesBeforeTheProxyNote) {
    cloud.Answer("/p", 200, "through");
    testcloud::TestProxy proxy;
    testsupport::ScopedEnv set("https_proxy", proxy.Url());
    for (const char* line : {"first work", "second work"}) {
        const LastWork work = [line] { GLOG(LOG_INFO, "%s", line); };
        ASSERT_EQ(PostReuqestCurl(Url("/p"), "q", nullptr, 0, g_mapJsonHeader, nullptr, nullptr, work), 0);
        const std::vector<std::string> lines = Log();
        const int at = LineWith(lines, line);
        ASSERT_GE(at, 0);
        // The proxy note is searched from the work's line on and must be the very next line.
        const int note = LineWith(lines, "use ie proxy", at);
        EXPECT_EQ(note, at + 1) << line;
        EXPECT_GT(LineWith(lines, "nLen:", note), note) << line;
    }
    // The proxy did carry the posts.
    EXPECT_FALSE(proxy.RequestLines().empty());
}

TEST_F(TransportTest, SystemProxyFromTheEnvironmentIsUsed) {
    cloud.Answer("/p", 200, "through");
    const char* variables[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    // The fixture cleared all four variables, so each pass sets just one; a new proxy per variable
    // holds only that post's CONNECT.
    for (const char* variable : variables) {
        testcloud::TestProxy proxy;
        testsupport::ScopedEnv set(variable, proxy.Url());
        std::u16string text;
        uint32_t bytes = 0;
        ASSERT_EQ(PostReuqestCurl(Url("/p"), "q", nullptr, 0, g_mapJsonHeader, &text, &bytes), 0) << variable;
        EXPECT_EQ(text, u"through");
        // Exactly one CONNECT per post, naming the cloud's loopback port.
        EXPECT_EQ(proxy.RequestLines(),
                  std::vector<std::string>{"CONNECT 127.0.0.1:" + std::to_string(cloud.Port()) + " HTTP/1.1"})
            << variable;
    }
    EXPECT_TRUE(LogHas("[Info]: use ie proxy"));
}

// The first variable set to a text, in the order the variables count,
// names the proxy; an empty one counts as unset.
TEST(SystemProxy, TheFirstVariableInOrderWins) {
    // The first variable wins over all; with https_proxy empty and all_proxy unset HTTPS_PROXY
    // wins; when all four are empty or unset nothing is found.
    struct Case {
        const char* https;
        const char* httpsUpper;
        const char* all;
        const char* allUpper;
        const char* proxy;  // null: none
    } cases[] = {
        {"h:1", "H:2", "a:3", "A:4", "h:1"},
        {nullptr, "H:2", "a:3", "A:4", "H:2"},
        {"", "H:2", nullptr, "A:4", "H:2"},
        {nullptr, nullptr, "a:3", "A:4", "a:3"},
        {nullptr, "", "", "A:4", "A:4"},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
        {"", "", "", "", nullptr},
    };
    for (const Case& c : cases) {
        testsupport::ScopedEnv https("https_proxy", c.https);
        testsupport::ScopedEnv httpsUpper("HTTPS_PROXY", c.httpsUpper);
        testsupport::ScopedEnv all("all_proxy", c.all);
        testsupport::ScopedEnv allUpper("ALL_PROXY", c.allUpper);
        // Names that only start like one of them are not one of them.
        testsupport::ScopedEnv longer("https_proxy_extra", "x:9");
        const plat::ProxyAnswer answer = plat::SystemProxy();
        EXPECT_EQ(answer.found, c.proxy != nullptr);
        // found and text agree: no proxy gives an empty text.
        EXPECT_EQ(answer.text, c.proxy != nullptr ? c.proxy : "");
        // The four are all libcurl reads for an HTTPS proxy: the transport
        // tells it there is none when none of them names one.
        EXPECT_TRUE(answer.coversEnvironment);
    }
}

TEST_F(TransportTest, NoProxyStillBypassesTheSystemProxy) {
    testcloud::TestProxy proxy;
    testsupport::ScopedEnv set("https_proxy", proxy.Url());
    // no_proxy naming the cloud's address makes libcurl go direct; the proxy records nothing.
    testsupport::ScopedEnv bypass("no_proxy", "127.0.0.1");
    EXPECT_EQ(PostReuqestCurl(Url("/p"), "q", nullptr, 0, g_mapJsonHeader), 0);
    EXPECT_EQ(cloud.RequestCount(), 1u);
    EXPECT_TRUE(proxy.RequestLines().empty());
}

TEST_F(TransportTest, WithoutAProxyNothingIsLogged) {
    EXPECT_EQ(PostReuqestCurl(Url("/p"), "q", nullptr, 0, g_mapJsonHeader), 0);
    // With no variable set the post writes no proxy note.
    EXPECT_FALSE(LogHas("use ie proxy"));
}

TEST_F(TransportTest, WideHeadersSkipNullValuesAndStopAtAnEmptyName) {
    const char16_t two[] = u"2";
    const char16_t json[] = u"application/json";
    // In key order A comes first; its null value skips only that header, and the walk goes on to B
    // and Content-Type.
    WideHeaderMap headers{{u"B", two}, {u"A", nullptr}, {u"Content-Type", json}};
    char16_t* answer = nullptr;
    uint32_t count = 99;
    // "wide " plus the euro sign is 6 UTF-16 units, so count is 7 with the terminator.
    cloud.Answer("/w", 200, "wide \xE2\x82\xAC");
    ASSERT_EQ(PostReuqestCurlW(U16(Url("/w")).c_str(), u"{\"k\":\"\u00E9\"}", headers, &answer, &count), 0);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(std::u16string(answer), u"wide \u20AC");
    EXPECT_EQ(count, 7u);
    delete[] answer;
    auto request = cloud.Requests().at(0);
    // U+00E9 in the wide body is sent as the two UTF-8 bytes C3 A9.
    EXPECT_EQ(request.body, "{\"k\":\"\xC3\xA9\"}");
    EXPECT_EQ(SentNames(request, {"A", "B", "Content-Type"}), (std::vector<std::string>{"B", "Content-Type"}));
    // The null value is logged and skipped; B's value is logged as hidden, Content-Type's in full.
    EXPECT_TRUE(LogHas("[Info]: headinfo seconed null"));
    EXPECT_TRUE(LogHas("[Info]: headinfo :B:hidden"));
    EXPECT_TRUE(LogHas("[Info]: headinfo :Content-Type:application/json"));

    cloud.ClearRequests();
    // The empty name comes first, so the walk stops before B and the second log line checked below
    // is written.
    WideHeaderMap stop{{u"", two}, {u"B", two}};
    char16_t* second = nullptr;
    ASSERT_EQ(PostReuqestCurlW(U16(Url("/w")).c_str(), u"x", stop, &second, &count), 0);
    delete[] second;
    EXPECT_TRUE(SentNames(cloud.Requests().at(0), {"B"}).empty());
    EXPECT_TRUE(LogHas("[Info]: headinfo fist null"));
}

// Header values are sent as given, but the log shows only those of headers
// that describe the content and the client; any other value may be personal.
TEST_F(TransportTest, WideHeaderLogShowsOnlyValuesOfHarmlessHeaders) {
    const char16_t secret[] = u"s3cr3t-4100088012345678";
    const std::u16string hidden[] = {u"Authorization", u"X-Access-Token", u"X-User-Id", u"X-Credential",
                                     u"X-Jwt",         u"X-Passwd",       u"X-Phone-No", u"X-Device-Id",
                                     u"Cookie"};
    // Names in mixed letter case; each of these logs its value, so the match ignores case.
    const std::pair<std::u16string, std::u16string> shown[] = {
        {u"content-type", u"application/json"}, {u"Accept-Encoding", u"deflate"},
        {u"ACCEPT", u"*/*"},                     {u"User-Agent", u"DeskPilot/11"},
        {u"Accept-Language", u"de-DE"},          {u"Cache-Control", u"no-cache"}};
    WideHeaderMap headers;
    // All nine hidden headers carry the same value, so one search of the log covers them all.
    for (const std::u16string& name : hidden) headers[name] = secret;
    for (const auto& [name, value] : shown) headers[name] = value.c_str();
    char16_t* answer = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(PostReuqestCurlW(U16(Url("/h")).c_str(), u"x", headers, &answer, &count), 0);
    delete[] answer;
    const testcloud::CloudRequest request = cloud.Requests().at(0);
    for (const std::u16string& name : hidden) {
        const std::string name8 = testsupport::U8(name);
        // The value goes out unchanged; only the log hides it.
        EXPECT_TRUE(HasLine(request, name8 + ":" + testsupport::U8(secret))) << name8;
        EXPECT_TRUE(LogHas("[Info]: headinfo :" + name8 + ":hidden")) << name8;
    }
    for (const auto& [name, value] : shown)
        EXPECT_TRUE(LogHas("[Info]: headinfo :" + testsupport::U8(name) + ":" + testsupport::U8(value)));
    EXPECT_FALSE(LogHas("s3cr3t"));
    // The digit part is checked on its own too, so no piece of the value reaches the log.
    EXPECT_FALSE(LogHas("4100088012345678"));
}

TEST_F(TransportTest, WideAnswerReplacesTheOldArrayOrLeavesItOnFailure) {
    cloud.Answer("/w", 200, "");
    char16_t* answer = new char16_t[3]{u'o', u'l', 0};
    uint32_t count = 42;
    // An empty answer still yields an array with just the terminator, and count becomes 1.
    ASSERT_EQ(PostReuqestCurlW(U16(Url("/w")).c_str(), u"x", {}, &answer, &count), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(answer[0], 0);

    testsupport::TempDir emptyHost;
    testsupport::ScopedEnv noBundle("GLANBOX_HOST_DIR", emptyHost.Path());
    char16_t* kept = answer;
    count = 42;
    // On failure count is set to 0 and the pointer is left as it was, so the caller still owns and
    // frees the earlier array.
    EXPECT_EQ(PostReuqestCurlW(U16(Url("/w")).c_str(), u"x", {}, &answer, &count), CURLE_SSL_CACERT_BADFILE);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(answer, kept);
    delete[] answer;
}

TEST_F(TransportTest, ParallelPostsKeepTheirAnswersApart) {
    // Answers of 5000 to 5003 bytes of 'a' to 'd', one per path, so a mixed-up delivery shows in
    // both length and content.
    for (int i = 0; i < 4; ++i) cloud.Answer("/t" + std::to_string(i), 200, std::string(5000 + i, 'a' + i));
    std::vector<std::u16string> texts(4);
    std::vector<int32_t> codes(4, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // Each thread writes only its own index of codes and texts, so no lock is needed; join
        // below makes the results visible.
        threads.emplace_back([&, i] {
            uint32_t bytes = 0;
            codes[i] = PostReuqestCurl(Url("/t" + std::to_string(i)), "q", nullptr, 0, g_mapJsonHeader, &texts[i], &bytes);
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(codes[i], 0);
        EXPECT_EQ(texts[i], std::u16string(5000 + i, static_cast<char16_t>(u'a' + i)));
    }
}

}  // namespace
