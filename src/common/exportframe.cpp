#include "common/exportframe.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <typeinfo>

#include "log/writelog.h"

namespace glanbox {

std::atomic<bool> bInitFuncCallFlag{false};

namespace detail {
std::atomic<ExportFrameHook> g_exportFrameHook{nullptr};
}  // namespace detail

void SetExportFrameHookForTests(ExportFrameHook hook) noexcept {
    detail::g_exportFrameHook.store(hook, std::memory_order_release);
}

namespace {

// The bare name of the function that where names: "QueryCityLists", also
// from "bool QueryCityLists(const wchar_t*, ...)" or "Probe<int>". Written into a fixed buffer, as
// the exception may be an allocation that failed.
void ExportName(const char* signature, char* name, size_t capacity) {
    // The name ends where its parameters or template arguments begin.
    const char* end = signature + std::strcspn(signature, "(<");
    const char* start = end;
    while (start > signature && start[-1] != ' ' && start[-1] != '*' && start[-1] != '&' && start[-1] != ':') --start;
    size_t size = static_cast<size_t>(end - start);
    if (size >= capacity) size = capacity - 1;
    std::memcpy(name, start, size);
    name[size] = '\0';
}

// Only the exception's type is logged: its text may quote what the caller
// passed in.
void LogKind(const char* name, const ExportSite& where, const std::type_info* type) {
    const char* kind = "an exception of unknown type";
    char* readable = nullptr;
    if (type != nullptr) {
        int status = 0;
        readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        kind = (status == 0 && readable != nullptr) ? readable : type->name();
    }
    WriteLog(LOG_ERROR, SourceBaseName(where.file, "/\\"), where.line,
             "[%s]failed: %s", name, kind);
    std::free(readable);
}

}  // namespace

void LogExportException(const ExportSite& where) noexcept {
    char name[128];
    ExportName(where.function, name, sizeof name);
    try {
        try {
            throw;
        } catch (const std::bad_alloc&) {
            // No demangling, which allocates: the kind is known.
            WriteLog(LOG_ERROR, SourceBaseName(where.file, "/\\"), where.line,
                     "[%s]failed: std::bad_alloc", name);
        } catch (const std::exception& error) {
            LogKind(name, where, &typeid(error));
        } catch (...) {
            LogKind(name, where, nullptr);
        }
    } catch (...) {
        // The log line itself could not be made; the failure value still goes
        // back to the caller.
    }
}

}  // namespace glanbox
