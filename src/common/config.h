// The configuration file "glanboxconfig.ini" beside the library and the
// process-wide settings object filled from it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace glanbox {

using IniSection = std::map<std::string, std::string>;
using IniData = std::map<std::string, IniSection>;

class GlanboxIni {
public:
    virtual ~GlanboxIni() = default;

    std::unique_ptr<IniData> iniData;  // absent until the first load
    std::string userId;         // [ACCOUNT] USERID
    std::string accessToken;    // [ACCOUNT] ACCESSTOKEN
    std::string cloudUrl;       // [ADDRESS] GLANBOX_VLCLOUD_URL
    std::string chinaUrl;       // [DATAREPORT] GLANBOX_CHINA_URL
    std::string europeUrl;      // [DATAREPORT] GLANBOX_EUROPE_URL
    std::string russiaUrl;      // [DATAREPORT] GLANBOX_RUSSIA_URL
    std::string aalaUrl;        // [DATAREPORT] GLANBOX_AALA_URL
    std::string deviceId;       // [DEVICEINFO] DEVICEID, or the host's device id after Init
    std::string logLevel;       // [DEVICEINFO] LOGLEVEL
    std::string proxyServer;    // [DEVICEINFO] PROXYSERVER

    // The user setting "ServerCountry", written by UpDateRegion. UpdateGRSUrl
    // may run on two host threads at once, so the value is only copied out
    // or replaced whole, under its own lock.
    std::string ServerCountry() const;
    void SetServerCountry(const std::string& country);

private:
    mutable std::mutex serverCountryMutex_;
    std::string serverCountry_;
};

// Get-or-create accessor; UnInit leaves the object alive (it ends only when
// the library is unloaded).
GlanboxIni& GetGlanboxIni();

// Directory of the library module with its trailing separator, or "".
std::string GetModuleDirectory();
// Loads glanboxconfig.ini from the module directory into ini; false when the
// file cannot be opened or there is no module directory (then no file is
// read at all).
bool InitConfigIni(GlanboxIni& ini);
// Parses one file into data; false only when the file cannot be opened.
bool ReadINI(IniData& data, const std::string& path);
// The LOGLEVEL text as a level mask: atoi's reading (leading blanks, a sign,
// then digits; none gives 0), a number beyond the int range clamped to it.
int32_t LevelMaskOf(const std::string& text);
// Stored value trimmed of blanks and tabs, or "" when absent.
std::string GetValue(const IniData& data, const std::string& section, const std::string& key);

extern const char* const kConfigFileName;  // "glanboxconfig.ini"

}  // namespace glanbox
