#include "common/config.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <tuple>
#include <vector>

#include "log/writelog.h"
#include "platform/platform.h"

namespace glanbox {

const char* const kConfigFileName = "glanboxconfig.ini";

namespace {

// Far above any real configuration; a file past it is no configuration.
constexpr uint64_t kMaxConfigBytes = 1 << 20;

using IniEntry = std::tuple<std::string, std::string, std::string>;

// Only blanks and tabs count as padding; other control bytes are content.
std::string TrimBlanks(const std::string& text) {
    const char* const blanks = " \t";
    std::string::size_type first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    std::string::size_type last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// A bracketed word anywhere in the line switches the section, whatever else
// the line holds.
void SwitchSection(const std::string& line, std::string& section) {
    std::string::size_type open = line.find('[');
    if (open == std::string::npos) return;
    std::string::size_type close = line.find(']', open + 1);
    if (close == std::string::npos) return;
    section = line.substr(open + 1, close - open - 1);
}

void CollectEntry(const std::string& line, const std::string& section,
                  std::vector<IniEntry>& entries) {
    std::string::size_type eq = line.find('=');
    if (eq == std::string::npos) return;
    std::string key = TrimBlanks(line.substr(0, eq));
    std::string value = TrimBlanks(line.substr(eq + 1));
    if (section.empty() || key.empty() || value.empty()) return;
    entries.emplace_back(section, std::move(key), std::move(value));
}

}  // namespace

GlanboxIni& GetGlanboxIni() {
    // Built on first demand; nothing but the unloading of the library ends
    // it, so its values outlive UnInit and a library that is unloaded
    // leaves no memory behind.
    static GlanboxIni instance;
    return instance;
}

std::string GlanboxIni::ServerCountry() const {
    std::lock_guard<std::mutex> lock(serverCountryMutex_);
    return serverCountry_;
}

void GlanboxIni::SetServerCountry(const std::string& country) {
    std::lock_guard<std::mutex> lock(serverCountryMutex_);
    serverCountry_ = country;
}

// atoi's reading (leading blanks, a sign, then digits; none gives 0). A
// number beyond the int range, which atoi leaves undefined, is clamped to it
// rather than cut to its low bits.
int32_t LevelMaskOf(const std::string& text) {
    long value = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

std::string GetModuleDirectory() {
    const std::string path = plat::ModulePath();
    std::string::size_type separator = path.rfind(plat::kPathSeparator);
    if (separator == std::string::npos) return std::string();
    return path.substr(0, separator + 1);
}

bool ReadINI(IniData& data, const std::string& path) {
    // Read whole and without blocking: a directory, a FIFO or a device put
    // under the name is refused, not read or waited on.
    std::string content;
    plat::FileIdentity identity;
    if (plat::ReadRegularFile(path, kMaxConfigBytes, content, identity) != plat::FileRead::Done) return false;
    std::istringstream in(content);
    std::vector<IniEntry> entries;
    std::string section;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        SwitchSection(line, section);
        CollectEntry(line, section, entries);
    }
    IniData loaded;
    for (auto& [name, key, value] : entries) loaded[name].emplace(key, value);
    // emplace keeps what an earlier load put under the same section name.
    for (auto& [name, keys] : loaded) data.emplace(name, std::move(keys));
    return true;
}

std::string GetValue(const IniData& data, const std::string& section, const std::string& key) {
    auto sectionIt = data.find(section);
    if (sectionIt == data.end()) return std::string();
    auto keyIt = sectionIt->second.find(key);
    if (keyIt == sectionIt->second.end()) return std::string();
    return TrimBlanks(keyIt->second);
}

bool InitConfigIni(GlanboxIni& ini) {
    if (!ini.iniData) ini.iniData = std::make_unique<IniData>();
    const std::string directory = GetModuleDirectory();
    const std::string path = directory + kConfigFileName;
    // Without the library's own directory the bare name would be read from
    // the host's current directory, where anyone may have put a file that
    // redirects the requests and their access token.
    if (directory.empty() || !ReadINI(*ini.iniData, path)) {
        GLOG(LOG_ERROR, "[InitConfigIni]ReadINI filename:%s error", path.c_str());
        return false;
    }
    const IniData& data = *ini.iniData;
    ini.userId = GetValue(data, "ACCOUNT", "USERID");
    ini.accessToken = GetValue(data, "ACCOUNT", "ACCESSTOKEN");
    ini.cloudUrl = GetValue(data, "ADDRESS", "GLANBOX_VLCLOUD_URL");
    ini.chinaUrl = GetValue(data, "DATAREPORT", "GLANBOX_CHINA_URL");
    ini.europeUrl = GetValue(data, "DATAREPORT", "GLANBOX_EUROPE_URL");
    ini.russiaUrl = GetValue(data, "DATAREPORT", "GLANBOX_RUSSIA_URL");
    ini.aalaUrl = GetValue(data, "DATAREPORT", "GLANBOX_AALA_URL");
    ini.deviceId = GetValue(data, "DEVICEINFO", "DEVICEID");
    ini.logLevel = GetValue(data, "DEVICEINFO", "LOGLEVEL");
    ini.proxyServer = GetValue(data, "DEVICEINFO", "PROXYSERVER");
    return true;
}

}  // namespace glanbox
