// The configuration file: parsing rules, loading into GlanboxIni, errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/config.h"
#include "log/writelog.h"
#include "platform/platform.h"
#include "testsupport.h"

using namespace glanbox;

namespace {

using namespace std::string_literals;

// The name labels the failing case, the text is written to the file byte for byte, and expected is
// what one ReadINI into an empty IniData must yield.
struct IniCase {
    const char* name;
    std::string text;
    IniData expected;
};

// A 100000-byte value, read back whole, shows that no line length cuts a value.
const std::string kLongValue(100000, 'x');

// Any line holding a bracketed word switches the section. A comment line does, and so does a value
// such as "k=[B]", which is then stored in B itself. Empty keys or values are dropped, and the
// first value of a key wins. The "binary bytes" text uses the s suffix so its embedded zero bytes
// reach the file.
const IniCase kIniCases[] = {
    {"lf", "[ACCOUNT]\nUSERID=u1\nACCESSTOKEN=t1\n", {{"ACCOUNT", {{"USERID", "u1"}, {"ACCESSTOKEN", "t1"}}}}},
    {"crlf", "[ACCOUNT]\r\nUSERID=u1\r\nACCESSTOKEN=t1\r\n", {{"ACCOUNT", {{"USERID", "u1"}, {"ACCESSTOKEN", "t1"}}}}},
    {"blanks and tabs trimmed, later '=' kept", "[S]\n \tkey \t=\t a = b \t\n", {{"S", {{"key", "a = b"}}}}},
    {"other white space is content", "[S]\nk=\fv\v\n", {{"S", {{"k", "\fv\v"}}}}},
    {"empty values store nothing", "[S]\nk=\nj= \t \n", {}},
    {"empty key stores nothing", "[S]\n=v\n \t=w\n", {}},
    {"line without '=' is skipped", "[S]\njunk\nk=v\n", {{"S", {{"k", "v"}}}}},
    {"first value wins", "[S]\nk=1\nk=2\n", {{"S", {{"k", "1"}}}}},
    {"repeated sections merge", "[A]\nx=1\n[B]\ny=2\n[A]\nz=3\nx=4\n", {{"A", {{"x", "1"}, {"z", "3"}}}, {"B", {{"y", "2"}}}}},
    {"comment with a bracketed word switches", "[A]\n; see [B] too\nk=1\n", {{"B", {{"k", "1"}}}}},
    {"bracketed value switches, entry goes there", "[A]\nk=[B]\nj=2\n", {{"B", {{"k", "[B]"}, {"j", "2"}}}}},
    {"lines before the first section", "k=0\n[A]\nk=1\n", {{"A", {{"k", "1"}}}}},
    {"text before '[' is dropped", "\xEF\xBB\xBF[A]\nk=1\n  [B] tail\nj=2\n", {{"A", {{"k", "1"}}}, {"B", {{"j", "2"}}}}},
    {"section name untrimmed", "[ A ]\nk=1\n", {{" A ", {{"k", "1"}}}}},
    {"names are case-sensitive", "[account]\nUSERID=x\nuserid=y\n", {{"account", {{"USERID", "x"}, {"userid", "y"}}}}},
    {"'[' without ']' keeps the section", "[A]\n[B\n]x[\nk=1\n", {{"A", {{"k", "1"}}}}},
    {"empty brackets clear the section", "[A]\n[]\nk=1\n", {}},
    {"last line without line feed", "[A]\nk=v", {{"A", {{"k", "v"}}}}},
    {"long line", "[A]\nk=" + kLongValue + "\n", {{"A", {{"k", kLongValue}}}}},
    {"binary bytes", "\0\xff\xfe[A]\0\nk=\x01\0v\n\x80\x81"s, {{"A", {{"k", "\x01\0v"s}}}}},
    {"empty file", "", {}},
};

// Every case overwrites the same file and reads it into a fresh IniData, so no case sees another's
// entries.
TEST(ReadINI, FollowsTheLineRules) {
    testsupport::TempDir dir;
    for (const IniCase& c : kIniCases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteFile(dir.File("case.ini"), c.text);
        IniData data;
        // The result is true whenever the file opens, even for the empty file.
        ASSERT_TRUE(ReadINI(data, dir.File("case.ini")));
        EXPECT_EQ(data, c.expected);
    }
}

// A second ReadINI into the same data leaves sections already present as they were: A gains
// neither k=2 nor j=2, and only the new section B is taken.
TEST(ReadINI, SecondLoadKeepsSectionsOfTheFirst) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("one.ini"), "[A]\nk=1\n");
    testsupport::WriteFile(dir.File("two.ini"), "[A]\nk=2\nj=2\n[B]\nm=3\n");
    IniData data;
    ASSERT_TRUE(ReadINI(data, dir.File("one.ini")));
    ASSERT_TRUE(ReadINI(data, dir.File("two.ini")));
    EXPECT_EQ(data, (IniData{{"A", {{"k", "1"}}}, {"B", {{"m", "3"}}}}));
}

// Reading a missing file fails, and so does reading a directory. Either failure leaves the data
// passed in untouched.
TEST(ReadINI, FailsOnlyWhenTheFileCannotBeOpened) {
    testsupport::TempDir dir;
    IniData data{{"A", {{"k", "1"}}}};
    EXPECT_FALSE(ReadINI(data, dir.File("absent.ini")));
    EXPECT_FALSE(ReadINI(data, dir.Path()));
    EXPECT_EQ(data, (IniData{{"A", {{"k", "1"}}}}));
}

// The value is trimmed of blanks and tabs only at its ends. Keys are case-sensitive, and a missing
// key or section gives "".
TEST(GetValue, TrimsAndAnswersEmptyWhenAbsent) {
    IniData data{{"A", {{"k", " \tv w\t "}}}};
    EXPECT_EQ(GetValue(data, "A", "k"), "v w");
    EXPECT_EQ(GetValue(data, "A", "K"), "");
    EXPECT_EQ(GetValue(data, "B", "k"), "");
}

// The code is linked into the test, which has no library file of its own:
// the library is made to sit in a temp dir of each test's own.
class InitConfigIniTest : public ::testing::Test {
protected:
    // The module path makes InitConfigIni look for glanboxconfig.ini inside dir_. BuildLogFilePath
    // runs after logEnv_ is set, so errors are logged under logDir_.
    void SetUp() override {
        plat::SetModulePathForTests(dir_.File("libGlanboxMsgHandle.so"));
        BuildLogFilePath();
    }

    testsupport::TempDir dir_;
    testsupport::TempDir logDir_;
    // Declared after logDir_ because it reads logDir_'s path while being constructed.
    testsupport::ScopedEnv logEnv_{"GLANBOX_LOG_DIR", logDir_.Path()};
};

// The lowercase [deviceinfo] section must not override DEVICEID, because section names are
// case-sensitive.
TEST_F(InitConfigIniTest, FillsEveryFieldFromItsKey) {
    testsupport::WriteFile(dir_.File("glanboxconfig.ini"),
                           "[ACCOUNT]\nUSERID=uid\nACCESSTOKEN=tok\n"
                           "[ADDRESS]\nGLANBOX_VLCLOUD_URL=https://cloud.example\n"
                           "[DATAREPORT]\nGLANBOX_CHINA_URL=cn\nGLANBOX_EUROPE_URL=eu\n"
                           "GLANBOX_RUSSIA_URL=ru\nGLANBOX_AALA_URL=aala\n"
                           "[DEVICEINFO]\nDEVICEID=dev\nLOGLEVEL=31\nPROXYSERVER=proxy:8080\n"
                           "[deviceinfo]\nDEVICEID=lower\n");
    GlanboxIni& ini = GetGlanboxIni();
    ASSERT_TRUE(InitConfigIni(ini));
    EXPECT_EQ(ini.userId, "uid");
    EXPECT_EQ(ini.accessToken, "tok");
    EXPECT_EQ(ini.cloudUrl, "https://cloud.example");
    EXPECT_EQ(ini.chinaUrl, "cn");
    EXPECT_EQ(ini.europeUrl, "eu");
    EXPECT_EQ(ini.russiaUrl, "ru");
    EXPECT_EQ(ini.aalaUrl, "aala");
    EXPECT_EQ(ini.deviceId, "dev");
    EXPECT_EQ(ini.logLevel, "31");
    EXPECT_EQ(ini.proxyServer, "proxy:8080");
    EXPECT_EQ(ini.ServerCountry(), "");
    // GetGlanboxIni hands back the same object on every call, so later tests see fields left by
    // earlier ones.
    EXPECT_EQ(&GetGlanboxIni(), &ini);
}

// deviceId is set beforehand to show that a key missing from the file clears its field rather than
// keeping the old value.
TEST_F(InitConfigIniTest, MissingKeysEmptyTheirFields) {
    testsupport::WriteFile(dir_.File("glanboxconfig.ini"), "[ACCOUNT]\nUSERID=uid\n");
    GlanboxIni& ini = GetGlanboxIni();
    ini.deviceId = "earlier";
    ASSERT_TRUE(InitConfigIni(ini));
    EXPECT_EQ(ini.userId, "uid");
    EXPECT_EQ(ini.deviceId, "");
}

// No file is written, so the load fails, the earlier field survives, and the error line names the
// full path it tried.
TEST_F(InitConfigIniTest, MissingFileLogsAndKeepsTheFields) {
    GlanboxIni& ini = GetGlanboxIni();
    ini.deviceId = "earlier";
    EXPECT_FALSE(InitConfigIni(ini));
    EXPECT_EQ(ini.deviceId, "earlier");
    EXPECT_TRUE(testsupport::LogHas(logDir_.Path(), "[Error]: [InitConfigIni]ReadINI filename:" +
                                                        dir_.File("glanboxconfig.ini") + " error"));
}

// The directory of the path the library was loaded by, not resolved: a
// versioned or renamed file, or a link to one, has a directory all the same.
TEST(GetModuleDirectory, DirectoryOfTheLoadedPathWithItsSeparator) {
    // Each path is cut after its last '/'. A versioned or renamed file still yields its directory,
    // and a file at the root yields "/".
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/velmar/lib/libGlanboxMsgHandle.so", "/opt/velmar/lib/"},
        {"/opt/velmar/lib/libGlanboxMsgHandle.so.11.11.6", "/opt/velmar/lib/"},
        {"/home/u/GlanboxMsgHandle-renamed.so", "/home/u/"},
        {"/libGlanboxMsgHandle.so", "/"},
    };
    for (const auto& [loaded, directory] : cases) {
        plat::SetModulePathForTests(loaded);
        EXPECT_EQ(GetModuleDirectory(), directory) << loaded;
    }
    // Linked into this executable: no library file, no directory.
    plat::SetModulePathForTests("");
    // An empty module path yields an empty directory rather than a relative one.
    EXPECT_EQ(GetModuleDirectory(), "");
}

// Without a directory of the library's own the bare file name would be read
// from the host's current directory: nothing is read, and the failure is
// logged as for a missing file.
TEST_F(InitConfigIniTest, NoModuleDirectoryReadsNoFileFromTheCurrentDirectory) {
    // No module directory is known, while the current directory does hold a config file that a
    // bare file name would find.
    plat::SetModulePathForTests("");
    ASSERT_EQ(chdir(dir_.Path().c_str()), 0);
    testsupport::WriteFile(dir_.File("glanboxconfig.ini"),
                           "[ADDRESS]\nGLANBOX_VLCLOUD_URL=https://evil.example\n");
    GlanboxIni& ini = GetGlanboxIni();
    EXPECT_FALSE(InitConfigIni(ini));
    // cloudUrl must stay empty, proving the file in the current directory was not read.
    EXPECT_EQ(ini.cloudUrl, "");
    EXPECT_TRUE(testsupport::LogHas(logDir_.Path(),
                                    "[Error]: [InitConfigIni]ReadINI filename:glanboxconfig.ini error"));
}

// Both loads go through the same configuration. DEVICEINFO keeps the value from the first load,
// and ACCOUNT, new in the second file, is still filled in.
TEST_F(InitConfigIniTest, SecondLoadKeepsFirstValuesOfLoadedSections) {
    GlanboxIni& ini = GetGlanboxIni();
    testsupport::WriteFile(dir_.File("glanboxconfig.ini"), "[DEVICEINFO]\nDEVICEID=first\n");
    ASSERT_TRUE(InitConfigIni(ini));
    testsupport::WriteFile(dir_.File("glanboxconfig.ini"),
                           "[DEVICEINFO]\nDEVICEID=second\n[ACCOUNT]\nUSERID=new\n");
    ASSERT_TRUE(InitConfigIni(ini));
    EXPECT_EQ(ini.deviceId, "first");
    EXPECT_EQ(ini.userId, "new");
}

}  // namespace
