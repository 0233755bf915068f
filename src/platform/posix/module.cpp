// Module location, host paths and run-time library loading on POSIX.
#include "platform/platform.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace plat {

const char* const kModuleFileName = "libGlanboxMsgHandle.so";
const char* const kBridgeFileName = "libUiBridgeHost.so";
const char kPathSeparator = '/';

namespace {

const char kDefaultHostDir[] = "/opt/velmar/deskpilot";
const char kLogSubdirectory[] = "Zozev/DeskPilot/log/usr/Swiftconsole/";

std::string EnvOrEmpty(const char* name) {
    const char* value = getenv(name);
    return value ? std::string(value) : std::string();
}

std::string WithTrailingSeparator(std::string path) {
    if (!path.empty() && path.back() != '/') path.push_back('/');
    return path;
}

}  // namespace

std::string ModulePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModulePath), &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr) return std::string();
    return std::string(resolved);
}

std::string HostInstallDir() {
    std::string dir = EnvOrEmpty("GLANBOX_HOST_DIR");
    if (dir.empty()) dir = kDefaultHostDir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string LogDirectory() {
    std::string dir = EnvOrEmpty("GLANBOX_LOG_DIR");
    if (!dir.empty()) return WithTrailingSeparator(dir);
    std::string state = EnvOrEmpty("XDG_STATE_HOME");
    if (state.empty()) {
        std::string home = EnvOrEmpty("HOME");
        if (home.empty()) home = ".";
        state = WithTrailingSeparator(home) + ".local/state";
    }
    return WithTrailingSeparator(state) + kLogSubdirectory;
}

LibraryHandle LoadLibraryAt(const std::string& absolutePath) {
    if (absolutePath.empty() || absolutePath.front() != '/') return nullptr;
    return dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(LibraryHandle library, const char* name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return dlsym(library, name);
}

void FreeLibrary(LibraryHandle library) {
    if (library != nullptr) dlclose(library);
}

}  // namespace plat
