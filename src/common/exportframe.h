// Process-wide state every export looks at first: the initialised flag, the
// library version, and the guard that keeps exceptions inside the library.
#pragma once

#include <atomic>

#include "common/version.h"

namespace glanbox {

// True from the end of a successful Init until UnInit; every export that
// needs the library started tests it first.
extern std::atomic<bool> bInitFuncCallFlag;

// Runs body and turns any C++ exception into failureValue, so that no
// exception crosses an export.
template <typename Result, typename Body>
Result GuardExport(Result failureValue, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failureValue;
    }
}

}  // namespace glanbox
