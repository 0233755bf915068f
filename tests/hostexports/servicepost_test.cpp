// Posts to the service's own paths, the fixed client facts and the system
// status, through the library loaded as a host loads it, against the local
// HTTPS test cloud.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "cardhost.h"
#include "glanboxmsghandle.h"
#include "testsupport.h"

namespace {

using cardkit::CardHost;
using testsupport::U16;
using testsupport::U8;

#define EXPORT_OF(host, name) (host).Get<decltype(::name)>(#name)

constexpr char16_t kUntouched = u'\x7777';

// Without Init: posts work at any time.
class PostToGlanboxTest : public ::testing::Test {
protected:
    // UnInit frees the host facts a post built only after an Init; without
    // one they would stay until the process ends.
    void TearDown() override { EXPECT_TRUE(host_.Init()); }

    CardHost host_;
    decltype(&PostToGlanbox) post_ = EXPORT_OF(host_, PostToGlanbox);
};

// Works without Init: the base URL is the host's service domain.
TEST_F(PostToGlanboxTest, PostsToTheServicePathWithTheFixedHeaders) {
    const std::string answer = "{\"code\":\"0\",\"text\":\"r\xC3\xA9ponse\"}";
    host_.Cloud().Answer("/glanbox/custom/echo.do", 200, answer);
    std::vector<char16_t> out(200, kUntouched);
    int size = 200 * 16;
    ASSERT_EQ(post_(u"/glanbox/custom/echo.do?nsp_svc=velmar.echo", u"{\"q\":\"\u00E9\"}", out.data(), &size), 0);
    EXPECT_EQ(U8(out.data()), answer);
    EXPECT_EQ(size, 200 * 16) << "the size figure is kept when the answer fits";

    std::vector<testcloud::CloudRequest> requests = host_.Cloud().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/glanbox/custom/echo.do?nsp_svc=velmar.echo&ver=11.11.6.308");
    EXPECT_EQ(requests[0].body, "{\"q\":\"\xC3\xA9\"}");
    EXPECT_EQ(requests[0].headerLines,
              (std::vector<std::string>{"Host: 127.0.0.1:" + std::to_string(host_.Cloud().Port()), "Accept: */*",
                                        "Accept-Encoding:deflate", "Content-Type:application/json",
                                        "Content-Length: " + std::to_string(requests[0].body.size())}));
}

// A path without "?" is used as given: the query then starts with "&".
TEST_F(PostToGlanboxTest, PathIsUsedAsGiven) {
    std::vector<char16_t> out(100, kUntouched);
    int size = 100 * 16;
    ASSERT_EQ(post_(u"/glanbox/plain", u"b", out.data(), &size), 0);
    ASSERT_EQ(host_.Cloud().RequestCount(), 1u);
    EXPECT_EQ(host_.Cloud().Requests()[0].target, "/glanbox/plain&ver=11.11.6.308");
}

// An answer too large for the buffer is parked through PostCurl_S, and the
// key fetches it once.
TEST_F(PostToGlanboxTest, LargeAnswerIsParked) {
    const std::string answer(99, 'p');  // N = 100, need = 1616
    host_.Cloud().Answer("/glanbox/big.do", 200, answer);
    std::vector<char16_t> out(100, kUntouched);
    int size = 1615;
    ASSERT_EQ(post_(u"/glanbox/big.do?x=1", u"{}", out.data(), &size), -1);
    EXPECT_EQ(size, 1616);
    const std::u16string key(out.data());
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(U8(key).find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(out[33], kUntouched);

    std::vector<char16_t> fetched(1616, kUntouched);
    EXPECT_EQ(EXPORT_OF(host_, GetOutSizeResponse)(key.c_str(), fetched.data(), 1616), 1);
    EXPECT_EQ(U8(fetched.data()), answer);

    size = 1616;
    std::fill(out.begin(), out.end(), kUntouched);
    EXPECT_EQ(post_(u"/glanbox/big.do?x=1", u"{}", out.data(), &size), 0);
    EXPECT_EQ(U8(out.data()), answer);
}

TEST_F(PostToGlanboxTest, NullTextsAreRefusedWithoutSending) {
    std::vector<char16_t> out(100, kUntouched);
    int size = 1600;
    EXPECT_EQ(post_(nullptr, u"b", out.data(), &size), CURLE_BAD_FUNCTION_ARGUMENT);
    EXPECT_EQ(post_(u"/glanbox/x?", nullptr, out.data(), &size), CURLE_BAD_FUNCTION_ARGUMENT);
    EXPECT_EQ(post_(u"/glanbox/x?", u"b", out.data(), nullptr), CURLE_BAD_FUNCTION_ARGUMENT);
    EXPECT_EQ(host_.Cloud().RequestCount(), 0u);
    EXPECT_EQ(out, std::vector<char16_t>(100, kUntouched));
    EXPECT_EQ(size, 1600);
}

// ---- fixed information ------------------------------------------------------------------

const std::string kFixedInfo =
    "{\n"
    "\t\"version\":\t\"11.11.6.308\",\n"
    "\t\"language\":\t\"de_DE\",\n"
    "\t\"sysVer\":\t\"kyos3.2\",\n"
    "\t\"phoneType\":\t\"KTR-W09\",\n"
    "\t\"appPackage\":\t\"com.velmar.lumidesk\",\n"
    "\t\"deviceType\":\t\"11\"\n"
    "}";

// It carries no account, so a signed-out user gets it too; the buffer holds
// it only when its size exceeds the text's length.
TEST(FixedInfo, SignedOutFitsOrNothing) {
    CardHost::Options options;
    options.answers = testhost::kSignedOutAnswers;
    CardHost host(options);
    auto fixedInfo = EXPORT_OF(host, GetGlanboxFixedInfo);
    const int length = static_cast<int>(kFixedInfo.size());
    std::vector<char16_t> out(static_cast<size_t>(length) + 4, kUntouched);
    EXPECT_FALSE(fixedInfo(out.data(), length + 1)) << "before Init";
    EXPECT_EQ(out, std::vector<char16_t>(out.size(), kUntouched));

    ASSERT_TRUE(host.Init());
    for (int size : {length, 1, 0, -1, INT_MIN}) {
        EXPECT_FALSE(fixedInfo(out.data(), size)) << size;
        EXPECT_EQ(out, std::vector<char16_t>(out.size(), kUntouched)) << size;
    }
    EXPECT_FALSE(fixedInfo(nullptr, length + 1));

    ASSERT_TRUE(fixedInfo(out.data(), length + 1));
    EXPECT_EQ(std::u16string(out.data()), U16(kFixedInfo));
    EXPECT_EQ(out[static_cast<size_t>(length)], u'\0');
    EXPECT_EQ(out[static_cast<size_t>(length) + 1], kUntouched);

    host.UnInit();
    std::fill(out.begin(), out.end(), kUntouched);
    EXPECT_FALSE(fixedInfo(out.data(), length + 1)) << "after UnInit";
    EXPECT_EQ(out, std::vector<char16_t>(out.size(), kUntouched));
}

// ---- system status -----------------------------------------------------------------------

TEST(SystemStatus, AnyValueIsLoggedAndAnsweredTrue) {
    CardHost host;
    auto update = EXPORT_OF(host, UpdateSystemStatus);
    EXPECT_TRUE(update(1)) << "before Init";
    ASSERT_TRUE(host.Init());
    for (int32_t status : {INT32_MIN, -1, 0, 2, 7, INT32_MAX}) EXPECT_TRUE(update(status));
    const std::vector<std::string> messages = host.LogMessages();
    for (int32_t status : {INT32_MIN, -1, 0, 1, 2, 7, INT32_MAX})
        EXPECT_EQ(std::count(messages.begin(), messages.end(),
                             "[Info]: systemstatus is changed " + std::to_string(status)),
                  1)
            << status;
    EXPECT_EQ(host.CountLog("[servicepost.cpp:"), 7);
}

}  // namespace
