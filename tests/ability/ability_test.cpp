// The ability exports' particulars: "cardType", the CATEGORY rule,
// "pagination", the records of ManageAbilityAddAndCancel, and refusals.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "abilitykit.h"
#include "cardhost.h"
#include "glanboxmsghandle.h"

namespace {

using abilitykit::Array;
using abilitykit::Body;
using abilitykit::ChannelPath;
using abilitykit::Data;
using abilitykit::Element;
using abilitykit::Member;
using cardkit::CardHost;
using cardkit::HostBuffer;
using cardkit::WithoutTimeStamp;

// The answer the fake cloud returns on all five ability paths; an accepted call must copy it
// verbatim into the caller's buffer, as the card-type test checks.
constexpr char kAnswer[] = "{\"code\":\"0\"}";

// SetUp builds a new host for every test, so each starts with its own fake cloud and log.
class AbilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_unique<CardHost>();
        // Answers are set before Init, for the five paths these tests call, each with status 200
        // and the same body.
        for (const char* method : {"queryAbilityList", "querySMTCategories", "getSMTOperationalServices",
                                   "queryAbilitySettingDetail", "manageAbility"})
            host_->Cloud().Answer(ChannelPath(method), 200, kAnswer);
        // ASSERT ends the test at once if the host fails to start, before any export is looked up.
        ASSERT_TRUE(host_->Init());
    }

    // The one request sent since the last call, "" when none or several.
    std::string TakeBody() {
        // Requests are cleared on every call, so each row of a table test sees only the requests
        // its own call made.
        std::vector<testcloud::CloudRequest> requests = host_->Cloud().Requests();
        host_->Cloud().ClearRequests();
        // An empty result never equals an expected body, so a call that sent nothing, or more than
        // one request, fails the comparison.
        if (requests.size() != 1) return "";
        // The timestamp is stripped so the body can be compared as a fixed text.
        return WithoutTimeStamp(requests[0].body);
    }
    // Refusal checks call this after earlier rows' requests were taken by TakeBody, so a 0 means
    // the refused call itself sent nothing.
    size_t Requests() const { return host_->Cloud().RequestCount(); }
    // Log counts are not cleared between rows: the check after the category loop expects the total
    // of all five sent rows.
    int CountLog(const std::string& text) const { return host_->CountLog(text); }

    // Resolves an export by name and gives it the type of its declaration.
    template <typename Fn>
    Fn* Get(const char* name) const { return host_->Get<Fn>(name); }

    std::unique_ptr<CardHost> host_;
};

TEST_F(AbilityTest, CardTypeFollowsTheAbilityType) {
    struct Row {
        int type;
        const char* cardType;  // null: refused
    };
    // Types 0, 3 and 5 give "cardType" "0", and 100, 101 and 102 give "2", "1" and "3"; 6, -1, 99,
    // 103 and INT_MIN are refused before anything is sent.
    const Row rows[] = {{0, "0"}, {3, "0"}, {5, "0"}, {100, "2"}, {101, "1"}, {102, "3"},
                        {6, nullptr}, {-1, nullptr}, {99, nullptr}, {103, nullptr}, {INT_MIN, nullptr}};
    auto query = Get<decltype(QueryAbilitySettingDetail)>("QueryAbilitySettingDetail");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        // A fresh buffer per row, so each row's text check sees only its own call.
        HostBuffer out(64);
        int result = query("ability.x", row.type, out.data(), static_cast<int>(out.size()));
        if (row.cardType != nullptr) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(TakeBody(), Body("14", "36", Member(1, "phoneType", "KTR_BX20") + ",\n" +
                                                       Data({Member(2, "abilityId", "ability.x"),
                                                             Member(2, "cardType", row.cardType)})));
            // An accepted call copies the cloud's answer into the buffer.
            EXPECT_EQ(out.Text(), kAnswer);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(Requests(), 0u);
            // This refusal writes "param error" into the caller's buffer, unlike the argument
            // refusals in the last test, which leave it untouched.
            EXPECT_EQ(out.Narrow(), "param error");
            // "param error" is 11 bytes, so bytes 0 to 11 hold it and its terminator; byte 12 must
            // still hold 0x77, the value the small-buffer check below shows untouched bytes keep.
            EXPECT_EQ(out.bytes[12], '\x77') << "only the text and its terminator";
            // Each refused type logs its own line once, with the type written in decimal (log
            // spelling kept).
            EXPECT_EQ(CountLog("[Info]: [MakeQeryAbilitySettingDetailJsonReq]iAbilityType = " +
                               std::to_string(row.type) + " error"),
                      1);
        }
    }
    // A buffer too small for the text is left holding an empty one.
    HostBuffer small(11);
    // The text needs 12 bytes and the buffer has 11, so only a terminator is written at byte 0 and
    // the other ten keep 0x77.
    EXPECT_EQ(query("ability.x", 6, small.data(), 11), 0);
    EXPECT_EQ(small.bytes[0], '\0');
    EXPECT_EQ(std::string(small.bytes.begin() + 1, small.bytes.end()), std::string(10, '\x77'));
}

TEST_F(AbilityTest, CategoryPlatesNeedACategory) {
    struct Row {
        const char* plateId;
        const char* categoryId;
        bool sent;
    };
    // With no category, "CATEGORY" and its prefixes down to the empty text are refused; longer
    // texts, prefixes followed by other letters, lower case, and any row with a category id, even
    // an empty one, are sent.
    const Row rows[] = {{"CATEGORY", nullptr, false}, {"CAT", nullptr, false}, {"", nullptr, false},
                        {"C", nullptr, false},        {"CATEGORYX", nullptr, true}, {"CATX", nullptr, true},
                        {"category", nullptr, true},  {"CATEGORY", "c1", true},     {"", "", true}};
    auto services = Get<decltype(GetSMTOperationalServices)>("GetSMTOperationalServices");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.plateId);
        HostBuffer out(64);
        // Limit and start 0 both lie outside the kept ranges, so every sent body has an empty
        // "pagination" object.
        bool result = services(row.plateId, row.categoryId, 0, 0, out.data(), static_cast<int>(out.size()));
        EXPECT_EQ(result, row.sent);
        if (row.sent) {
            std::vector<std::string> data = {Member(2, "plateId", row.plateId)};
            // The category member appears only when a category id is passed; an empty one is still
            // sent.
            if (row.categoryId != nullptr) data.push_back(Member(2, "categoryId", row.categoryId));
            data.push_back("\t\t\"pagination\":\t{\n\t\t}");
            EXPECT_EQ(TakeBody(), Body("14", "72", Data(data)));
        } else {
            EXPECT_EQ(Requests(), 0u);
            EXPECT_EQ(out.Narrow(), "param error");
        }
    }
    // A refusal by the rule logs nothing.
    EXPECT_EQ(CountLog("param error"), 0);
    // Five rows are sent, each logging one start line; the four refused rows log none.
    EXPECT_EQ(CountLog("[GetSMTOperationalServices]start req>>"), 5);
}

TEST_F(AbilityTest, PaginationMembersOnlyInRange) {
    struct Row {
        unsigned int limit;
        int start;
        std::string pagination;
    };
    const std::string open = "\t\t\"pagination\":\t{\n";
    // Limit is kept from 1 to 9999 and start from 1 to INT_MAX; 0, 10000, UINT_MAX and a negative
    // start are dropped, a comma comes only when both are kept, and with neither the object is
    // empty.
    const Row rows[] = {
        {0, 0, "\t\t\"pagination\":\t{\n\t\t}"},
        {10000, 0, "\t\t\"pagination\":\t{\n\t\t}"},
        {UINT_MAX, -1, "\t\t\"pagination\":\t{\n\t\t}"},
        {1, 1, open + "\t\t\t\"limit\":\t1,\n\t\t\t\"start\":\t1\n\t\t}"},
        {9999, INT_MIN, open + "\t\t\t\"limit\":\t9999\n\t\t}"},
        {0, INT_MAX, open + "\t\t\t\"start\":\t2147483647\n\t\t}"},
        {20, 40, open + "\t\t\t\"limit\":\t20,\n\t\t\t\"start\":\t40\n\t\t}"},
    };
    auto services = Get<decltype(GetSMTOperationalServices)>("GetSMTOperationalServices");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.limit);
        HostBuffer out(64);
        // "PLATE" is no prefix of "CATEGORY", so a null category is accepted and every row is
        // sent.
        EXPECT_TRUE(services("PLATE", nullptr, row.limit, row.start, out.data(), static_cast<int>(out.size())));
        EXPECT_EQ(TakeBody(), Body("14", "72", Data({Member(2, "plateId", "PLATE"), row.pagination})));
    }
}

// ---- ManageAbilityAddAndCancel --------------------------------------------------

template <size_t N>
void Put(char (&field)[N], const std::string& text) {
    // Zero-fills the field, then copies at most N bytes: a text of exactly N bytes fills the field
    // with no terminator, which the full-field test relies on, and a longer one is cut.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N));
}

// Fills every KBX field; the tables show operate 1 sends only id, operate and coordinate, operate
// 2 adds subType 7 and taskId, and the reserved text is never sent.
KbxAbilityInfo Kbx(const std::string& id, int operate) {
    KbxAbilityInfo record{};
    Put(record.abilityId, id);
    record.operate = operate;
    Put(record.reserved, "never sent");
    Put(record.coordinate, "0,1");
    record.subType = 7;
    Put(record.taskId, "task-k");
    return record;
}

// Both specs go out as members named "spec" when non-empty; subType 8 and taskId appear only with
// operate 2.
NativeAbilityInfo Native(const std::string& id, int operate, const std::string& spec, const std::string& spec2) {
    NativeAbilityInfo record{};
    Put(record.abilityId, id);
    record.operate = operate;
    Put(record.spec, spec);
    Put(record.spec2, spec2);
    record.subType = 8;
    Put(record.taskId, "task-n");
    return record;
}

// subType 9 and taskId appear only with operate 2; the custom flag appears only when it is exactly
// 1.
SmtAbilityInfo Smt(const std::string& id, int operate, int custom) {
    SmtAbilityInfo record{};
    Put(record.abilityId, id);
    record.operate = operate;
    record.subType = 9;
    Put(record.taskId, "task-s");
    record.isSmtCustomService = custom;
    return record;
}

// The arrays and counts one call hands over.
struct Records {
    // Counts are held apart from the vectors so a row can pass counts that do not match its
    // arrays, such as negative ones or a count with a null array.
    std::vector<SyncDeviceType> sync{};
    int syncCount = 0;
    std::vector<KbxAbilityInfo> kbx{};
    // Unsigned, as is the SMT count; their UINT_MAX and 0x80000000 cases give empty arrays just as
    // the negative signed counts do.
    unsigned int kbxCount = 0;
    std::vector<NativeAbilityInfo> native{};
    int nativeCount = 0;
    std::vector<SmtAbilityInfo> smt{};
    unsigned int smtCount = 0;
};

// An empty vector becomes a null pointer, so rows without records of a kind pass null for that
// array.
template <typename T>
const T* Pointer(const std::vector<T>& records) {
    return records.empty() ? nullptr : records.data();
}


TEST_F(AbilityTest, RecordsBecomeAbilityObjects) {
    using abilitykit::Pairs;
    struct Row {
        const char* name;
        Records in;
        std::vector<std::string> data;
    };
    // Builds device-type entries from texts; an empty text gives an all-zero entry, which the
    // export skips.
    auto sync = [](std::vector<std::string> texts) {
        std::vector<SyncDeviceType> entries(texts.size());
        for (size_t at = 0; at < texts.size(); ++at) Put(entries[at].deviceType, texts[at]);
        return entries;
    };
    // The member sets of a KBX record with operate 1 and with operate 2.
    const Pairs kbx1 = {{"abilityId", "k1"}, {"operate", "1"}, {"coordinate", "0,1"}};
    const Pairs kbx2 = {{"abilityId", "k2"}, {"operate", "2"}, {"coordinate", "0,1"}, {"subType", "7"},
                        {"taskId", "task-k"}};
    // A negative count, or an unsigned count of UINT_MAX or 0x80000000, still emits its array
    // member with no elements, while a zero count or a null array emits none; SMT records always
    // go in the second "nativeAbilities" array.
    const std::vector<Row> rows = {
        {"kbx operate 1: three members", {.kbx = {Kbx("k1", 1)}, .kbxCount = 1},
         {Array("kbxAbilities", {Element(kbx1)})}},
        {"kbx operate 2: five members", {.kbx = {Kbx("k2", 2)}, .kbxCount = 1},
         {Array("kbxAbilities", {Element(kbx2)})}},
        {"kbx of both kinds", {.kbx = {Kbx("k1", 1), Kbx("k2", 2)}, .kbxCount = 2},
         {Array("kbxAbilities", {Element(kbx1), Element(kbx2)})}},
        {"native operate 1 with both specs", {.native = {Native("n1", 1, "4x2", "2x1")}, .nativeCount = 1},
         {Array("nativeAbilities",
                {Element({{"abilityId", "n1"}, {"operate", "1"}, {"spec", "4x2"}, {"spec", "2x1"}})})}},
        {"native operate 2 with the second spec only", {.native = {Native("n2", 2, "", "2x1")}, .nativeCount = 1},
         {Array("nativeAbilities", {Element({{"abilityId", "n2"}, {"operate", "2"}, {"spec", "2x1"},
                                             {"subType", "8"}, {"taskId", "task-n"}})})}},
        {"native without specs", {.native = {Native("n3", 1, "", "")}, .nativeCount = 1},
         {Array("nativeAbilities", {Element({{"abilityId", "n3"}, {"operate", "1"}})})}},
        {"smt operate 1, custom", {.smt = {Smt("s1", 1, 1)}, .smtCount = 1},
         {Array("nativeAbilities", {Element({{"abilityId", "s1"}, {"operate", "1"}, {"isSmtCustomService", "1"}})})}},
        {"smt operate 2, not custom", {.smt = {Smt("s2", 2, 0)}, .smtCount = 1},
         {Array("nativeAbilities",
                {Element({{"abilityId", "s2"}, {"operate", "2"}, {"subType", "9"}, {"taskId", "task-s"}})})}},
        {"smt operate 2, custom", {.smt = {Smt("s3", 2, 1)}, .smtCount = 1},
         {Array("nativeAbilities", {Element({{"abilityId", "s3"}, {"operate", "2"}, {"subType", "9"},
                                             {"taskId", "task-s"}, {"isSmtCustomService", "1"}})})}},
        {"smt flag other than 1", {.smt = {Smt("s4", 1, 2)}, .smtCount = 1},
         {Array("nativeAbilities", {Element({{"abilityId", "s4"}, {"operate", "1"}})})}},
        {"sync types skip empty entries", {.sync = sync({"PC", "", "TABLET"}), .syncCount = 3},
         {Array("syncDeviceTypes", {Element({{"deviceType", "PC"}}), Element({{"deviceType", "TABLET"}})})}},
        {"all four arrays in order",
         {.sync = sync({"PC"}), .syncCount = 1, .kbx = {Kbx("k1", 1)}, .kbxCount = 1,
          .native = {Native("n3", 1, "", "")}, .nativeCount = 1, .smt = {Smt("s4", 1, 2)}, .smtCount = 1},
         {Array("syncDeviceTypes", {Element({{"deviceType", "PC"}})}), Array("kbxAbilities", {Element(kbx1)}),
          Array("nativeAbilities", {Element({{"abilityId", "n3"}, {"operate", "1"}})}),
          Array("nativeAbilities", {Element({{"abilityId", "s4"}, {"operate", "1"}})})}},
        {"negative counts give empty arrays",
         {.sync = sync({"PC"}), .syncCount = -1, .kbx = {Kbx("k1", 1)}, .kbxCount = UINT_MAX,
          .native = {Native("n3", 1, "", "")}, .nativeCount = INT_MIN, .smt = {Smt("s4", 1, 2)},
          .smtCount = 0x80000000u},
         {Array("syncDeviceTypes", {}), Array("kbxAbilities", {}), Array("nativeAbilities", {}),
          Array("nativeAbilities", {})}},
        {"zero counts and null arrays leave data empty",
         {.sync = sync({"PC"}), .syncCount = 0, .kbx = {}, .kbxCount = 5, .native = {Native("n3", 1, "", "")},
          .nativeCount = 0, .smt = {}, .smtCount = 2},
         {}},
    };
    auto manage = Get<decltype(ManageAbilityAddAndCancel)>("ManageAbilityAddAndCancel");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HostBuffer out(64);
        const Records& in = row.in;
        // Every row must be accepted with 1, whatever its counts.
        EXPECT_EQ(manage(Pointer(in.sync), in.syncCount, Pointer(in.kbx), in.kbxCount, Pointer(in.native),
                         in.nativeCount, Pointer(in.smt), in.smtCount, out.data(), static_cast<int>(out.size())),
                  1);
        // Every body starts with "deviceIdType" "SN" before the data built from the row's records.
        EXPECT_EQ(TakeBody(), Body("14", "1", Member(1, "deviceIdType", "SN") + ",\n" + Data(row.data)));
    }
}

// Texts that fill their field to the last byte are read to the field's end:
// nothing of the next field (or the next record) joins them.
TEST_F(AbilityTest, FullFieldsAreReadToTheirEnd) {
    // Each text is as long as the test expects its field to be: Put cuts a longer one and
    // terminates a shorter one, so only an exact fit checks that reading stops at the field's end.
    const std::string id(128, 'a'), coordinate(1956, 'c'), task(128, 't'), spec(32, 's'), spec2(32, 'z'),
        device(64, 'd');
    std::vector<SyncDeviceType> sync(2);
    Put(sync[0].deviceType, device);
    Put(sync[1].deviceType, "PC");
    std::vector<KbxAbilityInfo> kbx(1);
    // Every byte of the record, padding and reserved text included, is set to 'X' first, so a read
    // running past a full field would pick up X's; the Put calls clear only the fields they write.
    std::memset(&kbx[0], 'X', sizeof kbx[0]);
    Put(kbx[0].abilityId, id);
    kbx[0].operate = 2;
    Put(kbx[0].coordinate, coordinate);
    kbx[0].subType = 5;
    Put(kbx[0].taskId, task);
    // Native starts from an empty id and its short task, both then overwritten with full-length
    // texts; spec and spec2 are full already.
    std::vector<NativeAbilityInfo> native = {Native("", 2, spec, spec2)};
    Put(native[0].abilityId, id);
    Put(native[0].taskId, task);
    std::vector<SmtAbilityInfo> smt = {Smt("", 2, 1)};
    Put(smt[0].abilityId, id);
    Put(smt[0].taskId, task);

    HostBuffer out(64);
    auto manage = Get<decltype(ManageAbilityAddAndCancel)>("ManageAbilityAddAndCancel");
    // Two sync entries, the first a full field, then one record of each other kind; ASSERT stops
    // the test if the call is refused.
    ASSERT_EQ(manage(Pointer(sync), 2, kbx.data(), 1, native.data(), 1, smt.data(), 1, out.data(),
                     static_cast<int>(out.size())),
              1);
    // The full device type must end inside its own element, before the next entry's "PC".
    EXPECT_EQ(TakeBody(),
              Body("14", "1",
                   Member(1, "deviceIdType", "SN") + ",\n" +
                       Data({Array("syncDeviceTypes", {Element({{"deviceType", device}}), Element({{"deviceType", "PC"}})}),
                             Array("kbxAbilities", {Element({{"abilityId", id}, {"operate", "2"}, {"coordinate", coordinate},
                                                             {"subType", "5"}, {"taskId", task}})}),
                             Array("nativeAbilities", {Element({{"abilityId", id}, {"operate", "2"}, {"spec", spec},
                                                                {"spec", spec2}, {"subType", "8"}, {"taskId", task}})}),
                             Array("nativeAbilities", {Element({{"abilityId", id}, {"operate", "2"}, {"subType", "9"},
                                                                {"taskId", task}, {"isSmtCustomService", "1"}})})})));
}

// A missing answer buffer or a negative size is refused before anything is
// built or sent; so is a missing plate or ability id.
TEST_F(AbilityTest, BadArgumentsAreRefusedWithTheParameterMessage) {
    HostBuffer out(64);
    const int size = static_cast<int>(out.size());
    // A null buffer and a negative size are each refused before any request is built.
    EXPECT_EQ(Get<decltype(QueryKBXAbilityList)>("QueryKBXAbilityList")(nullptr, 64), 0);
    EXPECT_EQ(Get<decltype(QueryKBXAbilityList)>("QueryKBXAbilityList")(out.data(), -1), 0);
    EXPECT_FALSE(Get<decltype(QuerySMTCategories)>("QuerySMTCategories")(nullptr, 64));
    EXPECT_FALSE(Get<decltype(QuerySMTCategories)>("QuerySMTCategories")(out.data(), INT_MIN));
    auto services = Get<decltype(GetSMTOperationalServices)>("GetSMTOperationalServices");
    EXPECT_FALSE(services(nullptr, "c", 1, 1, out.data(), size));
    // A null buffer is refused even for the plate the CATEGORY rule would reject, and this refusal
    // is logged, unlike that rule's.
    EXPECT_FALSE(services("CATEGORY", nullptr, 1, 1, nullptr, size));
    EXPECT_FALSE(services("CATEGORY", nullptr, 1, 1, out.data(), -12));
    auto detail = Get<decltype(QueryAbilitySettingDetail)>("QueryAbilitySettingDetail");
    EXPECT_EQ(detail(nullptr, 0, out.data(), size), 0);
    // Type 6 alone would be refused by the card-type rule, but the negative size is caught first,
    // so no iAbilityType line is logged.
    EXPECT_EQ(detail("a", 6, out.data(), -1), 0);
    auto manage = Get<decltype(ManageAbilityAddAndCancel)>("ManageAbilityAddAndCancel");
    // With all arrays null and counts 0 the call is otherwise accepted, as the zero-count row
    // shows; the null buffer alone refuses it.
    EXPECT_EQ(manage(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 64), 0);
    EXPECT_EQ(manage(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, out.data(), -64), 0);

    // None of the eleven refused calls sent a request.
    EXPECT_EQ(Requests(), 0u);
    // Argument refusals write nothing, not even "param error", into the buffer, unlike the
    // card-type and CATEGORY refusals.
    EXPECT_TRUE(out.Untouched());
    // Each export logs one Error line per refused call: two each, three for the services export
    // (log spellings kept).
    EXPECT_EQ(CountLog("[Error]: [QueryKBXAbilityList]pRespone error"), 2);
    EXPECT_EQ(CountLog("[Error]: [QuerySMTCategories]param error"), 2);
    EXPECT_EQ(CountLog("[Error]: [GetSMTOperationalServices]param error"), 3);
    EXPECT_EQ(CountLog("[Error]: [QueryAbilitySettingDetail]param error"), 2);
    EXPECT_EQ(CountLog("[Error]: [ManageAbilityAddAndCancel]param error"), 2);
    // The card-type check never ran, and no call reached its start line.
    EXPECT_EQ(CountLog("iAbilityType"), 0);
    EXPECT_EQ(CountLog("start req>>"), 0);
}

}  // namespace
