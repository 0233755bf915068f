// The host passthrough and host-fact exports, through the library loaded as a
// host loads it, with the stand-in bridge in its full, partial and empty
// variants.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cardhost.h"
#include "glanboxmsghandle.h"
#include "testsupport.h"

namespace {

using cardkit::CardHost;
using cardkit::HostBuffer;
using Lines = std::vector<std::string>;

// The export of that name from host, typed by the header's declaration.
#define EXPORT_OF(host, name) (host).Get<decltype(::name)>(#name)

// Lines of the bridge's answers that give the two agreement-service domains for the keys ROOT and
// AGRCONT.
const std::string kAgreementDomain = "https://agreement.velmar.example";
const std::string kAgreementContentDomain = "https://agrcont.velmar.example";
const std::string kAgreementAnswers =
    "url:com.velmar.cloud.agreementservice:ROOT=" + kAgreementDomain + "\n" +
    "url:com.velmar.cloud.agreementservice:AGRCONT=" + kAgreementContentDomain + "\n";

// The bridge answers and its variant ("full", "partial" or "empty") for a CardHost.
CardHost::Options HostOptions(const std::string& answers, const std::string& variant = "full") {
    CardHost::Options options;
    options.answers = answers;
    options.bridgeVariant = variant;
    return options;
}

// Messages logged after the first `from` ones.
Lines Since(const CardHost& host, size_t from) {
    Lines all = host.LogMessages();
    // std::min keeps a `from` past the end of the log from moving the iterator beyond end(); such
    // a call gives no lines.
    return Lines(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
}

// The raw log line that ends with message (time stamp and source position
// included), "" when there is none.
std::string RawLine(const CardHost& host, const std::string& message) {
    // Matches on the line's end because the raw line begins with a time stamp and a source
    // position.
    for (const std::string& line : host.LogLines())
        if (line.size() >= message.size() && line.compare(line.size() - message.size(), message.size(), message) == 0)
            return line;
    return "";
}

// ---- passthroughs: one row per call ---------------------------------------------------

struct PassthroughRow {
    const char* name;
    std::function<bool(const CardHost&)> call;  // the export's result; true for one without
    std::string recorded;                       // the stand-in's record of the call
    std::string missingLine;                    // logged when the bridge lacks the function
    const char* unit;                           // source file of that line
    bool inPartial;                             // the partial stand-in has the function
    bool result;                                // with the function (answers of kPassthroughAnswers)
    bool missingResult;                         // without it
};

// Queries answer with bits above the low byte set, so that only the low
// byte can decide.
const std::string kPassthroughAnswers =
    testhost::kSignedInAnswers + "record_all=1\ndirty_bool=1\nagree_clause=0\nwhite_logo=1\n";

// GetAgreeClause answers true when the function is missing, and GetIsWhiteLogoMachineType answers
// false. SetToTop's missing line comes from a different source file than the rest.
const std::vector<PassthroughRow> kPassthroughRows = {
    {"HideDeskPilot", [](const CardHost& h) { EXPORT_OF(h, HideDeskPilot)(); return true; },
     "HideManagerCenterUI", "[Error]: [HideDeskPilotCenterUI]m_HideUiFunc is nullptr", "commoninfo.cpp",
     true, true, true},
    {"ShowDeskPilot", [](const CardHost& h) { EXPORT_OF(h, ShowDeskPilot)(); return true; },
     "ShowManagerCenterUI", "[Error]: [ShowManagerCenterUI]m_ShowUiFunc is nullptr", "commoninfo.cpp",
     true, true, true},
    {"OpenLoginWindow", [](const CardHost& h) { EXPORT_OF(h, OpenLoginWindow)(); return true; },
     "OpenLoginWindow", "[Error]: [OpenLoginWindow]m_openLoginWindows is nullptr", "commoninfo.cpp",
     false, true, true},
    {"SetFixedRegionVisible(true)", [](const CardHost& h) { EXPORT_OF(h, SetFixedRegionVisible)(true); return true; },
     "SetFixedRegionVisible 1", "[Error]: [SetFixedRegionVisible]m_SetFixedRegion is nullptr", "commoninfo.cpp",
     true, true, true},
    {"SetFixedRegionVisible(false)", [](const CardHost& h) { EXPORT_OF(h, SetFixedRegionVisible)(false); return true; },
     "SetFixedRegionVisible 0", "[Error]: [SetFixedRegionVisible]m_SetFixedRegion is nullptr", "commoninfo.cpp",
     true, true, true},
    {"FreezeMsgCenter(true)", [](const CardHost& h) { EXPORT_OF(h, FreezeMsgCenter)(true); return true; },
     "FreezeMsgCenter 1", "[Error]: freeze msg center function is nullptr", "commoninfo.cpp", true, true, true},
    {"FreezeMsgCenter(false)", [](const CardHost& h) { EXPORT_OF(h, FreezeMsgCenter)(false); return true; },
     "FreezeMsgCenter 0", "[Error]: freeze msg center function is nullptr", "commoninfo.cpp", true, true, true},
    {"GetAgreeClause", [](const CardHost& h) { return EXPORT_OF(h, GetAgreeClause)(); },
     "GetAgreeClause", "[Error]: [ShowManagerCenterUI]m_AgreeClauseFunc is nullptr", "commoninfo.cpp",
     false, false, true},
    {"GetIsWhiteLogoMachineType", [](const CardHost& h) { return EXPORT_OF(h, GetIsWhiteLogoMachineType)(); },
     "IsWhiteLogoMachineType", "[Error]: [IsWhiteLogoMachineType]m_IsWhiteLogoMachineType is nullptr",
     "commoninfo.cpp", false, true, false},
    {"SetToTop", [](const CardHost& h) { EXPORT_OF(h, SetToTop)(); return true; },
     "SetToTop", "[Error]: SetToTop is nullptr", "hostexports.cpp", true, true, true},
};

// The parameter is the bridge variant.
class PassthroughTable : public ::testing::TestWithParam<std::string> {};

TEST_P(PassthroughTable, EachCallReachesTheBridgeOrLogsItsLine) {
    const std::string variant = GetParam();
    CardHost host(HostOptions(kPassthroughAnswers, variant));
    ASSERT_TRUE(host.Init());
    for (const PassthroughRow& row : kPassthroughRows) {
        SCOPED_TRACE(row.name);
        // Example: under "partial", OpenLoginWindow has inPartial false, so the test expects no
        // recorded call and exactly its missing line.
        const bool present = variant == "full" || (variant == "partial" && row.inPartial);
        // Counted before the call so that only this row's calls and log lines are compared.
        const size_t callsBefore = host.Bridge().Calls().size();
        const size_t logBefore = host.LogMessages().size();
        EXPECT_EQ(row.call(host), present ? row.result : row.missingResult);
        Lines calls = host.Bridge().Calls();
        calls.erase(calls.begin(), calls.begin() + static_cast<long>(callsBefore));
        if (present) {
            EXPECT_EQ(calls, Lines{row.recorded});
            EXPECT_EQ(Since(host, logBefore), Lines{});
        } else {
            EXPECT_EQ(calls, Lines{});
            EXPECT_EQ(Since(host, logBefore), Lines{row.missingLine});
            // The source position in the raw line must name the row's unit, as in
            // "[commoninfo.cpp:".
            EXPECT_NE(RawLine(host, row.missingLine).find(std::string("[") + row.unit + ":"), std::string::npos)
                << RawLine(host, row.missingLine);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, PassthroughTable, ::testing::Values("full", "partial", "empty"));

// Before Init only SetToTop reaches the host; the queries answer false
// (though the host would answer true) and no missing function is logged.
TEST(Passthrough, BeforeInitOnlySetToTopReachesTheHost) {
    // The later agree_clause=1 line makes the host's answer true, which shows that the false below
    // comes from the library and not from the host.
    CardHost host(HostOptions(kPassthroughAnswers + "agree_clause=1\n"));
    EXPECT_FALSE(EXPORT_OF(host, GetAgreeClause)());
    EXPECT_FALSE(EXPORT_OF(host, GetIsWhiteLogoMachineType)());
    // Every row is called before Init. Only SetToTop may reach the bridge.
    for (const PassthroughRow& row : kPassthroughRows) row.call(host);
    Lines passthroughCalls;
    // Keeps only the bridge calls that some row records, so that calls of other kinds do not
    // disturb the comparison.
    for (const std::string& call : host.Bridge().Calls())
        for (const PassthroughRow& row : kPassthroughRows)
            if (call == row.recorded) passthroughCalls.push_back(call);
    EXPECT_EQ(passthroughCalls, Lines{"SetToTop"});
    // No missing-function line may appear, even though the functions were not reached.
    for (const PassthroughRow& row : kPassthroughRows) EXPECT_EQ(host.CountLog(row.missingLine), 0);
    ASSERT_TRUE(host.Init()) << "so that UnInit frees the host facts SetToTop built";
}

// ---- host facts -----------------------------------------------------------------------

TEST(HostFacts, BeforeInit) {
    // The base URL holds the "glanbox-dre" pattern that SiteOfDomain maps to 2, which
    // GetCurrentSite returns below even before Init.
    CardHost::Options options = HostOptions(testhost::kSignedInAnswers + kAgreementAnswers + "is_beta=1\nis_it=1\n");
    options.baseUrl = "https://glanbox-dre.velmar.example";
    CardHost host(options);
    // -1 is the answer before Init, whatever the host would say.
    EXPECT_EQ(EXPORT_OF(host, LoginStatus)(), -1);
    EXPECT_FALSE(EXPORT_OF(host, isBeta)());
    EXPECT_FALSE(EXPORT_OF(host, IsITVersion)());
    HostBuffer buffer(64);
    // Before Init each copy returns 0 and leaves the buffer untouched, as checked after the calls.
    EXPECT_EQ(EXPORT_OF(host, GetAgreementDomain)(buffer.data(), 64), 0);
    EXPECT_EQ(EXPORT_OF(host, GetAgreementContentDomain)(buffer.data(), 64), 0);
    EXPECT_EQ(EXPORT_OF(host, GetClientModel)(buffer.data(), 64), 0);
    EXPECT_EQ(EXPORT_OF(host, QueryRegionAndLang)(buffer.data(), 32, buffer.data() + 32, 32), 0);
    EXPECT_FALSE(EXPORT_OF(host, UpdateLanguage)("fr-FR"));
    EXPECT_FALSE(EXPORT_OF(host, IsInChina)());
    EXPECT_TRUE(buffer.Untouched());
    // IsInChina logs its init flag once and answers false.
    EXPECT_EQ(host.CountLog("[Info]: [IsInChina] bInitFuncCallFlag: 0 "), 1);

    // These answer any time; the host facts object is made on the way.
    EXPECT_TRUE(EXPORT_OF(host, GetRegion)(buffer.data(), 64));
    EXPECT_EQ(buffer.Narrow(), "CN") << "the region before it is decided";
    EXPECT_EQ(EXPORT_OF(host, GetCurrentSite)(), 2);
    // GetGlanboxVersion returns 0 on a successful copy, unlike the copies that return 1.
    EXPECT_EQ(EXPORT_OF(host, GetGlanboxVersion)(buffer.data(), 64), 0);
    EXPECT_EQ(buffer.Narrow(), "11.11.6.308");

    const size_t logBefore = host.LogMessages().size();
    // Refused before Init: it returns 0 and logs the flag and then the error.
    EXPECT_EQ(EXPORT_OF(host, UpdateGRSUrl)(), 0);
    EXPECT_EQ(Since(host, logBefore), (Lines{"[Info]: [UpdateGRSUrl] bInitFuncCallFlag: 0 ",
                                             "[Error]: [UpdateGRSUrl] bInitFuncCallFlag == false "}));
    ASSERT_TRUE(host.Init()) << "so that UnInit frees the host facts the any-time calls built";
}

// The signed-in answers make LoginStatus 1 after Init.
TEST(HostFacts, FlagsStatusAndSite) {
    CardHost host(HostOptions(testhost::kSignedInAnswers + "is_beta=1\nis_it=0\nrecord_all=1\n"));
    ASSERT_TRUE(host.Init());
    EXPECT_TRUE(EXPORT_OF(host, isBeta)());
    EXPECT_FALSE(EXPORT_OF(host, IsITVersion)());
    EXPECT_EQ(EXPORT_OF(host, LoginStatus)(), 1);
    EXPECT_EQ(EXPORT_OF(host, GetCurrentSite)(), 0) << "the test cloud's domain names no site";
    EXPECT_FALSE(EXPORT_OF(host, IsInChina)());

    // A status is kept until it is set to -1, which makes the host be asked again.
    host.Bridge().WriteIni(testhost::kSignedOutAnswers + "record_all=1\n");
    // The answers now say signed out, but the kept status 1 must still be returned without asking
    // the host.
    const int asked = testhost::CountCalls(host.Bridge().Calls(), "IsAccountLogin");
    EXPECT_EQ(EXPORT_OF(host, LoginStatus)(), 1);
    // A set status is returned as it is, and the host is not asked.
    EXPORT_OF(host, SetLoginStatus)(2);
    EXPECT_EQ(EXPORT_OF(host, LoginStatus)(), 2);
    EXPECT_EQ(testhost::CountCalls(host.Bridge().Calls(), "IsAccountLogin"), asked);
    // -1 clears the kept status. The next call asks the host once and gets 0 from the signed-out
    // answers.
    EXPORT_OF(host, SetLoginStatus)(-1);
    EXPECT_EQ(EXPORT_OF(host, LoginStatus)(), 0);
    EXPECT_EQ(testhost::CountCalls(host.Bridge().Calls(), "IsAccountLogin"), asked + 1);
}

// ---- copies into the host's buffers: one row per text -----------------------------------

struct CopyRow {
    const char* name;
    std::string text;                                            // what is copied
    std::function<int(const CardHost&, char*, int)> call;        // the export's result
    int copied;                                                  // result when copied
    int refused;                                                 // result when not
};

// Larger than any text here, so the other buffer of a two-buffer call never refuses.
constexpr int kRoomy = 600;

// GetRegion returns bool, hence the int{} wrap. GetGlanboxVersion returns 0 on copy and -1 on
// refusal. GetDeviceIdAndType gives no result, so its rows check only the bytes.
const std::vector<CopyRow> kCopyRows = {
    {"GetRegion", "DE", [](const CardHost& h, char* b, int s) { return int{EXPORT_OF(h, GetRegion)(b, s)}; }, 1, 0},
    {"GetClientModel", "KTR-W09", [](const CardHost& h, char* b, int s) { return EXPORT_OF(h, GetClientModel)(b, s); }, 1, 0},
    {"GetAgreementDomain", kAgreementDomain,
     [](const CardHost& h, char* b, int s) { return EXPORT_OF(h, GetAgreementDomain)(b, s); }, 1, 0},
    {"GetAgreementContentDomain", kAgreementContentDomain,
     [](const CardHost& h, char* b, int s) { return EXPORT_OF(h, GetAgreementContentDomain)(b, s); }, 1, 0},
    {"GetGlanboxVersion", "11.11.6.308",
     [](const CardHost& h, char* b, int s) { return EXPORT_OF(h, GetGlanboxVersion)(b, s); }, 0, -1},
    {"QueryRegionAndLang region", "DE",
     [](const CardHost& h, char* b, int s) {
         HostBuffer language(kRoomy);
         int result = EXPORT_OF(h, QueryRegionAndLang)(b, s, language.data(), kRoomy);
         // The region and language are copied together or not at all.
         EXPECT_EQ(language.Untouched(), result == 0) << "both or neither";
         return result;
     },
     1, 0},
    {"QueryRegionAndLang language", "de_DE",
     [](const CardHost& h, char* b, int s) {
         HostBuffer region(kRoomy);
         int result = EXPORT_OF(h, QueryRegionAndLang)(region.data(), kRoomy, b, s);
         EXPECT_EQ(region.Untouched(), result == 0) << "both or neither";
         return result;
     },
     1, 0},
    {"GetDeviceIdAndType id", "host-device-0001",
     [](const CardHost& h, char* b, int s) {
         HostBuffer type(kRoomy);
         EXPORT_OF(h, GetDeviceIdAndType)(b, s, type.data(), kRoomy);
         // The type is still copied when the id buffer is refused, so the two copies do not depend
         // on each other.
         EXPECT_EQ(type.Narrow(), "SN");
         return 0;
     },
     0, 0},
    {"GetDeviceIdAndType type", "SN",
     [](const CardHost& h, char* b, int s) {
         HostBuffer id(kRoomy);
         EXPORT_OF(h, GetDeviceIdAndType)(id.data(), kRoomy, b, s);
         // The id is copied even when the type buffer is refused.
         EXPECT_EQ(id.Narrow(), "host-device-0001");
         return 0;
     },
     0, 0},
    {"GetUseridAndToken user id", "user-42",
     [](const CardHost& h, char* b, int s) {
         HostBuffer token(kRoomy);
         bool result = EXPORT_OF(h, GetUseridAndToken)(b, s, token.data(), kRoomy);
         // The token is written exactly when the call succeeds. A refused user buffer therefore
         // leaves the token untouched too.
         EXPECT_EQ(token.Untouched(), !result);
         return int{result};
     },
     1, 0},
    {"GetUseridAndToken token", "token-abc",
     [](const CardHost& h, char* b, int s) {
         HostBuffer user(kRoomy);
         bool result = EXPORT_OF(h, GetUseridAndToken)(user.data(), kRoomy, b, s);
         // The user id is copied before the token is looked at, unless the
         // call is refused for a null buffer.
         if (b == nullptr) {
             EXPECT_TRUE(user.Untouched());
         } else {
             EXPECT_EQ(user.Narrow(), "user-42");
         }
         return int{result};
     },
     1, 0},
};

// Every copy writes the whole text with its terminator when the buffer holds
// it, and nothing at all when it does not (or when there is no buffer).
TEST(HostFactCopies, FittingAndTooSmallBuffers) {
    CardHost host(HostOptions(testhost::kSignedInAnswers + kAgreementAnswers));
    ASSERT_TRUE(host.Init());
    for (const CopyRow& row : kCopyRows) {
        SCOPED_TRACE(row.name);
        // Example "DE": a 3-byte buffer receives 'D', 'E' and '\0'.
        const int length = static_cast<int>(row.text.size());
        HostBuffer exact(static_cast<size_t>(length) + 1);
        EXPECT_EQ(row.call(host, exact.data(), length + 1), row.copied);
        EXPECT_EQ(std::string(exact.bytes.begin(), exact.bytes.end()), row.text + '\0');

        // Seven spare bytes past the terminator must keep the buffer's fill.
        HostBuffer roomy(static_cast<size_t>(length) + 8);
        EXPECT_EQ(row.call(host, roomy.data(), length + 8), row.copied);
        EXPECT_EQ(std::string(roomy.bytes.begin(), roomy.bytes.end()),
                  row.text + '\0' + std::string(7, roomy.fill)) << "nothing after the terminator";

        // Each size leaves no room for the terminator or is not positive. For "DE" the first is 2,
        // and all must be refused with nothing written.
        for (int size : {length, 1, 0, -1, INT_MIN}) {
            HostBuffer small(static_cast<size_t>(length) + 8);
            EXPECT_EQ(row.call(host, small.data(), size), row.refused) << size;
            EXPECT_TRUE(small.Untouched()) << size;
        }
        // A null buffer is refused even with a size that would fit.
        EXPECT_EQ(row.call(host, nullptr, length + 8), row.refused);
    }
}

TEST(HostFactCopies, EmptyFacts) {
    // A bridge that gives no client model, no agreement domains and no device id.
    CardHost host(HostOptions("account_status=0\nlauncher_language=\n"));
    ASSERT_TRUE(host.Init());
    HostBuffer buffer(64);
    EXPECT_EQ(EXPORT_OF(host, GetClientModel)(buffer.data(), 64), 0);
    EXPECT_EQ(EXPORT_OF(host, GetAgreementDomain)(buffer.data(), 64), 0);
    EXPECT_EQ(EXPORT_OF(host, GetAgreementContentDomain)(buffer.data(), 64), 0);
    // The region may exist, but because the language is empty neither buffer receives anything.
    EXPECT_EQ(EXPORT_OF(host, QueryRegionAndLang)(buffer.data(), 32, buffer.data() + 32, 32), 0)
        << "an empty language copies neither";
    EXPECT_TRUE(buffer.Untouched());
    EXPECT_EQ(host.CountLog("[Info]: [GetAgreementDomain] strAgreementwServiceDomain empty "), 1);
    EXPECT_EQ(host.CountLog("[Info]: [GetAgreementContentDomain] strAgreementwContentDomain empty "), 1);

    HostBuffer id(16);
    HostBuffer type(16);
    EXPORT_OF(host, GetDeviceIdAndType)(id.data(), 16, type.data(), 16);
    // The empty id still gets its terminator, and the next byte keeps the fill.
    EXPECT_EQ(id.bytes[0], '\0') << "an empty device id is still written";
    EXPECT_EQ(id.bytes[1], id.fill);
    EXPECT_EQ(type.Narrow(), "") << "the bridge gave an empty type";
}

// ---- the account ----------------------------------------------------------------------

TEST(Account, SignedOut) {
    CardHost host(HostOptions(testhost::kSignedOutAnswers));
    ASSERT_TRUE(host.Init());
    HostBuffer user(64);
    HostBuffer token(64);
    EXPECT_FALSE(EXPORT_OF(host, GetUseridAndToken)(user.data(), 64, token.data(), 64));
    EXPECT_EQ(host.CountLog("[Error]: Get userid null"), 1);
    // 0xA5 fill makes any byte written by a refused call visible.
    std::vector<unsigned char> record(sizeof(UserInfo), 0xA5);
    EXPECT_FALSE(EXPORT_OF(host, GetUserInfo)(reinterpret_cast<UserInfo*>(record.data())));
    EXPECT_EQ(host.CountLog("[Error]: userId is empty , get user info failed"), 1);
    EXPECT_TRUE(user.Untouched());
    EXPECT_TRUE(token.Untouched());
    EXPECT_EQ(record, std::vector<unsigned char>(sizeof(UserInfo), 0xA5));
}

// The host fails but gave the user id (status 2): the id alone is handed over.
TEST(Account, FailingHostWithAUserId) {
    // Status 2 with GetAccountInfo made to fail: the id is handed over but the token is not.
    CardHost host(HostOptions(testhost::kHostFacts +
                              "account_status=2\nuser_id=user-42\naccess_token=token-abc\nfail=GetAccountInfo\n"));
    ASSERT_TRUE(host.Init());
    HostBuffer user(64);
    HostBuffer token(64);
    EXPECT_FALSE(EXPORT_OF(host, GetUseridAndToken)(user.data(), 64, token.data(), 64));
    EXPECT_EQ(user.Narrow(), "user-42");
    EXPECT_TRUE(token.Untouched());
    EXPECT_EQ(host.CountLog("[Error]: GetUserIDAndAccessToken error but userid get"), 1);
    EXPECT_EQ(host.CountLog("[Error]: GetUserIDAndAccessToken error"), 2);
}

TEST(Account, SignedInWithoutToken) {
    CardHost host(HostOptions(testhost::kHostFacts + "account_status=1\nuser_id=user-42\n"));
    ASSERT_TRUE(host.Init());
    HostBuffer user(64);
    HostBuffer token(64);
    EXPECT_FALSE(EXPORT_OF(host, GetUseridAndToken)(user.data(), 64, token.data(), 64));
    EXPECT_EQ(host.CountLog("[Error]: Get token null"), 1);
    EXPECT_TRUE(token.Untouched());
    std::vector<unsigned char> record(sizeof(UserInfo), 0xA5);
    EXPECT_FALSE(EXPORT_OF(host, GetUserInfo)(reinterpret_cast<UserInfo*>(record.data())));
    EXPECT_EQ(host.CountLog("[Error]: accessToken is empty , get user info failed"), 1);
    EXPECT_EQ(record, std::vector<unsigned char>(sizeof(UserInfo), 0xA5));
}

// Each null pointer is refused. A null on one side leaves the other buffer unwritten.
TEST(Account, NullPointersAreRefused) {
    CardHost host;
    ASSERT_TRUE(host.Init());
    HostBuffer buffer(64);
    EXPECT_FALSE(EXPORT_OF(host, GetUseridAndToken)(nullptr, 64, buffer.data(), 64));
    EXPECT_FALSE(EXPORT_OF(host, GetUseridAndToken)(buffer.data(), 64, nullptr, 64));
    EXPECT_TRUE(buffer.Untouched());
    EXPECT_FALSE(EXPORT_OF(host, GetUserInfo)(nullptr));
    EXPECT_FALSE(EXPORT_OF(host, UpdateLanguage)(nullptr));
}

// memcpy reads the four bytes in host order without an aligned or typed access to the byte vector.
int32_t IntAt(const std::vector<unsigned char>& record, size_t offset) {
    int32_t value;
    std::memcpy(&value, record.data() + offset, sizeof value);
    return value;
}

// The zero-terminated text of the field at offset; "<unterminated>" when the
// field holds no zero.
std::string TextAt(const std::vector<unsigned char>& record, size_t offset, size_t width) {
    const char* field = reinterpret_cast<const char*>(record.data() + offset);
    size_t length = strnlen(field, width);
    return length == width ? "<unterminated>" : std::string(field, length);
}

struct FieldRow {
    size_t offset;
    size_t width;
    std::string text;
};

// Offsets as the exchange format fixes them, read from raw bytes rather than
// through the header's record.
const std::vector<FieldRow> kUserInfoFields = {
    {1032, 256, "user-42"},   {1288, 512, "token-abc"},          {1800, 128, "11.11.6.308"},
    {1928, 128, "SN"},        {2056, 128, "host-device-0001"},   {2184, 128, "de_DE"},
    {2312, 128, "DE"},        {2440, 128, "1"},                  {2568, 128, "kyos3.2"},
    {2696, 128, "KTR-W09"},   {2824, 128, "GMT+08:00"},          {2952, 128, "com.velmar.lumidesk"},
    {3080, 128, "11"},        {3208, 128, "1"},                  {3336, 128, "2.0"},
    {3464, 128, "14"},
};

TEST(Account, UserInfoFieldByField) {
    CardHost::Options options;
    // Every level is logged, so the check below covers Event and debug lines too.
    options.logLevel = 31;
    CardHost host(options);
    ASSERT_TRUE(host.Init());
    constexpr size_t kMargin = 64;
    // 3592 is the end of the last field (3464 + 128). The margin past it must stay 0xA5.
    std::vector<unsigned char> record(3592 + kMargin, 0xA5);
    ASSERT_TRUE(EXPORT_OF(host, GetUserInfo)(reinterpret_cast<UserInfo*>(record.data())));
    EXPECT_EQ(IntAt(record, 0), 1);
    // 1024 bytes between the leading int and the int at 1028 are left as they were.
    EXPECT_EQ(std::vector<unsigned char>(record.begin() + 4, record.begin() + 1028),
              std::vector<unsigned char>(1024, 0xA5)) << "bytes 4 to 1027 are not written";
    EXPECT_EQ(IntAt(record, 1028), 3600);
    for (const FieldRow& field : kUserInfoFields)
        EXPECT_EQ(TextAt(record, field.offset, field.width), field.text) << "at " << field.offset;
    EXPECT_EQ(std::vector<unsigned char>(record.begin() + 3592, record.end()),
              std::vector<unsigned char>(kMargin, 0xA5)) << "nothing past the record";

    HostBuffer user(64);
    HostBuffer token(64);
    EXPECT_TRUE(EXPORT_OF(host, GetUseridAndToken)(user.data(), 64, token.data(), 64));
    EXPECT_EQ(user.Narrow(), "user-42");
    EXPECT_EQ(token.Narrow(), "token-abc");
    // No personal value may appear anywhere in the log, even with every level on.
    const std::string log = host.LogText();
    for (const std::string& value : cardkit::kPersonalValues)
        EXPECT_EQ(log.find(value), std::string::npos) << value;
}

// A fact longer than its field is cut before the character that would not
// fit, and the next field stays as it was.
TEST(Account, UserInfoCutsLongFactsAtACharacter) {
    std::string model;
    // 100 two-byte characters give 200 bytes, which is more than the 128-byte field.
    for (int i = 0; i < 100; ++i) model += "\xC3\xA9";  // 200 bytes
    CardHost host(HostOptions(testhost::kSignedInAnswers + "client_model=" + model + "\n"));
    ASSERT_TRUE(host.Init());
    std::vector<unsigned char> record(sizeof(UserInfo), 0xA5);
    ASSERT_TRUE(EXPORT_OF(host, GetUserInfo)(reinterpret_cast<UserInfo*>(record.data())));
    // At most 127 text bytes fit before the terminator. 127 would split the 64th character, so the
    // cut is at 126 bytes, which is 63 whole characters.
    EXPECT_EQ(TextAt(record, 2696, 128), model.substr(0, 126));
    EXPECT_EQ(TextAt(record, 2824, 128), "GMT+08:00");
}

// ---- changing the facts ---------------------------------------------------------------

TEST(Language, UpdateReachesTheNextRequestBody) {
    CardHost host;
    ASSERT_TRUE(host.Init());
    // A tag with a second hyphen is accepted as it is.
    EXPECT_TRUE(EXPORT_OF(host, UpdateLanguage)("fr-FR-x"));
    EXPECT_EQ(host.CountLog("[Info]: UpdateLanguage set lang =fr-FR-x"), 1);

    host.Cloud().Answer("/glanbox/channel/manageAbilityAccount.do", 200, "{}");
    HostBuffer answer(256);
    ASSERT_TRUE(EXPORT_OF(host, BindAgenda)(u"", answer.data(), answer.size()));
    ASSERT_EQ(host.Cloud().RequestCount(), 1u);
    // Only the first hyphen becomes an underscore: fr-FR-x goes into the body as fr_FR-x.
    EXPECT_NE(host.Cloud().Requests()[0].body.find("\t\"language\":\t\"fr_FR-x\",\n"), std::string::npos)
        << host.Cloud().Requests()[0].body;

    HostBuffer region(8);
    HostBuffer language(16);
    // The query returns the same converted form that the request body carries.
    EXPECT_EQ(EXPORT_OF(host, QueryRegionAndLang)(region.data(), 8, language.data(), 16), 1);
    EXPECT_EQ(language.Narrow(), "fr_FR-x");
}

// The domains as the host's service directory gives them after a change.
struct GrsRow {
    const char* name;
    std::string directory;  // GetServiceUrl lines of the bridge after the change
    int result;
    int site;               // GetCurrentSite afterwards
    std::string agreement;  // GetAgreementDomain afterwards
    std::string content;    // GetAgreementContentDomain afterwards
    Lines lines;            // logged from the start of UpdateGRSUrl up to the region
};

// Lets gtest print a parameter by its row name.
std::ostream& operator<<(std::ostream& out, const GrsRow& row) { return out << row.name; }

// The base URL before the refresh. Its "glanbox-dre" pattern gives site 2.
const std::string kBefore = "https://glanbox-dre.velmar.example";

// The result counts only this library's domain. The first row returns 1 and moves to site 4 while
// keeping the old agreement domains. The second row updates both agreement domains, returns 0 and
// stays on site 2.
const std::vector<GrsRow> kGrsRows = {
    {"only this library's domain",
     "url:com.velmar.cloud.lumidesk:cloudlumidesk=https://glanbox-drru.velmar.example\n", 1, 4,
     kAgreementDomain, kAgreementContentDomain,
     {"[Info]: [UpdateGRSUrl] bInitFuncCallFlag: 1 ", "[Error]: [GetDomainFromGrs] error",
      "[Info]: [UpdateGrsUrl]get AgreementwServiceDomain failed !! m_getGrsUrl before  url: " + kAgreementDomain,
      "[Error]: [GetDomainFromGrs] error",
      "[Info]: [UpdateGrsUrl]get AgreementContent failed !! m_getGrsUrl before  url: " + kAgreementContentDomain,
      "[Info]: [GetDomainFromGrs]m_getGrsUrl before  url: " + kBefore,
      "[Info]: [GetDomainFromGrs]m_getGrsUrl after   url: https://glanbox-drru.velmar.example",
      "[Info]: [UpdateGrsUrl]success m_getGrsUrl now  url: https://glanbox-drru.velmar.example"}},
    {"only the agreement domains",
     "url:com.velmar.cloud.agreementservice:ROOT=https://agreement2.example\n"
     "url:com.velmar.cloud.agreementservice:AGRCONT=https://agrcont2.example\n",
     0, 2, "https://agreement2.example", "https://agrcont2.example",
     {"[Info]: [UpdateGRSUrl] bInitFuncCallFlag: 1 ",
      "[Info]: [GetDomainFromGrs]m_getGrsUrl before  url: " + kAgreementDomain,
      "[Info]: [GetDomainFromGrs]m_getGrsUrl after   url: https://agreement2.example",
      "[Info]: [UpdateGrsUrl]get AgreementwServiceDomain success m_getGrsUrl now  url: https://agreement2.example",
      "[Info]: [GetDomainFromGrs]m_getGrsUrl before  url: " + kAgreementContentDomain,
      "[Info]: [GetDomainFromGrs]m_getGrsUrl after   url: https://agrcont2.example",
      "[Info]: [UpdateGrsUrl]get AgreementContent success m_getGrsUrl now  url: https://agrcont2.example",
      "[Error]: [GetDomainFromGrs] error",
      "[Info]: [UpdateGrsUrl]failed !! m_getGrsUrl before  url: " + kBefore}},
};

class GrsRefresh : public ::testing::TestWithParam<GrsRow> {};

TEST_P(GrsRefresh, CountsOnlyThisLibrarysDomain) {
    const GrsRow& row = GetParam();
    CardHost::Options options = HostOptions(testhost::kSignedInAnswers + kAgreementAnswers);
    options.baseUrl = kBefore;
    CardHost host(options);
    ASSERT_TRUE(host.Init());
    // The bridge answers are replaced after Init, so the refresh sees only the row's directory.
    host.Bridge().WriteIni(testhost::kSignedInAnswers + "record_all=1\n" + row.directory);
    const size_t logBefore = host.LogMessages().size();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(EXPORT_OF(host, UpdateGRSUrl)(), row.result);
    // The refresh must take at least 1.1 seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1100));

    Lines logged = Since(host, logBefore);
    // Only the leading lines are compared. The region update that follows logs a varying number of
    // lines.
    ASSERT_GE(logged.size(), row.lines.size());
    EXPECT_EQ(Lines(logged.begin(), logged.begin() + static_cast<long>(row.lines.size())), row.lines);
    // Then the region is decided again, and the result is said last.
    EXPECT_EQ(logged[row.lines.size()], "[Info]: [UpDateRegion] before region: DE");
    EXPECT_EQ(logged.back(), "[Info]: [UpdateGRSUrl]ret = " + std::to_string(row.result));

    // The lookups are asked in this order: agreement ROOT, then AGRCONT, then this library's
    // domain.
    EXPECT_EQ(host.Bridge().Calls(),
              (Lines{"GetServiceUrl com.velmar.cloud.agreementservice ROOT",
                     "GetServiceUrl com.velmar.cloud.agreementservice AGRCONT",
                     "GetServiceUrl com.velmar.cloud.lumidesk cloudlumidesk"}));
    EXPECT_EQ(EXPORT_OF(host, GetCurrentSite)(), row.site);
    HostBuffer agreement(64);
    HostBuffer content(64);
    // Both copies succeed in either row, with either the new domain or the kept one.
    EXPECT_EQ(EXPORT_OF(host, GetAgreementDomain)(agreement.data(), 64), 1);
    EXPECT_EQ(EXPORT_OF(host, GetAgreementContentDomain)(content.data(), 64), 1);
    EXPECT_EQ(agreement.Narrow(), row.agreement);
    EXPECT_EQ(content.Narrow(), row.content);
}

// Names the two instantiations by row index.
INSTANTIATE_TEST_SUITE_P(Directory, GrsRefresh, ::testing::ValuesIn(kGrsRows),
                         [](const auto& info) { return info.index == 0 ? "OwnDomain" : "AgreementDomains"; });

}  // namespace

namespace {

// Shaped like a whole log line, with time stamp, source position and level, so that it would pass
// as one if it began a line.
constexpr char kForged[] = "[2026/01/05  9:05:03] [x.cpp:1] [Error]: forged";

// Whether some line of the log starts with text.
bool SomeLineStartsWith(const std::string& log, const std::string& text) {
    // Checks the text at each line start. A CR on its own also counts as a line break, so a lone
    // CR in a value must be escaped as well.
    size_t at = 0;
    while (at < log.size()) {
        if (log.compare(at, text.size(), text) == 0) return true;
        size_t next = log.find_first_of("\r\n", at);
        if (next == std::string::npos) break;
        at = next + 1;
    }
    return false;
}

// Texts from the host are one line by nature; a CR or LF in them is logged
// escaped, so they cannot start a line of their own.
TEST(LogLines, HostTextsCannotForgeLogLines) {
    // A CR followed by the forged line is appended to each host fact below.
    const std::string breaking = std::string("\r") + kForged;
    CardHost host(HostOptions(testhost::kSignedInAnswers + "client_model=KTR" + breaking + "\nsys_version=os" +
                              breaking + "\nlauncher_language=de-DE" + breaking + "\nclient_version=1.0" + breaking +
                              "\n"));
    ASSERT_TRUE(host.Init());
    const std::string language = std::string("fr-FR\r\n") + kForged;
    EXPECT_TRUE(EXPORT_OF(host, UpdateLanguage)(language.c_str()));
    const std::string log = host.LogText();
    EXPECT_FALSE(SomeLineStartsWith(log, kForged)) << log;
    // The CRLF appears in the log as the four characters backslash-r backslash-n.
    EXPECT_EQ(host.CountLog(std::string("UpdateLanguage set lang =fr-FR\\r\\n") + kForged), 1);
    // The client version is written at Event, which the default level leaves out.
    for (const char* fact : {"strClientModel:KTR\\r", "strSysVer:os\\r", "strLanucher:de-DE\\r"})
        EXPECT_EQ(host.CountLog(fact), 1) << fact;
}

// UpdateGRSUrl on two host threads at once: the region update reads and
// writes the server country under its lock (ThreadSanitizer's finding).
TEST(Region, ConcurrentGrsUpdatesAgree) {
    CardHost host;
    ASSERT_TRUE(host.Init());
    auto update = EXPORT_OF(host, UpdateGRSUrl);
    std::vector<std::thread> threads;
    // -1 marks a thread that never stored its last result.
    std::vector<int> results(4, -1);
    // Four threads each run 20 refreshes and keep the result of their last one.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            int last = -1;
            for (int i = 0; i < 20; ++i) last = update();
            results[t] = last;
        });
    for (std::thread& thread : threads) thread.join();
    for (int result : results) EXPECT_EQ(result, 1);
    HostBuffer region(8);
    HostBuffer language(16);
    EXPECT_EQ(EXPORT_OF(host, QueryRegionAndLang)(region.data(), 8, language.data(), 16), 1);
    // The region stays DE after all the concurrent refreshes.
    EXPECT_EQ(region.Narrow(), "DE");
}

}  // namespace
