// The agenda card, run through the library as a host loads it, against the
// local HTTPS test cloud.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cardhost.h"
#include "cardrows.h"
#include "agenda_rows.h"
#include "glanboxmsghandle.h"
#include "guardedunits.h"
#include "testsupport.h"

namespace {

using namespace agendarows;

// Fixture that loads the card library in a fresh CardHost before each test and keeps typed
// pointers to the five exports the tests call. Load can run again in a derived fixture, so every
// pointer is taken from the newest host.
class AgendaTest : public ::testing::Test {
protected:
    void SetUp() override { Load(testhost::kSignedInAnswers); }

    // Replaces host_, which destroys the previous host, so cloud_ and the export pointers must be
    // refreshed from the new one here, never kept from before.
    void Load(const std::string& answers, const std::string& base = "") {
        CardHost::Options options;
        options.answers = answers;
        options.baseUrl = base;
        host_ = std::make_unique<CardHost>(options);
        cloud_ = &host_->Cloud();
        init_ = host_->Get<decltype(Init)>("Init");
        uninit_ = host_->Get<decltype(UnInit)>("UnInit");
        qry_ = host_->Get<decltype(QryAgendaLen)>("QryAgendaLen");
        data_ = host_->Get<decltype(AgendaData)>("AgendaData");
        bind_ = host_->Get<decltype(BindAgenda)>("BindAgenda");
    }

    // QryAgendaLen with a fresh 67-byte key buffer; the key comes back as text.
    int Query(std::u16string& key) {
        // The 0x5A fill shows which bytes the query writes.
        std::vector<char> keyBuf(kKeyBuffer, '\x5A');
        int length = qry_(u"agenda", keyBuf.data(), kKeyBuffer);
        if (length > 0) {
            // 67 bytes hold 33 UTF-16 units (32 hex digits and a terminator) in bytes 0 to 65, so
            // byte 66 must keep its fill.
            EXPECT_EQ(keyBuf[66], '\x5A') << "the byte after the key is not written";
            key = BufferText(keyBuf, 33);
        }
        return length;
    }

    int CountLog(const std::string& text) const { return host_->CountLog(text); }

    std::unique_ptr<CardHost> host_;
    testcloud::TestCloud* cloud_ = nullptr;
    decltype(&Init) init_ = nullptr;
    decltype(&UnInit) uninit_ = nullptr;
    decltype(&QryAgendaLen) qry_ = nullptr;
    decltype(&AgendaData) data_ = nullptr;
    decltype(&BindAgenda) bind_ = nullptr;
};

TEST_F(AgendaTest, QueryPostsTheExactRequestAndParksTheAnswer) {
    const std::string answer = "{\"code\":\"0\",\"agenda\":[{\"title\":\"Stand-up \xC3\xBC \xF0\x9F\x93\x85\"}]}";
    cloud_->Answer(kQryPath, 200, answer);
    ASSERT_TRUE(init_());

    std::u16string key;
    const std::u16string wide = U16(answer);
    // n counts UTF-16 units plus the terminator, and the query returns bytes, so the expected
    // length is 2n.
    const int n = static_cast<int>(wide.size()) + 1;
    ASSERT_EQ(Query(key), 2 * n);

    ASSERT_EQ(key.size(), 33u);
    EXPECT_EQ(key[32], u'\0');
    EXPECT_EQ(testsupport::U8(key.substr(0, 32)).find_first_not_of("0123456789ABCDEF"), std::string::npos);

    std::vector<CloudRequest> requests = cloud_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    const CloudRequest& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, kQryTarget);
    // Every encoding libcurl decodes is offered; which ones depends on its build.
    const std::string encodings = request.Header("Accept-Encoding");
    EXPECT_FALSE(encodings.empty());
    std::vector<std::string> headers = {
        "Host: 127.0.0.1:" + std::to_string(cloud_->Port()),
        "Accept: */*",
        "Accept-Encoding: " + encodings,
        "Content-Type:application/json",
        "Content-Length: " + std::to_string(request.body.size()),
    };
    // The exact header lines in their order: no header may be added, dropped or reordered.
    EXPECT_EQ(request.headerLines, headers);
    EXPECT_EQ(WithoutTimeStamp(request.body), Expected(kQryBodyTail));

    // The URL line names the card's own unit; the request is logged masked.
    const std::string url = cloud_->BaseUrl() + kQryTarget;
    // Only one log line carries the card unit's source tag, the URL line.
    EXPECT_EQ(CountLog("[cardagenda.cpp:"), 1) << "one URL line";
    EXPECT_EQ(CountLog("[Info]: qry agenda, url = " + url), 1);
    EXPECT_EQ(CountLog("[Info]: qry agenda req:"), 1);
    EXPECT_EQ(CountLog("\tdev...Id:hidden"), 1);
    EXPECT_EQ(CountLog("\tu..Id:hidden"), 1);
    EXPECT_EQ(CountLog("\tacc...T....:hidden"), 1);
    // The raw token and user id must never appear, only the masked member names counted above.
    EXPECT_EQ(CountLog("token-abc"), 0);
    EXPECT_EQ(CountLog("user-42"), 0);

    // Fetched with the returned size: all characters, the terminator closed
    // by the zero byte; bytes behind stay as they were.
    std::vector<char> out(2 * n + 4, '\x77');
    ASSERT_EQ(data_(key.c_str(), out.data(), 2 * n), 0);
    EXPECT_EQ(BufferText(out, n), wide + u'\0');
    EXPECT_EQ(std::string(out.begin() + 2 * n, out.end()), std::string(4, '\x77'));

    // Handed out once only.
    EXPECT_EQ(data_(key.c_str(), out.data(), 2 * n), -1);
    EXPECT_EQ(CountLog("[Info]: key not found , map size = 0"), 1);
}

TEST_F(AgendaTest, FetchSizesAroundTheStoredLength) {
    const std::string answer = "{\"agenda\":[]}";
    // The answer has 13 characters, so n = 14 and the stored length is 28 bytes.
    const int n = static_cast<int>(answer.size()) + 1;
    cloud_->Answer(kQryPath, 200, answer);
    ASSERT_TRUE(init_());
    std::u16string key;
    ASSERT_EQ(Query(key), 2 * n);

    std::vector<char> out(2 * n + 8, '\x77');
    // Refused without touching the buffer: nothing to fetch into, no key,
    // no room for even the closing zero, or more than the stored answer.
    EXPECT_EQ(data_(key.c_str(), nullptr, 2 * n), -1);
    EXPECT_EQ(data_(nullptr, out.data(), 2 * n), -1);
    EXPECT_EQ(data_(key.c_str(), out.data(), 0), -1);
    EXPECT_EQ(data_(key.c_str(), out.data(), -5), -1);
    EXPECT_EQ(data_(key.c_str(), out.data(), 2 * n + 2), -1);
    EXPECT_TRUE(Untouched(out, '\x77'));

    // 2N + 1: the whole terminator and one more zero byte.
    ASSERT_EQ(data_(key.c_str(), out.data(), 2 * n + 1), 0);
    EXPECT_EQ(BufferText(out, n), U16(answer) + u'\0');
    EXPECT_EQ(out[2 * n], '\0');
    EXPECT_EQ(out[2 * n + 1], '\x77');
}

TEST_F(AgendaTest, SmallSizeCopiesOnlyWhatFits) {
    // "abcdef" plus a terminator is 7 units, so the query reports 14 bytes.
    cloud_->Answer(kQryPath, 200, "abcdef");
    ASSERT_TRUE(init_());
    std::u16string key;
    ASSERT_EQ(Query(key), 14);
    std::vector<char> out(8, '\x77');
    // A size of 4 copies only the first two units, 'a' and 'b', with no terminator added.
    ASSERT_EQ(data_(key.c_str(), out.data(), 4), 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), std::string("a\0b\0", 4) + std::string(4, '\x77'));
}

TEST_F(AgendaTest, EmptyAnswerParksTwoBytesAndIsNotFound) {
    // An empty answer still parks its terminator, 2 bytes, but a fetch of it is refused and the
    // entry stays, so the map size is still 1.
    cloud_->Answer(kQryPath, 200, "");
    ASSERT_TRUE(init_());
    std::u16string key;
    ASSERT_EQ(Query(key), 2);
    std::vector<char> out(4, '\x77');
    EXPECT_EQ(data_(key.c_str(), out.data(), 2), -1);
    EXPECT_EQ(CountLog("[Info]: key not found , map size = 1"), 1);
    EXPECT_TRUE(Untouched(out, '\x77'));
}

TEST_F(AgendaTest, KeysAreFreshAndFetchableInAnyOrder) {
    cloud_->Answer(kQryPath, 200, "{\"first\":1}");
    ASSERT_TRUE(init_());
    std::u16string first, second;
    // Two queries against different answers must return different keys.
    int firstLength = Query(first);
    cloud_->Answer(kQryPath, 200, "{\"second\":22}");
    int secondLength = Query(second);
    ASSERT_GT(firstLength, 0);
    ASSERT_GT(secondLength, 0);
    EXPECT_NE(first, second);

    std::vector<char> out(64, '\0');
    // Fetching the second key first shows that a key finds only its own answer, whatever the
    // order.
    ASSERT_EQ(data_(second.c_str(), out.data(), secondLength), 0);
    EXPECT_EQ(Utf8At(out), "{\"second\":22}");
    ASSERT_EQ(data_(first.c_str(), out.data(), firstLength), 0);
    EXPECT_EQ(Utf8At(out), "{\"first\":1}");
}

TEST_F(AgendaTest, UnknownKeysAreNotFound) {
    ASSERT_TRUE(init_());
    std::vector<char> out(16, '\x77');
    // A well-formed key that was never issued.
    EXPECT_EQ(data_(u"0123456789ABCDEF0123456789ABCDEF", out.data(), 16), -1);
    // Longer than any key: not read past the 33 units a key takes.
    std::u16string tooLong(40, u'A');
    // A 40-unit key must fail the lookup like any unknown key; both misses are logged.
    EXPECT_EQ(data_(tooLong.c_str(), out.data(), 16), -1);
    EXPECT_EQ(CountLog("[Info]: key not found , map size = 0"), 2);
    EXPECT_TRUE(Untouched(out, '\x77'));
}

TEST_F(AgendaTest, KeyBufferBelowSixtySevenBytesIsRefusedBeforePosting) {
    cloud_->Answer(kQryPath, 200, "{}");
    ASSERT_TRUE(init_());
    // 66 bytes is one short of the 67 needed.
    std::vector<char> keyBuf(66, '\x5A');
    EXPECT_EQ(qry_(u"agenda", keyBuf.data(), 66), -1);
    EXPECT_EQ(qry_(u"agenda", nullptr, 67), -1);
    EXPECT_TRUE(Untouched(keyBuf, '\x5A'));
    // Both refusals happen before any request is posted.
    EXPECT_EQ(cloud_->RequestCount(), 0u);
}

TEST_F(AgendaTest, BindSendsFixedDataAndCopiesOnlyIntoRoom) {
    const std::string answer(100, 'b');  // N = 101
    cloud_->Answer(kBindPath, 200, answer);
    ASSERT_TRUE(init_());

    std::vector<char> small(202, '\x77');
    // 202 bytes is exactly 2N, with no spare byte: refused without a write, but the call still
    // returns true after logging the size error.
    EXPECT_TRUE(bind_(u"ignored", small.data(), 202));
    EXPECT_TRUE(Untouched(small, '\x77'));
    EXPECT_EQ(CountLog("[Error]: nLen:101 more than len: 202,"), 1);

    std::vector<char> room(204, '\x77');
    // With 203 bytes the 202 answer bytes are copied, and bytes 202 and 203 keep their fill.
    EXPECT_TRUE(bind_(u"something else", room.data(), 203));
    EXPECT_EQ(BufferText(room, 101), U16(answer) + u'\0');
    EXPECT_EQ(room[202], '\x77');
    EXPECT_EQ(room[203], '\x77');

    // The argument never reaches the body.
    std::vector<CloudRequest> requests = cloud_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const CloudRequest& request : requests) {
        EXPECT_EQ(request.target, kBindTarget);
        EXPECT_EQ(request.Header("Content-Type"), "application/json");
        // Both calls send the same fixed body, whatever text was passed.
        EXPECT_EQ(WithoutTimeStamp(request.body), Expected(kBindBodyTail));
    }
    EXPECT_EQ(CountLog("[Info]: bind agenda, url = " + cloud_->BaseUrl() + kBindTarget), 2);
    EXPECT_EQ(CountLog("[Info]: bind agenda req:"), 2);
}

TEST_F(AgendaTest, NotInitialisedResults) {
    cloud_->Answer(kQryPath, 200, "{\"parked\":true}");
    std::u16string key;
    // Before Init the query returns -1 without logging, while bind logs one error line.
    EXPECT_EQ(Query(key), -1);
    std::vector<char> out(64, '\0');
    EXPECT_FALSE(bind_(u"x", out.data(), 64));
    EXPECT_EQ(cloud_->RequestCount(), 0u);
    EXPECT_EQ(CountLog("qry agenda"), 0);
    EXPECT_EQ(CountLog("[Error]: bind agenda before init, quit"), 1);

    // A parked answer outlives UnInit; the queries do not run after it.
    ASSERT_TRUE(init_());
    int length = Query(key);
    ASSERT_GT(length, 0);
    uninit_();
    std::u16string again;
    EXPECT_EQ(Query(again), -1);
    EXPECT_FALSE(bind_(u"x", out.data(), 64));
    // UnInit's last step closes the log: nothing more is written.
    EXPECT_EQ(CountLog("[Error]: bind agenda before init, quit"), 1);
    // The answer parked before UnInit can still be fetched.
    ASSERT_EQ(data_(key.c_str(), out.data(), length), 0);
    EXPECT_EQ(Utf8At(out), "{\"parked\":true}");
    EXPECT_EQ(cloud_->RequestCount(), 1u);
}

TEST_F(AgendaTest, ConcurrentQueriesAndFetches) {
    const std::string answer = "{\"agenda\":\"shared\"}";
    cloud_->Answer(kQryPath, 200, answer);
    ASSERT_TRUE(init_());
    // 4 threads each run 4 query-and-fetch rounds, and all 16 fetches must return the shared
    // answer.
    constexpr int kThreads = 4;
    constexpr int kRounds = 4;
    std::atomic<int> fetched{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                // 34 units give 68 bytes, enough for the 67 the query requires.
                std::vector<char16_t> key(34, u'\0');
                int length = qry_(u"agenda", reinterpret_cast<char*>(key.data()), kKeyBuffer);
                if (length <= 0) continue;
                // length / 2 units hold the answer with its terminator; the extra unit keeps a
                // zero after it for U8.
                std::vector<char16_t> out(static_cast<size_t>(length) / 2 + 1, u'\0');
                if (data_(key.data(), reinterpret_cast<char*>(out.data()), length) == 0 &&
                    testsupport::U8(out.data()) == answer)
                    ++fetched;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(fetched.load(), kThreads * kRounds);
    // Nothing is left parked.
    std::vector<char> out(8);
    // Every one of the 16 entries was fetched, so the map is empty.
    EXPECT_EQ(data_(u"0123456789ABCDEF0123456789ABCDEF", out.data(), 8), -1);
    EXPECT_EQ(CountLog("[Info]: key not found , map size = 0"), 1);
}

// The same tests with signed-out answers loaded, in which the request bodies cannot be built.
class SignedOutAgendaTest : public AgendaTest {
protected:
    void SetUp() override { Load(testhost::kSignedOutAnswers); }
};

TEST_F(SignedOutAgendaTest, BodiesNeedASignedInUser) {
    ASSERT_TRUE(init_());
    std::u16string key;
    EXPECT_EQ(Query(key), -1);
    std::vector<char> out(64, '\x77');
    EXPECT_FALSE(bind_(u"x", out.data(), 64));
    // Neither call posts, logs a request or writes the buffer; each logs both body errors.
    EXPECT_EQ(cloud_->RequestCount(), 0u);
    EXPECT_EQ(CountLog("[Info]: makeQryAgendaJson return false"), 1);
    EXPECT_EQ(CountLog("[Error]: qry agenda, MakeJsonReq error"), 1);
    EXPECT_EQ(CountLog("[Error]: makeBindAgendaJson return false"), 1);
    EXPECT_EQ(CountLog("[Error]: bind agenda, MakeJsonReq error"), 1);
    EXPECT_EQ(CountLog("req:"), 0);
    EXPECT_TRUE(Untouched(out, '\x77'));
}

}  // namespace

namespace {

using cardkit::CardRows;
// Runs the agenda rows through the shared card contract suite.
INSTANTIATE_TEST_SUITE_P(Agenda, CardRows, cardkit::RowsOf(AgendaRows), cardkit::RowName);

}  // namespace

namespace {

// The key handed back without its terminator is read to its 32 digits and
// no further, and still finds the answer.
TEST_F(AgendaTest, KeyIsReadNoFurtherThanItsDigits) {
    cloud_->Answer(kQryPath, 200, "{\"code\":\"0\"}");
    ASSERT_TRUE(init_());
    std::u16string key;
    const int length = Query(key);
    ASSERT_GT(length, 0);
    // Only the 32 digits are copied, with no terminator after them, so the fetch must stop at the
    // digits.
    testsupport::GuardedUnits guarded(key.substr(0, 32));
    // A size of length + 1 is accepted, as 2N + 1 was above.
    std::vector<char> out(static_cast<size_t>(length) + 1, '\x5A');
    EXPECT_EQ(data_(reinterpret_cast<const GLANBOX_WCHAR*>(guarded.Data()), out.data(), length + 1), 0);
    EXPECT_EQ(BufferText(out, length / 2), U16("{\"code\":\"0\"}") + u'\0');
}

}  // namespace
