// Process-wide state every export looks at first: the initialised flag, the
// library version, the guard that keeps exceptions inside the library, and
// the two lifetimes a process-wide object of the library can have.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "common/version.h"

namespace glanbox {

// True from the end of a successful Init until UnInit; every export that
// needs the library started tests it first.
extern std::atomic<bool> bInitFuncCallFlag;

// Where an export's guard stands, filled at the call by the compiler's
// builtins (std::source_location needs a newer clang than the fuzz build
// has). function is the export's bare name.
struct ExportSite {
    const char* file;
    int line;
    const char* function;
};

// Writes the Error line of an exception caught at an export: the export's
// name (from where, the export's own frame) and the exception's kind. Call
// only inside a catch block; never throws.
void LogExportException(const ExportSite& where) noexcept;

// Told +1 when a guarded export begins on the calling thread and -1 when it
// ends. Null outside tests: a test that fails the Nth allocation sets it to
// count only the export's own allocations, not those of the host code around
// the call. The per-thread count lives in the test, so the shipped library
// has no thread-local state of its own.
using ExportFrameHook = void (*)(int step) noexcept;
void SetExportFrameHookForTests(ExportFrameHook hook) noexcept;

namespace detail {
extern std::atomic<ExportFrameHook> g_exportFrameHook;
class ExportFrame {
public:
    ExportFrame() noexcept : hook_(g_exportFrameHook.load(std::memory_order_acquire)) {
        if (hook_ != nullptr) hook_(+1);
    }
    ~ExportFrame() {
        if (hook_ != nullptr) hook_(-1);
    }
    ExportFrame(const ExportFrame&) = delete;
    ExportFrame& operator=(const ExportFrame&) = delete;

private:
    const ExportFrameHook hook_;
};
}  // namespace detail

// Runs body and turns any C++ exception into failureValue, so that no
// exception crosses an export; the exception is logged first.
template <typename Result, typename Body>
Result GuardExport(Result failureValue, Body&& body,
                   const ExportSite where = {__builtin_FILE(), __builtin_LINE(), __builtin_FUNCTION()}) noexcept {
    detail::ExportFrame frame;
    try {
        return body();
    } catch (...) {
        LogExportException(where);
        return failureValue;
    }
}

// ---- process-wide objects: two lifetimes ------------------------------------
//
// Library lifetime: the object exists whenever an export can run. It is a
// function-local static (built on first use) or a constant built when the
// library loads, and it ends only when the library is unloaded; UnInit may
// empty it but never destroys it. Its owner is the unit that defines it:
//   GlanboxIni                     common/config        GetGlanboxIni
//   the initialised flag           common/exportframe   bInitFuncCallFlag
//   the log file and its level     log/writelog
//   the header sets, CA store      makehttps            g_mapJsonHeader, ...
//     cache and handle pool                             (UnInit empties the
//                                                        last two)
//   the large-answer store         glanboxmsghandle     GetOutSizeStore
//   the agenda answer store        cards/cardagenda     AgendaAnswerMap
//
// Init lifetime: Init builds the object (an any-time export builds it too
// when it is missing) and UnInit destroys it. It lives in an InitSlot below,
// owned by the lifecycle (glanboxmsghandle/lifecycle): a reference taken
// from the slot holds until UnInit, which the host calls alone; a thread of
// the library's own keeps a shared pointer instead, so that a concurrent
// teardown cannot pull the object away from under it. Whatever is still in a
// slot when the library is unloaded ends with it.
//   CommonInfo                     common/commoninfo    GetCommonInfo,
//                                                       DestroyCommonInfo
//   the report channel             glanboxprocess       GetGlanboxProcess,
//     GlanboxProcess                                    TakeGlanboxProcess
//                                  (its slot is never destroyed: at process
//                                   exit, or in a forked child, its threads
//                                   may still hold what a teardown takes)

// The one slot of an Init-lifetime object.
template <typename T>
class InitSlot {
public:
    // The object, built by make() when the slot is empty; only one of
    // several threads asking at once builds it.
    template <typename Make>
    std::shared_ptr<T> GetOrCreate(Make&& make) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (object_ == nullptr) object_ = make();
        return object_;
    }
    // The object, or null; never builds it.
    std::shared_ptr<T> Find() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return object_;
    }
    // Empties the slot; the object ends when the last holder lets it go.
    std::shared_ptr<T> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(object_, nullptr);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> object_;
};

}  // namespace glanbox
