// Module location, host paths and run-time library loading on Win32.
#include "platform/common/common.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace plat {

const char* const kBridgeFileName = "UiBridgeHost.dll";
const char kPathSeparator = '\\';

namespace {

const char kDefaultHostDir[] = "C:/Program Files/Velmar/DeskPilot";
const char kDefaultLogDir[] = "C:\\ProgramData\\Zozev\\DeskPilot\\log\\usr\\Swiftconsole\\";
// Long paths ("\\?\" form) stay below this many characters.
constexpr DWORD kLongestPath = 32768;

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

std::string WithTrailingSeparator(std::string path) {
    if (!path.empty() && !IsSeparator(path.back())) path.push_back('\\');
    return path;
}

// "X:\..." or "X:/...", or a UNC path "\\server\share\...".
bool IsAbsolutePath(const std::string& path) {
    if (path.size() >= 3 && path[1] == ':' && IsSeparator(path[2])) return true;
    return path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

// The file this code was loaded from, as the loader names it. Empty when
// the code is linked into the executable itself: that has no library file
// of its own.
std::string LoadedFromPath() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&LoadedFromPath), &self) ||
        self == GetModuleHandleA(nullptr))
        return std::string();
    // A full buffer means the name was cut: try again with more room.
    for (DWORD size = MAX_PATH; size <= kLongestPath; size *= 2) {
        std::string path(size, '\0');
        DWORD length = GetModuleFileNameA(self, path.data(), size);
        if (length == 0) return std::string();
        if (length < size) {
            path.resize(length);
            return path;
        }
    }
    return std::string();
}

}  // namespace

std::string common::LoadedModulePath() {
    return LoadedFromPath();
}

std::string HostInstallDir() {
    std::string dir = win32::EnvironmentValue("GLANBOX_HOST_DIR");
    if (dir.empty()) dir = kDefaultHostDir;
    while (dir.size() > 3 && IsSeparator(dir.back())) dir.pop_back();
    return dir;
}

std::string LogDirectory() {
    std::string dir = win32::EnvironmentValue("GLANBOX_LOG_DIR");
    return dir.empty() ? std::string(kDefaultLogDir) : WithTrailingSeparator(dir);
}

LibraryHandle LoadLibraryAt(const std::string& absolutePath) {
    if (!IsAbsolutePath(absolutePath) || FaultDue(Fault::LibraryLoad)) return nullptr;
    // With an absolute path, the altered search order looks for the
    // library's own dependencies beside it, and no directory is added to
    // the process's search path.
    return LoadLibraryExA(absolutePath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void* FindSymbol(LibraryHandle library, const char* name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void FreeLibrary(LibraryHandle library) {
    if (library != nullptr) ::FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace plat
