// The news card, run through the library as a host loads it, against the
// local HTTPS test cloud and the stand-in bridge.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <cjson/cJSON.h>

#include "cardhost.h"
#include "cardrows.h"
#include "news_rows.h"
#include "glanboxmsghandle.h"
#include "testsupport.h"

namespace {

using namespace newsrows;

using cardkit::CardRows;
// Runs every CardRows contract test once for each row that NewsRows builds, naming each instance
// through cardkit::RowName.
INSTANTIATE_TEST_SUITE_P(News, CardRows, cardkit::RowsOf(NewsRows), cardkit::RowName);

// ---- reading bodies -----------------------------------------------------------------

// A member of the body's top level, or of "data" when inData, printed
// unformatted; "<absent>" when missing.
std::string Member(const std::string& body, const char* name, bool inData = false) {
    // Text that does not parse gives "<not json>" rather than an empty answer, so a bad body fails
    // every comparison clearly.
    cJSON* root = cJSON_Parse(body.c_str());
    if (root == nullptr) return "<not json>";
    // When inData is set and there is no "data" member, scope is null. cJSON's lookup then yields
    // null, and the result is "<absent>".
    const cJSON* scope = inData ? cJSON_GetObjectItemCaseSensitive(root, "data") : root;
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(scope, name);
    std::string text = "<absent>";
    if (item != nullptr) {
        // The compact print matches the raw string literals the tests compare with. A string comes
        // back with its quotes, for example "\"History\"".
        char* printed = cJSON_PrintUnformatted(item);
        text = printed;
        cJSON_free(printed);
    }
    // The printed text is copied before the tree is deleted, and the print buffer is released with
    // cJSON_free because cJSON allocated it.
    cJSON_Delete(root);
    return text;
}

// The whole data member in compact form, for example {"listNames":["History"]} for list type 1.
std::string Data(const std::string& body) {
    return Member(body, "data");
}

// The one request the cloud saw since the last clear.
std::string OnlyBody(const CardHost& host) {
    std::vector<CloudRequest> requests = host.Cloud().Requests();
    // Each export call must make exactly one request. A count that differs only marks the test as
    // failed, and the steps below still run.
    EXPECT_EQ(requests.size(), 1u);
    // Clearing lets the next call in the same test start again from zero requests.
    host.Cloud().ClearRequests();
    // With no request at all, this returns an empty body rather than indexing an empty vector, so
    // the caller's comparison fails instead.
    return requests.empty() ? "" : requests[0].body;
}

class NewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test in this fixture needs a host that has been set up. Without Init, the exports
        // refuse their calls, as NewsBeforeInit shows.
        ASSERT_TRUE(host_.Init());
        // Every news path answers 200 with resultCode "0", so every call that reaches the cloud
        // gets an answer and can return true.
        for (const std::string& path : {kViewPath, kCardListPath, kVideoPath, kFeedBackPath, kSaveChannelsPath,
                                        kQueryChannelsPath, kSaveIdListPath, kQueryIdListPath})
            host_.Cloud().Answer(path, 200, "{\"resultCode\":\"0\"}");
    }

    CardHost host_;
    // Declared after host_, so host_ is already built when its exports are looked up. Init runs
    // later, in SetUp.
    News news_{host_};
};

// The start line of SaveNewsIdList carries the body, masked as in the
// request log: the body sent with its account and device members replaced.
TEST_F(NewsTest, SaveIdListStartLineCarriesTheMaskedBody) {
    HostBuffer out(256);
    // List type 2 sends "Favorite". The call must succeed for a body to be sent and logged.
    ASSERT_TRUE(news_.saveIdList(2, kTwoEntries.data(), 2, out.data(), Size(out)));
    std::string masked = OnlyBody(host_);
    // Each sent line, through its trailing comma, is replaced by its masked form, and the line's
    // newline is kept. These values must appear in the body exactly as written here, or the ASSERT
    // stops the test.
    for (const auto& [line, hidden] : std::vector<std::pair<std::string, std::string>>{
             {"\t\"deviceId\":\t\"host-device-0001\",", "\tdev...Id:hidden"},
             {"\t\"userId\":\t\"user-42\",", "\tu..Id:hidden"},
             {"\t\"accessToken\":\t\"token-abc\",", "\tacc...T....:hidden"}}) {
        size_t at = masked.find(line);
        ASSERT_NE(at, std::string::npos) << line;
        masked.replace(at, line.size(), hidden);
    }
    const std::string log = host_.LogText();
    const std::string start = "[Info]: [SaveNewsIdList]start req>>";
    size_t begin = log.find(start);
    ASSERT_NE(begin, std::string::npos);
    begin += start.size();
    // The log must hold the masked body right after the start marker, byte for byte.
    EXPECT_EQ(log.substr(begin, masked.size()), masked);
    // The same masked body must also follow the bare "SaveNewsIdList" Info line directly.
    EXPECT_NE(log.find("[Info]: SaveNewsIdList\n" + masked), std::string::npos);
    // No personal value from the host may appear anywhere in the log, masked body included.
    for (const std::string& value : cardkit::kPersonalValues) EXPECT_EQ(log.find(value), std::string::npos) << value;
}

// ---- channel arrays -------------------------------------------------------------------

struct ChannelCase {
    const char* name;
    std::vector<int> subscribed;
    // The counts are kept apart from the vectors, so a case can pass a count that does not match
    // its array: negative, or smaller than its length.
    int subscribedCount;
    std::vector<int> unsubscribed;
    int unsubscribedCount;
    // The expected data member in compact form.
    const char* data;
};

TEST_F(NewsTest, ChannelArrays) {
    // A zero unsubscribed count drops that key, while negative counts send both keys as empty
    // arrays. In the last case, {7, -8, 9} with count 2 sends 7 and -8, and {4, 6} with count 1
    // sends only 4.
    const ChannelCase cases[] = {
        {"both", {1, 2}, 2, {5}, 1,
         R"({"subscribledChannels":[{"channelId":"1"},{"channelId":"2"}],"unsubscribledChannels":[{"channelId":"5"}]})"},
        {"no unsubscribed ids", {1}, 1, {}, 0, R"({"subscribledChannels":[{"channelId":"1"}]})"},
        {"none at all", {}, 0, {}, 0, R"({"subscribledChannels":[]})"},
        {"negative counts", {}, -1, {}, -7, R"({"subscribledChannels":[],"unsubscribledChannels":[]})"},
        {"only what the counts name", {7, -8, 9}, 2, {4, 6}, 1,
         R"({"subscribledChannels":[{"channelId":"7"},{"channelId":"-8"}],"unsubscribledChannels":[{"channelId":"4"}]})"},
    };
    for (const ChannelCase& c : cases) {
        SCOPED_TRACE(c.name);
        HostBuffer out(256);
        // An empty list is passed as a null pointer, as a host may do.
        const int* subscribed = c.subscribed.empty() ? nullptr : c.subscribed.data();
        const int* unsubscribed = c.unsubscribed.empty() ? nullptr : c.unsubscribed.data();
        EXPECT_TRUE(news_.saveChannels(subscribed, c.subscribedCount, unsubscribed, c.unsubscribedCount, out.data(),
                                       Size(out)));
        // Each case must send exactly one request, and that request is cleared before the next
        // case.
        EXPECT_EQ(Data(OnlyBody(host_)), c.data);
    }
}

// ---- card lists ----------------------------------------------------------------------

struct CardListCase {
    const char* name;
    // Applied to a fresh SampleQuery, so each case names only what it changes.
    std::function<void(ST_NewsQuery&)> change;
    const char* data;
};

TEST_F(NewsTest, CardListOptionalMembers) {
    // As these cases expect, pages 0 drops "pages" from style. An empty recommendType is sent as
    // null, not left out. Empty cpType, refresh and flowId and zero flags drop their members.
    // Negative numbers are sent as they are: pageSize -10 stays a number, while the flags become
    // texts such as "-2".
    const CardListCase cases[] = {
        {"pages 3", [](ST_NewsQuery&) {},
         R"({"cpType":"toutiao","style":{"template":["4","7","15","16","21","22"],"pageSize":10,"pages":3,"refresh":"up","cachedCount":4},"needVlVideo":"1","disableTopNews":"1","recommendType":"hot","flowId":"flow-7","recommendFlag":"1"})"},
        {"pages 0", [](ST_NewsQuery& q) { q.pages = 0; },
         R"({"cpType":"toutiao","style":{"template":["4","7","15","16","21","22"],"pageSize":10,"refresh":"up","cachedCount":4},"needVlVideo":"1","disableTopNews":"1","recommendType":"hot","flowId":"flow-7","recommendFlag":"1"})"},
        {"empty recommendType", [](ST_NewsQuery& q) { Put(q.recommendType, ""); },
         R"({"cpType":"toutiao","style":{"template":["4","7","15","16","21","22"],"pageSize":10,"pages":3,"refresh":"up","cachedCount":4},"needVlVideo":"1","disableTopNews":"1","recommendType":null,"flowId":"flow-7","recommendFlag":"1"})"},
        {"every optional member unset",
         [](ST_NewsQuery& q) {
             Put(q.cpType, "");
             q.pages = 0;
             Put(q.refresh, "");
             q.needVlVideo = q.disableTopNews = q.recommendFlag = 0;
             Put(q.recommendType, "");
             Put(q.flowId, "");
         },
         R"({"style":{"template":["4","7","15","16","21","22"],"pageSize":10,"cachedCount":4},"recommendType":null})"},
        {"negative numbers",
         [](ST_NewsQuery& q) {
             q.pageSize = -10;
             q.pages = -1;
             q.cachedCount = -4;
             q.needVlVideo = -2;
             q.disableTopNews = -3;
             q.recommendFlag = -5;
         },
         R"({"cpType":"toutiao","style":{"template":["4","7","15","16","21","22"],"pageSize":-10,"pages":-1,"refresh":"up","cachedCount":-4},"needVlVideo":"-2","disableTopNews":"-3","recommendType":"hot","flowId":"flow-7","recommendFlag":"-5"})"},
    };
    for (const CardListCase& c : cases) {
        // Both exports must build the same data member from the same query.
        for (bool video : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (video ? ", video" : ""));
            ST_NewsQuery query = SampleQuery();
            c.change(query);
            HostBuffer out(256);
            // Both members have the same function pointer type, so the conditional can choose
            // between them.
            EXPECT_TRUE((video ? news_.videoList : news_.cardList)(&query, out.data(), Size(out)));
            const std::string body = OnlyBody(host_);
            EXPECT_EQ(Data(body), c.data);
            // The video list alone names the device twice more, as "aaid" and "oaid".
            const std::string device = video ? "\"host-device-0001\"" : "<absent>";
            EXPECT_EQ(Member(body, "aaid"), device);
            EXPECT_EQ(Member(body, "oaid"), device);
        }
    }
}

TEST_F(NewsTest, RefreshTimesIsDecimalText) {
    ST_NewsQuery query = SampleQuery();
    // Shows that the int is written as signed decimal text: -12 goes out as "-12".
    query.refreshTimes = -12;
    HostBuffer out(256);
    ASSERT_TRUE(news_.cardList(&query, out.data(), Size(out)));
    EXPECT_EQ(Member(OnlyBody(host_), "refreshTimes"), "\"-12\"");
}

// ---- list types ------------------------------------------------------------------------

struct ListCase {
    int listType;
    bool result;
    const char* data;   // null: nothing is sent
    const char* error;  // the refusal's log line, or null
    const char* answer; // the narrow text left in the buffer, or null
};

TEST_F(NewsTest, SaveIdListTypes) {
    // Types -1 and 0 return false and leave "param error" in the buffer without an Error line.
    // Type 3 returns false, logs the ST_CardIDs Error line and leaves the buffer untouched. Types
    // 1 and 2 send "History" and "Favorite".
    const ListCase cases[] = {
        {-1, false, nullptr, nullptr, "param error"},
        {0, false, nullptr, nullptr, "param error"},
        {1, true, "History", nullptr, nullptr},
        {2, true, "Favorite", nullptr, nullptr},
        {3, false, nullptr, "[Error]: [SaveNewsIdList]ST_CardIDs param error", nullptr},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.listType);
        HostBuffer out(256);
        // Counting before the call makes the check below depend only on this call.
        int errors = c.error ? host_.CountLog(c.error) : 0;
        EXPECT_EQ(news_.saveIdList(c.listType, kTwoEntries.data(), 2, out.data(), Size(out)), c.result);
        if (c.data != nullptr) {
            const std::string body = OnlyBody(host_);
            EXPECT_EQ(Member(body, "listType", true), std::string("\"") + c.data + "\"");
            EXPECT_EQ(Member(body, "cardIds", true),
                      R"([{"cardId":"c1","cpId":"cp1","actionTime":"1700000000000"},)"
                      R"({"cardId":"c2","cpId":"cp2","actionTime":"1700000000001"}])");
        } else {
            // A refused type must not reach the cloud.
            EXPECT_EQ(host_.Cloud().RequestCount(), 0u);
        }
        if (c.error != nullptr) {
            EXPECT_EQ(host_.CountLog(c.error), errors + 1);
        }
        if (c.answer != nullptr) {
            // Compares the buffer's text with the expected answer.
            EXPECT_EQ(out.Narrow(), c.answer);
        } else if (!c.result) {
            // A refusal that sets no answer text must leave every byte of the buffer as it was.
            EXPECT_TRUE(out.Untouched());
        }
    }
    // A failed body logs nothing of the request.
    EXPECT_EQ(host_.CountLog("[Info]: SaveNewsIdList"), 2);
}

TEST_F(NewsTest, QueryIdListTypes) {
    // Types below 1 still send a request, with an empty data object. Type 1 lists History, type 2
    // lists Favorite, and type 3 lists both. Type 4 is refused.
    const ListCase cases[] = {
        {-3, true, "{}", nullptr, nullptr},
        {0, true, "{}", nullptr, nullptr},
        {1, true, R"({"listNames":["History"]})", nullptr, nullptr},
        {2, true, R"({"listNames":["Favorite"]})", nullptr, nullptr},
        {3, true, R"({"listNames":["History","Favorite"]})", nullptr, nullptr},
        {4, false, nullptr, "[Error]: [QueryNewsIdList]param error", nullptr},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.listType);
        HostBuffer out(256);
        EXPECT_EQ(news_.queryIdList(c.listType, out.data(), Size(out)), c.result);
        if (c.data != nullptr) {
            EXPECT_EQ(Data(OnlyBody(host_)), c.data);
        } else {
            EXPECT_EQ(host_.Cloud().RequestCount(), 0u);
            // Exactly one Error line is expected, since this is the only refused call in the test.
            EXPECT_EQ(host_.CountLog(c.error), 1);
            EXPECT_TRUE(out.Untouched());
        }
    }
}

// "param error" is written within the size the host gives, never past it.
TEST_F(NewsTest, ParamErrorStaysInsideTheBuffer) {
    struct SizeCase {
        int size;
        // Every byte past written must still hold the buffer's fill.
        std::string written;  // the first bytes afterwards; the rest keeps its fill
    };
    // Sizes 64 and 12 get "param error" with its zero, 12 bytes in all. Sizes 11 and 1 are too
    // small for that text, so only a zero goes into the first byte. Size 0 writes nothing.
    const SizeCase cases[] = {
        {64, std::string("param error\0", 12)},
        {12, std::string("param error\0", 12)},
        {11, std::string(1, '\0')},
        {1, std::string(1, '\0')},
        {0, ""},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.size);
        HostBuffer out(64);
        // List type 0 is refused on each call, so only the size changes between cases.
        EXPECT_FALSE(news_.saveIdList(0, kTwoEntries.data(), 2, out.data(), c.size));
        // For example, size 12 expects the 12 bytes of text and zero, followed by 52 fill bytes.
        std::string expected = c.written + std::string(64 - c.written.size(), out.fill);
        EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), expected);
    }
    EXPECT_EQ(host_.Cloud().RequestCount(), 0u);
}

// ---- refusals ----------------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    std::function<bool(const News&, HostBuffer&)> call;
    const char* error;
};

// A null buffer, a negative size, a null record or an array the count says is
// there but is not: false, the export's "param error" line, nothing sent and
// nothing written.
TEST_F(NewsTest, RefusedArguments) {
    // Static, so the lambdas below can use these without captures, and the lambdas stay
    // convertible to the std::function member.
    static const ST_NewsQuery query = SampleQuery();
    static const ST_FeedBack feedBack = SampleFeedBack();
    static const int ids[] = {1};
    // Each case is refused on one argument alone. The id list logs its ST_CardIDs line even when
    // the missing argument is the buffer.
    const RefusalCase cases[] = {
        {"view style, no buffer", [](const News& n, HostBuffer&) { return n.viewStyle(1, nullptr, 64); },
         "[GetNewsViewStyle]param error"},
        {"view style, negative size", [](const News& n, HostBuffer& b) { return n.viewStyle(1, b.data(), -1); },
         "[GetNewsViewStyle]param error"},
        {"card list, no buffer", [](const News& n, HostBuffer&) { return n.cardList(&query, nullptr, 64); },
         "[NewsQueryCardList]param error"},
        {"card list, no query", [](const News& n, HostBuffer& b) { return n.cardList(nullptr, b.data(), Size(b)); },
         "[NewsQueryCardList]param error"},
        {"video list, no query", [](const News& n, HostBuffer& b) { return n.videoList(nullptr, b.data(), Size(b)); },
         "[NewsVideoQueryCardList]param error"},
        {"video list, negative size", [](const News& n, HostBuffer& b) { return n.videoList(&query, b.data(), -64); },
         "[NewsVideoQueryCardList]param error"},
        {"feedback, no record", [](const News& n, HostBuffer& b) { return n.feedBack(nullptr, b.data(), Size(b)); },
         "[FeedBackReport]param error"},
        {"feedback, no buffer", [](const News& n, HostBuffer&) { return n.feedBack(&feedBack, nullptr, 64); },
         "[FeedBackReport]param error"},
        {"channels, no subscribed array",
         [](const News& n, HostBuffer& b) { return n.saveChannels(nullptr, 1, ids, 1, b.data(), Size(b)); },
         "[SaveNewsChannels]param error"},
        {"channels, no unsubscribed array",
         [](const News& n, HostBuffer& b) { return n.saveChannels(ids, 1, nullptr, 2, b.data(), Size(b)); },
         "[SaveNewsChannels]param error"},
        {"channels, no buffer", [](const News& n, HostBuffer&) { return n.saveChannels(ids, 1, ids, 1, nullptr, 64); },
         "[SaveNewsChannels]param error"},
        {"channel query, no buffer", [](const News& n, HostBuffer&) { return n.queryChannels(nullptr, 64); },
         "[QueryNewsChannels]param error"},
        {"id list, no array",
         [](const News& n, HostBuffer& b) { return n.saveIdList(1, nullptr, 1, b.data(), Size(b)); },
         "[SaveNewsIdList]ST_CardIDs param error"},
        {"id list, count 0",
         [](const News& n, HostBuffer& b) { return n.saveIdList(1, kTwoEntries.data(), 0, b.data(), Size(b)); },
         "[SaveNewsIdList]ST_CardIDs param error"},
        {"id list, negative count",
         [](const News& n, HostBuffer& b) { return n.saveIdList(2, kTwoEntries.data(), -2, b.data(), Size(b)); },
         "[SaveNewsIdList]ST_CardIDs param error"},
        {"id list, no buffer",
         [](const News& n, HostBuffer&) { return n.saveIdList(1, kTwoEntries.data(), 2, nullptr, 64); },
         "[SaveNewsIdList]ST_CardIDs param error"},
        {"id query, no buffer", [](const News& n, HostBuffer&) { return n.queryIdList(1, nullptr, 64); },
         "[QueryNewsIdList]param error"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        HostBuffer out(64);
        // Counting before and after checks that each refusal adds exactly one Error line.
        int before = host_.CountLog(std::string("[Error]: ") + c.error);
        EXPECT_FALSE(c.call(news_, out));
        EXPECT_EQ(host_.CountLog(std::string("[Error]: ") + c.error), before + 1);
        EXPECT_TRUE(out.Untouched());
    }
    // Across all cases, no request is sent and no export logs a start line.
    EXPECT_EQ(host_.Cloud().RequestCount(), 0u);
    EXPECT_EQ(host_.CountLog("start req>>"), 0);
}

// Before Init nothing is sent or written; only the video list logs its
// start line, which comes before every check.
TEST(NewsBeforeInit, NothingIsSent) {
    CardHost host;
    // Looking up the exports works before Init.
    News news(host);
    static const ST_NewsQuery query = SampleQuery();
    static const ST_FeedBack feedBack = SampleFeedBack();
    const int ids[] = {1};
    HostBuffer out(256);
    EXPECT_FALSE(news.viewStyle(1, out.data(), Size(out)));
    EXPECT_FALSE(news.cardList(&query, out.data(), Size(out)));
    EXPECT_FALSE(news.feedBack(&feedBack, out.data(), Size(out)));
    EXPECT_FALSE(news.saveChannels(ids, 1, ids, 1, out.data(), Size(out)));
    EXPECT_FALSE(news.queryChannels(out.data(), Size(out)));
    // After Init, list type 0 writes "param error" into the buffer. Here the buffer stays
    // untouched (checked below), so the check for a missing Init comes before the list type check.
    EXPECT_FALSE(news.saveIdList(0, kTwoEntries.data(), 2, out.data(), Size(out)));
    EXPECT_FALSE(news.queryIdList(1, out.data(), Size(out)));
    // Every export called so far refuses without logging anything.
    EXPECT_TRUE(host.LogMessages().empty());
    EXPECT_FALSE(news.videoList(&query, out.data(), Size(out)));
    // Even with null arguments, the start line is logged, so it comes before the argument checks
    // as well.
    EXPECT_FALSE(news.videoList(nullptr, nullptr, 0));
    EXPECT_EQ(host.LogMessages(), std::vector<std::string>(2, "[Info]: [NewsVideoQueryCardList] start method-->"));
    EXPECT_TRUE(out.Untouched());
    EXPECT_EQ(host.Cloud().RequestCount(), 0u);
}

// ---- text fields full to the last byte ---------------------------------------------------

// Pages whose last usable byte is followed by an inaccessible page, so that a
// read one byte past the end faults.
class GuardedBlock {
public:
    explicit GuardedBlock(size_t bytes) {
        // The guard must cover a whole page, because mprotect works on whole pages.
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages. For example, 5000 bytes with 4096-byte pages gives 8192 usable
        // bytes.
        usable_ = (bytes + page_ - 1) / page_ * page_;
        // Maps one page more than the usable part, so the extra page can become the guard.
        void* base = mmap(nullptr, usable_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) throw std::runtime_error("mmap");
        base_ = static_cast<char*>(base);
        // Any access to the last page now traps, so a read one byte past usable_ stops the test
        // instead of going unnoticed.
        if (mprotect(base_ + usable_, page_, PROT_NONE) != 0) throw std::runtime_error("mprotect");
    }
    // Unmaps the usable pages and the guard page together.
    ~GuardedBlock() { munmap(base_, usable_ + page_); }
    // Copying is deleted because two copies would unmap the same pages twice.
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;

    // count records of T that end right at the inaccessible page.
    template <typename T>
    T* AtEnd(size_t count = 1) {
        // The usable part ends on a page boundary, and sizeof(T) is a multiple of alignof(T), so
        // the address stays aligned for T. Calls for different types return overlapping bytes at
        // the same tail.
        return reinterpret_cast<T*>(base_ + usable_ - count * sizeof(T));
    }

private:
    size_t page_ = 0;
    size_t usable_ = 0;
    char* base_ = nullptr;
};

template <size_t N>
void Fill(char (&field)[N], char letter) {
    // Leaves no terminating zero, so reading the field as text stops correctly only at the field's
    // own end.
    std::memset(field, letter, N);
}

template <size_t N>
std::string Quoted(const char (&)[N], char letter) {
    return "\"" + std::string(N, letter) + "\"";
}

// Each text field is read up to the end of its field: not into the next
// field, not past the record.
TEST_F(NewsTest, FullTextFieldsAreReadToTheirEnd) {
    // Each record is placed at the very end by AtEnd, so the records share the same tail in turn
    // rather than sitting side by side.
    GuardedBlock block(sizeof(ST_NewsQuery) + sizeof(ST_FeedBack) + 2 * sizeof(ST_CardIDs));
    ST_NewsQuery* query = block.AtEnd<ST_NewsQuery>();
    *query = SampleQuery();
    Fill(query->userGrant, 'g');
    Fill(query->cpType, 'c');
    Fill(query->refresh, 'r');
    Fill(query->recommendType, 't');
    Fill(query->flowId, 'f');
    for (bool video : {false, true}) {
        SCOPED_TRACE(video ? "video" : "plain");
        HostBuffer out(256);
        EXPECT_TRUE((video ? news_.videoList : news_.cardList)(query, out.data(), Size(out)));
        const std::string body = OnlyBody(host_);
        EXPECT_EQ(Member(body, "userGrant"), Quoted(query->userGrant, 'g'));
        EXPECT_EQ(Data(body), "{\"cpType\":" + Quoted(query->cpType, 'c') +
                                  R"(,"style":{"template":["4","7","15","16","21","22"],"pageSize":10,"pages":3,"refresh":)" +
                                  Quoted(query->refresh, 'r') +
                                  R"(,"cachedCount":4},"needVlVideo":"1","disableTopNews":"1","recommendType":)" +
                                  Quoted(query->recommendType, 't') + ",\"flowId\":" + Quoted(query->flowId, 'f') +
                                  R"(,"recommendFlag":"1"})");
    }

    ST_FeedBack* feedBack = block.AtEnd<ST_FeedBack>();
    Fill(feedBack->userGrant, 'u');
    Fill(feedBack->cardId, 'c');
    Fill(feedBack->action, 'a');
    Fill(feedBack->info, 'i');
    HostBuffer out(256);
    EXPECT_TRUE(news_.feedBack(feedBack, out.data(), Size(out)));
    std::string body = OnlyBody(host_);
    EXPECT_EQ(Member(body, "userGrant"), Quoted(feedBack->userGrant, 'u'));
    EXPECT_EQ(Data(body), "{\"actionList\":[{\"cardId\":" + Quoted(feedBack->cardId, 'c') +
                              ",\"action\":" + Quoted(feedBack->action, 'a') + ",\"info\":" +
                              Quoted(feedBack->info, 'i') + "}]}");

    // With two entries, the second one ends at the guard. The first entry's fields must stop at
    // that entry's own end and not run into the second.
    ST_CardIDs* entries = block.AtEnd<ST_CardIDs>(2);
    for (int at = 0; at < 2; ++at) {
        // The first entry uses 'k', 'p' and '0', and the second uses 'l', 'q' and '1', so text
        // read across an entry boundary would show up in the comparison.
        Fill(entries[at].cardId, static_cast<char>('k' + at));
        Fill(entries[at].cpId, static_cast<char>('p' + at));
        Fill(entries[at].actionTime, static_cast<char>('0' + at));
    }
    // List type 2 sends "Favorite", and the body is checked only for its cardIds.
    EXPECT_TRUE(news_.saveIdList(2, entries, 2, out.data(), Size(out)));
    body = OnlyBody(host_);
    std::string expected = "[";
    for (int at = 0; at < 2; ++at) {
        expected += std::string(at ? "," : "") + "{\"cardId\":" + Quoted(entries[at].cardId, 'k' + at) +
                    ",\"cpId\":" + Quoted(entries[at].cpId, 'p' + at) + ",\"actionTime\":" +
                    Quoted(entries[at].actionTime, '0' + at) + "}";
    }
    EXPECT_EQ(Member(body, "cardIds", true), expected + "]");
}

// ---- the device id of the news envelope ---------------------------------------------------

// Outside the China site the card lists send at most 36 bytes of the device
// id; "aaid", "oaid" and the other news requests carry it whole. Neither form
// reaches the log.
TEST(NewsDeviceId, CardListsCutItToThirtySixBytesOutsideChina) {
    // Four bytes longer than the 36 that the card lists keep.
    const std::string deviceId = "0123456789abcdefghijklmnopqrstuvwxyzABCD";  // 40 bytes
    const std::string cut = deviceId.substr(0, 36);
    CardHost::Options options;
    options.answers = testhost::kSignedInAnswers;
    // Puts the long id in place of the host's usual device id in the signed-in answers, so the
    // host reports the long id to the library.
    options.answers.replace(options.answers.find(kHostDeviceId), std::strlen(kHostDeviceId), deviceId);
    CardHost host(options);
    ASSERT_TRUE(host.Init());
    News news(host);
    // These answers carry no resultCode, yet every call below must still return true.
    for (const char* path : {kCardListPath.c_str(), kVideoPath.c_str(), kFeedBackPath.c_str(),
                             kSaveChannelsPath.c_str(), kQueryChannelsPath.c_str()})
        host.Cloud().Answer(path, 200, "{}");
    const ST_NewsQuery query = SampleQuery();
    const ST_FeedBack feedBack = SampleFeedBack();
    const int ids[] = {3};
    HostBuffer out(256);
    // The requests are checked by position, so the order of calls fixes which body is which: 0
    // card list, 1 video list, 2 feedback, 3 save channels, 4 query channels.
    ASSERT_TRUE(news.cardList(&query, out.data(), Size(out)));
    ASSERT_TRUE(news.videoList(&query, out.data(), Size(out)));
    ASSERT_TRUE(news.feedBack(&feedBack, out.data(), Size(out)));
    ASSERT_TRUE(news.saveChannels(ids, 1, ids, 1, out.data(), Size(out)));
    ASSERT_TRUE(news.queryChannels(out.data(), Size(out)));

    std::vector<CloudRequest> requests = host.Cloud().Requests();
    ASSERT_EQ(requests.size(), 5u);
    const std::string quotedCut = "\"" + cut + "\"";
    const std::string quotedWhole = "\"" + deviceId + "\"";
    EXPECT_EQ(Member(requests[0].body, "deviceId"), quotedCut);
    EXPECT_EQ(Member(requests[1].body, "deviceId"), quotedCut);
    EXPECT_EQ(Member(requests[1].body, "aaid"), quotedWhole);
    EXPECT_EQ(Member(requests[1].body, "oaid"), quotedWhole);
    // Feedback and both channel requests carry the whole 40 bytes.
    for (size_t at = 2; at < requests.size(); ++at) EXPECT_EQ(Member(requests[at].body, "deviceId"), quotedWhole);
    // The cut id is a prefix of the whole one, so finding neither in the log shows that neither
    // form was logged.
    EXPECT_EQ(host.LogText().find(cut), std::string::npos);
}

}  // namespace
