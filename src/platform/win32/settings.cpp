// Per-user settings from the registry (HKEY_CURRENT_USER) and the system
// proxy on Win32.
#include "platform/platform.h"
#include "platform/win32/win32.h"

#include <winhttp.h>

#include <cstring>
#include <mutex>

namespace plat {

EnvironmentRead EnvironmentText(const char* name, char* buffer, size_t size) {
    if (size > 0) buffer[0] = '\0';
    const DWORD capacity = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableA(name, buffer, capacity);
    if (length == 0) {
        // An empty value is a value; only a missing one is absent.
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? EnvironmentRead::Absent : EnvironmentRead::Found;
    }
    if (length >= capacity) {
        if (size > 0) buffer[0] = '\0';
        return EnvironmentRead::TooLong;
    }
    return EnvironmentRead::Found;
}

EnvironmentRead LocalZoneName(char* buffer, size_t size) {
    if (size > 0) buffer[0] = '\0';
    return EnvironmentRead::Absent;
}

namespace {

// Registry strings are read into 256 bytes; a longer value fails.
constexpr DWORD kValueBytes = 256;

std::string Narrow(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') return std::string();
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return std::string();
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
    out.resize(static_cast<size_t>(bytes - 1));
    return out;
}

// The proxy for HTTPS in a WinHTTP proxy list: "host:port", or
// "http=a:1;https=b:2" where the https entry wins, else the first plain one.
std::string HttpsEntry(const std::string& list) {
    std::string plain;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find_first_of("; ", start);
        if (end == std::string::npos) end = list.size();
        std::string entry = list.substr(start, end - start);
        size_t eq = entry.find('=');
        if (eq == std::string::npos) {
            if (plain.empty()) plain = entry;
        } else if (entry.compare(0, eq, "https") == 0) {
            return entry.substr(eq + 1);
        }
        start = end + 1;
    }
    return plain;
}

}  // namespace

SettingRead ReadUserSetting(const std::string& subKey, const std::string& valueName,
                            std::string& value) {
    HKEY key = nullptr;
    if (FaultDue(Fault::SettingRead)) return SettingRead::KeyMissing;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return SettingRead::KeyMissing;
    // One byte beyond the query's size keeps a terminator after any answer.
    char data[kValueBytes + 1] = {};
    DWORD size = kValueBytes;
    LONG result = RegQueryValueExA(key, valueName.c_str(), nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return SettingRead::ValueMissing;
    value.assign(data, strnlen(data, kValueBytes));
    return SettingRead::Found;
}

// On Windows the registry holds the geographic setting; there is no locale
// of the environment to stand in for it.
std::string LocaleTerritory() {
    return std::string();
}

namespace {

// The proxy the user set for Internet access (the Internet options). An
// automatic configuration script is not run.
ProxyAnswer ReadInternetOptionsProxy() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return ProxyAnswer{};
    std::string list = Narrow(config.lpszProxy);
    for (LPWSTR text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass})
        if (text != nullptr) GlobalFree(text);
    std::string proxy = HttpsEntry(list);
    if (proxy.empty()) return ProxyAnswer{};
    return ProxyAnswer{true, proxy};
}

// WinHTTP reads the options from the registry on every call, which under
// Wine cost about as much as a post on a kept connection; the answer is kept
// for this long, so a proxy set or removed in the options is used from the
// first request after that at most.
constexpr int64_t kProxyRefreshMs = 1000;

struct KeptProxy {
    std::mutex mutex;
    bool read = false;
    int64_t readAtMs = 0;
    ProxyAnswer answer;
};

KeptProxy g_keptProxy;

}  // namespace

ProxyAnswer SystemProxy() {
    const int64_t now = NowMonotonicMilliseconds();
    {
        std::lock_guard<std::mutex> lock(g_keptProxy.mutex);
        // Within the bound either way: a test may move the clock back.
        const int64_t age = now - g_keptProxy.readAtMs;
        if (g_keptProxy.read && age < kProxyRefreshMs && age > -kProxyRefreshMs) return g_keptProxy.answer;
    }
    // Read outside the lock: other requests go on with the kept answer.
    ProxyAnswer fresh = ReadInternetOptionsProxy();
    std::lock_guard<std::mutex> lock(g_keptProxy.mutex);
    g_keptProxy.read = true;
    g_keptProxy.readAtMs = now;
    g_keptProxy.answer = fresh;
    return fresh;
}

}  // namespace plat
