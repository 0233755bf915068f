// Process-wide state of the export frame.
#pragma once

#include <atomic>

// True from the end of a successful Init until UnInit; every export that
// needs the library started tests it first.
extern std::atomic<bool> bInitFuncCallFlag;

// The library version sent in every URL ("ver") and envelope ("version").
inline constexpr const char kGlanboxVersion[] = "11.11.6.308";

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
