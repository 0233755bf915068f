// The few POSIX calls the shared suites make, for their Windows build (put
// before every source of a shared suite by tests/CMakeLists.txt): the
// environment, a fresh temporary directory and the page size, each with the
// meaning it has on Linux.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <io.h>
#include <stdlib.h>

#include <cstring>
#include <string>

// Both the C runtime's copy of the environment and the process's (the
// library reads the latter), as ScopedEnv does.
inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name) != nullptr) return 0;
    if (_putenv_s(name, value) != 0 || !SetEnvironmentVariableA(name, value)) return -1;
    return 0;
}

// A std::filesystem::path's c_str() is wide on Windows.
inline int setenv(const char* name, const wchar_t* value, int overwrite) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, value, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(bytes > 0 ? static_cast<size_t>(bytes) : 1u, '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, value, -1, narrow.data(), bytes, nullptr, nullptr);
    return setenv(name, narrow.c_str(), overwrite);
}

inline int unsetenv(const char* name) {
    _putenv_s(name, "");
    SetEnvironmentVariableA(name, nullptr);
    return 0;
}

// Replaces the trailing "XXXXXX" of pattern and makes the directory; a name
// taken already is tried again with other letters.
inline char* mkdtemp(char* pattern) {
    size_t length = std::strlen(pattern);
    if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0) return nullptr;
    std::string original(pattern);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::memcpy(pattern, original.c_str(), length + 1);
        if (_mktemp_s(pattern, length + 1) != 0) return nullptr;
        if (CreateDirectoryA(pattern, nullptr)) return pattern;
        // _mktemp_s gives the same name while it is free as a file name;
        // a different last letter each attempt.
        original[length - 1] = static_cast<char>('a' + attempt % 26);
    }
    return nullptr;
}

#ifndef _SC_PAGESIZE
#define _SC_PAGESIZE 30
#endif

inline long sysconf(int name) {
    if (name != _SC_PAGESIZE) return -1;
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<long>(info.dwPageSize);
}
