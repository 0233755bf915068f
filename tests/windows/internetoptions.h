// The user's Internet options (the proxy WinHTTP reports) set for a test's
// lifetime in HKEY_CURRENT_USER, the earlier values back afterwards.
#pragma once

#include <windows.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace wintest {

inline constexpr char kInternetSettings[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr char kConnections[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// A raw registry value under HKEY_CURRENT_USER (any type) set for the
// object's lifetime, the earlier one back afterwards.
class ScopedRawValue {
public:
    ScopedRawValue(std::string subKey, std::string name, DWORD type, const std::string& data)
        : subKey_(std::move(subKey)), name_(std::move(name)) {
        HKEY key = Open();
        DWORD oldType = 0, size = 0;
        if (RegQueryValueExA(key, name_.c_str(), nullptr, &oldType, nullptr, &size) == ERROR_SUCCESS) {
            std::string old(size, '\0');
            RegQueryValueExA(key, name_.c_str(), nullptr, &oldType, reinterpret_cast<BYTE*>(old.data()), &size);
            old_ = std::make_pair(oldType, old);
        }
        RegSetValueExA(key, name_.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size()));
        RegCloseKey(key);
    }
    ~ScopedRawValue() {
        HKEY key = Open();
        if (old_) {
            RegSetValueExA(key, name_.c_str(), 0, old_->first, reinterpret_cast<const BYTE*>(old_->second.data()),
                           static_cast<DWORD>(old_->second.size()));
        } else {
            RegDeleteValueA(key, name_.c_str());
        }
        RegCloseKey(key);
    }
    ScopedRawValue(const ScopedRawValue&) = delete;
    ScopedRawValue& operator=(const ScopedRawValue&) = delete;

private:
    HKEY Open() const {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, subKey_.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("cannot open HKCU\\" + subKey_);
        return key;
    }

    std::string subKey_;
    std::string name_;
    std::optional<std::pair<DWORD, std::string>> old_;
};

inline std::string Dword(DWORD value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// The user's Internet options as the options dialog leaves them: the values
// ProxyEnable and ProxyServer, and the connection settings record WinHTTP
// reads (a header of version 0x46, a change counter and the flags, then the
// proxy list and the bypass list, each with its length).
class InternetOptions {
public:
    explicit InternetOptions(const std::string& proxy)
        : enable_(kInternetSettings, "ProxyEnable", REG_DWORD, Dword(proxy.empty() ? 0 : 1)),
          server_(kInternetSettings, "ProxyServer", REG_SZ, proxy + std::string(1, '\0')),
          record_(kConnections, "DefaultConnectionSettings", REG_BINARY, Record(proxy)) {}

private:
    static std::string Record(const std::string& proxy) {
        const DWORD direct = 1, viaProxy = 2;
        std::string record = Dword(0x46) + Dword(1) + Dword(proxy.empty() ? direct : direct | viaProxy);
        record += Dword(static_cast<DWORD>(proxy.size())) + proxy;
        record += Dword(0);                      // bypass list
        record += Dword(0) + std::string(32, '\0');  // no script; room the dialog leaves
        return record;
    }

    ScopedRawValue enable_;
    ScopedRawValue server_;
    ScopedRawValue record_;
};

}  // namespace wintest
