// The account: the cached status and the bounded user id and token copies.
#include <cstring>
#include <string>
#include <vector>

#include "hostfixture.h"

namespace {

using Lines = std::vector<std::string>;
using Account = HostFixture;

TEST_F(Account, StatusIsCachedUnlessTheHostLeavesItUnknown) {
    struct Case {
        const char* ini;
        int32_t status;
        int callsForTwoReads;
    };
    const Case cases[] = {
        {"account_status=0\n", 0, 1},
        {"account_status=2\n", 2, 1},
        {"account_status=-1\n", -1, 2},
        {"", -1, 2},  // the host writes nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        UseBridge("full", std::string("record_all=1\n") + c.ini);
        CommonInfo* info = &GetCommonInfo();
        EXPECT_EQ(testhost::CountCalls(host_->Calls(), "IsAccountLogin"), 0);
        Mark();
        EXPECT_EQ(GetAccountStatus(*info), c.status);
        EXPECT_EQ(GetAccountStatus(*info), c.status);
        EXPECT_EQ(testhost::CountCalls(host_->Calls(), "IsAccountLogin"), c.callsForTwoReads);
        const std::string logged = "[Info]: [GetAccountStatus]accoutStatus = " + std::to_string(c.status);
        EXPECT_EQ(MessagesSinceMark(), Lines(static_cast<size_t>(c.callsForTwoReads), logged));
        info->SetAccountStatus(-1);  // as SetLoginStatus(-1) does
        EXPECT_EQ(GetAccountStatus(*info), c.status);
        EXPECT_EQ(testhost::CountCalls(host_->Calls(), "IsAccountLogin"), c.callsForTwoReads + 1);
        DestroyCommonInfo();
    }
}

TEST_F(Account, StatusErrorsAreLogged) {
    UseBridge("full", "account_status=1\nfail=IsAccountLogin\n");
    CommonInfo* info = &GetCommonInfo();
    Mark();
    EXPECT_EQ(GetAccountStatus(*info), 1);
    EXPECT_EQ(MessagesSinceMark(), (Lines{"[Error]: [GetAccountStatus]IsAccountLogin error",
                                          "[Info]: [GetAccountStatus]accoutStatus = 1"}));
    DestroyCommonInfo();

    UseBridge("empty", "");
    info = &GetCommonInfo();
    Mark();
    EXPECT_EQ(GetAccountStatus(*info), -1);
    EXPECT_EQ(MessagesSinceMark(), (Lines{"[Error]: [GetAccountStatus]m_LoginStatus is nullptr",
                                          "[Info]: [GetAccountStatus]accoutStatus = -1"}));
}

// Buffers with a guard zone behind the sizes the callers pass.
struct AccountBuffers {
    static constexpr size_t kGuard = 32;
    char userId[kUserIdBytes + kGuard];
    char accessToken[kAccessTokenBytes + kGuard];
    AccountBuffers() {
        std::memset(userId, 'x', sizeof userId);
        std::memset(accessToken, 'x', sizeof accessToken);
    }
    bool GuardsIntact() const {
        for (size_t i = 0; i < kGuard; ++i)
            if (userId[kUserIdBytes + i] != 'x' || accessToken[kAccessTokenBytes + i] != 'x')
                return false;
        return true;
    }
};

TEST_F(Account, UserIdAndTokenFollowTheStatus) {
    struct Case {
        const char* name;
        const char* ini;
        bool result;
        // A null userId also means the token buffer is expected untouched, since the else branch
        // checks both first bytes.
        const char* userId;   // null: buffer untouched
        const char* token;
        // Log lines expected after Mark(), which is taken after the status read, so the status
        // read's own line is never among them.
        Lines log;
    };
    const Case cases[] = {
        {"signed in", "account_status=1\nuser_id=u-77\naccess_token=tok-77\n", true, "u-77",
         "tok-77", {}},
        {"signed out: both read as empty", "account_status=0\nuser_id=u\naccess_token=t\n", true,
         "", "", {}},
        {"status 2, failing call with a user id", "account_status=2\nuser_id=u-2\naccess_token=t-2\nfail=GetAccountInfo\n",
         false, "u-2", "t-2", {"[Info]: [GetUserIDAndAccessToken]ret<<: 0 status <<2"}},
        {"status 2, failing call without a user id", "account_status=2\naccess_token=t-2\nfail=GetAccountInfo\n",
         false, nullptr, nullptr, {"[Info]: [GetUserIDAndAccessToken]ret<<: 0"}},
        {"status 1, failing call", "account_status=1\nuser_id=u\naccess_token=t\nfail=GetAccountInfo\n",
         false, nullptr, nullptr, {"[Info]: [GetUserIDAndAccessToken]ret<<: 0"}},
    };
    // The cases show the copy follows the status: 1 copies both texts, 0 empties both and still
    // returns true, and a failing GetAccountInfo returns false. Under status 2 a failing call
    // still copies when a user id is present and adds the status to its log line. Without a user
    // id, or under status 1, both buffers stay untouched.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseBridge("full", c.ini);
        CommonInfo* info = &GetCommonInfo();
        // Reads the status first so the cached value, set from the case's ini, is what
        // GetUserIDAndAccessToken sees.
        GetAccountStatus(*info);
        Mark();
        AccountBuffers buffers;
        EXPECT_EQ(GetUserIDAndAccessToken(*info, buffers.userId, buffers.accessToken), c.result);
        if (c.userId) {
            EXPECT_STREQ(buffers.userId, c.userId);
            EXPECT_STREQ(buffers.accessToken, c.token);
        } else {
            // Untouched means the constructor's 'x' fill is still in the first byte.
            EXPECT_EQ(buffers.userId[0], 'x');
            EXPECT_EQ(buffers.accessToken[0], 'x');
        }
        // Guards are checked in every case, the copied ones included, so no write went past
        // kUserIdBytes or kAccessTokenBytes.
        EXPECT_TRUE(buffers.GuardsIntact());
        EXPECT_EQ(MessagesSinceMark(), c.log);
        DestroyCommonInfo();
    }
}

// Valid UTF-8 made of whole characters only.
bool WholeCharacters(const std::string& text, const std::string& character) {
    // The length must be a multiple of the character's size and every chunk must equal it, so a
    // cut through a character fails. An empty text passes. For example, 254 bytes of a two-byte
    // character are 127 matching chunks.
    if (text.size() % character.size() != 0) return false;
    for (size_t i = 0; i < text.size(); i += character.size())
        if (text.compare(i, character.size(), character) != 0) return false;
    return true;
}

// The user id is 300 two-byte characters (600 bytes) and the token 600 three-byte characters (1800
// bytes), both far over capacity. The whole characters that fit in 255 and 511 bytes are 127 × 2 =
// 254 and 170 × 3 = 510, hence the expected lengths.
TEST_F(Account, LongTextsAreCutAtACharacterBoundary) {
    std::string user;
    std::string token;
    for (int i = 0; i < 300; ++i) user += "\xC3\xA9";          // two bytes each
    for (int i = 0; i < 600; ++i) token += "\xE2\x82\xAC";     // three bytes each
    struct Case {
        const char* name;
        std::string extra;
        size_t userBytes;
        size_t tokenBytes;
    };
    const Case cases[] = {
        // 255 and 511 units arrive; 255 and 511 bytes fit.
        {"terminated", "", 254, 510},
        // 256 and 512 units arrive, none of them a terminator.
        {"unterminated", "unterminated=GetAccountInfo\n", 254, 510},
    };
    // Both cases expect the same lengths, so a missing terminator from the host does not let the
    // copy run past the cut.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseBridge("full", "account_status=1\nuser_id=" + user + "\naccess_token=" + token + "\n" + c.extra);
        CommonInfo* info = &GetCommonInfo();
        AccountBuffers buffers;
        // Status 1 is in the ini, so the copy succeeds without a prior GetAccountStatus call.
        EXPECT_TRUE(GetUserIDAndAccessToken(*info, buffers.userId, buffers.accessToken));
        EXPECT_EQ(std::strlen(buffers.userId), c.userBytes);
        EXPECT_EQ(std::strlen(buffers.accessToken), c.tokenBytes);
        EXPECT_TRUE(WholeCharacters(buffers.userId, "\xC3\xA9"));
        EXPECT_TRUE(WholeCharacters(buffers.accessToken, "\xE2\x82\xAC"));
        EXPECT_TRUE(buffers.GuardsIntact());
        DestroyCommonInfo();
    }
}

}  // namespace
