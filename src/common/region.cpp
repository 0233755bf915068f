/*
 * Reads per-user settings through the platform layer and decides the region that CommonInfo holds.
 * ReadRegeditValue goes through ReadSetting, which adds a locale fallback for the geographic Name
 * only. It turns any failed read into an empty string with an Error line. UpDateRegion stores
 * ServerCountry in the settings object before it chooses the region, so the stored value follows
 * the latest read even when that read is empty. SiteOfDomain classifies a domain by substring
 * markers.
 */
#include "common/region.h"

#include "common/commoninfo.h"
#include "common/config.h"
#include "log/writelog.h"
#include "platform/platform.h"

namespace glanbox {

namespace {

const char kServerCountryKey[] = "SOFTWARE\\VELMAR\\VLID";
const char kServerCountryName[] = "ServerCountry";
const char kGeoKey[] = "Control Panel\\International\\Geo";
const char kGeoName[] = "Name";
// A value must fit, with its terminator, the 256 bytes the registry query
// is given.
constexpr std::string::size_type kLongestValue = 255;

// The user's geographic setting is always answered where a registry holds
// it; a settings file that lacks it stands for the locale the user runs in.
plat::SettingRead ReadSetting(const std::string& subKey, const std::string& valueName,
                              std::string& value) {
    plat::SettingRead read = plat::ReadUserSetting(subKey, valueName, value);
    // Only a miss of the geographic Name falls back to the locale; a found value, and a miss of
    // any other key or value, is returned as read.
    if (read == plat::SettingRead::Found || subKey != kGeoKey || valueName != kGeoName)
        return read;
    std::string territory = plat::LocaleTerritory();
    // An empty territory keeps the original miss, so ReadRegeditValue logs it and answers "".
    if (territory.empty()) return read;
    value = territory;
    return plat::SettingRead::Found;
}

struct SiteRule {
    const char* marker;
    int code;
};

// First match wins, so the order matters.
const SiteRule kSiteRules[] = {{"vuzavizez", 1}, {"dre", 2}, {"dra", 3}, {"drru", 4}};

}  // namespace

std::string ReadRegeditValue(const std::string& subKey, const std::string& valueName) {
    std::string value;
    plat::SettingRead read = ReadSetting(subKey, valueName, value);
    if (read == plat::SettingRead::KeyMissing) {
        GLOG(LOG_ERROR, "ReadRegeditValue %s%s error", subKey.c_str(), valueName.c_str());
        return std::string();
    }
    if (read == plat::SettingRead::ValueMissing || value.size() > kLongestValue) {
        GLOG(LOG_ERROR, "ReadRegeditValue error");
        return std::string();
    }
    // Cuts at the first embedded NUL, so a stored "CN" followed by padding NULs becomes "CN".
    value = value.substr(0, value.find('\0'));
    GLOG(LOG_INFO, "ReadRegeditValue %s = %s ", valueName.c_str(), value.c_str());
    return value;
}

void UpDateRegion(GlanboxIni& ini) {
    CommonInfo* info = &GetCommonInfo();
    std::string region = info->Region();
    if (!region.empty()) GLOG(LOG_INFO, "[UpDateRegion] before region: %s", region.c_str());
    const std::string serverCountry = ReadRegeditValue(kServerCountryKey, kServerCountryName);
    // Written before the decision, so an empty read also clears a ServerCountry set by an earlier
    // call.
    ini.SetServerCountry(serverCountry);
    if (!serverCountry.empty()) {
        GLOG(LOG_INFO, "[UpDateRegion] serverCountry:%s", serverCountry.c_str());
        region = serverCountry;
    } else {
        GLOG(LOG_INFO, "[UpDateRegion] serverCountry==null");
        if (info->Facts().strBiosRegion == "CN") {
            GLOG(LOG_INFO, "[UpDateRegion] biosRegion: CN");
            region = "CN";
        } else {
            GLOG(LOG_INFO, "[UpDateRegion] biosRegion:%s", info->Facts().strBiosRegion.c_str());
            region = ReadRegeditValue(kGeoKey, kGeoName);
        }
    }
    info->SetRegion(region);
    GLOG(LOG_INFO, "[UpDateRegion] region:%s", region.c_str());
}

int SiteOfDomain(const std::string& domain) {
    // This is a substring search anywhere in the text, not a host match: the first marker found
    // decides, and a domain with none, or an empty one, gives 0.
    for (const SiteRule& rule : kSiteRules) {
        if (domain.find(rule.marker) != std::string::npos) return rule.code;
    }
    return 0;
}

}  // namespace glanbox
