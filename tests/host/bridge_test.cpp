// The stand-in bridge itself: which variant exports what, and the record of
// the UI calls that tests and the demo read.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <string>
#include <vector>

#include "bridgehost.h"

namespace {

// All 19 exports the tests probe for by name with dlsym.
const std::vector<std::string> kBridgeFunctions = {
    "GetAccountInfo", "GetClientVersion", "GetClientModel", "GetAppPackAge", "GetSysVer",
    "GetRegionInfo", "GetDerviceIdAndType", "IsITVersion", "IsBetaVersion", "IsAccountLogin",
    "GetServiceUrl", "HideManagerCenterUI", "ShowManagerCenterUI", "OpenLoginWindow", "SetToTop",
    "SetFixedRegionVisible", "FreezeMsgCenter", "GetAgreeClause", "IsWhiteLogoMachineType"};
// The partial variant exports every name of kBridgeFunctions except these four.
const std::vector<std::string> kLeftOutOfPartial = {"GetAccountInfo", "OpenLoginWindow",
                                                    "GetAgreeClause", "IsWhiteLogoMachineType"};

bool Listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Builds a BridgeHost for the variant and ini first, then loads the library from its directory.
// The destructor body runs before the host member is destroyed, so the library is closed while the
// host still exists.
class LoadedBridge {
public:
    LoadedBridge(const std::string& variant, const std::string& ini) : host(variant, ini) {
        // RTLD_NOW resolves every symbol at load, so a load problem shows up here as a null
        // handle, which the tests assert on.
        handle = dlopen((host.Dir() + "/libUiBridgeHost.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    ~LoadedBridge() {
        if (handle) dlclose(handle);
    }
    // Returns null for a name the library does not export. Callers invoke the result directly, so
    // Fn must match the export's real signature.
    template <typename Fn>
    Fn* Get(const std::string& name) const {
        return reinterpret_cast<Fn*>(dlsym(handle, name.c_str()));
    }

    testhost::BridgeHost host;
    void* handle = nullptr;
};

// With an empty ini, full exports all 19 names, partial all but the four left out, and empty none.
TEST(StandInBridge, VariantsExportWhatTheirNamesSay) {
    for (const std::string variant : {"full", "partial", "empty"}) {
        SCOPED_TRACE(variant);
        LoadedBridge bridge(variant, "");
        ASSERT_NE(bridge.handle, nullptr);
        for (const std::string& name : kBridgeFunctions) {
            const bool expected = variant == "full" ||
                                  (variant == "partial" && !Listed(kLeftOutOfPartial, name));
            // The void() type serves only to test whether the symbol is present; nothing is
            // called.
            EXPECT_EQ(bridge.Get<void()>(name) != nullptr, expected) << name;
        }
    }
}

// IsITVersion is called but does not appear in the record, while every UI call does, in call
// order. A one-byte argument follows its name after a space, as a decimal number.
TEST(StandInBridge, RecordsUiCallsOnly) {
    LoadedBridge bridge("full", "is_it=1\n");
    bridge.Get<void()>("HideManagerCenterUI")();
    bridge.Get<int()>("IsITVersion")();
    bridge.Get<void(unsigned char)>("SetFixedRegionVisible")(1);
    bridge.Get<void(unsigned char)>("FreezeMsgCenter")(0);
    bridge.Get<void()>("OpenLoginWindow")();
    bridge.Get<void()>("SetToTop")();
    bridge.Get<void()>("ShowManagerCenterUI")();
    EXPECT_EQ(bridge.host.Calls(),
              (std::vector<std::string>{"HideManagerCenterUI", "SetFixedRegionVisible 1",
                                        "FreezeMsgCenter 0", "OpenLoginWindow", "SetToTop",
                                        "ShowManagerCenterUI"}));
}

// Capacity counts char16_t units, terminator included.
TEST(StandInBridge, FillsWithinTheCapacityGiven) {
    LoadedBridge bridge("full", "client_model=ABCDEFGH\n");
    auto getModel = bridge.Get<int(char16_t*, int)>("GetClientModel");
    char16_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'x');
    // Only the low byte carries the result, so the mask ignores whatever the upper bytes of the
    // int return hold. With capacity 4, "ABCDEFGH" becomes "ABC" plus a terminator, and the fifth
    // unit keeps its 'x'.
    EXPECT_EQ(getModel(buffer, 4) & 0xFF, 1);
    EXPECT_EQ(std::u16string(buffer, 5), std::u16string(u"ABC\0x", 5));
    // A failing, unterminated answer still writes: "AB" followed by '#' fill up to the capacity of
    // 4, returning 0 and leaving the fifth unit alone.
    bridge.host.WriteIni("client_model=AB\nunterminated=GetClientModel\nfail=GetClientModel\n");
    EXPECT_EQ(getModel(buffer, 4) & 0xFF, 0);
    EXPECT_EQ(std::u16string(buffer, 5), u"AB##x");
}

// The file's rules: the value runs to the end of its line (less a CR), the
// last line of a key wins, comments and lines without '=' do not count.
TEST(StandInBridge, ReadsItsFileLineByLine) {
    struct Case {
        const char* ini;
        std::u16string model;
    } cases[] = {
        {"client_model=A=B c \n", u"A=B c "},
        {"client_model=FIRST\r\nclient_model=LAST\r\n", u"LAST"},
        {"client_model=KEPT\n#client_model=COMMENT\nclient_model\n", u"KEPT"},
        {"client_model_x=OTHER\nx_client_model=OTHER\n", u""},
        {"client_model=\nclient_model=NO_END", u"NO_END"},
        {"client_model=LAST_EMPTY\nclient_model=\n", u""},
        {"", u""},
    };
    LoadedBridge bridge("full", "");
    auto getModel = bridge.Get<int(char16_t*, int)>("GetClientModel");
    auto getUrl = bridge.Get<int(const char16_t*, const char16_t*, char16_t*, int)>("GetServiceUrl");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        bridge.host.WriteIni(c.ini);
        // Zeroed for each case so a case that writes nothing reads as an empty string.
        char16_t buffer[32] = {};
        getModel(buffer, 32);
        EXPECT_EQ(std::u16string(buffer), c.model);
    }
    // Service URLs are keyed as url:<service>:<key>, and each value keeps its '?', '=' and ':'
    // because it runs to the line's end.
    bridge.host.WriteIni("url:svc:key=https://a.example.test/x?y=1\nurl:svc:other=https://b.example.test\n");
    char16_t url[64] = {};
    EXPECT_EQ(getUrl(u"svc", u"key", url, 64) & 0xFF, 1);
    EXPECT_EQ(std::u16string(url), u"https://a.example.test/x?y=1");
    // A missing key returns 0 and writes an empty string over the URL left by the previous call.
    EXPECT_EQ(getUrl(u"svc", u"none", url, 64) & 0xFF, 0);
    EXPECT_EQ(std::u16string(url), u"");
}

// The stand-in keeps its answers while its file is old and unchanged, and
// reads the file again as soon as it is written or removed.
TEST(StandInBridge, AnswersFollowTheFileOnceItIsSettled) {
    LoadedBridge bridge("full", "client_model=SETTLED\n");
    const std::string ini = bridge.host.Dir() + "/bridge.ini";
    // Back-dates the file by a minute so it counts as old and unchanged.
    auto settle = [&ini] {
        std::filesystem::last_write_time(ini, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
    };
    auto getModel = bridge.Get<int(char16_t*, int)>("GetClientModel");
    auto model = [&getModel] {
        char16_t buffer[32] = {};
        getModel(buffer, 32);
        return std::u16string(buffer);
    };
    // Two reads of a settled, unchanged file give the same answer.
    settle();
    EXPECT_EQ(model(), u"SETTLED");
    EXPECT_EQ(model(), u"SETTLED");
    // Rewriting and settling again is seen on the next read, as is the removal after it; a freshly
    // written file is read at once without settling.
    bridge.host.WriteIni("client_model=CHANGED\n");
    settle();
    EXPECT_EQ(model(), u"CHANGED");
    std::filesystem::remove(ini);
    EXPECT_EQ(model(), u"");
    bridge.host.WriteIni("client_model=BACK\n");
    EXPECT_EQ(model(), u"BACK");
}

// Asked to keep its answers, the stand-in reads its file once: a change,
// even of an old file, and its removal go unseen while it is loaded.
TEST(StandInBridge, KeepsTheFirstAnswersWhenAskedTo) {
    // keep_answers=1 must be in the first file read, since that read decides whether later changes
    // are looked at.
    LoadedBridge bridge("full", "keep_answers=1\nclient_model=FIRST\n");
    const std::string ini = bridge.host.Dir() + "/bridge.ini";
    auto getModel = bridge.Get<int(char16_t*, int)>("GetClientModel");
    auto model = [&getModel] {
        char16_t buffer[32] = {};
        getModel(buffer, 32);
        return std::u16string(buffer);
    };
    EXPECT_EQ(model(), u"FIRST");
    bridge.host.WriteIni("client_model=CHANGED\n");
    // Back-dated so the changed file is as old as a settled one, yet FIRST still comes back.
    std::filesystem::last_write_time(ini, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
    EXPECT_EQ(model(), u"FIRST");
    std::filesystem::remove(ini);
    EXPECT_EQ(model(), u"FIRST");
}

}  // namespace
