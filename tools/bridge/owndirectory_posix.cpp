#include "bridge/owndirectory.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

std::string OwnDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnDirectory), &info) == 0 || info.dli_fname == nullptr)
        return "./";
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr) return "./";
    std::string path(resolved);
    return path.substr(0, path.rfind('/') + 1);
}
