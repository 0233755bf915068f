// Module location, host paths and run-time library loading on POSIX.
#include "platform/common/common.h"
#include "platform/platform.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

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

// The name the loader was given for this library, or the file it found for
// a bare name, as it recorded it: a symlink or a renamed copy keeps its own
// name and directory. A relative name is made absolute against the current
// directory of this moment, the one the loader resolved it against. Empty
// when this code is linked into the executable itself: that has no library
// file of its own.
std::string LoadedFromPath() {
    Dl_info info{};
    struct link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&LoadedFromPath), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) == 0 ||
        map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0')
        return std::string();
    std::string path(map->l_name);
    if (path.front() == '/') return path;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return std::string();
    return WithTrailingSeparator(cwd) + path;
}

}  // namespace

std::string common::LoadedModulePath() {
    return LoadedFromPath();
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
    if (absolutePath.empty() || absolutePath.front() != '/' || FaultDue(Fault::LibraryLoad)) return nullptr;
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
