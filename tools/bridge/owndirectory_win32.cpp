#include "bridge/owndirectory.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

std::string OwnDirectory() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&OwnDirectory), &self))
        return "./";
    char path[MAX_PATH * 4] = {};
    DWORD length = GetModuleFileNameA(self, path, sizeof path);
    if (length == 0 || length >= sizeof path) return "./";
    std::string text(path, length);
    std::string::size_type separator = text.find_last_of("\\/");
    return separator == std::string::npos ? "./" : text.substr(0, separator + 1);
}
