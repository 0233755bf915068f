// The express card's seven exports, run through the library as a host loads
// it, against the local HTTPS test cloud and the stand-in bridge.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <functional>
#include <string>
#include <vector>

#include "cardhost.h"
#include "cardrows.h"
#include "express_rows.h"
#include "glanboxmsghandle.h"
#include "testsupport.h"

namespace {

using namespace expressrows;

using cardkit::CardRows;
// Runs the shared CardRows suite over the express rows. RowsOf receives the ExpressRows function
// itself rather than a list of rows, and RowName gives each instance its name.
INSTANTIATE_TEST_SUITE_P(Express, CardRows, cardkit::RowsOf(ExpressRows), cardkit::RowName);

// ---- a host with the cloud answering every express path ------------------------

class ExpressTest : public ::testing::Test {
protected:
    // Every express path gets a success answer before any test runs, so a test only overrides the
    // path it checks. Exports are fetched here, but each test calls Init itself, and
    // NotInitialisedSendsAndLogsNothing depends on that.
    ExpressTest() {
        host_ = std::make_unique<CardHost>();
        // cloud_ points into host_ and is valid only while host_ lives.
        cloud_ = &host_->Cloud();
        for (const std::string* target : {&kSendTarget, &kBindTarget, &kBoundTarget, &kSourcesTarget,
                                          &kLogisticsTarget, &kCouriersTarget, &kSignTarget})
            cloud_->Answer(PathOf(*target), 200, "{\"resultCode\":\"0\"}");
        bind_ = host_->Get<decltype(BindPhoneNo)>("BindPhoneNo");
        logistics_ = host_->Get<decltype(QueryLogisticsInfo)>("QueryLogisticsInfo");
    }

    // Tests expect "" when no request was made. Taking the body also empties the cloud for the
    // next case, which later RequestCount checks rely on.
    std::string TakeBody() { return cardkit::TakeOnlyBody(*cloud_); }

    std::unique_ptr<CardHost> host_;
    testcloud::TestCloud* cloud_ = nullptr;
    // Typed as pointers to the exports' own declarations, so each call is checked against its
    // signature.
    decltype(&BindPhoneNo) bind_ = nullptr;
    decltype(&QueryLogisticsInfo) logistics_ = nullptr;
};

// One BindPhoneNo call and the list member its body should hold.
struct BindCase {
    const char16_t* list;
    int code;
    std::string listMember;  // empty: the list is refused and nothing is sent
};

// Codes 1 and 3 take phone items, every other code parcel items.
TEST_F(ExpressTest, BindPhoneNoFieldRules) {
    // The expected list entry for a lone phone 138, reused by several cases.
    const std::string phone = Member("phoneNo", "138");
    // Traced from the cases: code 1 maps fields to phoneNo and verifyCode, plus sectionCode when
    // there are exactly three, while code 3 drops the second field. An item of four fields keeps
    // only its first two. Empty items and empty fields are skipped, so ",,138::1234,,139" gives
    // two phones. Parcel items need both trackingNo and vendor. A single item short of that
    // ("SF1", "SF1:SF,YT2") refuses the whole list, and so does an item of only colons in a phone
    // list.
    const std::vector<BindCase> cases = {
        {u"138:1234", 1, List("phoneNoList", {Members({{"phoneNo", "138"}, {"verifyCode", "1234"}})})},
        {u"138:1234", 3, List("phoneNoList", {phone})},
        {u"138", 1, List("phoneNoList", {phone})},
        {u"138:1234:0086", 1,
         List("phoneNoList", {Members({{"phoneNo", "138"}, {"verifyCode", "1234"}, {"sectionCode", "0086"}})})},
        {u"138:1234:0086", 3, List("phoneNoList", {Members({{"phoneNo", "138"}, {"sectionCode", "0086"}})})},
        {u"138:1:2:3", 1, List("phoneNoList", {Members({{"phoneNo", "138"}, {"verifyCode", "1"}})})},
        {u",,138::1234,,139", 1,
         List("phoneNoList", {Members({{"phoneNo", "138"}, {"verifyCode", "1234"}}), Member("phoneNo", "139")})},
        {u",,,", 3, List("phoneNoList", {})},
        {u"138,:::", 1, ""},
        {u"SF1:SF", 2, List("trackingNoList", {Members({{"trackingNo", "SF1"}, {"vendor", "SF"}})})},
        {u"SF1:SF:138", 2,
         List("trackingNoList", {Members({{"trackingNo", "SF1"}, {"vendor", "SF"}, {"phoneNo", "138"}})})},
        {u"SF1:SF:138:x", 0, List("trackingNoList", {Members({{"trackingNo", "SF1"}, {"vendor", "SF"}})})},
        {u"SF1:SF,YT2:YT", -7,
         List("trackingNoList", {Members({{"trackingNo", "SF1"}, {"vendor", "SF"}}),
                                 Members({{"trackingNo", "YT2"}, {"vendor", "YT"}})})},
        {u"SF1", 2, ""},
        {u"SF1:SF,YT2", 2, ""},
        // The first UTF-16 unit decides emptiness, not its low byte (U+4E00).
        {u"\u4E00:SF", 2, List("trackingNoList", {Members({{"trackingNo", "\xE4\xB8\x80"}, {"vendor", "SF"}})})},
    };
    ASSERT_TRUE(host_->Init());
    // refused counts refusals so far. Checking the error count after every call shows that each
    // refusal logs that line once and each sent list logs none.
    int refused = 0;
    for (const BindCase& c : cases) {
        SCOPED_TRACE(testsupport::U8(c.list) + " code " + std::to_string(c.code));
        // A fresh buffer per case, so Untouched speaks for this call alone.
        HostBuffer out(256);
        bool sent = !c.listMember.empty();
        EXPECT_EQ(bind_(c.list, c.code, out.data(), out.size()), sent);
        EXPECT_EQ(TakeBody(), sent ? BindBody(c.code, c.listMember) : "");
        // The buffer is written only when a request went out.
        EXPECT_EQ(out.Untouched(), !sent);
        refused += sent ? 0 : 1;
        EXPECT_EQ(host_->CountLog("[Error]: MakeBindPhoneNOJsonReq error"), refused);
    }
    // A refused list writes neither the URL nor the request into the log.
    const int sent = static_cast<int>(cases.size()) - refused;
    // Of the sixteen cases three are refused, so thirteen start lines are expected.
    EXPECT_EQ(host_->CountLog("[Info]: [BindPhoneNo]start url:"), sent);
    // CountLog matches parts of lines. Without the "[Info]: " prefix, "bind package:" also matches
    // "unbind package:", so the sum is expected to cover every sent case whatever its operation
    // line.
    EXPECT_EQ(host_->CountLog("bind phone :") + host_->CountLog("bind package:"), sent);
}

// Code 3 logs "bind phone :", code 2 logs "bind package:", and codes 1 and 4 log "unbind
// package:". Here the "[Info]: " prefix keeps the bind count from also matching the unbind lines.
TEST_F(ExpressTest, BindPhoneNoRequestLogNamesTheOperation) {
    ASSERT_TRUE(host_->Init());
    HostBuffer out(256);
    EXPECT_TRUE(bind_(u"138", 3, out.data(), out.size()));
    EXPECT_TRUE(bind_(u"SF1:SF", 2, out.data(), out.size()));
    EXPECT_TRUE(bind_(u"138", 1, out.data(), out.size()));
    EXPECT_TRUE(bind_(u"SF1:SF", 4, out.data(), out.size()));
    EXPECT_EQ(host_->CountLog("[Info]: bind phone :"), 1);
    EXPECT_EQ(host_->CountLog("[Info]: bind package:"), 1);
    EXPECT_EQ(host_->CountLog("[Info]: unbind package:"), 2);
}

// Phone and tracking texts for one QueryLogisticsInfo call, either of which may be null, and the
// lists expected in its body.
struct LogisticsCase {
    const char16_t* phones;
    const char16_t* tracking;
    std::string lists;
};

TEST_F(ExpressTest, QueryLogisticsInfoLists) {
    // Traced from the cases: null and empty texts both leave their list out, while a text of only
    // commas sends an empty list. Phone items are not split at colons, so "138:1" stays whole. A
    // tracking item keeps its vendor only at exactly two fields: "SF1:SF:138" sends trackingNo
    // alone, and ":::" sends one object without members.
    const std::vector<LogisticsCase> cases = {
        {nullptr, nullptr, ""},
        {u"", u"", ""},
        {nullptr, u"SF1:SF:138", List("trackingNoList", {Member("trackingNo", "SF1")})},
        {nullptr, u"SF1", List("trackingNoList", {Member("trackingNo", "SF1")})},
        {nullptr, u":::", List("trackingNoList", {""})},
        {nullptr, u",,,", List("trackingNoList", {})},
        {u"138:1,,139", nullptr, List("phoneNoList", {Member("phoneNo", "138:1"), Member("phoneNo", "139")})},
        {u",", u"SF1:SF", List("trackingNoList", {Members({{"trackingNo", "SF1"}, {"vendor", "SF"}})}) + ",\n" +
                              List("phoneNoList", {})},
    };
    ASSERT_TRUE(host_->Init());
    for (const LogisticsCase& c : cases) {
        SCOPED_TRACE(testsupport::U8(c.phones) + " / " + testsupport::U8(c.tracking));
        HostBuffer out(256);
        // Every case succeeds, even with neither list present.
        EXPECT_TRUE(logistics_(c.phones, c.tracking, out.data(), out.size()));
        EXPECT_EQ(TakeBody(), LogisticsBody(c.lists));
    }
}

// ---- lists of any size and shape ---------------------------------------------------

// The "data" object of a body, parsed.
struct ParsedData {
    // Parses once and frees in the destructor; copying is deleted so root is never freed twice. A
    // failed parse leaves root null, and cJSON's lookups then return null as well.
    explicit ParsedData(const std::string& body) : root(cJSON_Parse(body.c_str())) {}
    ~ParsedData() { cJSON_Delete(root); }
    ParsedData(const ParsedData&) = delete;
    ParsedData& operator=(const ParsedData&) = delete;
    // Looks inside "data" for the named member, matching case.
    const cJSON* List(const char* name) const {
        return cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, "data"), name);
    }
    cJSON* root;
};

std::string Text(const cJSON* object, const char* name) {
    const char* text = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(object, name));
    return text != nullptr ? text : "<none>";
}

TEST_F(ExpressTest, ThousandsOfItemsKeepTheirOrder) {
    // Phone i is "1380000" followed by i, so numbers grow from 8 to 11 digits. i % 10000 equals i
    // for every i below 5000. The trailing comma leaves an empty last item, which is expected to
    // be skipped, since exactly kItems items must arrive.
    constexpr int kItems = 5000;
    std::string list;
    for (int i = 0; i < kItems; ++i) list += "1380000" + std::to_string(i) + ":" + std::to_string(i % 10000) + ",";
    ASSERT_TRUE(host_->Init());
    HostBuffer out(256);
    ASSERT_TRUE(bind_(U16(list).c_str(), 1, out.data(), out.size()));
    std::vector<CloudRequest> requests = cloud_->Requests();
    // All 5000 items must travel in exactly one request.
    ASSERT_EQ(requests.size(), 1u);
    ParsedData data(requests[0].body);
    const cJSON* phones = data.List("phoneNoList");
    ASSERT_EQ(cJSON_GetArraySize(phones), kItems);
    int at = 0;
    // Walks the cJSON child chain in order, so at is each item's position and also the i it was
    // built from.
    for (const cJSON* item = phones->child; item != nullptr; item = item->next, ++at) {
        ASSERT_EQ(Text(item, "phoneNo"), "1380000" + std::to_string(at));
        ASSERT_EQ(Text(item, "verifyCode"), std::to_string(at % 10000));
    }
    // The whole list is masked in the log.
    EXPECT_EQ(host_->CountLog("13800004999"), 0);
    // The last phone, 13800004999, must not appear in the log, and the masked list marker must
    // appear exactly once.
    EXPECT_EQ(host_->CountLog("ph...NoList:hidden"), 1);
}

TEST_F(ExpressTest, MebibyteListTexts) {
    // kMiB is 1,048,576 UTF-16 units, the length of each text below.
    constexpr size_t kMiB = 1 << 20;
    const std::u16string commas(kMiB, u',');
    const std::u16string colons(kMiB, u':');
    // A thousand phone numbers of a thousand digits each.
    std::u16string longPhones;
    // Item i is 999 copies of digit i % 10 followed by a comma. The 1000 items total 1,000,000
    // units, and item 999 is all nines.
    for (int i = 0; i < 1000; ++i) longPhones += std::u16string(999, static_cast<char16_t>(u'0' + i % 10)) + u',';
    ASSERT_TRUE(host_->Init());
    HostBuffer out(256);

    // Only commas: no items.
    ASSERT_TRUE(bind_(commas.c_str(), 2, out.data(), out.size()));
    // With code 2, a text of only commas sends an empty trackingNoList instead of being refused.
    EXPECT_EQ(TakeBody(), BindBody(2, List("trackingNoList", {})));
    // Only colons: one item without fields, which a phone list refuses and a
    // tracking list sends as an empty object.
    EXPECT_FALSE(bind_(colons.c_str(), 1, out.data(), out.size()));
    // The count is zero because TakeBody has already taken the earlier request.
    EXPECT_EQ(cloud_->RequestCount(), 0u);
    // Commas as phones and colons as tracking give one tracking object without members and an
    // empty phone list, with the tracking list first.
    ASSERT_TRUE(logistics_(commas.c_str(), colons.c_str(), out.data(), out.size()));
    EXPECT_EQ(TakeBody(), LogisticsBody(List("trackingNoList", {""}) + ",\n" + List("phoneNoList", {})));

    // With tracking null the body holds phoneNoList only.
    ASSERT_TRUE(logistics_(longPhones.c_str(), nullptr, out.data(), out.size()));
    std::vector<CloudRequest> requests = cloud_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    ParsedData data(requests[0].body);
    const cJSON* phones = data.List("phoneNoList");
    // All 1000 items arrive, and the last one's 999 nines reach the body but not the log. The two
    // logistics calls in this test each write one QueryLogisticsInfo line.
    ASSERT_EQ(cJSON_GetArraySize(phones), 1000);
    EXPECT_EQ(Text(cJSON_GetArrayItem(phones, 999), "phoneNo"), std::string(999, '9'));
    EXPECT_EQ(host_->CountLog(std::string(999, '9')), 0);
    EXPECT_EQ(host_->CountLog("[Info]: QueryLogisticsInfo:"), 2);
}

// ---- refusals ----------------------------------------------------------------------

// Each export refused: the call, and the Error line it writes ("" for none).
struct Refusal {
    // call gets the host and a buffer pointer; the null-buffer cases ignore the pointer and pass
    // nullptr. line is the one log line the refusal may add, with "" meaning none.
    const char* name;
    std::function<bool(const CardHost&, char*)> call;
    const char* line;
};

// The size 64 in each call matches the 64-byte HostBuffer the test makes. SendVerifyCode and the
// null-buffer QryCPSourceList case add no log line, and every other refusal adds its export's
// param error. An empty BindPhoneNo list gets the param error, not the MakeBindPhoneNOJsonReq
// error that malformed items get.
std::vector<Refusal> Refusals() {
    return {
        {"SendVerifyCode null buffer",
         [](const CardHost& h, char*) { return h.Get<decltype(SendVerifyCode)>("SendVerifyCode")(kPhone, nullptr, 64); },
         ""},
        {"SendVerifyCode null phone",
         [](const CardHost& h, char* b) { return h.Get<decltype(SendVerifyCode)>("SendVerifyCode")(nullptr, b, 64); },
         ""},
        {"SendVerifyCode empty phone",
         [](const CardHost& h, char* b) { return h.Get<decltype(SendVerifyCode)>("SendVerifyCode")(u"", b, 64); }, ""},
        {"BindPhoneNo null buffer",
         [](const CardHost& h, char*) { return h.Get<decltype(BindPhoneNo)>("BindPhoneNo")(u"138", 1, nullptr, 64); },
         "[Error]: [BindPhoneNo]param error"},
        {"BindPhoneNo null list",
         [](const CardHost& h, char* b) { return h.Get<decltype(BindPhoneNo)>("BindPhoneNo")(nullptr, 1, b, 64); },
         "[Error]: [BindPhoneNo]param error"},
        {"BindPhoneNo empty list",
         [](const CardHost& h, char* b) { return h.Get<decltype(BindPhoneNo)>("BindPhoneNo")(u"", 2, b, 64); },
         "[Error]: [BindPhoneNo]param error"},
        {"QueryBindedPhoneNo null buffer",
         [](const CardHost& h, char*) { return h.Get<decltype(QueryBindedPhoneNo)>("QueryBindedPhoneNo")(nullptr, 64); },
         "[Error]: [QueryBindedPhoneNo]param error"},
        {"QryCPSourceList null buffer",
         [](const CardHost& h, char*) { return h.Get<decltype(QryCPSourceList)>("QryCPSourceList")(u"x", nullptr, 64); },
         ""},
        {"QryCPSourceList null text",
         [](const CardHost& h, char* b) { return h.Get<decltype(QryCPSourceList)>("QryCPSourceList")(nullptr, b, 64); },
         "[Error]: [QryCPSourceList]param error"},
        {"QueryLogisticsInfo null buffer",
         [](const CardHost& h, char*) {
             return h.Get<decltype(QueryLogisticsInfo)>("QueryLogisticsInfo")(kPhone, kTracking, nullptr, 64);
         },
         "[Error]: [QueryLogisticsInfo]param error"},
        {"QueryLogisticsCpInfo null buffer",
         [](const CardHost& h, char*) {
             return h.Get<decltype(QueryLogisticsCpInfo)>("QueryLogisticsCpInfo")(nullptr, 64);
         },
         "[Error]: [QueryLogisticsCpInfo]param error"},
        {"SignLogisticsInfoDo null buffer",
         [](const CardHost& h, char*) {
             return h.Get<decltype(SignLogisticsInfoDo)>("SignLogisticsInfoDo")(kTracking, u"SF", nullptr, 64);
         },
         "[Error]: [SignLogisticsInfoDo]param error"},
        {"SignLogisticsInfoDo null tracking number",
         [](const CardHost& h, char* b) {
             return h.Get<decltype(SignLogisticsInfoDo)>("SignLogisticsInfoDo")(nullptr, u"SF", b, 64);
         },
         "[Error]: [SignLogisticsInfoDo]param error"},
        {"SignLogisticsInfoDo null vendor",
         [](const CardHost& h, char* b) {
             return h.Get<decltype(SignLogisticsInfoDo)>("SignLogisticsInfoDo")(kTracking, nullptr, b, 64);
         },
         "[Error]: [SignLogisticsInfoDo]param error"},
    };
}

TEST_F(ExpressTest, RefusedArgumentsSendNothing) {
    // Init runs first, so each refusal comes from its arguments and not from the uninitialised
    // state.
    ASSERT_TRUE(host_->Init());
    for (const Refusal& refusal : Refusals()) {
        SCOPED_TRACE(refusal.name);
        // The log is captured before each call, so LogMessagesSince shows only what this refusal
        // wrote.
        std::vector<std::string> before = host_->LogMessages();
        HostBuffer out(64);
        EXPECT_FALSE(refusal.call(*host_, out.data()));
        EXPECT_TRUE(out.Untouched());
        // No refusal sends anything, so the count stays zero across the whole loop, not just for
        // each call.
        EXPECT_EQ(cloud_->RequestCount(), 0u);
        EXPECT_EQ(host_->LogMessagesSince(before), std::string(refusal.line).empty() ? std::vector<std::string>{}
                                                           : std::vector<std::string>{refusal.line});
    }
}

TEST_F(ExpressTest, NotInitialisedSendsAndLogsNothing) {
    // No Init here, so every export must refuse whatever its arguments.
    std::vector<std::string> before = host_->LogMessages();
    HostBuffer out(64);
    // The base only shapes expected log lines, none of which are checked here, so "" is enough.
    // These are the same calls the contract rows make, so nothing but the lack of Init is expected
    // to refuse them.
    for (const CardContract& row : ExpressRows("")) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(row.call(*host_, out));
    }
    // One buffer is shared by all calls, so this single check covers every export.
    EXPECT_TRUE(out.Untouched());
    EXPECT_EQ(cloud_->RequestCount(), 0u);
    EXPECT_EQ(host_->LogMessages(), before);
}

// The copy-back rule: an answer of 100 characters (N = 101) needs 203 bytes.
TEST_F(ExpressTest, AnswerIsCopiedOnlyIntoRoomForItAndItsTerminator) {
    // One hundred characters; the export is then offered 202 bytes and 203 bytes.
    const std::string answer(100, 'p');
    // Replaces the fixture's success answer for this path, before Init.
    cloud_->Answer(PathOf(kBoundTarget), 200, answer);
    ASSERT_TRUE(host_->Init());
    auto query = host_->Get<decltype(QueryBindedPhoneNo)>("QueryBindedPhoneNo");

    // 202 bytes is one short: the call still returns true but writes nothing and logs the length
    // it wanted against the length it got.
    HostBuffer small(202);
    EXPECT_TRUE(query(small.data(), small.size()));
    EXPECT_TRUE(small.Untouched());
    EXPECT_EQ(host_->CountLog("[Error]: nLen:101 more than len: 202,"), 1);

    // The buffer has 204 bytes but the export is told 203. Bytes 202 and 203 then show that it
    // writes nothing past the answer and its terminator.
    HostBuffer room(204);
    EXPECT_TRUE(query(room.data(), 203));
    EXPECT_EQ(room.Text(), answer);
    // Bytes 200 and 201, directly after the answer, must both be zero.
    EXPECT_EQ(std::string(room.bytes.begin() + 200, room.bytes.begin() + 202), std::string(2, '\0'));
    EXPECT_EQ(room.bytes[202], room.fill);
    EXPECT_EQ(room.bytes[203], room.fill);
}

}  // namespace
