// The content encodings of both builds: every request offers the decoders
// Debian's libcurl has (the Windows build's libcurl is built with the same
// three libraries), and an answer in each of them arrives decoded, through
// the library loaded as a host loads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardhost.h"
#include "glanboxmsghandle.h"
#include "testsupport.h"

namespace {

using cardkit::CardHost;
using testsupport::U8;

// The answer, and the same bytes in each encoding: deflate and gzip from
// Python's zlib and gzip modules (level 9, gzip time 0), br from brotli -q 11,
// zstd from zstd -19.
const std::string kPlain =
    "{\"code\":\"0\",\"items\":[\"compressed\",\"compressed\",\"compressed\",\"compressed\"],"
    "\"text\":\"r\xC3\xA9ponse d\xC3\xA9" "cod\xC3\xA9" "e\"}";

struct Encoded {
    const char* name;
    std::string bytes;
};

const std::vector<Encoded> kEncoded = {
    {"deflate", std::string("\x78\xDA\xAB\x56\x4A\xCE\x4F\x49\x55\xB2\x52\x32\x50\xD2\x51\xCA\x2C\x49\xCD\x2D\x56\xB2\x8A\x06"
                            "\x8A\xE5\x16\x14\xA5\x16\x17\xA7\xA6\x00\x45\x89\xE2\xC4\xEA\x28\x95\xA4\x56\x94\x00\x0D\x2A\x3A"
                            "\xBC\xB2\x20\x3F\xAF\x38\x55\x21\xE5\xF0\x4A\xA0\xD9\x87\x57\xA6\x2A\xD5\x02\x00\xF4\x32\x25\x1F",
                            72)},
    {"gzip", std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\x03\xAB\x56\x4A\xCE\x4F\x49\x55\xB2\x52\x32\x50\xD2\x51\xCA"
                         "\x2C\x49\xCD\x2D\x56\xB2\x8A\x06\x8A\xE5\x16\x14\xA5\x16\x17\xA7\xA6\x00\x45\x89\xE2\xC4\xEA\x28"
                         "\x95\xA4\x56\x94\x00\x0D\x2A\x3A\xBC\xB2\x20\x3F\xAF\x38\x55\x21\xE5\xF0\x4A\xA0\xD9\x87\x57\xA6"
                         "\x2A\xD5\x02\x00\x1A\x66\x98\x74\x66\x00\x00\x00",
                         84)},
    {"br", std::string("\x1F\x65\x00\x20\xAD\x0E\x6C\x1B\xC9\xF6\xA7\x5C\x72\xE9\xC0\x74\x72\x3F\x3A\x42\xA5\xF7\x58\x19"
                       "\xDC\x9E\x4C\x95\x83\x69\x10\x11\x32\x37\xCD\xA2\xD3\xD5\xB7\x45\xCA\xB6\xE6\xD6\xDB\x30\x6C\xC0"
                       "\x09\x78\x98\xE8\x28\xD3\xE4\xE7\xE2\x12\xCA\x86\x28\xC6\x4A\x13\x92\xAD\xF9\xAC\x0F\x0A\x8E\xED"
                       "\x97\xCB\x8F\x02\x75",
                       77)},
    {"zstd", std::string("\x28\xB5\x2F\xFD\x04\x68\xFD\x01\x00\x02\x84\x0D\x13\xC0\xEB\xFF\xFA\xE7\x86\x79\x96\xAF\x2C\x51"
                         "\x12\xB6\x7F\xAA\xB5\xE4\x95\xE1\xCF\x87\x31\xD5\xC0\x98\xE0\x9B\x54\xC1\xB8\x3C\xCC\xDA\x99\x43"
                         "\x09\xCE\xEF\x7E\x29\xA4\xC6\x64\x78\xD1\xD9\x71\xB0\xF0\xF0\x53\x8D\x5D\x01\x00\x0A\xCF\x7C\x02"
                         "\x01\x7D\xD8\x63",
                         76)},
};

testcloud::CloudAnswer EncodedAnswer(const Encoded& encoded) {
    testcloud::CloudAnswer answer;
    answer.body = encoded.bytes;
    answer.extraHeaderLines = {std::string("Content-Encoding: ") + encoded.name};
    return answer;
}

class ContentEncodings : public ::testing::Test {
protected:
    // PostCurl without headers of its own; the answer as UTF-8.
    int Post(const std::string& path, std::string& answer) {
        std::vector<char> out(4096, '\0');
        int result = host_.Get<decltype(::PostCurl)>("PostCurl")((host_.Cloud().BaseUrl() + path).c_str(), "{}", 0,
                                                                 nullptr, nullptr, out.data(),
                                                                 static_cast<int>(out.size()));
        answer = out.data();
        return result;
    }

    CardHost host_;
};

// The same list on both builds: the four decoders of Debian's libcurl. A
// build without one of them would offer less, and fail on an answer that a
// server sends in it anyway (libcurl's error 61).
TEST_F(ContentEncodings, EveryRequestOffersDeflateGzipBrotliAndZstd) {
    std::string answer;
    host_.Cloud().Answer("/offer", 200, "{}");
    ASSERT_EQ(Post("/offer", answer), 0);
    std::vector<testcloud::CloudRequest> requests = host_.Cloud().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("Accept-Encoding"), "deflate, gzip, br, zstd");
}

TEST_F(ContentEncodings, AnAnswerInEachEncodingArrivesDecoded) {
    for (const Encoded& encoded : kEncoded) {
        SCOPED_TRACE(encoded.name);
        ASSERT_NE(encoded.bytes, kPlain);
        host_.Cloud().Answer("/encoded", EncodedAnswer(encoded));
        std::string answer;
        EXPECT_EQ(Post("/encoded", answer), 0);
        EXPECT_EQ(answer, kPlain);
    }
}

// PostToGlanbox asks for deflate itself (its own Accept-Encoding line); the
// answer in deflate reaches the host decoded, as UTF-16.
TEST_F(ContentEncodings, PostToGlanboxDecodesADeflateAnswer) {
    host_.Cloud().Answer("/glanbox/custom/packed.do", EncodedAnswer(kEncoded[0]));
    std::vector<char16_t> out(400, u'\x7777');
    int size = 400 * 16;  // the size figure PostCurl_S asks for 400 units
    ASSERT_EQ(host_.Get<decltype(::PostToGlanbox)>("PostToGlanbox")(u"/glanbox/custom/packed.do?nsp_svc=x", u"{}",
                                                                    out.data(), &size),
              0);
    EXPECT_EQ(U8(out.data()), kPlain);
    std::vector<testcloud::CloudRequest> requests = host_.Cloud().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("Accept-Encoding"), "deflate");
    EXPECT_TRUE(host_.Init()) << "UnInit frees the host facts the post built";
}

}  // namespace
