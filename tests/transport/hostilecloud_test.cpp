// A cloud that sends compressed answers that decode to more than the answer
// limit ("bombs"), or speaks to the client without https: the transport ends
// the transfer, hands nothing over and the host does not grow past the limit.
#include <brotli/encode.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <fstream>
#include <functional>

#include "transport_fixture.h"

namespace {

using testcloud::CloudAnswer;
using testsupport::U16;

constexpr char16_t kUntouchedUnit = 0xAAAA;
constexpr size_t kPiece = 1 << 20;
// Decodes to this much: past the limit, so that only the limit stops it.
constexpr uint64_t kBombBytes = kMaxAnswerBytes + 8 * kPiece;

// Feeds kBombBytes of one repeated letter, a piece at a time, to compress,
// which appends what it makes to out; the last call is told so.
using Compressor = std::function<void(const char* data, size_t size, bool last, std::string& out)>;

std::string Bomb(const Compressor& compress) {
    std::string piece(kPiece, 'a');
    std::string out;
    for (uint64_t fed = 0; fed < kBombBytes; fed += kPiece)
        compress(piece.data(), piece.size(), fed + kPiece >= kBombBytes, out);
    return out;
}

std::string ZlibBomb(int windowBits) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out = Bomb([&](const char* data, size_t size, bool last, std::string& sink) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream.avail_in = static_cast<uInt>(size);
        char buffer[65536];
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            sink.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    });
    deflateEnd(&stream);
    return out;
}

std::string BrotliBomb() {
    BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, 5);
    std::string out = Bomb([&](const char* data, size_t size, bool last, std::string& sink) {
        size_t availableIn = size;
        const uint8_t* nextIn = reinterpret_cast<const uint8_t*>(data);
        const BrotliEncoderOperation op = last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
        do {
            uint8_t buffer[65536];
            size_t availableOut = sizeof buffer;
            uint8_t* nextOut = buffer;
            BrotliEncoderCompressStream(state, op, &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
            sink.append(reinterpret_cast<char*>(buffer), sizeof buffer - availableOut);
        } while (availableIn > 0 || BrotliEncoderHasMoreOutput(state) || (last && !BrotliEncoderIsFinished(state)));
    });
    BrotliEncoderDestroyInstance(state);
    return out;
}

std::string ZstdBomb() {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    std::string out = Bomb([&](const char* data, size_t size, bool last, std::string& sink) {
        ZSTD_inBuffer in{data, size, 0};
        size_t left;
        do {
            char buffer[65536];
            ZSTD_outBuffer outBuffer{buffer, sizeof buffer, 0};
            left = ZSTD_compressStream2(context, &outBuffer, &in, last ? ZSTD_e_end : ZSTD_e_continue);
            sink.append(buffer, outBuffer.pos);
        } while (in.pos < in.size || (last && left != 0));
    });
    ZSTD_freeCCtx(context);
    return out;
}

struct BombCase {
    const char* encoding;
    std::string body;
};

std::vector<BombCase> Bombs() {
    return {{"gzip", ZlibBomb(15 + 16)}, {"deflate", ZlibBomb(15)}, {"br", BrotliBomb()}, {"zstd", ZstdBomb()}};
}

// The most this process has held in memory, and what it holds now (KiB).
uint64_t StatusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
    return 0;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryFigureHolds = false;  // sanitizers keep freed blocks resident on purpose
#else
constexpr bool kMemoryFigureHolds = true;
#endif

class HostileCloudTest : public TransportTest {};

TEST_F(HostileCloudTest, NoCompressedAnswerGrowsTheHostPastTheLimit) {
    const std::vector<BombCase> bombs = Bombs();
    const uint64_t before = StatusKiB("VmRSS");
    for (const BombCase& bomb : bombs) {
        SCOPED_TRACE(bomb.encoding);
        EXPECT_LT(bomb.body.size(), kMaxAnswerBytes / 100) << "a small answer on the wire";
        CloudAnswer answer;
        answer.body = bomb.body;
        answer.extraHeaderLines = {std::string("Content-Encoding: ") + bomb.encoding};
        cloud.Answer("/bomb", answer);

        std::vector<char16_t> out(64, kUntouchedUnit);
        EXPECT_EQ(PostReuqestCurl(Url("/bomb"), "q", out.data(), static_cast<uint32_t>(out.size() * 2), g_mapJsonHeader),
                  CURLE_WRITE_ERROR);
        EXPECT_EQ(std::count(out.begin(), out.end(), kUntouchedUnit), 64);
        std::u16string text = u"kept";
        uint32_t bytes = 7;
        EXPECT_EQ(PostReuqestCurl(Url("/bomb"), "q", nullptr, 0, g_mapJsonHeader, &text, &bytes), CURLE_WRITE_ERROR);
        EXPECT_EQ(text, u"kept");
        EXPECT_EQ(bytes, 7u);

        char16_t* wide = nullptr;
        uint32_t count = 9;
        EXPECT_EQ(PostReuqestCurlW(U16(Url("/bomb")).c_str(), u"q", {}, &wide, &count), CURLE_WRITE_ERROR);
        EXPECT_EQ(wide, nullptr);
        EXPECT_EQ(count, 0u);
    }
    const uint64_t peak = StatusKiB("VmHWM");
    RecordProperty("peak_growth_kib", std::to_string(peak > before ? peak - before : 0));
    if (kMemoryFigureHolds) {
        // The accumulator stops at the limit; what else a transfer holds
        // (decoder, TLS, buffers) is small beside it.
        EXPECT_LE(peak - std::min(peak, before), kMaxAnswerBytes / 1024 + 16 * 1024) << "KiB past the start";
    }
}

// The limit counts decoded bytes exactly: up to it an answer is taken.
TEST(AnswerLimitTest, WriteCallbacksTakeUpToTheLimitAndNoMore) {
    std::string piece(kPiece, 'x');
    std::string text;
    MemoryChunk chunk;
    chunk.data = static_cast<char*>(std::calloc(1, 1));
    for (uint64_t taken = 0; taken < kMaxAnswerBytes; taken += kPiece) {
        ASSERT_EQ(WriteToString(piece.data(), 1, kPiece, &text), kPiece);
        ASSERT_EQ(WriteToChunk(piece.data(), kPiece, 1, &chunk), kPiece);
    }
    EXPECT_EQ(text.size(), kMaxAnswerBytes);
    EXPECT_EQ(chunk.size, kMaxAnswerBytes);
    EXPECT_EQ(WriteToString(piece.data(), 1, 1, &text), 0u);
    EXPECT_EQ(WriteToChunk(piece.data(), 1, 1, &chunk), 0u);
    EXPECT_EQ(text.size(), kMaxAnswerBytes);
    EXPECT_EQ(chunk.size, kMaxAnswerBytes);
    std::free(chunk.data);
}

// A plain listener on loopback: whether anyone connected to it.
class PlainListener {
public:
    PlainListener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no listener";
        port_ = ntohs(address.sin_port);
    }
    ~PlainListener() { close(fd_); }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // A connection made before this call waits in the backlog.
    bool Contacted() const {
        int accepted = accept(fd_, nullptr, nullptr);
        if (accepted >= 0) close(accepted);
        return accepted >= 0;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST_F(HostileCloudTest, PlainHttpIsRefusedBeforeConnecting) {
    PlainListener listener;
    std::vector<char16_t> out(64, kUntouchedUnit);
    EXPECT_EQ(PostReuqestCurl(listener.Url() + "/x", "{\"accessToken\":\"t\"}", out.data(), 128, g_mapJsonHeader),
              CURLE_UNSUPPORTED_PROTOCOL);
    char16_t* wide = nullptr;
    uint32_t count = 9;
    EXPECT_EQ(PostReuqestCurlW(U16(listener.Url() + "/x").c_str(), u"x", {}, &wide, &count),
              CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(std::count(out.begin(), out.end(), kUntouchedUnit), 64);
    EXPECT_FALSE(listener.Contacted());
}

}  // namespace
