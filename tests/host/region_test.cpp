// The region decision across the user settings file, the BIOS region and the
// locale, and the site classification of the service domain.
#include <string>
#include <vector>

#include "common/config.h"
#include "common/region.h"
#include "hostfixture.h"

using namespace glanbox;

namespace {

using Lines = std::vector<std::string>;
using Region = HostFixture;

// Section header of the settings file whose ServerCountry key is read first. Its absence, or no
// file at all, yields the kVlidMissing line rather than the generic read error.
const char kVlid[] = "[SOFTWARE\\VELMAR\\VLID]\n";
const char kGeo[] = "[Control Panel\\International\\Geo]\n";
// Logged when the file or its first section is missing. A present section without the key logs
// "[Error]: ReadRegeditValue error" instead, as the "bios cn" row shows.
const char kVlidMissing[] = "[Error]: ReadRegeditValue SOFTWARE\\VELMAR\\VLIDServerCountry error";
const char kGeoMissing[] = "[Error]: ReadRegeditValue Control Panel\\International\\GeoName error";

// The order traced by the rows: a ServerCountry value wins. Otherwise a BIOS region of exactly
// "CN" is taken ("cn" falls through). Otherwise comes the geography Name from the file, then the
// locale's territory (de_AT.UTF-8 gives AT), and otherwise an empty region.
TEST_F(Region, DecidedByServerCountryThenBiosThenGeography) {
    struct Case {
        const char* name;
        std::string registry;  // "-" for no settings file
        const char* bios;
        const char* locale;  // LC_ALL
        const char* region;
        Lines log;
    };
    // 256 bytes, one more than the 255 the last row names, so ServerCountry is rejected and the
    // BIOS "CN" decides.
    const std::string longValue(256, 'Q');
    // Each row's log holds only the lines between the opening "before region" line and the closing
    // "region:" line, which the loop adds. The CN branch logs "biosRegion: CN" with a space, while
    // the others log no space.
    const Case cases[] = {
        {"server country wins", std::string(kVlid) + "ServerCountry=DE\n" + kGeo + "Name=FR\n", "CN",
         "ja_JP.UTF-8", "DE",
         {"[Info]: ReadRegeditValue ServerCountry = DE ", "[Info]: [UpDateRegion] serverCountry:DE"}},
        {"bios CN", "-", "CN", "de_DE.UTF-8", "CN",
         {kVlidMissing, "[Info]: [UpDateRegion] serverCountry==null",
          "[Info]: [UpDateRegion] biosRegion: CN"}},
        {"bios cn is not CN: geography from the file", std::string(kVlid) + "Other=1\n" + kGeo + "Name=FR\n",
         "cn", "de_DE.UTF-8", "FR",
         {"[Error]: ReadRegeditValue error", "[Info]: [UpDateRegion] serverCountry==null",
          "[Info]: [UpDateRegion] biosRegion:cn", "[Info]: ReadRegeditValue Name = FR "}},
        {"no geography in the file: the locale's territory", "-", "DE", "de_AT.UTF-8", "AT",
         {kVlidMissing, "[Info]: [UpDateRegion] serverCountry==null",
          "[Info]: [UpDateRegion] biosRegion:DE", "[Info]: ReadRegeditValue Name = AT "}},
        {"locale without territory: empty region", std::string(kGeo) + "Other=1\n", "", "C", "",
         {kVlidMissing, "[Info]: [UpDateRegion] serverCountry==null",
          "[Info]: [UpDateRegion] biosRegion:", "[Error]: ReadRegeditValue error"}},
        {"no file, POSIX locale", "-", "US", "POSIX", "",
         {kVlidMissing, "[Info]: [UpDateRegion] serverCountry==null",
          "[Info]: [UpDateRegion] biosRegion:US", kGeoMissing}},
        {"a value longer than 255 bytes is not read", std::string(kVlid) + "ServerCountry=" + longValue + "\n",
         "CN", "C", "CN",
         {"[Error]: ReadRegeditValue error", "[Info]: [UpDateRegion] serverCountry==null",
          "[Info]: [UpDateRegion] biosRegion: CN"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This is the path registryEnv_ points the library at; "-" removes the file so that the
        // missing-file lines are logged.
        const std::string registry = scratch_.File("registry.ini");
        if (c.registry != "-") testsupport::WriteFile(registry, c.registry);
        else std::filesystem::remove(registry);
        // LC_ALL carries the row's locale, and the other two variables are given nullptr for the
        // row's duration.
        testsupport::ScopedEnv lcAll("LC_ALL", c.locale);
        testsupport::ScopedEnv lcMessages("LC_MESSAGES", nullptr);
        testsupport::ScopedEnv lang("LANG", nullptr);
        // Each row emplaces a fresh bridge whose ini sets the BIOS region, and points the host-dir
        // variable at it.
        UseBridge("full", std::string("bios_region=") + c.bios + "\n");
        CommonInfo* info = &GetCommonInfo();
        // Marked after GetCommonInfo so that whatever making the object logs is left out of the
        // comparison.
        Mark();
        UpDateRegion(GetGlanboxIni());
        // Every row starts from "CN", because the previous row's object was destroyed and a new
        // one starts there.
        Lines expected = {"[Info]: [UpDateRegion] before region: CN"};
        expected.insert(expected.end(), c.log.begin(), c.log.end());
        expected.push_back(std::string("[Info]: [UpDateRegion] region:") + c.region);
        EXPECT_EQ(MessagesSinceMark(), expected);
        EXPECT_EQ(info->Region(), c.region);
        // Without this, the next row would begin from the previous row's region instead of "CN".
        DestroyCommonInfo();
    }
}

TEST_F(Region, ServerCountryIsKeptInTheSettings) {
    // The CRLF ending must not become part of the value; "RU" is expected without the CR.
    testsupport::WriteFile(scratch_.File("registry.ini"), std::string(kVlid) + "ServerCountry=RU\r\n");
    // A host directory that does not exist, so the region rests on the settings file alone.
    UseHostDir(scratch_.File("absent"));
    GlanboxIni& ini = GetGlanboxIni();
    UpDateRegion(ini);
    EXPECT_EQ(ini.ServerCountry(), "RU");
    EXPECT_EQ(GetCommonInfo().Region(), "RU");
    // An empty region is not announced as the one before.
    testsupport::WriteFile(scratch_.File("registry.ini"), "");
    // With an empty file and the C locale, nothing gives a region, so the decision ends empty.
    testsupport::ScopedEnv lcAll("LC_ALL", "C");
    GetCommonInfo().SetRegion("");
    Mark();
    UpDateRegion(ini);
    // The kept ServerCountry is cleared once the file no longer has it.
    EXPECT_EQ(ini.ServerCountry(), "");
    EXPECT_EQ(MessagesSinceMark().front(), kVlidMissing);
}

// Each domain maps to a site number, and 0 means no site, the empty domain included.
TEST(SiteOfDomain, FirstMatchWins) {
    const std::pair<const char*, int> cases[] = {
        {"https://glanbox.vuzavizez.dre.example", 1},
        {"https://glanbox-dre.example", 2},
        {"https://dra-drru.example", 3},
        {"https://glanbox-drru.example", 4},
        {"https://glanbox.example", 0},
        {"https://DRE.example", 0},
        {"", 0},
    };
    // Streaming the domain names the failing row.
    for (const auto& [domain, site] : cases) EXPECT_EQ(SiteOfDomain(domain), site) << domain;
}

}  // namespace
