// PostCurl, PostCurl_S and GetOutSizeResponse through the loaded library.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "glanboxmsghandle.h"
#include "testcloud/testcloud.h"
#include "guardedunits.h"
#include "testsupport.h"

namespace {

using testsupport::U16;
using testsupport::U8;

// Buffers are filled with this byte before a call, so any byte the library writes shows up as a
// difference.
constexpr char kUntouched = '\x5A';

// Checks only the shape of a parking key: exactly 32 characters, all uppercase hex digits.
bool IsKey(const std::string& text) {
    return text.size() == 32 && text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}
// The same fill for UTF-16 buffers, with both bytes of each unit set to 0x5A.
constexpr char16_t kUntouchedUnit = 0x5A5A;

class RawPostTest : public ::testing::Test {
protected:
    // libcurl's global init and cleanup run once around the whole suite, not per test.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    std::string Url(const std::string& path) const { return cloud.BaseUrl() + path; }

    // PostCurl_S with no headers and a buffer of bufferUnits units.
    int PostS(const std::string& path, std::vector<char16_t>& buffer, int* ioSize) {
        // ioSize is a byte figure. A key is 32 units plus a terminator, which is 66 bytes, the
        // smallest figure accepted.
        return postCurlS(U16(Url(path)).c_str(), u"body", nullptr, 0, buffer.data(), ioSize);
    }

    testsupport::TempDir host;
    testsupport::TempDir logs;
    testsupport::ScopedEnv noProxy{"https_proxy", nullptr};
    testcloud::TestCloud cloud{host.Path()};
    testsupport::LoadedLibrary lib{logs.Path(), host.Path()};
    // Each export is looked up once per fixture in the library this fixture loaded.
    decltype(&PostCurl) postCurl = lib.Get<decltype(PostCurl)>("PostCurl");
    decltype(&PostCurl_S) postCurlS = lib.Get<decltype(PostCurl_S)>("PostCurl_S");
    decltype(&GetOutSizeResponse) getOutSize = lib.Get<decltype(GetOutSizeResponse)>("GetOutSizeResponse");
};

TEST_F(RawPostTest, PostCurlDeliversUtf8AndSortsHeaderNames) {
    cloud.Answer("/raw", 200, "h\xC3\xA9llo \xE4\xB8\x96");
    const char* names[] = {"Zeta", "Mid", "Alpha"};
    const char* values[] = {"3", "2", "1"};
    char out[64];
    std::memset(out, kUntouched, sizeof out);
    // The names are given as Zeta, Mid, Alpha. The loop below keeps only these three lines and
    // expects them in sorted order, each written as "name:value" with no space.
    ASSERT_EQ(postCurl(Url("/raw").c_str(), "{\"a\":1}", 3, names, values, out, sizeof out), 0);
    EXPECT_STREQ(out, "h\xC3\xA9llo \xE4\xB8\x96");
    auto request = cloud.Requests().at(0);
    EXPECT_EQ(request.body, "{\"a\":1}");
    std::vector<std::string> ours;
    for (const std::string& line : request.headerLines)
        if (line == "Alpha:1" || line == "Mid:2" || line == "Zeta:3") ours.push_back(line);
    EXPECT_EQ(ours, (std::vector<std::string>{"Alpha:1", "Mid:2", "Zeta:3"}));
}

TEST_F(RawPostTest, PostCurlCopiesAtMostOutSizeMinusOneBytes) {
    struct Case {
        std::string answer;
        int outSize;
        std::string expected;  // bytes written at the start of the buffer
    };
    // The bound counts the terminator, so "abc" is N = 4. The first check is against 2N, but the
    // copy is in bytes, which is how a multibyte answer passes and is then cut.
    const Case cases[] = {
        {"abc", 9, std::string("abc\0", 4)},  // 2N = 8 < 9: delivered
        {"abc", 8, std::string("\0", 1)},     // 2N = 8: does not fit, empty text
        {"abc", 2, std::string("\0", 1)},
        {"abc", 1, ""},                        // nothing, not even a terminator
        // Three UTF-8 bytes per character: passes the UTF-16 bound (7 > 6)
        // and is then cut to 6 bytes without a terminator.
        {"\xE4\xB8\x96\xE7\x95\x8C", 7, "\xE4\xB8\x96\xE7\x95\x8C"},
    };
    cloud.Answer("/cut", 200, "");
    for (const Case& c : cases) {
        cloud.Answer("/cut", 200, c.answer);
        // The buffer is 8 bytes longer than outSize, so a write past outSize changes the tail and
        // fails the loop below.
        std::vector<char> out(static_cast<size_t>(c.outSize) + 8, kUntouched);
        ASSERT_EQ(postCurl(Url("/cut").c_str(), "b", 0, nullptr, nullptr, out.data(), c.outSize), 0);
        EXPECT_EQ(std::string(out.data(), c.expected.size()), c.expected) << c.answer << " " << c.outSize;
        // Every byte after the expected prefix, the 8 spare ones included, must still hold the
        // fill.
        for (size_t i = c.expected.size(); i < out.size(); ++i)
            ASSERT_EQ(out[i], kUntouched) << "byte " << i << " of case " << c.outSize;
    }
}

TEST_F(RawPostTest, PostCurlTransportFailureGivesEmptyText) {
    testsupport::TempDir noBundle;
    // With the host directory pointing at an empty directory, the call is expected to fail with
    // CURLE_SSL_CACERT_BADFILE.
    testsupport::ScopedEnv env("GLANBOX_HOST_DIR", noBundle.Path());
    char out[16];
    std::memset(out, kUntouched, sizeof out);
    EXPECT_EQ(postCurl(Url("/x").c_str(), "b", 0, nullptr, nullptr, out, sizeof out), CURLE_SSL_CACERT_BADFILE);
    // On this failure only a terminator is written, and out[1] stays untouched.
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], kUntouched);
    // A null output buffer still returns the transport error and is not written to.
    EXPECT_EQ(postCurl(Url("/x").c_str(), "b", 0, nullptr, nullptr, nullptr, 16), CURLE_SSL_CACERT_BADFILE);
}

TEST_F(RawPostTest, PostCurlRefusesUnusableArgumentsWithoutSending) {
    const char* names[] = {"A", nullptr};
    const char* values[] = {"1", "2"};
    const std::string url = Url("/r");
    char out[8];
    struct Case {
        const char* url;
        const char* body;
        int count;
        const char* const* names;
        const char* const* values;
        int outSize;
    };
    // Each case holds one unusable argument: a null url, a null body, an outSize of 0 or a
    // negative one, count 1 with one array null, and count 2 where names[1] is null. Every case is
    // refused before sending and leaves out untouched.
    const Case cases[] = {
        {nullptr, "b", 0, nullptr, nullptr, 8},
        {url.c_str(), nullptr, 0, nullptr, nullptr, 8},
        {url.c_str(), "b", 0, nullptr, nullptr, 0},
        {url.c_str(), "b", 0, nullptr, nullptr, -5},
        {url.c_str(), "b", 1, nullptr, values, 8},
        {url.c_str(), "b", 1, names, nullptr, 8},
        {url.c_str(), "b", 2, names, values, 8},
    };
    for (const Case& c : cases) {
        std::memset(out, kUntouched, sizeof out);
        EXPECT_EQ(postCurl(c.url, c.body, c.count, c.names, c.values, out, c.outSize), CURLE_BAD_FUNCTION_ARGUMENT);
        EXPECT_EQ(out[0], kUntouched);
    }
    EXPECT_EQ(cloud.RequestCount(), 0u);
    // A count below 1 ignores the arrays.
    EXPECT_EQ(postCurl(url.c_str(), "b", -3, nullptr, nullptr, out, 8), 0);
}

TEST_F(RawPostTest, PostCurlSNeedBoundaryParksAndHandsOverOnce) {
    // need = 16 × (N + 1), where N includes the terminator: 16 × 101 = 1616. The same rule gives
    // 502 × 16 for N = 501 below and 32 for an empty answer (N = 1).
    const std::string answer(99, 'n');  // N = 100, need = 1616
    cloud.Answer("/s", 200, answer);
    std::vector<char16_t> buffer(2000, kUntouchedUnit);

    // When size equals need, the answer is written in place and size keeps its value. Its
    // terminator sits at unit 99, so unit 100 stays untouched.
    int size = 1616;
    ASSERT_EQ(PostS("/s", buffer, &size), 0);
    EXPECT_EQ(size, 1616);
    EXPECT_EQ(U8(buffer.data()), answer);
    EXPECT_EQ(buffer[100], kUntouchedUnit);

    std::fill(buffer.begin(), buffer.end(), kUntouchedUnit);
    // One byte under need returns -1 and sets size to need. The buffer gets the 32-digit key,
    // whose terminator is at unit 32, so unit 33 stays untouched.
    size = 1615;
    ASSERT_EQ(PostS("/s", buffer, &size), -1);
    EXPECT_EQ(size, 1616);
    std::string key = U8(buffer.data());
    EXPECT_TRUE(IsKey(key)) << key;
    EXPECT_EQ(buffer[33], kUntouchedUnit);

    std::vector<char16_t> fetched(1616, kUntouchedUnit);
    EXPECT_EQ(getOutSize(U16(key).c_str(), fetched.data(), 1616), 1);
    EXPECT_EQ(U8(fetched.data()), answer);
    EXPECT_EQ(fetched[100], kUntouchedUnit);

    std::vector<char16_t> again(1616, kUntouchedUnit);
    // The second fetch still returns 1 but writes nothing, because the first handover removed the
    // key.
    EXPECT_EQ(getOutSize(U16(key).c_str(), again.data(), 1616), 1);
    EXPECT_EQ(again[0], kUntouchedUnit) << "a key is used once";
}

TEST_F(RawPostTest, PostCurlSHeadersAndWideTexts) {
    cloud.Answer("/w", 200, "r\xC3\xA9ponse \xF0\x9F\x98\x80");
    std::vector<HeaderPairW> records(3);
    std::memset(records.data(), 0, records.size() * sizeof(HeaderPairW));
    // Content-Type appears twice. Only the later value is sent, once, and the lines come out
    // sorted by name.
    std::u16string names[] = {u"Content-Type", u"Accept-Encoding", u"Content-Type"};
    std::u16string values[] = {u"text/plain", u"deflate", u"application/json"};
    for (int i = 0; i < 3; ++i) {
        std::memcpy(records[i].name, names[i].c_str(), names[i].size() * 2);
        std::memcpy(records[i].value, values[i].c_str(), values[i].size() * 2);
    }
    std::vector<char16_t> buffer(200, kUntouchedUnit);
    int size = 400;
    // The wide url and body go out as UTF-8, so é becomes C3 A9. The answer's four-byte UTF-8
    // character comes back as a UTF-16 surrogate pair.
    ASSERT_EQ(postCurlS(U16(Url("/w?nsp_svc=x")).c_str(), u"{\"\u00E9\":1}", records.data(), 3, buffer.data(), &size), 0);
    EXPECT_EQ(std::u16string(buffer.data()), u"r\u00E9ponse \U0001F600");
    auto request = cloud.Requests().at(0);
    EXPECT_EQ(request.target, "/w?nsp_svc=x");
    EXPECT_EQ(request.body, "{\"\xC3\xA9\":1}");
    std::vector<std::string> ours;
    for (const std::string& line : request.headerLines)
        if (line.find(':') != std::string::npos && line.find(": ") == std::string::npos) ours.push_back(line);
    EXPECT_EQ(ours, (std::vector<std::string>{"Accept-Encoding:deflate", "Content-Type:application/json"}));
}

TEST_F(RawPostTest, PostCurlSReadsRecordFieldsNoFurtherThanTheirSize) {
    // Records on the heap with fields full to the end and no terminator:
    // reading past a field or past the last record would leave the
    // allocation, which AddressSanitizer reports.
    std::unique_ptr<HeaderPairW[]> records(new HeaderPairW[2]);
    // Record 0 has the name "X-Full" (12 bytes, 6 units) padded with zeros, and a value of 'v' to
    // its last unit with no terminator. Record 1 has no terminator in either field.
    std::fill(std::begin(records[0].name), std::end(records[0].name), u'\0');
    std::memcpy(records[0].name, u"X-Full", 12);
    std::fill(std::begin(records[0].value), std::end(records[0].value), u'v');
    std::fill(std::begin(records[1].name), std::end(records[1].name), u'N');
    std::fill(std::begin(records[1].value), std::end(records[1].value), u'w');
    int size = 100;
    std::vector<char16_t> buffer(50, kUntouchedUnit);
    cloud.Answer("/f", 200, "ok");
    EXPECT_EQ(postCurlS(U16(Url("/f")).c_str(), u"b", records.get(), 2, buffer.data(), &size), 0);
    EXPECT_EQ(std::u16string(buffer.data()), u"ok");
    auto lines = cloud.Requests().at(0).headerLines;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "X-Full:" + std::string(248, 'v')), lines.end())
        << "a 256-unit value makes a line cut at 255 bytes";
}

TEST_F(RawPostTest, PostCurlSNullBufferDropsAndRefusalsSendNothing) {
    cloud.Answer("/d", 200, std::string(500, 'd'));
    int size = 4;
    // A null buffer still sends the request and returns 0, leaves size as given, and keeps nothing
    // of the answer. A null size with a null buffer behaves the same way.
    EXPECT_EQ(postCurlS(U16(Url("/d")).c_str(), u"b", nullptr, 0, nullptr, &size), 0);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(postCurlS(U16(Url("/d")).c_str(), u"b", nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(cloud.RequestCount(), 2u);

    std::vector<char16_t> buffer(8, kUntouchedUnit);
    // These four refusals are a null url, a null body, count 2 with null records, and a null size
    // with a buffer. None of them sends, so the count stays at the two requests above.
    EXPECT_EQ(postCurlS(nullptr, u"b", nullptr, 0, buffer.data(), &size), CURLE_BAD_FUNCTION_ARGUMENT);
    EXPECT_EQ(postCurlS(U16(Url("/d")).c_str(), nullptr, nullptr, 0, buffer.data(), &size), CURLE_BAD_FUNCTION_ARGUMENT);
    EXPECT_EQ(postCurlS(U16(Url("/d")).c_str(), u"b", nullptr, 2, buffer.data(), &size), CURLE_BAD_FUNCTION_ARGUMENT);
    EXPECT_EQ(postCurlS(U16(Url("/d")).c_str(), u"b", nullptr, 0, buffer.data(), nullptr), CURLE_BAD_FUNCTION_ARGUMENT);
    EXPECT_EQ(cloud.RequestCount(), 2u);
    EXPECT_EQ(buffer[0], kUntouchedUnit);
}

// Whether an answer fits is known only after the exchange; a figure below a
// key's 66 bytes is refused before anything is sent, so 43 means "not sent".
TEST_F(RawPostTest, PostCurlSBufferTooSmallForAKeyIsRefusedBeforeSending) {
    cloud.Answer("/k", 200, std::string(500, 'k'));
    // Each figure below 66 is refused, and size and the buffer keep what they held.
    for (int given : {65, 0, -7}) {
        std::vector<char16_t> buffer(40, kUntouchedUnit);
        int size = given;
        EXPECT_EQ(PostS("/k", buffer, &size), CURLE_BAD_FUNCTION_ARGUMENT) << given;
        EXPECT_EQ(size, given);
        EXPECT_EQ(buffer[0], kUntouchedUnit);
    }
    // Not even an answer that would have fitted is sent for.
    cloud.Answer("/k", 200, "");
    std::vector<char16_t> buffer(40, kUntouchedUnit);
    // 32 is exactly the need for an empty answer, but it is still below 66, so nothing is sent.
    int size = 32;  // need for an empty answer
    EXPECT_EQ(PostS("/k", buffer, &size), CURLE_BAD_FUNCTION_ARGUMENT);
    EXPECT_EQ(cloud.RequestCount(), 0u);

    cloud.Answer("/k", 200, std::string(500, 'k'));
    // 66 is the smallest figure accepted. A 500-byte answer does not fit, so the key is written
    // with its terminator at unit 32 and nothing beyond it.
    size = 66;
    EXPECT_EQ(PostS("/k", buffer, &size), -1);
    EXPECT_EQ(size, 502 * 16);  // N = 501
    EXPECT_EQ(buffer[32], 0);
    EXPECT_EQ(buffer[33], kUntouchedUnit);
}

// A CR or LF would start a header line of the caller's making on the wire:
// such a header is refused and nothing is sent or written.
TEST_F(RawPostTest, HeaderWithALineBreakIsRefusedWithoutSending) {
    // Each break is tried in a value and in a name, through both exports. Every attempt must be
    // refused before any request is made.
    const std::string breaks[] = {"\r", "\n", "\r\n"};
    for (const std::string& lineBreak : breaks) {
        const std::string forged = "1" + lineBreak + "X-Injected: yes";
        const char* goodNames[] = {"A", "B"};
        const char* forgedValues[] = {"ok", forged.c_str()};
        const std::string forgedName = "B" + lineBreak + "X-Injected";
        const char* forgedNames[] = {"A", forgedName.c_str()};
        const char* goodValues[] = {"ok", "2"};
        char out[8];
        std::memset(out, kUntouched, sizeof out);
        EXPECT_EQ(postCurl(Url("/h").c_str(), "b", 2, goodNames, forgedValues, out, sizeof out),
                  CURLE_BAD_FUNCTION_ARGUMENT);
        EXPECT_EQ(postCurl(Url("/h").c_str(), "b", 2, forgedNames, goodValues, out, sizeof out),
                  CURLE_BAD_FUNCTION_ARGUMENT);
        EXPECT_EQ(out[0], kUntouched);

        for (bool inName : {false, true}) {
            std::vector<HeaderPairW> records(2);
            std::memset(records.data(), 0, records.size() * sizeof(HeaderPairW));
            std::u16string name = U16(inName ? forgedName : "B");
            std::u16string value = U16(inName ? "2" : forged);
            std::memcpy(records[0].name, u"A", 2);
            std::memcpy(records[0].value, u"ok", 4);
            std::memcpy(records[1].name, name.c_str(), name.size() * 2);
            std::memcpy(records[1].value, value.c_str(), value.size() * 2);
            std::vector<char16_t> buffer(40, kUntouchedUnit);
            int size = 80;
            EXPECT_EQ(postCurlS(U16(Url("/h")).c_str(), u"b", records.data(), 2, buffer.data(), &size),
                      CURLE_BAD_FUNCTION_ARGUMENT);
            // A refused PostCurl_S leaves size unchanged as well as the buffer.
            EXPECT_EQ(size, 80);
            EXPECT_EQ(buffer[0], kUntouchedUnit);
        }
    }
    EXPECT_EQ(cloud.RequestCount(), 0u);
}

TEST_F(RawPostTest, PostCurlSTransportFailureTouchesNothing) {
    testsupport::TempDir noBundle;
    testsupport::ScopedEnv env("GLANBOX_HOST_DIR", noBundle.Path());
    std::vector<char16_t> buffer(40, kUntouchedUnit);
    int size = 80;
    // Unlike PostCurl, a transport failure here writes no terminator and keeps size unchanged.
    EXPECT_EQ(PostS("/x", buffer, &size), CURLE_SSL_CACERT_BADFILE);
    EXPECT_EQ(size, 80);
    EXPECT_EQ(buffer[0], kUntouchedUnit);
}

TEST_F(RawPostTest, GetOutSizeResponseEdges) {
    cloud.Answer("/g", 200, std::string(40, 'g'));
    std::vector<char16_t> keyBuffer(40, 0);
    int size = 100;
    ASSERT_EQ(PostS("/g", keyBuffer, &size), -1);
    std::u16string key(keyBuffer.data());

    std::vector<char16_t> out(100, kUntouchedUnit);
    // A null key returns -1.
    EXPECT_EQ(getOutSize(nullptr, out.data(), 100), -1);
    // A key that was not parked returns 1 and writes nothing, as the out[0] check after these
    // calls shows.
    EXPECT_EQ(getOutSize(u"00000000000000000000000000000000", out.data(), 100), 1);
    // A null output returns 1 without using up the key, since the fetch at 41 units still finds
    // it.
    EXPECT_EQ(getOutSize(key.c_str(), nullptr, 100), 1);
    // A limit of 0 is refused too, and neither refusal consumes the key.
    EXPECT_EQ(getOutSize(key.c_str(), out.data(), 40), -1) << "40 units cannot hold 40 and a terminator";
    EXPECT_EQ(getOutSize(key.c_str(), out.data(), 0), -1);
    EXPECT_EQ(out[0], kUntouchedUnit);
    EXPECT_EQ(getOutSize(key.c_str(), out.data(), 41), 1) << "still parked after the refusals";
    EXPECT_EQ(std::u16string(out.data()), std::u16string(40, u'g'));
    // 40 units plus a terminator fill units 0 to 40, so unit 41 stays untouched.
    EXPECT_EQ(out[41], kUntouchedUnit);
}

// Two threads race for one key over ten rounds. Both calls return 1, but exactly one buffer
// receives the text.
TEST_F(RawPostTest, TwoThreadsFetchingOneKeyGetTheTextOnce) {
    cloud.Answer("/t", 200, std::string(300, 't'));
    for (int round = 0; round < 10; ++round) {
        std::vector<char16_t> keyBuffer(40, 0);
        int size = 100;
        ASSERT_EQ(PostS("/t", keyBuffer, &size), -1);
        std::u16string key(keyBuffer.data());
        std::vector<char16_t> a(400, 0), b(400, 0);
        int64_t ra = 0, rb = 0;
        std::thread ta([&] { ra = getOutSize(key.c_str(), a.data(), 400); });
        std::thread tb([&] { rb = getOutSize(key.c_str(), b.data(), 400); });
        ta.join();
        tb.join();
        EXPECT_EQ(ra, 1);
        EXPECT_EQ(rb, 1);
        int delivered = (a[0] == u't') + (b[0] == u't');
        EXPECT_EQ(delivered, 1) << "round " << round;
    }
}

}  // namespace

namespace {

// A host may hand the key back as its 32 digits alone, with no terminator:
// nothing past them is read, and the answer is still found.
TEST_F(RawPostTest, KeyIsReadNoFurtherThanItsDigits) {
    const std::string answer(99, 'k');
    cloud.Answer("/k", 200, answer);
    std::vector<char16_t> buffer(64, kUntouchedUnit);
    int size = 66;
    ASSERT_EQ(PostS("/k", buffer, &size), -1);
    // Only the 32 digits are copied, with no terminator, into a GuardedUnits object, and the fetch
    // below must still find the answer from them.
    const std::u16string digits(buffer.data(), 32);
    testsupport::GuardedUnits key(digits);
    std::vector<char16_t> fetched(size / 2, kUntouchedUnit);
    EXPECT_EQ(getOutSize(reinterpret_cast<const GLANBOX_WCHAR*>(key.Data()), fetched.data(), size), 1);
    EXPECT_EQ(U8(fetched.data()), answer);
}

}  // namespace
