// Per-user settings (the registry's role) and the system proxy on POSIX.
#include "platform/platform.h"

#include <stdlib.h>
#include <string.h>

#include <fstream>

extern char** environ;

namespace plat {

// The buffer is emptied first, so on Absent or TooLong the caller holds an empty string. The
// length test leaves room for the terminator: a value "UTC" of 3 characters needs a size of at
// least 4. With a size of 0, any set value, even an empty one, gives TooLong.
EnvironmentRead EnvironmentText(const char* name, char* buffer, size_t size) {
    if (size > 0) buffer[0] = '\0';
    const char* value = getenv(name);
    if (value == nullptr) return EnvironmentRead::Absent;
    const size_t length = strlen(value);
    if (length >= size) return EnvironmentRead::TooLong;
    memcpy(buffer, value, length + 1);
    return EnvironmentRead::Found;
}

// The zone comes from TZ alone, so an unset TZ gives Absent.
EnvironmentRead LocalZoneName(char* buffer, size_t size) {
    return EnvironmentText("TZ", buffer, size);
}

namespace {

// An unset variable and one set to an empty value both give an empty string, so callers treat them
// alike.
std::string Env(const char* name) {
    const char* value = getenv(name);
    return value ? std::string(value) : std::string();
}

// The first non-empty source wins: the override file, then XDG_CONFIG_HOME, then HOME plus
// "/.config". With HOME=/home/u this gives "/home/u/.config/velmar/registry.ini". An empty result
// means no path, which ReadUserSetting reports as KeyMissing.
std::string SettingsFilePath() {
    std::string path = Env("GLANBOX_REGISTRY_FILE");
    if (!path.empty()) return path;
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty()) {
        std::string home = Env("HOME");
        if (home.empty()) return std::string();
        config = home + "/.config";
    }
    return config + "/velmar/registry.ini";
}

// Only one trailing carriage return is cut, so CRLF files match the same as LF files.
std::string TrimLine(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

// The file holds sections named by sub key ("[SOFTWARE\VELMAR\VLID]") and
// "name=value" lines below them, like a registry export.
SettingRead ReadUserSetting(const std::string& subKey, const std::string& valueName,
                            std::string& value) {
    std::string path = SettingsFilePath();
    if (path.empty() || FaultDue(Fault::SettingRead)) return SettingRead::KeyMissing;
    std::ifstream in(path, std::ios::binary);
    if (!in) return SettingRead::KeyMissing;
    bool inKey = false;
    bool keyFound = false;
    std::string line;
    while (std::getline(in, line)) {
        line = TrimLine(line);
        if (!line.empty() && line.front() == '[' && line.back() == ']') {
            // Section names must match exactly, case included, and a later section with the same
            // name is searched again.
            inKey = line.compare(1, line.size() - 2, subKey) == 0;
            keyFound = keyFound || inKey;
            continue;
        }
        if (!inKey) continue;
        std::string::size_type eq = line.find('=');
        // The name must match the text before the first '=' exactly, with no trimming. The value
        // keeps everything after that '='. The first match wins.
        if (eq == std::string::npos || line.compare(0, eq, valueName) != 0) continue;
        value = line.substr(eq + 1);
        return SettingRead::Found;
    }
    // Seeing the section without the name gives ValueMissing, which callers can tell apart from a
    // missing section.
    return keyFound ? SettingRead::ValueMissing : SettingRead::KeyMissing;
}

// LC_ALL comes before LC_MESSAGES, which comes before LANG. The territory runs from the first '_'
// up to '.' or '@': "en_US.UTF-8" gives "US", and "C" gives an empty string.
std::string LocaleTerritory() {
    std::string locale = Env("LC_ALL");
    if (locale.empty()) locale = Env("LC_MESSAGES");
    if (locale.empty()) locale = Env("LANG");
    std::string::size_type underscore = locale.find('_');
    if (underscore == std::string::npos) return std::string();
    std::string territory;
    for (std::string::size_type i = underscore + 1; i < locale.size(); ++i) {
        char c = locale[i];
        if (c == '.' || c == '@') break;
        territory.push_back(c);
    }
    return territory;
}

// The proxy variables in the order they count. Every request reads them:
// one walk over the environment finds all four, where getenv walked it once
// for each (the whole of it for each one that is not set, as a rule).
constexpr const char* kProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};

ProxyAnswer SystemProxy() {
    constexpr size_t kCount = sizeof kProxyVariables / sizeof kProxyVariables[0];
    const char* values[kCount] = {};
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* text = *entry;
        for (size_t i = 0; i < kCount; ++i) {
            // The first-character test skips the strlen and compare for most entries.
            if (text[0] != kProxyVariables[i][0]) continue;
            const size_t size = strlen(kProxyVariables[i]);
            // Only the first entry of a given name is kept.
            if (values[i] == nullptr && strncmp(text, kProxyVariables[i], size) == 0 && text[size] == '=')
                values[i] = text + size + 1;
        }
    }
    // An empty value is passed over, so an empty https_proxy falls through to HTTPS_PROXY and then
    // the all_proxy names.
    for (const char* value : values)
        if (value != nullptr && *value != '\0') return ProxyAnswer{true, value, true};
    return ProxyAnswer{false, std::string(), true};
}

}  // namespace plat
