// String values under HKEY_CURRENT_USER set for a test and restored
// afterwards (the Windows suites, and the card hosts of the shared suites on
// Windows, where the registry takes the place of Linux's registry file).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace wintest {

// A string value under HKEY_CURRENT_USER set (or deleted, for nullopt) for
// the lifetime of the object; the earlier value comes back afterwards.
class ScopedRegistryValue {
public:
    ScopedRegistryValue(std::string subKey, std::string name, std::optional<std::string> value)
        : subKey_(std::move(subKey)), name_(std::move(name)), old_(Read(subKey_, name_)) {
        Write(value);
    }
    ~ScopedRegistryValue() { Write(old_); }
    ScopedRegistryValue(const ScopedRegistryValue&) = delete;
    ScopedRegistryValue& operator=(const ScopedRegistryValue&) = delete;

    static std::optional<std::string> Read(const std::string& subKey, const std::string& name) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return std::nullopt;
        char data[1024] = {};
        DWORD size = sizeof data - 1;
        LONG result = RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(key);
        if (result != ERROR_SUCCESS) return std::nullopt;
        return std::string(data);
    }

private:
    void Write(const std::optional<std::string>& value) const {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, subKey_.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            throw std::runtime_error("cannot open HKCU\\" + subKey_);
        if (value) {
            RegSetValueExA(key, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                           static_cast<DWORD>(value->size() + 1));
        } else {
            RegDeleteValueA(key, name_.c_str());
        }
        RegCloseKey(key);
    }

    std::string subKey_;
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace wintest
