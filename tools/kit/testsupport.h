// Helpers shared by the tests, benchmarks and tools (header-only; link the
// CMake target glanbox_kit for the include path and libdl).
//
//   testsupport::TempDir dir;                      // removed with its contents
//   testsupport::ScopedEnv env("GLANBOX_X", "1");  // restored afterwards
//   testsupport::LoadedLibrary lib(dir.File("log"), host.Path());   // or (Options)
//   auto post = lib.Get<decltype(PostCurl)>("PostCurl");
//   std::u16string w = testsupport::U16("text");  std::string s = testsupport::U8(w);
//   std::vector<std::string> lines = testsupport::ReadLogLines(dir.File("log"));
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// File names of the library and of the host bridge on this system.
#ifdef _WIN32
inline constexpr const char kLibraryFileName[] = "GlanboxMsgHandle.dll";
inline constexpr const char kBridgeFileName[] = "UiBridgeHost.dll";
#else
inline constexpr const char kLibraryFileName[] = "libGlanboxMsgHandle.so";
inline constexpr const char kBridgeFileName[] = "libUiBridgeHost.so";
#endif

// A fresh directory under $TMPDIR (or /tmp; the user's temporary directory
// on Windows), removed recursively on destruction.
class TempDir {
public:
    TempDir() : path_(MakeDirectory()) {}
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The directory, without a trailing slash.
    const std::string& Path() const { return path_; }
    // Path() + "/" + name (nothing is created).
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
#ifdef _WIN32
    static std::string MakeDirectory() {
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            std::string name = "glanbox-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(GetTickCount64()) + "-" + std::to_string(attempt);
            std::string path = (base / name).string();
            if (CreateDirectoryA(path.c_str(), nullptr)) return path;
        }
        throw std::runtime_error("no temporary directory");
    }
#else
    static std::string MakeDirectory() {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/glanbox-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        return pattern;
    }
#endif

    std::string path_;
};

// Sets (value non-null) or unsets an environment variable for its lifetime.
// Use it before any thread of the test starts: the environment is not
// thread-safe.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) old_ = std::string(old);
        Set(name, value);
    }
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv() { Set(name_.c_str(), old_ ? old_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
#ifdef _WIN32
    // Both the C runtime's copy and the process environment.
    static void Set(const char* name, const char* value) {
        _putenv_s(name, value ? value : "");
        SetEnvironmentVariableA(name, value);
    }
#else
    static void Set(const char* name, const char* value) {
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
#endif

    std::string name_;
    std::optional<std::string> old_;
};

// ---- files ------------------------------------------------------------------

inline bool FileExists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

// The whole file as bytes; "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteFile(const std::string& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// ---- the library's log ------------------------------------------------------

inline constexpr const char* kLogFileName = "GlanboxMsgLog.log";

// Lines of the log file in logDir, without their line ends.
inline std::vector<std::string> ReadLogLines(const std::string& logDir) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(logDir + "/" + kLogFileName));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// True when some log line contains text.
inline bool LogHas(const std::string& logDir, std::string_view text) {
    for (const std::string& line : ReadLogLines(logDir))
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// How many log lines in logDir contain text.
inline int CountLogLines(const std::string& logDir, std::string_view text) {
    int count = 0;
    for (const std::string& line : ReadLogLines(logDir))
        if (line.find(text) != std::string::npos) ++count;
    return count;
}

// ---- time stamps -------------------------------------------------------------

inline uint64_t NowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Whether text is a time stamp in milliseconds from the last minute.
inline bool IsRecentStampMs(const std::string& text) {
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    uint64_t stamp = std::stoull(text);
    uint64_t now = NowMs();
    return stamp <= now && stamp + 60000 >= now;
}

// ---- UTF-16 -----------------------------------------------------------------

// UTF-8 to UTF-16, for building test input from valid text (a byte that
// starts no sequence of the right length gives U+FFFD).
inline std::u16string U16(std::string_view utf8) {
    std::u16string out;
    size_t i = 0;
    while (i < utf8.size()) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        uint32_t cp = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
        bool ok = extra >= 0 && i + static_cast<size_t>(extra) < utf8.size() + (extra == 0 ? 1 : 0);
        for (int k = 1; ok && k <= extra; ++k) {
            unsigned char t = static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]);
            ok = (t & 0xC0) == 0x80;
            cp = (cp << 6) | (t & 0x3F);
        }
        if (!ok) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        i += static_cast<size_t>(extra) + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// UTF-16 to UTF-8; an unpaired surrogate gives U+FFFD.
inline std::string U8(std::u16string_view utf16) {
    std::string out;
    for (size_t i = 0; i < utf16.size(); ++i) {
        uint32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// A zero-terminated UTF-16 text (null gives "").
inline std::string U8(const char16_t* text) {
    return text ? U8(std::u16string_view(text)) : std::string();
}

// ---- the library, loaded as a host loads it -----------------------------------

// A shared object opened by path (RTLD_NOW | RTLD_LOCAL; LoadLibraryA on
// Windows), closed with the object.
class Module {
public:
    explicit Module(const std::string& path) : handle_(Open(path)) {}
    ~Module() { Close(handle_); }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // The export of that name as a function pointer of type Fn*, e.g.
    // Get<decltype(PostCurl)>("PostCurl"). Throws when it is missing.
    template <typename Fn>
    Fn* Get(const char* name) const {
        void* symbol = Find(name);
        if (symbol == nullptr) throw std::runtime_error(std::string("missing export ") + name);
        return reinterpret_cast<Fn*>(symbol);
    }
    void* Handle() const { return handle_; }

#ifdef _WIN32
    // GetProcAddress on the handle; null when absent.
    void* Find(const char* name) const {
        return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
    }

private:
    static void* Open(const std::string& path) {
        HMODULE handle = LoadLibraryA(path.c_str());
        if (handle == nullptr)
            throw std::runtime_error("LoadLibrary " + path + ": error " + std::to_string(GetLastError()));
        return handle;
    }
    static void Close(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
    // dlsym on the handle; null when absent.
    void* Find(const char* name) const { return dlsym(handle_, name); }

private:
    static void* Open(const std::string& path) {
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
        return handle;
    }
    static void Close(void* handle) { dlclose(handle); }
#endif

    void* handle_;
};

// Copies the library (libGlanboxMsgHandle.so, GlanboxMsgHandle.dll) into a
// directory of its own (its module directory, where glanboxconfig.ini is
// looked for), sets the environment the library reads at load time, then
// loads the copy as Module does.
// The variables stay set while the object lives.
class LoadedLibrary {
public:
    struct Options {
        std::string logDir;        // GLANBOX_LOG_DIR, when non-empty
        std::string hostDir;       // GLANBOX_HOST_DIR, when non-empty
        std::string configIni;     // content of glanboxconfig.ini beside the copy, when non-empty
        std::vector<std::pair<std::string, std::string>> env;  // further variables to set
#ifdef GLANBOX_LIBRARY_PATH
        std::string libraryPath = GLANBOX_LIBRARY_PATH;  // the built library to copy
#else
        std::string libraryPath;
#endif
        // False: the directory, the configuration and the variables only,
        // for a test that links the library's code into itself (Get then
        // finds nothing).
        bool load = true;
    };

    LoadedLibrary() : LoadedLibrary(Options{}) {}
    LoadedLibrary(const std::string& logDir, const std::string& hostDir, const std::string& configIni = "")
        : LoadedLibrary(MakeOptions(logDir, hostDir, configIni)) {}
    explicit LoadedLibrary(const Options& options) {
        file_ = dir_.File(kLibraryFileName);
        if (options.load) std::filesystem::copy_file(options.libraryPath, file_);
        if (!options.configIni.empty()) WriteFile(dir_.File("glanboxconfig.ini"), options.configIni);
        if (!options.logDir.empty()) env_.emplace_back(std::make_unique<ScopedEnv>("GLANBOX_LOG_DIR", options.logDir));
        if (!options.hostDir.empty()) env_.emplace_back(std::make_unique<ScopedEnv>("GLANBOX_HOST_DIR", options.hostDir));
        for (const auto& [name, value] : options.env)
            env_.emplace_back(std::make_unique<ScopedEnv>(name.c_str(), value));
        if (options.load) module_ = std::make_unique<Module>(file_);
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    // The export of that name as a function pointer of type Fn*, e.g.
    // Get<decltype(PostCurl)>("PostCurl"). Throws when it is missing.
    template <typename Fn>
    Fn* Get(const char* name) const {
        if (!module_) throw std::runtime_error(std::string("no library loaded for ") + name);
        return module_->Get<Fn>(name);
    }
    // The export of that name; null when absent.
    void* Find(const char* name) const { return module_ ? module_->Find(name) : nullptr; }
    void* Handle() const { return module_ ? module_->Handle() : nullptr; }
    // Directory of the copy (its module directory), without a trailing slash.
    const std::string& Dir() const { return dir_.Path(); }
    const std::string& File() const { return file_; }

private:
    static Options MakeOptions(const std::string& logDir, const std::string& hostDir,
                               const std::string& configIni) {
        Options options;
        options.logDir = logDir;
        options.hostDir = hostDir;
        options.configIni = configIni;
        return options;
    }

    TempDir dir_;
    std::string file_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    std::unique_ptr<Module> module_;
};

}  // namespace testsupport
